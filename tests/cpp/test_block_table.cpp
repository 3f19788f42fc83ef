/*
 * Checks that a block table finds each block of an encoded data section through its location
 * records, decodes it with the table's dtype and filters, and refuses bad sizes, locations and
 * frames with errors. encode_blocks writes blocks in any chosen order and records each one's
 * offset and length in record i/2, slot i%2. Tables are built either over owned sections or over
 * sections of a shared memory map, and both must decode alike. block_decode_count() is compared
 * before and after reads to count decodes. With a BlockMemoScope on the ReadContext, recently read
 * blocks of the named codecs are copied back instead of decoded again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "base/dtype.h"
#include "base/error.h"
#include "storage/block.h"
#include "storage/buf.h"
#include "mem/mmap.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;

// The filter list must be the one the blocks were encoded with, for the decoder to undo them.
DecoderCodecConfig codec_of(const Dtype& dtype, FilterList filters) { return DecoderCodecConfig{dtype, filters}; }

// Blocks of `block_bytes` bytes each, every one different.
std::vector<Bytes> make_blocks(std::size_t n, std::size_t block_bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> out(n, Bytes(block_bytes));
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t i = 0; i < block_bytes; ++i)
            out[b][i] = static_cast<uint8_t>(i % 5 == 0 ? rng() : b * 7 + i / 3);
    return out;
}

// A data section and location table holding `blocks`, written in the order
// given by `order`.
struct Sections {
    // Encoded frames back to back, in the order they were written.
    Bytes data;
    // One record per two blocks; block i uses record i / 2, slot i % 2.
    std::vector<BlockLocation2> locations;
};

// Five blocks need 5/2 + 5%2 = 3 records. Each block's offset is the data size before its frame is
// appended, so a different order moves frames but keeps each block at its own record and slot.
// Frames are encoded into an encode_bound-sized buffer and only the n bytes actually produced are
// appended.
Sections encode_blocks(const std::vector<Bytes>& blocks, const Dtype& dtype, const EncoderParams& params,
                       const std::vector<std::size_t>& order) {
    Encoder enc(params, dtype);
    Sections s;
    s.locations.resize(blocks.size() / 2 + blocks.size() % 2);
    for (std::size_t i : order) {
        Bytes frame(Encoder::encode_bound(blocks[i].size()));
        const std::size_t n = enc.encode(blocks[i], frame);
        s.locations[i / 2].offset[i % 2] = s.data.size();
        s.locations[i / 2].len[i % 2] = static_cast<uint32_t>(n);
        s.data.insert(s.data.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return s;
}

// Moves both sections into a table of nblocks blocks of block_size items each.
BlockTableOwned owned_table(Sections s, uint64_t nblocks, std::size_t block_size, DecoderCodecConfig codec) {
    return BlockTableOwned::create(Owned::DataSection(std::move(s.data)),
                                   Owned::LocationSection(std::move(s.locations)), nblocks, block_size,
                                   std::move(codec));
}

TEST(BlockLocation2, IsTheTwentyFourByteLittleEndianRecord) {
    // The record must be two 64-bit offsets then two 32-bit lengths, with no padding, each in
    // little-endian byte order.
    BlockLocation2 r;
    r.offset[0] = 0x0102030405060708;
    r.offset[1] = 9;
    r.len[0] = 0xAABBCCDD;
    r.len[1] = 1;
    uint8_t bytes[24];
    std::memcpy(bytes, &r, 24);
    const Bytes expect = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 9, 0, 0, 0, 0, 0, 0, 0,
                          0xDD, 0xCC, 0xBB, 0xAA, 1,    0,    0,    0};
    EXPECT_EQ(Bytes(bytes, bytes + 24), expect);
    // A view reads records at any address.
    uint8_t shifted[28] = {};
    // Placing the record 4 bytes into the buffer gives it an address that is not a multiple of 8.
    std::memcpy(shifted + 4, bytes, 24);
    EXPECT_EQ(LocationTableView(shifted + 4, 1)[0], r);
}

TEST(BlockTable, CreateRefusesZeroAndOverflowingSizes) {
    const Dtype f64 = Dtype::scalar(ScalarKind::F64);
    // A zero block size is refused whether or not the table has any blocks.
    for (uint64_t nblocks : {uint64_t{0}, uint64_t{3}}) {
        expect_error([&] { owned_table({}, nblocks, 0, codec_of(f64, {})); }, ErrorKind::InvalidArgument,
                     "block_size must be > 0");
    }
    // 2^40 blocks of 2^30 items each is 2^70 items, past 64 bits; 2^61 items of 8 bytes is 2^64
    // bytes, also past 64 bits.
    expect_error([&] { owned_table({}, uint64_t{1} << 40, std::size_t{1} << 30, codec_of(f64, {})); },
                 ErrorKind::InvalidArgument, "block table of 1099511627776 blocks of 1073741824 items overflows the item count");
    expect_error([&] { owned_table({}, 1, std::size_t{1} << 61, codec_of(f64, {})); }, ErrorKind::InvalidArgument,
                 "block of 2305843009213693952 items of 8 bytes overflows the block byte size");

    // A table of no blocks is allowed; its block byte size is still 16 items times 8 bytes = 128.
    const BlockTableOwned empty = owned_table({}, 0, 16, codec_of(f64, {Filter::ByteShuffle}));
    EXPECT_EQ(empty.nitems(), 0u);
    EXPECT_EQ(empty.nblocks(), 0u);
    EXPECT_EQ(empty.block_bytes(), 128u);
    EXPECT_EQ(empty.dtype(), f64);
}

// Blocks of 40 U32 items are 160 bytes each, and five of them hold 200 items; the filter lists
// include repeated filters.
TEST(BlockTable, ReadsEveryBlockForEveryFilterList) {
    const Dtype dtype = Dtype::scalar(ScalarKind::U32);
    const std::size_t block_size = 40;
    const std::vector<Bytes> blocks = make_blocks(5, block_size * 4, 1);
    const std::vector<FilterList> lists = {
        {}, {Filter::ByteShuffle}, {Filter::BitShuffle, Filter::ByteShuffle},
        {Filter::ByteShuffle, Filter::ByteShuffle, Filter::BitShuffle, Filter::BitShuffle}};
    for (const FilterList& filters : lists) {
        SCOPED_TRACE(filters.size());
        EncoderParams params;
        params.filters(filters.span());
        // Written out of order: locations, not positions, find a block.
        Sections s = encode_blocks(blocks, dtype, params, {3, 0, 4, 1, 2});
        // Block 4 sits in record 2, slot 0; slot 1 of that record is never read.
        s.locations[2].offset[1] = ~uint64_t{0};
        // All-ones values would fall far outside the data section, so a read of this unused slot
        // would fail.
        s.locations[2].len[1] = ~uint32_t{0};
        const BlockTableOwned table = owned_table(std::move(s), 5, block_size, codec_of(dtype, filters));
        EXPECT_EQ(table.nitems(), 200u);
        EXPECT_EQ(table.nblocks(), 5u);
        ReadContext ctx;
        for (std::size_t i = 0; i < 5; ++i) {
            // Pre-filled with 0xEE so a block only partly written would not match.
            Bytes out(block_size * 4, 0xEE);
            table.read_block(i, out, ctx);
            EXPECT_EQ(out, blocks[i]) << "block " << i;
        }
    }
}

// 32 I16 items make 64-byte blocks; destinations one byte short, one byte long or empty are
// refused, keep their bytes, and cause no decode, so the size is checked before anything is
// decoded.
TEST(BlockTable, ReadBlockRefusesAWrongDestinationBeforeDecoding) {
    const Dtype dtype = Dtype::scalar(ScalarKind::I16);
    const std::vector<Bytes> blocks = make_blocks(1, 64, 2);
    const BlockTableOwned table =
        owned_table(encode_blocks(blocks, dtype, EncoderParams(), {0}), 1, 32, codec_of(dtype, {Filter::ByteShuffle}));
    ReadContext ctx;
    const uint64_t before = block_decode_count();
    for (std::size_t len : {std::size_t{63}, std::size_t{65}, std::size_t{0}}) {
        Bytes out(len, 0x5A);
        expect_error([&] { table.read_block(0, out, ctx); }, ErrorKind::InvalidBufferSize,
                     "Buffer size does not match block size: got " + std::to_string(len) + ", expected 64");
        EXPECT_EQ(out, Bytes(len, 0x5A));
    }
    EXPECT_EQ(block_decode_count(), before);
}

TEST(BlockTable, BadLocationsAndBadFramesAreErrors) {
    const Dtype dtype = Dtype::scalar(ScalarKind::U8);
    const std::vector<Bytes> blocks = make_blocks(3, 32, 3);
    Sections s = encode_blocks(blocks, dtype, EncoderParams(), {0, 1, 2});
    const std::size_t data_len = s.data.size();
    // Block 1: outside the data section; block 2 not recorded in the
    // (short) table; block 3 would be record 1, slot 1.
    s.locations[0].offset[1] = data_len - 2;
    s.locations[0].len[1] = 3;
    const BlockTableOwned table = owned_table(std::move(s), 3, 32, codec_of(dtype, {Filter::ByteShuffle}));
    ReadContext ctx;
    Bytes out(32);
    // Corrupt archive bytes reach these: errors, never panics.
    const auto archive_error = [&](uint64_t index) -> std::string {
        try {
            table.read_block(index, out, ctx);
        } catch (const Error& err) {
            EXPECT_EQ(err.kind(), ErrorKind::InvalidArchive);
            return err.message();
        }
        return "no error";
    };
    EXPECT_EQ(archive_error(1), "block 1 at offset " + std::to_string(data_len - 2) +
                                    " with length 3 lies outside the data section of " + std::to_string(data_len) +
                                    " bytes");
    EXPECT_EQ(archive_error(4), "block 4 lies past the location table of 2 records");
    // Block 2's location is untouched, so it still decodes correctly.
    table.read_block(2, out, ctx);
    EXPECT_EQ(out, blocks[2]);

    // An empty frame at the very end of the data passes the range check and
    // is refused by the decoder.
    Sections e = encode_blocks(blocks, dtype, EncoderParams(), {0, 1, 2});
    // Offset equal to the data size with length 0 is an empty range at the very end, which is
    // within bounds.
    e.locations[0].offset[0] = e.data.size();
    e.locations[0].len[0] = 0;
    const BlockTableOwned table2 = owned_table(std::move(e), 3, 32, codec_of(dtype, {}));
    try {
        table2.read_block(0, out, ctx);
        ADD_FAILURE() << "no error";
    } catch (const Error& err) {
        EXPECT_EQ(err.kind(), ErrorKind::CodecError);
        // rfind from position 0 returning 0 means the message starts with that prefix.
        EXPECT_EQ(err.message().rfind("Failed to decompress data with Zstd: ", 0), 0u) << err.message();
    }
}

TEST(BlockTable, ShortFramesNeverLeaveStaleBytes) {
    // A frame of 31 bytes in a table of 32-byte blocks: with and without
    // filters the read fails instead of keeping the destination's old tail.
    const Dtype dtype = Dtype::scalar(ScalarKind::U8);
    // The destination holds 32 bytes of 0x77, so keeping its last byte would show as a stale tail.
    const Bytes short_block = make_blocks(1, 31, 4)[0];
    for (const FilterList& filters : {FilterList{}, FilterList{Filter::ByteShuffle}}) {
        EncoderParams params;
        params.filters(filters.span());
        Sections s = encode_blocks({short_block}, dtype, params, {0});
        const BlockTableOwned table = owned_table(std::move(s), 1, 32, codec_of(dtype, filters));
        ReadContext ctx;
        Bytes out(32, 0x77);
        try {
            table.read_block(0, out, ctx);
            ADD_FAILURE() << "no error";
        } catch (const Error& err) {
            EXPECT_EQ(err.kind(), ErrorKind::CodecError);
            EXPECT_EQ(err.message().rfind("Failed to decompress data with Zstd: ", 0), 0u) << err.message();
        }
    }
}

// With no memo, every read decodes, even of the same block twice in a row: three reads, three
// decodes.
TEST(BlockTable, CountsDecodes) {
    const Dtype dtype = Dtype::scalar(ScalarKind::U8);
    const std::vector<Bytes> blocks = make_blocks(2, 16, 5);
    const BlockTableOwned table =
        owned_table(encode_blocks(blocks, dtype, EncoderParams(), {0, 1}), 2, 16, codec_of(dtype, {Filter::ByteShuffle}));
    ReadContext ctx;
    Bytes out(16);
    const uint64_t before = block_decode_count();
    table.read_block(1, out, ctx);
    table.read_block(1, out, ctx);
    table.read_block(0, out, ctx);
    EXPECT_EQ(block_decode_count() - before, 3u);
}

TEST(BlockMemo, KeptBlocksAreCopiedInsteadOfDecodedAgain) {
    const Dtype dtype = Dtype::scalar(ScalarKind::U8);
    const std::vector<Bytes> blocks = make_blocks(5, 32, 9);
    const BlockTableOwned table = owned_table(encode_blocks(blocks, dtype, EncoderParams(), {0, 1, 2, 3, 4}), 5, 32,
                                              codec_of(dtype, {Filter::ByteShuffle}));
    // Same blocks and filters, but built as a separate table, so its codec is not the one handed
    // to the scope below.
    const BlockTableOwned other = owned_table(encode_blocks(blocks, dtype, EncoderParams(), {0, 1, 2, 3, 4}), 5, 32,
                                              codec_of(dtype, {Filter::ByteShuffle}));
    ReadContext ctx;
    Bytes out(32);
    // Reads the blocks in order, checking each one's bytes, and returns how
    // many of them were decoded.
    auto decodes = [&](const BlockTableOwned& t, std::initializer_list<uint64_t> order) {
        const uint64_t before = block_decode_count();
        for (uint64_t b : order) {
            std::fill(out.begin(), out.end(), 0xEE);
            t.read_block(b, out, ctx);
            EXPECT_EQ(out, blocks[b]) << "block " << b;
        }
        return block_decode_count() - before;
    };
    // Outside any scope, reading block 1 twice decodes it twice.
    EXPECT_EQ(decodes(table, {1, 1}), 2u);
    {
        // Room for three blocks.
        const BlockMemoScope scope(ctx, {table.view().codec}, 3 * 32);
        EXPECT_EQ(decodes(table, {0, 1, 2}), 3u);
        // All three are kept, so reading them back in any order decodes nothing.
        EXPECT_EQ(decodes(table, {2, 1, 0}), 0u);
        // A fourth block pushes out the least recently used one (2).
        EXPECT_EQ(decodes(table, {3}), 1u);
        // Blocks 0, 1 and 3 are the ones kept after block 2 was pushed out.
        EXPECT_EQ(decodes(table, {0, 1, 3}), 0u);
        EXPECT_EQ(decodes(table, {2}), 1u);
        // A table the scope does not name is decoded every time.
        EXPECT_EQ(decodes(other, {0, 0}), 2u);
        // The size check comes first, memo or not.
        Bytes wrong(31);
        EXPECT_THROW(table.read_block(0, wrong, ctx), Error);
    }
    // The blocks are gone with the scope.
    EXPECT_EQ(decodes(table, {0}), 1u);
    {
        // However large the budget, at most ENTRIES_MAX blocks are kept:
        // with one more block than that, the first read is decoded again.
        const std::vector<Bytes> many = make_blocks(BlockMemo::ENTRIES_MAX + 1, 4, 2);
        std::vector<std::size_t> order(many.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        const BlockTableOwned small = owned_table(encode_blocks(many, dtype, EncoderParams(), order), many.size(), 4,
                                                  codec_of(dtype, {}));
        const BlockMemoScope scope(ctx, {small.view().codec}, std::size_t{1} << 30);
        Bytes four(4);
        const uint64_t before = block_decode_count();
        for (uint64_t b = 0; b < many.size(); ++b) small.read_block(b, four, ctx);
        small.read_block(many.size() - 1, four, ctx);
        EXPECT_EQ(four, many.back());
        EXPECT_EQ(block_decode_count() - before, many.size());
        small.read_block(0, four, ctx);
        EXPECT_EQ(four, many[0]);
        EXPECT_EQ(block_decode_count() - before, many.size() + 1);
    }
}

TEST(BlockMemo, AFailedDecodeKeepsNothing) {
    const Dtype dtype = Dtype::scalar(ScalarKind::U8);
    const std::vector<Bytes> blocks = make_blocks(2, 32, 3);
    Sections s = encode_blocks(blocks, dtype, EncoderParams(), {0, 1});
    // Flips a byte inside block 1's frame, so decoding it fails.
    s.data[s.locations[0].offset[1] + 1] ^= 0xFF;  // damage block 1's frame
    const BlockTableOwned table = owned_table(std::move(s), 2, 32, codec_of(dtype, {}));
    ReadContext ctx;
    const BlockMemoScope scope(ctx, {table.view().codec});
    Bytes out(32);
    // The second attempt must fail again, so the failed decode kept no entry, and block 0 still
    // reads correctly beside it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(table.read_block(1, out, ctx), Error) << "attempt " << attempt;
        table.read_block(0, out, ctx);
        EXPECT_EQ(out, blocks[0]);
    }
}

// ---- Memory maps -------------------------------------------------------------

class TempFile {
public:
    explicit TempFile(const Bytes& contents) {
        // mkstemp replaces the XXXXXX with a unique name and creates the file.
        char name[] = "/tmp/quv_block_table_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        path_ = name;
        std::size_t done = 0;
        // write may write fewer bytes than asked, so it is repeated until all are written; a
        // return of zero or less is an error.
        while (done < contents.size()) {
            const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    // Removes the file when the object goes out of scope.
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(MemoryMap, MapsWholeFilesAndSections) {
    Bytes contents(10000);
    // i * 31 + 7 truncated to a byte gives each position a known value to compare against.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 31 + 7);
    const TempFile file(contents);

    const SharedMemoryMap whole = MemoryMap::open(file.path());
    ASSERT_EQ(whole->size(), contents.size());
    EXPECT_EQ(Bytes(whole->bytes().begin(), whole->bytes().end()), contents);

    const int fd = ::open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Offsets off the page grid, a section reaching the end, an empty one.
    for (auto [offset, len] : {std::pair<uint64_t, uint64_t>{4097, 123}, {1, 9999}, {9990, 10}, {5000, 0}, {10000, 0}}) {
        const SharedMemoryMap section = MemoryMap::map_section(fd, offset, len);
        ASSERT_EQ(section->size(), len);
        EXPECT_TRUE(std::equal(section->bytes().begin(), section->bytes().end(),
                               contents.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // 9990 + 11 = 10001 passes the file's 10000 bytes by one.
    expect_error([&] { MemoryMap::map_section(fd, 9990, 11); }, ErrorKind::Io,
                 "IO error: section of 11 bytes at offset 9990 lies outside the file of 10000 bytes");
    // The largest offset plus 2 would wrap past 64 bits, and is still refused.
    expect_error([&] { MemoryMap::map_section(fd, ~uint64_t{0}, 2); }, ErrorKind::Io,
                 "IO error: section of 2 bytes at offset 18446744073709551615 lies outside the file of 10000 bytes");
    const SharedMemoryMap via_fd = MemoryMap::map_file(fd);
    ::close(fd);
    // The map outlives the descriptor.
    EXPECT_EQ(via_fd->bytes()[9999], contents[9999]);

    // An empty file maps to a map of size 0.
    const TempFile empty(Bytes{});
    EXPECT_EQ(MemoryMap::open(empty.path())->size(), 0u);
    // The message carries the system's text for the failed open.
    expect_error([] { MemoryMap::open("/nonexistent/quv/file"); }, ErrorKind::Io,
                 "IO error: No such file or directory");
}

TEST(BlockTable, OwnedAndMmapTablesDecodeAlike) {
    const Dtype dtype = Dtype::scalar(ScalarKind::F32);
    const std::size_t block_size = 100;
    const std::vector<Bytes> blocks = make_blocks(7, block_size * 4, 6);
    const FilterList filters = {Filter::BitShuffle};
    EncoderParams params;
    params.filters(filters.span());
    // Written in reverse order so that block 0's frame ends up last in the data section.
    const Sections s = encode_blocks(blocks, dtype, params, {6, 5, 4, 3, 2, 1, 0});

    // File layout: 3 bytes of lead-in, the data section, padding to a
    // multiple of 4, then the table.
    const std::size_t data_offset = 3;
    // Rounds the end of the data up to a multiple of 4, e.g. 3 + 50 = 53 becomes 56; gaps keep the
    // 0xCC fill.
    const std::size_t table_offset = (data_offset + s.data.size() + 3) / 4 * 4;
    const std::size_t table_bytes = s.locations.size() * sizeof(BlockLocation2);
    Bytes file(table_offset + table_bytes, 0xCC);
    std::memcpy(file.data() + data_offset, s.data.data(), s.data.size());
    std::memcpy(file.data() + table_offset, s.locations.data(), table_bytes);
    const TempFile tmp(file);

    // s is const, so this copies the sections instead of moving them, leaving s for the file
    // layout below.
    const BlockTableOwned owned = owned_table(s, 7, block_size, codec_of(dtype, filters));
    std::optional<BlockTableMmap> mapped;
    {
        const SharedMemoryMap map = MemoryMap::open(tmp.path());
        mapped.emplace(BlockTableMmap::create(Mmap::DataSection(map, data_offset, s.data.size()),
                                              Mmap::LocationSection(map, table_offset, s.locations.size()), 7,
                                              block_size, codec_of(dtype, filters)));
        // Three holders: the local map and the two sections built from it.
        EXPECT_EQ(map.use_count(), 3);
    }
    // The table's sections keep the map alive.
    EXPECT_EQ(mapped->data().map().use_count(), 2);
    ReadContext ctx;
    for (uint64_t i = 0; i < 7; ++i) {
        Bytes a(block_size * 4), b(block_size * 4);
        owned.read_block(i, a, ctx);
        mapped->read_block(i, b, ctx);
        EXPECT_EQ(a, blocks[i]);
        EXPECT_EQ(b, a);
    }
    // Four records are needed for 7 blocks, so asking for one more reaches 24 bytes past the end
    // of the file, which is a panic rather than an error.
    EXPECT_EQ(panic_message([&] {
                  const SharedMemoryMap map = MemoryMap::open(tmp.path());
                  Mmap::LocationSection(map, table_offset, s.locations.size() + 1);
              }),
              "section of 5 elements of 24 bytes at offset " + std::to_string(table_offset) +
                  " lies outside the map of " + std::to_string(file.size()) + " bytes");
}

}  // namespace
}  // namespace quv
