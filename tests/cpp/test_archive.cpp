/*
 * Tests the archive layer: buffered readers and writers over byte streams and files, the exact
 * bytes the archive writer lays out, round trips through streams, file sections and memory maps,
 * and the reader's refusal of spoiled, truncated or oversized archives. MemStream is an in-memory
 * seekable stream that counts reads, seeks and flushes, so tests can see when a buffer touches its
 * source or sink. Helpers build arrays over C-order memory, write them into memory and read them
 * back. Archives are split into their length-prefixed messages, 32-byte section descriptor, table
 * and data, edited as bytes, and joined again, so each reader check meets one precise fault. Tests
 * share no state; each builds its own sources, streams and temporary directory.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/array.h"
#include "archive/block.h"
#include "archive/common.h"
#include "archive/io.h"
#include "archive/schema/messages.h"
#include "archive/schema/wire.h"
#include "archive/source.h"
#include "storage/array.h"
#include "base/dtype.h"
#include "storage/block.h"
#include "storage/buf.h"
#include "storage/compact.h"
#include "storage/plain.h"

#include "test_support.h"

namespace quv::archive {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;
namespace pb = schema;

// ---- Fixtures -----------------------------------------------------------

// A seekable in-memory stream: writes overwrite or extend at the position
// (a hole past the end reads as zeros), reads stop at the end. Optionally
// moves at most `max_io` bytes per call, or writes at the end whatever the
// position (as a file opened for appending does).
class MemStream final : public ByteSource, public ByteSink {
public:
    MemStream() = default;
    explicit MemStream(Bytes b, uint64_t at = 0) : bytes(std::move(b)), pos(at) {}

    // Counts every call, including those at or past the end, which return 0 as end of stream.
    // Otherwise it copies the smallest of the request, max_io and the bytes left. For example,
    // with 50000 bytes, max_io 1000 and pos 49500, a request for 2000 returns 500.
    std::size_t read(uint8_t* dst, std::size_t n) override {
        ++reads;
        if (pos >= bytes.size()) return 0;
        n = std::min({n, max_io, static_cast<std::size_t>(bytes.size() - pos)});
        std::memcpy(dst, bytes.data() + pos, n);
        pos += n;
        return n;
    }
    // In append_only mode the position jumps to the end before each write, so an earlier seek has
    // no effect on where bytes land. Growing the vector zero-fills any hole a seek past the end
    // left.
    std::size_t write(const uint8_t* src, std::size_t n) override {
        if (append_only) pos = bytes.size();
        n = std::min(n, max_io);
        if (pos + n > bytes.size()) bytes.resize(pos + n);
        std::memcpy(bytes.data() + pos, src, n);
        pos += n;
        return n;
    }
    // Any whence other than Start counts from the current position. A negative target throws
    // io_error and leaves pos unchanged. A target past the end is accepted: a later read there
    // returns 0 and a write zero-fills the gap.
    uint64_t seek(int64_t offset, Whence whence) override {
        ++seeks;
        const int64_t base = whence == Whence::Start ? 0 : static_cast<int64_t>(pos);
        if (base + offset < 0) throw io_error("invalid seek to a negative position");
        pos = static_cast<uint64_t>(base + offset);
        return pos;
    }
    // Only counted, since written bytes are already in `bytes`; the counter lets a test see
    // whether a writer flushed its sink.
    void flush() override { ++flushes; }

    // The whole stream content, public so tests can inspect it after a writer over it is gone.
    Bytes bytes;
    uint64_t pos = 0;
    // Caps the bytes each read or write call moves; the default maximum lets every call complete
    // in full.
    std::size_t max_io = std::numeric_limits<std::size_t>::max();
    bool append_only = false;
    // Counters that the buffering tests compare before and after an operation.
    int reads = 0;
    int seeks = 0;
    int flushes = 0;
};

// A unique directory created with mkdtemp under /tmp and removed with all its contents on
// destruction.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/quv_archive_test_XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        // mkdtemp fills in the template in place, so p points into tmpl and is copied into path_
        // before tmpl goes out of scope.
        if (p == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Only joins the name onto the directory path; no file is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// create_new refuses an existing path (see FileModes), so each path here can be written once. The
// explicit flush pushes the buffered bytes to the file before the writer and then the file are
// destroyed.
void write_file(const std::string& path, const Bytes& bytes) {
    File f = File::create_new(path);
    BufWriter w(f);
    w.write_all(bytes);
    w.flush();
}

// Sizes the buffer from the file's size; read_exact throws if fewer bytes than that can be read.
Bytes read_file(const std::string& path) {
    File f = File::open_read(path);
    Bytes out(f.size());
    BufReader r(f);
    r.read_exact(out);
    return out;
}

// An array over C-order memory that the array keeps alive.
struct Source {
    std::shared_ptr<Bytes> mem;
    Array<ArrayStorageAny> array;
};

// Copies values into shared memory and wraps it in a Plain storage with C-order byte strides
// (itemsize per element along the last axis). params sets the source's own block shape and read
// size, which some tests use to control the regions the writer reads.
Source make_source(const Dtype& dtype, const std::vector<uint64_t>& shape, const Bytes& values,
                   ArrayParams params = {}) {
    auto mem = std::make_shared<Bytes>(values);
    // A zero-element shape still gets one byte so the storage has memory to point at; tests that
    // compare with *mem first shrink their expectation to product(shape) * itemsize.
    if (mem->empty()) mem->resize(1);
    Plain plain = plain_over(mem, shape, c_order_byte_strides(shape, dtype.itemsize()), dtype, std::move(params));
    return Source{mem, Array<Plain>(std::move(plain)).into_any()};
}

// The region of every element, in C order.
Bytes read_all(const ArrayStorage& s) {
    // Builds a full range and extent for each axis, and n as itemsize times the product of the
    // extents: shape {10} of f32 gives n = 40. A zero-dimensional shape has no axes, so n stays
    // one itemsize for its single element.
    const std::size_t itemsize = s.dtype().itemsize();
    RangeDyn ranges;
    InlineVec<std::size_t, NDIM_MAX> extents;
    std::size_t n = itemsize;
    for (uint64_t e : s.shape()) {
        ranges.push_back(Range{0, e});
        extents.push_back(static_cast<std::size_t>(e));
        n *= static_cast<std::size_t>(e);
    }
    Bytes out(n);
    // Any zero extent makes n zero, and the empty result is returned without calling read_data.
    if (n == 0) return out;
    ReadContext ctx;
    // The output view has C-order strides over `out`, so the bytes come back in the same order
    // make_source laid them out; the returned buffer from read_data is not needed since the data
    // lands in the view.
    StridedBuf view = StridedBuf::view_mut(out.data(), n, c_order_strides(extents.span(), itemsize));
    (void)s.read_data(ranges.span(), ctx, &view);
    return out;
}

// prefix stands for bytes already in the stream before the archive; the position is set to their
// end so the archive starts after them.
Bytes write_mem(const Array<ArrayStorageAny>& a, ArrayParams params = {}, Bytes prefix = {}) {
    MemStream s(std::move(prefix));
    s.pos = s.bytes.size();
    {
        BufWriter w(s);
        ReadContext ctx;
        write_to_with(a, w, std::move(params), ctx);
    }
    return s.bytes;
}

// start is the stream's initial position, where the archive's magic must sit; len is the archive
// length if known; strict turns on full validation of every block location (see
// StrictValidationChecksEveryBlockLocation).
Compact read_mem(const Bytes& b, uint64_t start = 0, std::optional<uint64_t> len = std::nullopt,
                 ArrayParams params = {}, bool strict = true) {
    MemStream s(b, start);
    BufReader r(s);
    return read_from(r, len, std::move(params), strict);
}

ArrayParams blocks(std::initializer_list<uint32_t> b) {
    ArrayParams p;
    p.block_shape(b);
    return p;
}

// Little-endian decode of the 8 bytes starting at `at`, as the archive stores its descriptor and
// table offsets: bytes 0x50 0 0 0 0 0 0 0 give 80.
uint64_t u64_at(const Bytes& b, std::size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{b[at + i]} << (8 * i);
    return v;
}
// Little-endian decode of 4 bytes, used for the 32-bit block lengths in table records.
uint32_t u32_at(const Bytes& b, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// ---- An archive taken apart and put together again ------------------------

std::size_t take_varint(const Bytes& b, std::size_t& at) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t c = b.at(at++);
        v |= uint64_t{c & 0x7fu} << shift;
        if ((c & 0x80) == 0) return static_cast<std::size_t>(v);
    }
}

// Encodes a schema message into a fresh buffer so a case can store or edit its body as bytes.
template <class M>
Bytes body(const M& m) {
    Bytes out;
    pb::encode(m, out);
    return out;
}

// Writes the varint length then the body, the same framing that split's message() takes apart.
void put_ld(Bytes& out, const Bytes& message) {
    wire::put_varint(out, message.size());
    out.insert(out.end(), message.begin(), message.end());
}

// The pieces of one archive; message bodies are kept as bytes so a case can
// edit them at will.
struct Parts {
    Bytes meta;
    Bytes array_header;
    Bytes block_header;
    SectionDescriptor desc;
    Bytes table;
    Bytes data;

    // Decoded on each call, so edits made to the stored bytes are always reflected.
    pb::ArrayHeader ah() const { return pb::decode<pb::ArrayHeader>(array_header); }
    pb::BlockTableHeader bth() const { return pb::decode<pb::BlockTableHeader>(block_header); }
};

Parts split(const Bytes& archive) {
    Parts p;
    // The archive begins with a 4-byte magic, so the first message's length prefix is at offset 4.
    std::size_t at = 4;
    auto message = [&] {
        const std::size_t n = take_varint(archive, at);
        Bytes m(archive.begin() + static_cast<std::ptrdiff_t>(at), archive.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return m;
    };
    p.meta = message();
    p.array_header = message();
    p.block_header = message();
    // The 32-byte descriptor follows the third message directly; the padding after it is skipped
    // because the table and data are located by the descriptor's offsets instead.
    p.desc = SectionDescriptor::decode(std::span<const uint8_t, 32>(archive.data() + at, 32));
    // Offsets are taken from the archive's first byte, so the input must begin at the magic;
    // callers slice off any bytes that precede an archive before splitting.
    auto section = [&](uint64_t off, uint64_t len) {
        return Bytes(archive.begin() + static_cast<std::ptrdiff_t>(off),
                     archive.begin() + static_cast<std::ptrdiff_t>(off + len));
    };
    p.table = section(p.desc.table_offset, p.desc.table_len);
    p.data = section(p.desc.data_offset, p.desc.data_len);
    return p;
}

// Magic, messages, descriptor, padding (for a start at position 0), table
// and data. The descriptor describes the sections as laid out unless a
// case asks to keep its own.
Bytes join(const Parts& p, bool keep_desc = false) {
    Bytes out(MAGIC.begin(), MAGIC.end());
    put_ld(out, p.meta);
    put_ld(out, p.array_header);
    put_ld(out, p.block_header);
    // The descriptor's place is reserved and remembered here because its offsets are only known
    // once the padding after it is laid out.
    const std::size_t desc_at = out.size();
    out.resize(desc_at + 32);
    // Padding is computed from out.size(), which is the position relative to a start at 0; an
    // archive written at another stream position would pad differently (see
    // ArchiveAtAnOddPositionPadsTheTableToTheStream).
    out.resize(out.size() + table_padding(out.size()));
    SectionDescriptor d = p.desc;
    // Table right after the padding, data right after the table. In the example archive the
    // messages end at 45, the descriptor fills 45..77, three padding bytes reach 80, so the table
    // is at 80 and data at 80 + 48 = 128.
    if (!keep_desc) d = {out.size(), p.table.size(), out.size() + p.table.size(), p.data.size()};
    d.encode(std::span<uint8_t, 32>(out.data() + desc_at, 32));
    out.insert(out.end(), p.table.begin(), p.table.end());
    out.insert(out.end(), p.data.begin(), p.data.end());
    return out;
}

// ---- Buffered streams ---------------------------------------------------

TEST(ArchiveIo, BufReaderServesSmallReadsFromItsBufferAndMovesInsideIt) {
    // The source hands out at most 1000 bytes per read, so the reader's buffer holds 1000 bytes
    // after its first fill.
    MemStream s(random_bytes(50000, 1));
    s.max_io = 1000;  // short reads from the source
    BufReader r(s);
    Bytes head(10);
    r.read_exact(head);
    EXPECT_EQ(head, Bytes(s.bytes.begin(), s.bytes.begin() + 10));
    EXPECT_EQ(r.position(), 10u);

    // Moves of +500 then -300 from position 10 end at 210, still inside the buffered 0..1000, so
    // the source must see no seek.
    const int seeks = s.seeks;
    r.seek_relative(500);  // inside the 1000 buffered bytes
    r.seek_relative(-300);
    EXPECT_EQ(s.seeks, seeks);
    uint8_t b = 0;
    ASSERT_TRUE(r.read_byte(b));
    EXPECT_EQ(b, s.bytes[210]);

    // From 211 a move of 20000 lands at 20211, outside the buffer, so the reader issues exactly
    // one seek on the source.
    r.seek_relative(20000);  // past the buffer: one relative seek
    EXPECT_EQ(s.seeks, seeks + 1);
    Bytes big(20000);  // larger than the buffer: read around it
    r.read_exact(big);
    EXPECT_EQ(big, Bytes(s.bytes.begin() + 20211, s.bytes.begin() + 40211));
    // 20211 + 20000 = 40211, so moving back 40211 returns to position 0.
    r.seek_relative(-40211);
    EXPECT_EQ(r.position(), 0u);

    // One byte more than the 50000 the stream holds, so read_exact must reach the end and fail.
    Bytes rest(50001);
    const auto e = error_of([&] { r.read_exact(rest); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::Io);
    EXPECT_EQ(e->message(), "IO error: failed to fill whole buffer");
}

TEST(ArchiveIo, BufWriterBuffersUntilASeekAFlushOrItsEnd) {
    MemStream s;
    {
        BufWriter w(s);
        // 100 bytes fit in the buffer, so nothing reaches the sink until the position is asked
        // for.
        const Bytes small = random_bytes(100, 2);
        w.write_all(small);
        EXPECT_TRUE(s.bytes.empty());
        EXPECT_EQ(w.position(), 100u);  // a seek writes the buffer out first
        EXPECT_EQ(s.bytes, small);
        // These zeros are buffered at 100..105 and written out by the following seek, before the
        // sink moves to 2.
        w.write_zeros(5);
        EXPECT_EQ(w.seek_to(2), 2u);
        w.write_all(Bytes{9, 9});
        // The bytes 9, 9 are still buffered at 2..4; they are written first and this large write
        // then goes to the sink at 4..20004, so the sink ends 4 + 20000 bytes long.
        const Bytes big = random_bytes(20000, 3);  // bypasses the buffer
        w.write_all(big);
        EXPECT_EQ(s.bytes.size(), 4u + 20000u);
        // A single byte stays buffered, and the writer has not called the sink's flush at any
        // point so far.
        w.write_all(Bytes{7});
        EXPECT_EQ(s.flushes, 0);
    }
    // Dropped: the last byte reached the sink.
    EXPECT_EQ(s.bytes.size(), 20005u);
    EXPECT_EQ(s.bytes.back(), 7);

    // A sink that accepts no bytes at all: a flush that cannot place the buffered bytes must throw
    // instead of reporting success.
    class Full final : public ByteSink {
        std::size_t write(const uint8_t*, std::size_t) override { return 0; }
        uint64_t seek(int64_t, Whence) override { return 0; }
        void flush() override {}
    } full;
    BufWriter w(full);
    w.write_all(Bytes{1, 2, 3});
    const auto e = error_of([&] { w.flush(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "IO error: failed to write whole buffer");
}

TEST(ArchiveIo, FileModes) {
    TempDir dir;
    const std::string path = dir.file("f");
    write_file(path, {1, 2, 3});
    // create_new refuses a path that already exists, reporting the system's error text as an Io
    // error.
    const auto exists = error_of([&] { File::create_new(path); });
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->kind(), ErrorKind::Io);
    EXPECT_EQ(exists->message(), "IO error: File exists");
    {
        // open_append starts at the file's end, here 3.
        File f = File::open_append(path);
        EXPECT_EQ(f.seek(0, Whence::Current), 3u);
        // Not in appending mode: a write after a seek back lands there.
        f.seek(0, Whence::Start);
        const uint8_t x = 8;
        f.write(&x, 1);
    }
    // The byte written after seeking to 0 replaced the first byte, so the file is not in appending
    // mode.
    EXPECT_EQ(read_file(path), (Bytes{8, 2, 3}));
    const auto missing = error_of([&] { File::open_read(dir.file("none")); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "IO error: No such file or directory");
}

// ---- Writer -------------------------------------------------------------

Source example_source() {
    Bytes v(40);
    for (int i = 0; i < 10; ++i) {
        const float f = static_cast<float>(i) + 0.5f;
        std::memcpy(v.data() + 4 * i, &f, 4);
    }
    return make_source(Dtype::of<float>(), {10}, v);
}

TEST(ArchiveWriter, ExampleArchiveHasItsExactBytes) {
    const Source src = example_source();
    const Bytes a = write_mem(src.array, blocks({4}));
    ASSERT_GE(a.size(), 128u);
    const Bytes head = {
        0x71, 0x75, 0x76, 0x31,                                                                    // magic
        0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x14,                                                  // file metadata
        0x06, 0x0A, 0x01, 0x0A, 0x12, 0x01, 0x04,                                                  // array header
        0x1A, 0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04, 0x28, 0x04, 0x10, 0x0C,  // block-table
        0x18, 0x04, 0x22, 0x02, 0x0A, 0x00, 0x2A, 0x02, 0x0A, 0x00, 0x3A, 0x00,                    // header
    };
    // 0x2D is 45, where the messages end and the 32-byte descriptor begins.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 0x2D), head);
    // Table records are 24 bytes: two 8-byte block offsets then two 4-byte block lengths. l0 and
    // l1 are record 0's lengths at 80 + 16 and 80 + 20; l2 is record 1's first length at 104 + 16.
    const uint32_t l0 = u32_at(a, 0x50 + 16), l1 = u32_at(a, 0x50 + 20), l2 = u32_at(a, 0x50 + 24 + 16);
    // Descriptor: table at 80 with 48 bytes (two records for three blocks), data at 128 = 80 + 48,
    // and data length equal to the three block lengths added up.
    EXPECT_EQ(u64_at(a, 0x2D), 80u);
    EXPECT_EQ(u64_at(a, 0x2D + 8), 48u);
    EXPECT_EQ(u64_at(a, 0x2D + 16), 128u);
    EXPECT_EQ(u64_at(a, 0x2D + 24), uint64_t{l0} + l1 + l2);
    EXPECT_EQ(Bytes(a.begin() + 0x4D, a.begin() + 0x50), (Bytes{0, 0, 0}));
    // Block offsets are relative to the data section: block 0 at 0, block 1 at l0, block 2 at l0 +
    // l1.
    EXPECT_EQ(u64_at(a, 0x50), 0u);
    EXPECT_EQ(u64_at(a, 0x58), l0);
    EXPECT_EQ(u64_at(a, 0x68), uint64_t{l0} + l1);
    // Three blocks fill only one slot of the second record; its offset at 0x70 and length at 0x7C
    // stay zero.
    EXPECT_EQ(u64_at(a, 0x70), 0u);  // the unused slot
    EXPECT_EQ(u32_at(a, 0x7C), 0u);
    EXPECT_EQ(a.size(), 128u + l0 + l1 + l2);

    // The third block holds elements 8 and 9, then two zero items.
    const Compact c = read_mem(a);
    Bytes block(16);
    ReadContext ctx;
    // Block 2 covers items 8..11 of the padded 12; the reader's decoded block is 16 bytes, with
    // the two items past the array's end as zeros.
    c.table().read_block(2, block, ctx);
    Bytes expect(16, 0);
    std::memcpy(expect.data(), src.mem->data() + 32, 8);
    EXPECT_EQ(block, expect);
    EXPECT_EQ(read_all(c), *src.mem);
    EXPECT_EQ(c.block_shape(), (BlockShape{4}));
    EXPECT_EQ(c.table().nblocks(), 3u);
    EXPECT_EQ(c.table().nitems(), 12u);
    // No filters were requested, so the codec carries ByteShuffle alone.
    EXPECT_EQ(c.table().codec().filters, (FilterList{Filter::ByteShuffle}));
    EXPECT_EQ(read_all(read_mem(a, 0, std::nullopt, {}, false)), *src.mem);
}

TEST(ArchiveWriter, ArchiveAtAnOddPositionPadsTheTableToTheStream) {
    const Source src = example_source();
    const Bytes first = write_mem(src.array, blocks({4}));
    // One byte 0xEE precedes the archive, so it starts at absolute position 1 and every position
    // inside it shifts by one until the padding.
    const Bytes a = write_mem(src.array, blocks({4}), Bytes{0xEE});
    // Descriptor at absolute 46, padding 78..80, table at absolute 80.
    EXPECT_EQ(u64_at(a, 46), 79u);
    EXPECT_EQ(u64_at(a, 46 + 16), 127u);
    EXPECT_EQ(Bytes(a.begin() + 78, a.begin() + 80), (Bytes{0, 0}));
    // Padding shrinks from three bytes to two, so table and data sit at the same absolute
    // positions as in the unprefixed archive and match it byte for byte.
    EXPECT_EQ(Bytes(a.begin() + 80, a.end()), Bytes(first.begin() + 80, first.end()));
    EXPECT_EQ(read_all(read_mem(a, 1)), *src.mem);
    EXPECT_EQ(read_all(read_mem(a, 1, a.size() - 1)), *src.mem);
}

TEST(ArchiveWriter, ZeroDimensionalAndEmptyArrays) {
    {
        // A zero-dimensional int64 array holds one item of 8 bytes.
        const Source src = make_source(Dtype::of<int64_t>(), {}, random_bytes(8, 4));
        const Bytes a = write_mem(src.array);
        EXPECT_EQ(a[11], 0x00);  // the array header is the empty message
        const Parts p = split(a);
        // The single item forms one block of one item.
        EXPECT_EQ(p.bth().nitems, 1u);
        EXPECT_EQ(p.bth().block_size, 1u);
        // One block needs one 24-byte record; its unused second slot has offset 0 at byte 8 and
        // length 0 at byte 20.
        ASSERT_EQ(p.table.size(), 24u);
        EXPECT_EQ(u64_at(p.table, 8), 0u);
        EXPECT_EQ(u32_at(p.table, 20), 0u);
        const Compact c = read_mem(a);
        EXPECT_EQ(c.table().nblocks(), 1u);
        EXPECT_EQ(read_all(c), *src.mem);
    }
    {
        // Extent 0 on the middle axis leaves zero items, so no blocks and no records are written.
        const Source src = make_source(Dtype::of<float>(), {3, 0, 5}, {});
        const Bytes a = write_mem(src.array);
        const Parts p = split(a);
        EXPECT_EQ(p.bth().nitems, 0u);
        EXPECT_EQ(p.desc.table_len, 0u);
        EXPECT_EQ(p.desc.data_len, 0u);
        // Both sections are empty and start at the same padded offset, which is a multiple of 4.
        EXPECT_EQ(p.desc.data_offset, p.desc.table_offset);
        EXPECT_EQ(p.desc.table_offset % 4, 0u);
        EXPECT_EQ(a.size(), p.desc.table_offset);  // the archive ends with the padding
        const Compact c = read_mem(a);
        EXPECT_EQ(c.table().nblocks(), 0u);
        EXPECT_EQ(std::vector<uint64_t>(c.shape().begin(), c.shape().end()), (std::vector<uint64_t>{3, 0, 5}));
    }
}

TEST(ArchiveWriter, BlocksFollowTheRegionsWhileTheTableFollowsBlockNumbers) {
    // Source blocks of 8x8 and a read size of four 4x4 f32 blocks: regions
    // of 2x2 output blocks.
    ArrayParams sp;
    // The source stores 8x8 blocks that may not change, and its read size steers the writer to
    // read one region per source block; each 8x8 region covers 2x2 of the 4x4 output blocks.
    sp.block_shape({8, 8}).block_shape_fixed_dims({true, true}).read_size(256, 256);
    const Source src = make_source(Dtype::of<float>(), {16, 16}, random_bytes(1024, 5), sp);
    const Bytes a = write_mem(src.array, blocks({4, 4}));
    const Parts p = split(a);
    std::vector<std::pair<uint64_t, uint64_t>> by_offset;  // (offset, block)
    // The 16 output blocks form a 4x4 grid numbered in row-major order. Block i's offset sits in
    // record i / 2, slot i % 2, so at byte (i / 2) * 24 + (i % 2) * 8 of the table; block 5 is at
    // 2 * 24 + 8 = 56.
    for (uint64_t i = 0; i < 16; ++i) by_offset.emplace_back(u64_at(p.table, (i / 2) * 24 + (i % 2) * 8), i);
    std::sort(by_offset.begin(), by_offset.end());
    std::vector<uint64_t> order;
    for (const auto& [off, i] : by_offset) order.push_back(i);
    // Sorted by data offset, the blocks come region by region (0, 1, 4, 5 first), while the table
    // keeps them in block-number order.
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
    EXPECT_EQ(read_all(read_mem(a)), *src.mem);
}

// One dtype to test, with the byte ranges of each item that no field covers.
struct DtypeCase {
    const char* name;
    Dtype dtype;
    // Bytes of an item that lie in no field (written as zeros).
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
};

std::vector<DtypeCase> dtype_cases() {
    std::vector<DtypeCase> out;
    // Entries 0..13 are the fourteen scalar kinds, in the order of their numeric values; index 10
    // is used as f64 by FileSectionAndMemoryMapOfEveryShape.
    for (int k = 0; k < 14; ++k) out.push_back({"scalar", Dtype::scalar(static_cast<ScalarKind>(k)), {}});
    Dtype sub = Dtype::of<float>();
    const uint16_t sub_shape[] = {2, 3};
    sub.set_shape(sub_shape);
    // Entry 14: an f32 with a 2x3 sub-array shape, 24 bytes per item and no gaps.
    out.push_back({"f32 sub-array", sub, {}});
    out.push_back({"packed struct",
                   Dtype::new_struct({{"a", 0, Dtype::of<int8_t>()}, {"b", 1, Dtype::of<double>()}}, {}, 9, 1),
                   {}});
    // Entry 16: an int8 at 0 and a double at 8 in a 16-byte item, leaving bytes 1..8 as padding.
    out.push_back({"aligned struct with padding",
                   Dtype::new_struct({{"a", 0, Dtype::of<int8_t>()}, {"b", 8, Dtype::of<double>()}}, {}, 16, 8),
                   {{1, 7}}});
    // An 8-byte inner struct: uint16 at 0, two padding bytes, float at 4.
    const Dtype inner =
        Dtype::new_struct({{"x", 0, Dtype::of<uint16_t>()}, {"y", 4, Dtype::of<float>()}}, {}, 8, 4);
    const uint16_t two[] = {2};
    // Entry 17: two 12-byte records per item (bool, 3 padding bytes, the inner struct at 4), so
    // gaps are 1..4 and 6..8 in the first record and 13..16 and 18..20 in the second.
    out.push_back({"nested struct sub-array",
                   Dtype::new_struct({{"flag", 0, Dtype::of<bool>()}, {"p", 4, inner}}, two, 24, 4),
                   {{1, 3}, {6, 2}, {13, 3}, {18, 2}}});
    return out;
}

struct ShapeCase {
    std::vector<uint64_t> shape;
    std::vector<uint32_t> block;
};

// Shapes cover zero dimensions, blocks equal to or not dividing the extent (7x5 in 3x2 blocks), a
// zero extent with and without other axes, and the full 8 dimensions.
const ShapeCase SHAPES[] = {
    {{}, {}},
    {{10}, {4}},
    {{10}, {10}},
    {{0}, {1}},
    {{7, 5}, {3, 2}},
    {{4, 0, 3}, {2, 1, 3}},
    {{5, 6, 7}, {2, 3, 4}},
    {{3, 33}, {3, 32}},
    {{1, 2, 1, 2, 1, 2, 1, 9}, {1, 1, 1, 2, 1, 1, 1, 4}},
};

// Values for a dtype: random bytes with the padding zeroed and bools 0/1.
Bytes values_for(const DtypeCase& c, std::size_t n, uint32_t seed) {
    const std::size_t itemsize = c.dtype.itemsize();
    Bytes v = random_bytes(n * itemsize, seed);
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [off, len] : c.gaps) std::memset(v.data() + i * itemsize + off, 0, len);
        // For a bool dtype the item is one byte, so v[i] is item i and keeps only its lowest bit,
        // making every item 0 or 1.
        if (c.dtype.scalar_kind() == ScalarKind::Bool) v[i] &= 1;
    }
    return v;
}

TEST(ArchiveRoundTrip, EveryDtypeAndBlockShapeThroughAStream) {
    // The seed grows by one before each case, so no two cases share their values.
    uint32_t seed = 10;
    for (const DtypeCase& dc : dtype_cases()) {
        for (const ShapeCase& sc : SHAPES) {
            SCOPED_TRACE(format("{} {} shape {} block {}", dc.name, dc.dtype.debug(), format_list(sc.shape),
                                format_list(sc.block)));
            const Source src = make_source(dc.dtype, sc.shape, values_for(dc, product(sc.shape), ++seed));
            ArrayParams p;
            p.block_shape(std::span<const uint32_t>(sc.block));
            const Bytes a = write_mem(src.array, p);
            // The length is passed as known, so the reader checks every section against it.
            const Compact c = read_mem(a, 0, a.size());
            EXPECT_EQ(c.dtype(), dc.dtype);
            EXPECT_EQ(c.block_shape(), BlockShape(std::span<const uint32_t>(sc.block)));
            // make_source gave an empty value list one byte, so the expectation is cut back to the
            // array's true byte count.
            Bytes expect = *src.mem;
            expect.resize(product(sc.shape) * dc.dtype.itemsize());
            EXPECT_EQ(read_all(c), expect);
            // Equal input, equal archive.
            EXPECT_EQ(write_mem(src.array, p), a);
        }
    }
}

TEST(ArchiveRoundTrip, FileSectionAndMemoryMapOfEveryShape) {
    TempDir dir;
    const std::vector<DtypeCase> dtypes = dtype_cases();
    // Index 10 is the f64 scalar, 16 the padded struct and 17 the nested struct, following
    // dtype_cases' order.
    const DtypeCase* picks[] = {&dtypes[10], &dtypes[16], &dtypes[17]};  // f64, padded and nested structs
    int n = 0;
    for (const DtypeCase* dc : picks) {
        for (const ShapeCase& sc : SHAPES) {
            SCOPED_TRACE(format("{} shape {}", dc->name, format_list(sc.shape)));
            const Source src = make_source(dc->dtype, sc.shape, values_for(*dc, product(sc.shape), 99 + n));
            const std::string path = dir.file(format("a{}", n++));
            ArrayParams p;
            // Compression level 1 with BitShuffle, so the codec check below can tell the requested
            // filters were kept instead of the default.
            p.block_shape(std::span<const uint32_t>(sc.block)).level(1).filters({Filter::BitShuffle});
            {
                File f = File::create_new(path);
                BufWriter w(f);
                ReadContext ctx;
                write_to_with(src.array, w, p, ctx);
            }
            Bytes expect = *src.mem;
            expect.resize(product(sc.shape) * dc->dtype.itemsize());
            const uint64_t size = std::filesystem::file_size(path);
            // The heap reader copies the sections into memory; the mmap reader maps the file; both
            // must decode to the same bytes.
            const Array<Compact> heap = read_from_file_section(path, 0, size, {}, true);
            EXPECT_EQ(read_all(heap.storage()), expect);
            EXPECT_EQ(heap.storage().table().codec().filters, (FilterList{Filter::BitShuffle}));
            const Array<CompactMmap> mapped = read_from_file_mmap(path, 0, size, {}, true);
            EXPECT_EQ(read_all(mapped.storage()), expect);
        }
    }
}

TEST(ArchiveRoundTrip, ArchivesFollowingOneAnotherInOneFile) {
    TempDir dir;
    const std::string path = dir.file("many");
    const Source a = example_source();
    const Source b = make_source(Dtype::of<uint16_t>(), {9, 7}, random_bytes(126, 7));
    const Source c = make_source(Dtype::of<int8_t>(), {5}, random_bytes(5, 8));
    {
        File f = File::create_new(path);
        BufWriter w(f);
        // One byte before the first archive puts it at position 1, so its table padding differs
        // from an archive at 0.
        w.write_all(Bytes{0xAA});  // the first archive starts at an odd position
        ReadContext ctx;
        write_to_with(a.array, w, blocks({4}), ctx);
    }
    // The first writer and file are closed, so the file's size marks where archive a ends.
    const uint64_t end_a = std::filesystem::file_size(path);
    {
        // Opened for appending, so the writer starts at the end of the file, right after archive
        // a.
        File f = File::open_append(path);
        BufWriter w(f);
        ReadContext ctx;
        write_to_with(b.array, w, blocks({2, 3}), ctx);
        // The writer leaves the sink at the archive's end: the next one
        // follows directly.
        write_to_with(c.array, w, {}, ctx);
    }
    const Bytes all = read_file(path);
    // Archive b is split from its own start; its data section is the last thing in it, so its end
    // is at end_a + data_offset + data_len.
    const Parts pb_ = split(Bytes(all.begin() + static_cast<std::ptrdiff_t>(end_a), all.end()));
    const uint64_t end_b = end_a + pb_.desc.data_offset + pb_.desc.data_len;
    const uint64_t size = all.size();

    struct Expect {
        uint64_t start;
        uint64_t len;
        const Source* src;
    };
    // Each archive is read back at its start with its exact length, and again with a length
    // reaching 100 bytes past the file.
    for (const Expect& e : {Expect{1, end_a - 1, &a}, Expect{end_a, end_b - end_a, &b}, Expect{end_b, size - end_b, &c}}) {
        SCOPED_TRACE(e.start);
        EXPECT_EQ(read_all(read_from_file_section(path, e.start, e.len, {}, true).storage()), *e.src->mem);
        EXPECT_EQ(read_all(read_from_file_mmap(path, e.start, e.len, {}, true).storage()), *e.src->mem);
        // An overstated length does no harm while every section is inside
        // the file.
        EXPECT_EQ(read_all(read_from_file_section(path, e.start, size - e.start + 100, {}, true).storage()),
                  *e.src->mem);
        EXPECT_EQ(read_all(read_from_file_mmap(path, e.start, size - e.start + 100, {}, true).storage()),
                  *e.src->mem);
        // A stream reader with unknown length stops at the archive's own end, so the archive that
        // follows does not disturb it.
        EXPECT_EQ(read_all(read_mem(all, e.start)), *e.src->mem);
    }
}

TEST(ArchiveWriter, StreamStandingInsideExistingBytes) {
    // A file-like object with 10 bytes standing at position 10.
    const Source src = example_source();
    // Ten random bytes before the stream's position stand in for a file-like object already
    // holding data.
    const Bytes a = write_mem(src.array, blocks({4}), random_bytes(10, 11));
    const Parts p = split(Bytes(a.begin() + 10, a.end()));
    // The table is aligned to the absolute stream position, not to the archive's start.
    EXPECT_EQ((10 + p.desc.table_offset) % 4, 0u);
    // The archive ends with its data section; nothing is written after it.
    EXPECT_EQ(10 + p.desc.data_offset + p.desc.data_len, a.size());
    EXPECT_EQ(read_all(read_mem(a, 10)), *src.mem);
}

TEST(ArchiveWriter, CompactSourceIsDecodedAndEncodedAgain) {
    const Source src = make_source(Dtype::of<double>(), {30, 20}, random_bytes(4800, 12));
    const Bytes first = write_mem(src.array, blocks({8, 8}));
    // The first archive is opened as Compact storage and used as the source of a second write.
    const Array<ArrayStorageAny> compact = Array<Compact>(read_mem(first)).into_any();

    // block_decode_count counts blocks decoded so far; the difference across the write counts the
    // write's decodes.
    const uint64_t decodes = block_decode_count();
    ArrayParams p;
    p.filters({Filter::BitShuffle, Filter::ByteShuffle}).level(7);
    const Bytes second = write_mem(compact, p);
    // A 30x20 array in 8x8 blocks has ceil(30 / 8) * ceil(20 / 8) = 4 * 3 = 12 blocks.
    EXPECT_GE(block_decode_count() - decodes, 12u);  // every source block was decoded
    const Parts parts = split(second);
    EXPECT_EQ(parts.bth().filters.size(), 2u);
    // No block shape was requested, so the second archive keeps the compact source's 8x8.
    EXPECT_EQ(parts.ah().block_shape, (std::vector<uint64_t>{8, 8}));  // inherited from the compact source
    EXPECT_EQ(read_all(read_mem(second)), *src.mem);
}

TEST(ArchiveWriter, PaddingBytesOfStructsAreWrittenAsZero) {
    const Dtype rec = Dtype::new_struct({{"a", 0, Dtype::of<int8_t>()}, {"b", 8, Dtype::of<double>()}}, {}, 16, 8);
    Bytes clean = random_bytes(16 * 37, 13);
    Bytes dirty = clean;
    // Bytes 1..8 of each 16-byte item are padding: zero in one copy, 0xA5 in the other, with all
    // field bytes the same.
    for (std::size_t i = 0; i < 37; ++i) {
        std::memset(clean.data() + 16 * i + 1, 0, 7);
        std::memset(dirty.data() + 16 * i + 1, 0xA5, 7);
    }
    const Source a = make_source(rec, {37}, clean);
    const Source b = make_source(rec, {37}, dirty);
    // Equal archives show the padding bytes are not copied from the source.
    EXPECT_EQ(write_mem(a.array, blocks({5})), write_mem(b.array, blocks({5})));
}

// Fails its third read.
class FailingSource final : public ArrayStorage {
public:
    explicit FailingSource(Array<ArrayStorageAny> inner) : inner_(std::move(inner)) {}
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        // reads_ is mutable because read_data is const; the count lives in the object, so the
        // third call over its whole life throws.
        if (++reads_ == 3) throw Error("the source gave up", ErrorKind::InvalidArgument);
        return inner_.storage().read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_.storage().shape(); }
    const Dtype& dtype() const override { return inner_.storage().dtype(); }
    ArraySpec spec() const override { return inner_.storage().spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Failing"); }

private:
    Array<ArrayStorageAny> inner_;
    mutable int reads_ = 0;
};

TEST(ArchiveWriter, SourceFailureLeavesAZeroDescriptorAndTheBlocksSoFar) {
    ArrayParams sp;
    // A read size of 16 bytes with 4-element f32 blocks is one block per region, so the third
    // region read fails after two blocks are written.
    sp.block_shape({4}).block_shape_fixed_dims({true}).read_size(16, 16);  // one block per region
    const Source inner = make_source(Dtype::of<float>(), {40}, random_bytes(160, 14), sp);
    const Array<ArrayStorageAny> src =
        Array<ArrayStorageAny>(ArrayStorageAny(std::make_shared<const FailingSource>(inner.array)));

    MemStream s;
    std::optional<Error> e;
    {
        BufWriter w(s);
        ReadContext ctx;
        e = error_of([&] { write_to_with(src, w, blocks({4}), ctx); });
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(e->message(), "the source gave up");
    // The good archive's layout tells where things are.
    const Parts good = split(write_mem(inner.array, blocks({4})));
    // Each message here is shorter than 128 bytes, so its length prefix is one byte: the
    // descriptor starts after the 4-byte magic, three one-byte prefixes and the three bodies.
    const std::size_t desc_at = 4 + 3 + good.meta.size() + good.array_header.size() + good.block_header.size();
    EXPECT_EQ(Bytes(s.bytes.begin(), s.bytes.begin() + 4), Bytes(MAGIC.begin(), MAGIC.end()));
    EXPECT_EQ(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(desc_at),
                    s.bytes.begin() + static_cast<std::ptrdiff_t>(desc_at + 32)),
              Bytes(32, 0));
    // The first table record holds the lengths of blocks 0 and 1, the two written before the
    // failure.
    const uint64_t two_blocks = u32_at(good.table, 16) + u32_at(good.table, 20);
    // The stream ends after those two blocks at the data offset the good archive uses, so the
    // table's space was left in place ahead of the data.
    EXPECT_EQ(s.bytes.size(), good.desc.data_offset + two_blocks);
    const auto r = error_of([&] { read_mem(s.bytes); });
    ASSERT_TRUE(r);
    // The zero descriptor gives a table of length 0, while 40 items in blocks of 4 make 10 blocks
    // needing 5 records.
    EXPECT_EQ(r->message(), "block locations length 0 does not match expected 5 for 10 blocks");
}

TEST(ArchiveWriter, SinkThatIgnoresSeeksFailsTheWrite) {
    TempDir dir;
    const Source full = example_source();
    const Source empty = make_source(Dtype::of<float>(), {0}, {});
    int n = 0;
    for (const Source* src : {&full, &empty}) {
        // A file opened in appending mode: every write lands at its end.
        const std::string path = dir.file(format("append{}", n++));
        write_file(path, {1, 2, 3});
        // O_APPEND makes the operating system place every write at the end, so the writer cannot
        // go back to fill in its descriptor.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        File f = File::adopt(fd);
        BufWriter w(f);
        ReadContext ctx;
        const auto e = error_of([&] { write_to_with(src->array, w, {}, ctx); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::Io);
        // Only the start of the message is fixed; the rest is left to the writer.
        EXPECT_EQ(e->message().rfind("IO error: the sink ", 0), 0u) << e->message();

        // The same check on the in-memory stream, whose append_only flag ignores the position on
        // every write.
        MemStream s(Bytes{1, 2, 3});
        s.append_only = true;
        BufWriter mw(s);
        const auto me = error_of([&] { write_to_with(src->array, mw, {}, ctx); });
        ASSERT_TRUE(me);
        EXPECT_EQ(me->kind(), ErrorKind::Io);
    }
}

TEST(ArchiveWriter, CompressedBlockBeyondThirtyTwoBitsIsRefusedNotTruncated) {
    MemStream s;
    BufWriter w(s);
    ArchiveWriter aw(w, pb::ArchiveType::ArrayV1);
    BlockArchiveWriter bw =
        BlockArchiveWriter::start(aw, 1, 1, DecoderCodecConfig{Dtype::of<uint8_t>(), FilterList{}});
    const uint8_t one = 0;
    // Never read: the length is judged first.
    const std::span<const uint8_t> huge(&one, std::size_t{1} << 32);
    const auto e = error_of([&] { bw.append(0, huge); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::CodecError);
    // 2^32 is one more than the largest value a 32-bit length field holds.
    EXPECT_EQ(e->message(),
              "compressed block of 4294967296 bytes exceeds the largest recordable block length of 4294967295 bytes");
    // Nothing was recorded or written: the data length is 0 and the writer still stands at the
    // data section's start.
    EXPECT_EQ(bw.data_len(), 0u);
    EXPECT_EQ(w.position(), bw.data_pos());
    const Bytes ok(std::size_t{4}, 1);
    bw.append(0, ok);  // the largest lengths still fit, the smaller ones obviously
    std::move(bw).finalize();
    // Record 0's first length slot, 16 bytes into the table, holds the 4 bytes appended.
    EXPECT_EQ(u32_at(s.bytes, static_cast<std::size_t>(bw.table_pos()) + 16), 4u);
}

// ---- Reader -------------------------------------------------------------

TEST(ArchiveReader, CallerBlockShapeGivesWayToTheArchives) {
    const Source src = example_source();
    const Bytes a = write_mem(src.array, blocks({4}));
    // A caller's block shape is only a request; the archive's recorded block shape wins.
    ArrayParams p;
    p.block_shape({2});
    EXPECT_EQ(read_mem(a, 0, std::nullopt, p).block_shape(), (BlockShape{4}));
    // Free dimensions would let tuning regrow the block shape away from
    // the one the blocks were cut with.
    ArrayParams q;
    q.block_shape({2}).block_shape_fixed_dims({false});
    const Compact c = read_mem(a, 0, std::nullopt, q);
    EXPECT_EQ(c.block_shape(), (BlockShape{4}));
    EXPECT_EQ(read_all(c), *src.mem);
    // Flags of another length reach the constructor's own check.
    ArrayParams r;
    r.block_shape_fixed_dims({false, false});
    const auto e = error_of([&] { read_mem(a, 0, std::nullopt, r); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::InvalidArgument);
}

TEST(ArchiveReader, UnknownFieldsAreSkipped) {
    Parts p = split(write_mem(example_source().array, blocks({4})));
    // The tag byte holds the field number shifted left by 3 with the wire type in the low bits: 15
    // << 3 | 0 is 0x78.
    const Bytes extra_meta = {0x78, 0x05};                          // field 15, varint
    const Bytes extra_ah = {0x4A, 0x01, 0xFF};                      // field 9, bytes
    const Bytes extra_bth = {0x30, 0x01, 0xA5, 0x01, 1, 2, 3, 4};  // field 6, then field 20 as fixed32
    p.meta.insert(p.meta.begin(), extra_meta.begin(), extra_meta.end());
    p.array_header.insert(p.array_header.end(), extra_ah.begin(), extra_ah.end());
    p.block_header.insert(p.block_header.end(), extra_bth.begin(), extra_bth.end());
    // join writes new length prefixes, so the grown bodies are still framed correctly.
    EXPECT_EQ(read_all(read_mem(join(p))), *example_source().mem);
}

TEST(ArchiveReader, StructsNestedThirtyTwoDeepReadButNotThirtyThree) {
    const Source src = make_source(Dtype::of<uint8_t>(), {10}, random_bytes(10, 15));
    Parts p = split(write_mem(src.array, blocks({4})));
    // Wraps a one-byte scalar in `depth` single-field structs, each one byte in size and
    // alignment.
    auto nested = [](int depth) {
        pb::Dtype m = pb::Dtype{pb::DtypeScalar{5, 1}, {}, 1, 1};
        for (int i = 0; i < depth; ++i) {
            pb::Dtype s;
            s.kind = pb::DtypeStruct{{pb::DtypeStruct::Field{"f", 0, m}}};
            s.itemsize = 1;
            s.alignment = 1;
            m = s;
        }
        return m;
    };
    pb::BlockTableHeader h = p.bth();
    h.dtype = nested(32);
    p.block_header = body(h);
    // Only the block-table header carries the deep dtype; 32 levels of nesting are decoded.
    EXPECT_EQ(read_all(read_mem(join(p))), *src.mem);
    h.dtype = nested(33);
    p.block_header = body(h);
    // One more level reaches the decoder's recursion limit, reported with the path of fields down
    // to the deepest one.
    const auto e = error_of([&] { read_mem(join(p)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::Io);
    const std::string& m = e->message();
    EXPECT_EQ(m.rfind("IO error: failed to decode Protobuf message: Dtype.kind: ", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with("BlockTableHeader.dtype: recursion limit reached")) << m;
}

TEST(ArchiveReader, StrictValidationChecksEveryBlockLocation) {
    const Source src = example_source();
    Parts p = split(write_mem(src.array, blocks({4})));
    // Block 2 (record 1, slot 0) one byte past the data section.
    const uint64_t off2 = u64_at(p.table, 24);
    // With length data_size - off2 + 1, the block ends one byte past the data section.
    const uint32_t len2 = static_cast<uint32_t>(p.data.size() - off2 + 1);
    // Stored little-endian over the 4-byte length slot.
    for (int i = 0; i < 4; ++i) p.table[24 + 16 + i] = static_cast<uint8_t>(len2 >> (8 * i));
    const Bytes a = join(p);
    const auto e = error_of([&] { read_mem(a); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::InvalidArchive);
    EXPECT_EQ(e->message(), "invalid block location: an (offset, len) pair is out of bounds");

    // Minimal validation opens it; the bad block fails when read, never
    // reading outside the section, and the good ones still read.
    const Compact c = read_mem(a, 0, std::nullopt, {}, false);
    ReadContext ctx;
    Bytes block(16);
    c.table().read_block(0, block, ctx);
    // Block 0 covers the first four f32 values, 16 bytes with no padding.
    EXPECT_EQ(Bytes(block.begin(), block.end()), Bytes(src.mem->begin(), src.mem->begin() + 16));
    const auto bad = error_of([&] { c.table().read_block(2, block, ctx); });
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), ErrorKind::InvalidArchive);

    // The unused slot of an odd last record is not looked at.
    Parts q = split(write_mem(src.array, blocks({4})));
    for (int i = 0; i < 8; ++i) q.table[24 + 8 + i] = 0xFF;
    EXPECT_EQ(read_all(read_mem(join(q))), *src.mem);
}

// An interrupt stops a write between blocks, leaving what a failed write
// leaves (a zero descriptor, refused when read), and a read between pieces.
TEST(ArchiveInterrupt, WriteAndReadStopAtTheHooksException) {
    const Source src = make_source(Dtype::of<float>(), {40}, random_bytes(160, 15));
    MemStream s;
    // test::on_fresh_thread runs the write on a new thread under test::interrupt_at_once, and
    // is_interrupted must report that the run was interrupted.
    EXPECT_TRUE(test::is_interrupted(test::on_fresh_thread(&test::interrupt_at_once, [&] {
        BufWriter w(s);
        ReadContext ctx;
        write_to_with(src.array, w, blocks({4}), ctx);
    })));
    // The partial archive holds no valid descriptor, so opening it is an InvalidArchive error.
    const auto r = error_of([&] { read_mem(s.bytes); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), ErrorKind::InvalidArchive);

    const Bytes good = write_mem(src.array, blocks({4}));
    EXPECT_TRUE(test::is_interrupted(test::on_fresh_thread(&test::interrupt_at_once, [&] { read_mem(good); })));
    // After the interrupted read, reading the same archive on this thread succeeds in full.
    EXPECT_EQ(read_all(read_mem(good)), *src.mem);
}

// One refusal: how the archive is spoiled and what the reader says.
struct Refusal {
    const char* what;
    std::function<Bytes(Parts)> make;
    ErrorKind kind;
    std::string message;
    // Only a known archive length notices it; an unbounded stream runs out
    // of data instead.
    bool needs_len = false;
};

// Decodes the block-table header, applies the edit and re-encodes it; join recomputes the
// descriptor, so only the header differs.
Bytes with_bth(Parts p, const std::function<void(pb::BlockTableHeader&)>& edit) {
    pb::BlockTableHeader h = p.bth();
    edit(h);
    p.block_header = body(h);
    return join(p);
}

// Replaces the array header with the given shape and block shape, leaving the block-table header
// and sections as they were.
Bytes with_ah(Parts p, std::vector<uint64_t> shape, std::vector<uint64_t> block) {
    p.array_header = body(pb::ArrayHeader{std::move(shape), std::move(block)});
    return join(p);
}

// Joining first lays out any edited sections so the split descriptor matches them; only then is it
// spoiled and kept as it is.
Bytes with_desc(Parts p, const std::function<void(SectionDescriptor&)>& edit) {
    const Bytes laid = join(p);
    p = split(laid);
    edit(p.desc);
    return join(p, true);
}

const std::vector<Refusal>& refusals() {
    // Built once and shared. Some overflow cases: with block extent 2^32 the block shape cannot be
    // stored in 32 bits; 2^40 * 2^40 items exceed 64 bits; in "section end wraps", data_offset +
    // data_len = 2^64 + 1, which wraps to 1. In "table of 25 bytes" an extra data byte keeps the
    // sections in bounds, so only the record size is wrong.
    static const std::vector<Refusal> cases = {
        {"wrong magic", [](Parts p) { Bytes a = join(p); a[3] = '2'; return a; }, ErrorKind::InvalidArchive,
         "invalid quv file: invalid header magic [113, 117, 118, 50]"},
        {"archive type 1", [](Parts p) { p.meta = body(pb::FileMetadata{1, 0}); return join(p); },
         ErrorKind::InvalidArchive, "unexpected quv file type: expected ArrayV1, actual Ok(BlockTable)"},
        {"archive type missing", [](Parts p) { p.meta = {}; return join(p); }, ErrorKind::InvalidArchive,
         "unexpected quv file type: expected ArrayV1, actual Ok(Unspecified)"},
        {"archive type 7", [](Parts p) { p.meta = body(pb::FileMetadata{7, 5}); return join(p); },
         ErrorKind::InvalidArchive, "unexpected quv file type: expected ArrayV1, actual Err(UnknownEnumValue(7))"},
        {"archive type as bytes", [](Parts p) { p.meta = {0x0A, 0x00}; return join(p); }, ErrorKind::Io,
         "IO error: failed to decode Protobuf message: FileMetadata.archive_type: invalid wire type: LengthDelimited "
         "(expected Varint)"},
        {"length prefix over ten bytes",
         [](Parts p) {
             // Offset 11 is right after the magic and the 7-byte file-metadata message, where the
             // array header's length prefix begins.
             Bytes a = join(p);
             // Ten continuation bytes ahead of the real prefix make a varint longer than ten
             // bytes.
             a.insert(a.begin() + 11, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
             return a;
         },
         ErrorKind::Io, "IO error: invalid varint"},
        {"nine dimensions", [](Parts p) { return with_ah(p, std::vector<uint64_t>(9, 1), std::vector<uint64_t>(9, 1)); },
         ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {"block rank", [](Parts p) { return with_ah(p, {10}, {4, 1}); }, ErrorKind::InvalidArchive,
         "array block_shape has different ndim 2 than shape 1"},
        {"block above the extent", [](Parts p) { return with_ah(p, {4}, {5}); }, ErrorKind::InvalidArchive,
         "invalid block shape [5] for array shape [4]"},
        {"block extent 0", [](Parts p) { return with_ah(p, {10}, {0}); }, ErrorKind::InvalidArchive,
         "invalid block shape [0] for array shape [10]"},
        {"block 2 over extent 0", [](Parts p) { return with_ah(p, {0}, {2}); }, ErrorKind::InvalidArchive,
         "invalid block shape [2] for array shape [0]"},
        {"block extent past 32 bits",
         [](Parts p) { return with_ah(p, {uint64_t{1} << 33}, {uint64_t{1} << 32}); }, ErrorKind::InvalidArchive,
         "invalid block shape [4294967296] for array shape [8589934592]"},
        {"padded items overflow",
         [](Parts p) { return with_ah(p, {uint64_t{1} << 40, uint64_t{1} << 40}, {1, 1}); },
         ErrorKind::InvalidArchive,
         "array shape [1099511627776, 1099511627776] with block shape [1, 1] has too many items"},
        {"codec missing", [](Parts p) { return with_bth(p, [](auto& h) { h.codec.reset(); }); },
         ErrorKind::InvalidArchive, "unknown or missing codec in header"},
        {"codec empty", [](Parts p) { return with_bth(p, [](auto& h) { h.codec = pb::Codec{}; }); },
         ErrorKind::InvalidArchive, "unknown or missing codec in header"},
        {"five filters",
         [](Parts p) { return with_bth(p, [](auto& h) { h.filters.assign(5, pb::Filter{pb::ByteShuffle{}}); }); },
         ErrorKind::InvalidArchive, "too many filters in header"},
        {"filter without member",
         [](Parts p) { return with_bth(p, [](auto& h) { h.filters.push_back(pb::Filter{}); }); },
         ErrorKind::InvalidArchive, "unknown filter in header"},
        {"body description missing",
         [](Parts p) { return with_bth(p, [](auto& h) { h.body_description = std::monostate{}; }); },
         ErrorKind::InvalidArchive, "missing or unknown body description in header"},
        {"data section past the archive",
         [](Parts p) { return with_desc(p, [](auto& d) { d.data_len += 1; }); }, ErrorKind::InvalidArchive,
         "section is out of archive bounds", true},
        {"table offset at 2^63",
         [](Parts p) { return with_desc(p, [](auto& d) { d.table_offset = uint64_t{1} << 63; d.table_len = 0; }); },
         ErrorKind::InvalidArchive, "section is out of archive bounds"},
        {"section end wraps",
         [](Parts p) { return with_desc(p, [](auto& d) { d.data_len = ~uint64_t{0} - d.data_offset + 2; }); },
         ErrorKind::InvalidArchive, "section is out of archive bounds"},
        {"table of 25 bytes",
         [](Parts p) { p.data.push_back(0); return with_desc(p, [](auto& d) { d.table_len = 25; }); },
         ErrorKind::InvalidArchive, "section size is not a multiple of item size"},
        {"block_size 0", [](Parts p) { return with_bth(p, [](auto& h) { h.block_size = 0; }); },
         ErrorKind::InvalidArchive, "block_size must be > 0"},
        {"nitems not a multiple", [](Parts p) { return with_bth(p, [](auto& h) { h.nitems = 13; }); },
         ErrorKind::InvalidArchive, "nitems 13 is not a multiple of block_size 4"},
        {"too few records", [](Parts p) { p.table.resize(24); return join(p); }, ErrorKind::InvalidArchive,
         "block locations length 1 does not match expected 2 for 3 blocks"},
        {"dtype missing", [](Parts p) { return with_bth(p, [](auto& h) { h.dtype.reset(); }); },
         ErrorKind::InvalidArchive, "missing dtype in header"},
        {"blocks too large for memory",
         [](Parts p) {
             // One record is enough for a single block.
             p.table.resize(24);
             return with_bth(p, [](auto& h) {
                 // One block of 2^62 items of an 8-byte dtype would need 2^65 bytes, past what 64
                 // bits can count.
                 h.block_size = uint64_t{1} << 62;
                 h.nitems = h.block_size;
                 h.dtype = pb::Dtype{pb::DtypeScalar{11, 1}, {}, 8, 8};
             });
         },
         ErrorKind::InvalidArchive, "blocks of 4611686018427387904 items of 8 bytes are too large"},
        {"block size differs",
         [](Parts p) {
             // Block size 2 with 6 items gives 3 blocks in 2 records, matching the 48-byte table,
             // so only the comparison with the array's block shape [4] fails.
             p.table.resize(48);
             return with_bth(p, [](auto& h) { h.block_size = 2; h.nitems = 6; });
         },
         ErrorKind::InvalidArchive, "array blocks have block size 2 that does not match expected 4 from block shape [4]"},
        {"nitems differs",
         [](Parts p) {
             // 16 items are 4 blocks of 4 in 2 records, which the table holds, but the 10-element
             // array padded to blocks of 4 has 12.
             p.table.resize(48);
             return with_bth(p, [](auto& h) { h.nitems = 16; });
         },
         ErrorKind::InvalidArchive, "array blocks nitems 16 does not match shape product 12"},
    };
    return cases;
}

TEST(ArchiveReader, EveryRefusalWithItsTextThroughEveryEntryPoint) {
    TempDir dir;
    const Parts good = split(write_mem(example_source().array, blocks({4})));
    int n = 0;
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        // Each refusal starts from the same good parts, copied into the lambda.
        const Bytes a = r.make(good);
        auto check = [&](const char* entry, const std::function<void()>& f) {
            const auto e = error_of(f);
            ASSERT_TRUE(e) << entry;
            EXPECT_EQ(e->kind(), r.kind) << entry;
            EXPECT_EQ(e->message(), r.message) << entry;
        };
        // Skipped when only a known length can notice the fault.
        if (!r.needs_len) check("stream", [&] { read_mem(a); });
        check("stream with length", [&] { read_mem(a, 0, a.size()); });
        // Also behind some bytes of another archive.
        Bytes shifted = {1, 2, 3, 4, 5, 6, 7, 8};
        shifted.insert(shifted.end(), a.begin(), a.end());
        const std::string path = dir.file(format("r{}", n++));
        write_file(path, shifted);
        check("file section", [&] { read_from_file_section(path, 8, a.size(), {}, true); });
        check("memory map", [&] { read_from_file_mmap(path, 8, a.size(), {}, true); });
    }
}

TEST(ArchiveReader, ShortLengthsAndEarlyEnds) {
    // The example archive: magic at 0..4, file metadata up to 11, array header from 11, descriptor
    // from 0x2D.
    const Bytes a = write_mem(example_source().array, blocks({4}));
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<uint64_t> len;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"known length 3", a, 3, ErrorKind::InvalidArchive, "quv file too short: length=3"},
        {"length 4, wrong magic", Bytes{'q', 'u', 'v', '0'}, 4, ErrorKind::InvalidArchive,
         "invalid quv file: invalid header magic [113, 117, 118, 48]"},
        {"empty source", {}, std::nullopt, ErrorKind::Io, "IO error: failed to fill whole buffer"},
        {"end right before the array header", Bytes(a.begin(), a.begin() + 11), std::nullopt, ErrorKind::Io,
         "IO error: unexpected end of file while reading message"},
        {"length ends right before the array header", a, 11, ErrorKind::Io,
         "IO error: unexpected end of file while reading message"},
        {"end inside the array header's prefix",
         [&] {
             Bytes b(a.begin(), a.begin() + 11);
             // A byte with its high bit set promises more of the varint, but the source ends.
             b.push_back(0x86);  // a continued varint
             return b;
         }(),
         std::nullopt, ErrorKind::Io, "IO error: unexpected end of file"},
        {"end inside a message body", Bytes(a.begin(), a.begin() + 15), std::nullopt, ErrorKind::Io,
         "IO error: failed to fill whole buffer"},
        {"end inside the descriptor", Bytes(a.begin(), a.begin() + 0x30), std::nullopt, ErrorKind::Io,
         "IO error: failed to fill whole buffer"},
    };
    // Each case checks both the kind and the exact text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = error_of([&] { read_mem(c.bytes, 0, c.len); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->message(), c.message);
    }
}

TEST(ArchiveReader, HugeClaimsFailOnTheShortSourceBeforeAnyHugeAllocation) {
    Parts p = split(write_mem(example_source().array, blocks({4})));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The magic and real metadata, then an array header length prefix of 2^62 followed by one body
    // byte.
    Bytes big_prefix(MAGIC.begin(), MAGIC.end());
    put_ld(big_prefix, p.meta);
    wire::put_varint(big_prefix, uint64_t{1} << 62);  // an array header of 4 EiB
    big_prefix.push_back(0x0A);
    const Case cases[] = {
        {"message length", big_prefix},
        {"data section", with_desc(p, [](SectionDescriptor& d) { d.data_len = uint64_t{1} << 62; })},
        {"table", with_desc(p, [](SectionDescriptor& d) {
             // The table moves past the data and claims 24 << 56 bytes, a whole number of 24-byte
             // records.
             d.table_offset = d.data_offset + d.data_len;
             d.table_len = uint64_t{24} << 56;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unknown length: only the source's end can stop the read.
        const auto e = error_of([&] { read_mem(c.bytes); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::Io);
        EXPECT_EQ(e->message(), "IO error: failed to fill whole buffer");
    }
    // With a known length, an impossible message length is refused at once.
    const auto e = error_of([&] { read_mem(big_prefix, 0, big_prefix.size()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "IO error: failed to fill whole buffer");
}

TEST(ArchiveReader, TruncatedAtEveryCutIsRefused) {
    TempDir dir;
    const Source src = make_source(Dtype::of<uint16_t>(), {7, 5}, random_bytes(70, 16));
    const Bytes a = write_mem(src.array, blocks({3, 2}));
    const std::string whole = dir.file("whole");
    write_file(whole, a);
    // Every cut from 0 to one byte short of the whole archive.
    for (std::size_t cut = 0; cut < a.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes part(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
        auto refused = [](const std::function<void()>& f) {
            const auto e = error_of(f);
            return e && (e->kind() == ErrorKind::Io || e->kind() == ErrorKind::InvalidArchive);
        };
        EXPECT_TRUE(refused([&] { read_mem(part); }));
        // The whole file is on disk, but the stated length stops at the cut.
        EXPECT_TRUE(refused([&] { read_from_file_section(whole, 0, cut, {}, true); }));
        EXPECT_TRUE(refused([&] { read_from_file_mmap(whole, 0, cut, {}, false); }));
        // Every seventh cut is also written as its own shorter file, read with the whole archive's
        // length claimed.
        if (cut % 7 == 0) {
            const std::string path = dir.file(format("cut{}", cut));
            write_file(path, part);
            EXPECT_TRUE(refused([&] { read_from_file_section(path, 0, a.size(), {}, true); }));
            EXPECT_TRUE(refused([&] { read_from_file_mmap(path, 0, a.size(), {}, true); }));
        }
    }
    // The uncut archive still reads in full.
    EXPECT_EQ(read_all(read_mem(a)), *src.mem);
}

// ---- Sources ------------------------------------------------------------

TEST(ArchiveSource, TableAlignedToTheArchiveButNotTheFileOpensOnlyOnTheHeap) {
    TempDir dir;
    const Source src = example_source();
    // In the file the archive starts at 2, so its table is at absolute 82.
    const Bytes a = write_mem(src.array, blocks({4}));  // table at 80 from the start
    Bytes file = {0xEE, 0xEE};
    file.insert(file.end(), a.begin(), a.end());
    const std::string path = dir.file("shifted");
    write_file(path, file);
    // The memory map needs the sections aligned within the file, which 82 is not.
    const auto e = error_of([&] { read_from_file_mmap(path, 2, a.size(), {}, true); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::InvalidArchive);
    EXPECT_EQ(e->message(), "data section offset is not properly aligned");
    EXPECT_EQ(read_all(read_from_file_section(path, 2, a.size(), {}, true).storage()), *src.mem);
}

TEST(ArchiveSource, SectionPastTheFileEndButInsideTheLength) {
    TempDir dir;
    const Parts p = split(write_mem(example_source().array, blocks({4})));
    // The data section claims 50 bytes more than the file holds.
    const Bytes a = with_desc(p, [](SectionDescriptor& d) { d.data_len += 50; });
    const std::string path = dir.file("long");
    write_file(path, a);
    // The stated length covers the claim, so the heap reader only fails when the file runs out.
    const auto heap = error_of([&] { read_from_file_section(path, 0, a.size() + 100, {}, true); });
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap->kind(), ErrorKind::Io);
    EXPECT_EQ(heap->message(), "IO error: failed to fill whole buffer");
    // The mapped reader checks sections against the size of what it mapped and refuses before
    // reading.
    const auto mapped = error_of([&] { read_from_file_mmap(path, 0, a.size() + 100, {}, true); });
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->kind(), ErrorKind::InvalidArchive);
    EXPECT_EQ(mapped->message(), "section is out of mapped file bounds");
    // A start past the end of the map is refused the same way.
    const auto past = error_of([&] { read_from_file_mmap(path, a.size() + 10, 100, {}, true); });
    ASSERT_TRUE(past);
    EXPECT_EQ(past->kind(), ErrorKind::Io);  // nothing to read there
}

TEST(ArchiveSource, MappedStorageOutlivesItsFileAndItsFirstHandle) {
    TempDir dir;
    const Source src = make_source(Dtype::of<int32_t>(), {100, 3}, random_bytes(1200, 17));
    const std::string path = dir.file("mapped");
    {
        File f = File::create_new(path);
        BufWriter w(f);
        ReadContext ctx;
        write_to_with(src.array, w, blocks({16, 3}), ctx);
    }
    // Converted to type-erased storage so it can be held in an optional and copied.
    std::optional<Array<ArrayStorageAny>> first =
        read_from_file_mmap(path, 0, std::filesystem::file_size(path), {}, true).into_any();
    const Array<ArrayStorageAny> second = *first;
    // After the first handle is released and the file removed, the copy must still read all its
    // data.
    first.reset();
    std::filesystem::remove(path);
    EXPECT_EQ(read_all(second.storage()), *src.mem);
}

TEST(ArchiveSource, AMappedFileShrunkAfterOpeningIsAnIoErrorNotAFault) {
    // Touching a mapped page the file no longer backs would kill the process;
    // the read checks the file first.
    TempDir dir;
    const Source src = make_source(Dtype::of<int32_t>(), {64, 9}, random_bytes(64 * 9 * 4, 7));
    const std::string path = dir.file("shrinking");
    {
        File f = File::create_new(path);
        BufWriter w(f);
        ReadContext ctx;
        write_to_with(src.array, w, blocks({16, 3}), ctx);
    }
    const Array<CompactMmap> mapped = read_from_file_mmap(path, 0, std::filesystem::file_size(path), {}, true);
    EXPECT_EQ(read_all(mapped.storage()), *src.mem);
    // Truncating the file leaves the mapping in place but with no file bytes behind it.
    std::filesystem::resize_file(path, 0);
    const auto e = error_of([&] { read_all(mapped.storage()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::Io);
    // The message starts with the file's new size, here 0.
    EXPECT_EQ(e->message().rfind("IO error: the mapped file shrank to 0 bytes", 0), 0u) << e->message();
}

TEST(ArchiveSource, OpenFailuresAreIoErrors) {
    TempDir dir;
    for (bool mmap : {false, true}) {
        const auto e = error_of([&] {
            if (mmap) {
                read_from_file_mmap(dir.file("missing"), 0, 10, {}, true);
            } else {
                read_from_file_section(dir.file("missing"), 0, 10, {}, true);
            }
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::Io);
        EXPECT_EQ(e->message(), "IO error: No such file or directory");
    }
    const std::string path = dir.file("small");
    write_file(path, {1});
    // A start of 2^63 is reported with the system's Invalid argument text.
    const auto e = error_of([&] { read_from_file_section(path, uint64_t{1} << 63, 10, {}, true); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "IO error: Invalid argument");
}

}  // namespace
}  // namespace quv::archive
