/*
 * Writes and reads the framing of one archive. On the write side, ArchiveWriter puts the magic and
 * file metadata where the sink stands. BlockArchiveWriter::start then writes the block-table
 * header, a zero descriptor and alignment padding, and skips over the table; append streams
 * frames; finalize seeks back to patch the table and the descriptor, then returns to the end. On
 * the read side, ArchiveReader counts bytes down from a limit, reading varint-prefixed messages
 * and reaching sections by relative seeks. The two section readers turn sections into owned or
 * mapped containers, and read_block_table_content checks everything before building the
 * BlockTable.
 */
#include "archive/block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <variant>

#include "archive/schema/conversions.h"
#include "storage/block_encode.h"
#include "base/format.h"
#include "base/interrupt.h"
#include "mem/huge_pages.h"

namespace quv::archive {

namespace {

// Every refusal throws InvalidArchive. The cold and noinline attributes keep building the message
// out of the callers' fast paths.
[[noreturn, gnu::cold, gnu::noinline]] void refuse(std::string message) {
    throw Error(std::move(message), ErrorKind::InvalidArchive);
}

// A varint of at most ten bytes carries 64 bits.
constexpr std::size_t MAX_LENGTH_PREFIX = 10;

// The first piece of a large read; each further piece doubles what has been
// read, so memory is reserved at most twice as fast as the source delivers.
constexpr std::size_t FIRST_PIECE_BYTES = std::size_t{1} << 16;

// The most one read call of an exact read asks for: a few milliseconds of
// copying, so that an interrupt is looked at often while a large section is
// read.
constexpr std::size_t READ_PIECE_BYTES = std::size_t{16} << 20;

// The switch covers both Filter values; read_block_table_content maps the schema variants back the
// same way.
schema::Filter filter_to_proto(Filter f) {
    schema::Filter out;
    switch (f) {
        case Filter::ByteShuffle: out.kind = schema::ByteShuffle{}; break;
        case Filter::BitShuffle: out.kind = schema::BitShuffle{}; break;
    }
    return out;
}

}  // namespace

// ---- ArchiveWriter ------------------------------------------------------

ArchiveWriter::ArchiveWriter(BufWriter& sink, schema::ArchiveType type) : sink_(sink) {
    // A new archive starts wherever the sink stands: the end of a file
    // opened for appending, the current position of a file-like object.
    start_ = sink_.position();
    // The magic comes before any message because the reader checks it first, in its constructor.
    sink_.write_all(MAGIC);
    // The archive type is stored as an int32 next to the library version.
    write_message(schema::FileMetadata{static_cast<int32_t>(type), LIB_VERSION_SEMVER});
}

// The buffer is cleared, not replaced, so its capacity is kept and later messages reuse it.
template <class M>
void ArchiveWriter::write_message(const M& message) {
    buf_.clear();
    schema::encode_length_delimited(message, buf_);
    sink_.write_all(buf_);
}

template void ArchiveWriter::write_message(const schema::FileMetadata&);
template void ArchiveWriter::write_message(const schema::ArrayHeader&);
template void ArchiveWriter::write_message(const schema::BlockTableHeader&);

// seek_to reports where the sink landed; anything but the asked position would put the patched
// bytes in the wrong place.
void ArchiveWriter::seek_checked(uint64_t pos) {
    const uint64_t at = sink_.seek_to(pos);
    if (at != pos) [[unlikely]]
        throw io_error(format("the sink moved to position {} when asked for position {}", at, pos));
}

// Called after each patch in finalize, so a sink that appends regardless of seeks fails loudly
// instead of leaving a corrupt archive.
void ArchiveWriter::expect_position(uint64_t pos) {
    const uint64_t at = sink_.position();
    if (at != pos) [[unlikely]] {
        throw io_error(format("the sink stands at position {} where {} was expected: it does not write at the "
                              "position it is moved to",
                              at, pos));
    }
}

// ---- BlockArchiveWriter -------------------------------------------------

BlockArchiveWriter BlockArchiveWriter::start(ArchiveWriter& writer, uint64_t nblocks, uint32_t block_size,
                                             const DecoderCodecConfig& codec) {
    // The padded item count is nblocks times block_size; for example, 3 blocks of 1024 items give
    // 3072. An overflow here panics rather than throwing, since the caller should have prevented
    // it.
    uint64_t nitems = 0;
    // The caller has checked the padded item count.
    if (__builtin_mul_overflow(nblocks, uint64_t{block_size}, &nitems)) [[unlikely]]
        panic(format("{} blocks of {} items overflow the item count", nblocks, block_size));

    schema::BlockTableHeader header;
    header.dtype = schema::to_proto(codec.dtype);
    header.nitems = nitems;
    header.block_size = block_size;
    header.codec = schema::Codec{schema::Zstd{}};
    for (Filter f : codec.filters) header.filters.push_back(filter_to_proto(f));
    header.body_description = schema::SectionsV1{};
    writer.write_message(header);

    BufWriter& sink = writer.sink();
    BlockArchiveWriter out(writer);
    out.nblocks_ = nblocks;
    // Remembered so that finalize can overwrite the zero descriptor written on the next line.
    out.descriptor_pos_ = sink.position();
    sink.write_zeros(SECTION_DESCRIPTOR_SIZE);
    const uint64_t p = sink.position();
    // The padding is written as zeros so the table starts aligned, which the map-backed reader
    // checks against the mapped address.
    out.table_pos_ = p + table_padding(p);
    sink.write_zeros(static_cast<std::size_t>(out.table_pos_ - p));

    // Each record holds two block slots (offset[2], len[2]), so the table is nrec *
    // LOCATION_RECORD_SIZE bytes. An end position past 2^64 is an Io error.
    const uint64_t nrec = location_record_count(nblocks);
    uint64_t table_len = 0;
    if (__builtin_mul_overflow(nrec, uint64_t{LOCATION_RECORD_SIZE}, &table_len) ||
        __builtin_add_overflow(out.table_pos_, table_len, &out.data_pos_)) [[unlikely]]
        throw io_error(format("a location table of {} records does not fit in a stream", nrec));
    // Throwing bad_alloc before the resize avoids relying on resize's behaviour for a count beyond
    // max_size.
    if (nrec > out.records_.max_size()) [[unlikely]] throw std::bad_alloc();
    // The table is written once, by finalize; the sink skips its bytes now.
    writer.seek_checked(out.data_pos_);
    // The new records are value-initialised, so a block never appended keeps offset 0 and length 0
    // in the table.
    out.records_.resize(static_cast<std::size_t>(nrec));
    return out;
}

// Blocks may arrive in any index order. Offsets follow the order of the calls: frames of 100 and
// then 40 bytes get offsets 0 and 100, leaving data_len_ at 140.
void BlockArchiveWriter::append(uint64_t index, std::span<const uint8_t> frame) {
    QUV_ASSERT(index < nblocks_);
    // The encode walk refuses such frames before they get here; this writer
    // is public, so it still guards its own 32-bit length field.
    if (frame.size() > std::numeric_limits<uint32_t>::max()) [[unlikely]]
        throw compressed_block_too_long(frame.size());
    // The frame is written before its record is filled, so a throwing write leaves the record
    // untouched.
    writer_->sink().write_all(frame);
    const LocationSlot at = location_slot(index);
    BlockLocation2& rec = records_[static_cast<std::size_t>(at.record)];
    rec.offset[at.slot] = data_len_;
    rec.len[at.slot] = static_cast<uint32_t>(frame.size());
    data_len_ += frame.size();
}

// Rvalue-qualified: the writer is spent after one finalize. The data section must end exactly
// where the sink stands, or the sink wrote elsewhere.
void BlockArchiveWriter::finalize() && {
    ArchiveWriter& w = *writer_;
    BufWriter& sink = w.sink();
    const uint64_t end = data_pos_ + data_len_;
    w.expect_position(end);

    const uint64_t table_len = uint64_t{records_.size()} * LOCATION_RECORD_SIZE;
    w.seek_checked(table_pos_);
    // Each record is encoded into its fixed byte layout and written in order, filling the space
    // that start skipped.
    for (const BlockLocation2& rec : records_) {
        uint8_t bytes[LOCATION_RECORD_SIZE];
        encode_location_record(std::span<uint8_t, LOCATION_RECORD_SIZE>(bytes),
                               std::span<const uint64_t, 2>(rec.offset), std::span<const uint32_t, 2>(rec.len));
        sink.write_all(bytes);
    }
    w.expect_position(table_pos_ + table_len);

    // Offsets are stored relative to the archive start, so an archive appended after others in one
    // file reads the same.
    const SectionDescriptor descriptor{table_pos_ - w.start(), table_len, data_pos_ - w.start(), data_len_};
    uint8_t bytes[SECTION_DESCRIPTOR_SIZE];
    descriptor.encode(std::span<uint8_t, SECTION_DESCRIPTOR_SIZE>(bytes));
    w.seek_checked(descriptor_pos_);
    sink.write_all(bytes);
    w.expect_position(descriptor_pos_ + SECTION_DESCRIPTOR_SIZE);

    // Where a following archive would start.
    w.seek_checked(end);
    // Frees the records, which are no longer needed once written.
    records_ = {};
}

// ---- ArchiveReader ------------------------------------------------------

ArchiveReader::ArchiveReader(BufReader& reader, std::optional<uint64_t> len)
    : reader_(reader),
      initial_(len.value_or(std::numeric_limits<uint64_t>::max())),
      remaining_(initial_),
      archive_len_(initial_) {
    // A known length shorter than the magic is refused before any byte is read.
    if (len && *len < MAGIC.size()) refuse(format("quv file too short: length={}", *len));
    // backed_ is set only when the source knows its size and the reader has not passed it. It is
    // then the number of bytes from S to the source's end.
    if (const std::optional<uint64_t> size = reader.source().known_size()) {
        const uint64_t at = reader.position();
        if (at <= *size) backed_ = *size - at;
    }
    uint8_t magic[4];
    read_exact(magic);
    if (std::memcmp(magic, MAGIC.data(), MAGIC.size()) != 0)
        refuse(format("invalid quv file: invalid header magic {}", format_list(magic)));
}

// Never reads past the archive limit. It may return fewer than n bytes, and returns 0 once the
// limit is reached.
std::size_t ArchiveReader::read_limited(uint8_t* dst, std::size_t n) {
    if (remaining_ == 0 || n == 0) return 0;
    if (n > remaining_) n = static_cast<std::size_t>(remaining_);
    const std::size_t r = reader_.read(dst, n);
    remaining_ -= r;
    return r;
}

// A zero-byte read means either the source or the limit ran out; both are reported as
// FAILED_TO_FILL.
void ArchiveReader::read_exact(std::span<uint8_t> dst) {
    std::size_t done = 0;
    while (done < dst.size()) {
        // A large section is read in pieces, looking for an interrupt between them.
        check_interrupt();
        const std::size_t r = read_limited(dst.data() + done, std::min(dst.size() - done, READ_PIECE_BYTES));
        if (r == 0) throw io_error(FAILED_TO_FILL);
        done += r;
    }
}

// Memory grows only as bytes arrive. For 1,000,000 bytes the vector reaches 65536, 196608, 589824
// and finally 1000000 items. Any bytes beyond a whole number of items are not read.
template <class T>
void ArchiveReader::read_growing(std::vector<T>& out, uint64_t nbytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    const uint64_t total = nbytes / sizeof(T);
    out.clear();
    if (total > out.max_size()) [[unlikely]]
        throw io_error(format("a section of {} bytes does not fit in memory", nbytes));
    const std::size_t first = std::max<std::size_t>(FIRST_PIECE_BYTES / sizeof(T), 1);
    std::size_t done = 0;
    while (done < total) {
        const std::size_t want = std::max(first, done * 2);
        const std::size_t next = want < total - done ? done + want : static_cast<std::size_t>(total);
        out.resize(next);
        read_exact(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data() + done), (next - done) * sizeof(T)));
        done = next;
    }
}

// The length is read as a varint, 7 bits per byte with the low group first; bit 0x80 means another
// byte follows. For example, 0x96 0x01 gives 0x16 | 1 << 7 = 150.
template <class M>
M ArchiveReader::read_message() {
    uint64_t len = 0;
    for (std::size_t i = 0;; ++i) {
        uint8_t b = 0;
        if (remaining_ == 0 || !reader_.read_byte(b))
            throw io_error(i == 0 ? "unexpected end of file while reading message" : "unexpected end of file");
        --remaining_;
        // The tenth byte may carry only the 64th bit.
        if (i == MAX_LENGTH_PREFIX - 1 && b > 1) throw io_error("invalid varint");
        len |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) break;
        // A tenth byte that still sets the continuation bit would start an eleventh, so it is
        // refused.
        if (i + 1 == MAX_LENGTH_PREFIX) throw io_error("invalid varint");
    }
    // A body longer than what is left of the archive cannot be read whole;
    // refuse it before reserving anything.
    if (len > remaining_) throw io_error(FAILED_TO_FILL);
    read_growing(scratch_, len);
    try {
        // Decoding errors become Io errors carrying the decoder's text, as the header documents.
        return schema::decode<M>(scratch_);
    } catch (const wire::DecodeError& e) {
        throw io_error(e.message());
    }
}

template schema::FileMetadata ArchiveReader::read_message();
template schema::ArrayHeader ArchiveReader::read_message();
template schema::BlockTableHeader ArchiveReader::read_message();

void ArchiveReader::check_section_bounds(SectionRange s) const {
    archive::check_section_bounds(s.offset, s.len, archive_len_);
}

// The checks are ordered so none can wrap. The size_t bound refuses a section that a buffer on
// this host could not address.
bool ArchiveReader::source_holds(SectionRange s) const noexcept {
    return backed_ && s.offset <= *backed_ && s.len <= *backed_ - s.offset &&
           s.len <= std::numeric_limits<std::size_t>::max();
}

// The current position is derived from the byte count, so the move is relative to wherever the
// source stands now.
void ArchiveReader::move_to(uint64_t offset) {
    // Both below 2^63 here: the offset passed the bounds check, and no
    // source delivers 2^63 bytes.
    const uint64_t at = position();
    constexpr uint64_t signed_max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (offset > signed_max || at > signed_max) [[unlikely]]
        throw io_error("section offset is out of range for a relative seek");
    const int64_t delta = static_cast<int64_t>(offset) - static_cast<int64_t>(at);
    reader_.seek_relative(delta);
    // The bounds check keeps offset within archive_len, which equals initial_, so this cannot
    // wrap; reads after the move are again limited to the archive.
    remaining_ = initial_ - offset;
}

// The bounds check comes before the move, so an out-of-range offset never moves the source.
void ArchiveReader::read_section_into(SectionRange s, std::span<uint8_t> dst) {
    QUV_ASSERT(dst.size() == s.len);
    check_section_bounds(s);
    move_to(s.offset);
    read_exact(dst);
}

template <class T>
std::vector<T> ArchiveReader::read_section_vec(SectionRange s) {
    QUV_ASSERT(s.len % sizeof(T) == 0);
    check_section_bounds(s);
    move_to(s.offset);
    std::vector<T> out;
    read_growing(out, s.len);
    return out;
}

template std::vector<uint8_t> ArchiveReader::read_section_vec(SectionRange);
template std::vector<BlockLocation2> ArchiveReader::read_section_vec(SectionRange);

// ---- Section backings ---------------------------------------------------

namespace {

// The table must hold a whole number of records.
void check_record_multiple(SectionRange s) {
    if (s.len % LOCATION_RECORD_SIZE != 0) refuse("section size is not a multiple of item size");
}

}  // namespace

// The section read into one buffer of its size, never initialised before
// the read fills it (and in huge pages when large): as fast as reading the
// bytes can be. Only for a section the source is known to hold.
template <class T>
OwnedSection<T> read_section_whole(ArchiveReader& reader, SectionRange s) {
    // The buffer is left uninitialised because the read overwrites every byte; callers use this
    // only after source_holds confirms the source has them all.
    const auto count = static_cast<std::size_t>(s.len / sizeof(T));
    std::unique_ptr<T[]> buffer = std::make_unique_for_overwrite<T[]>(count);
    advise_huge_pages(buffer.get(), count * sizeof(T));
    reader.read_section_into(s, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.get()), count * sizeof(T)));
    return OwnedSection<T>(std::move(buffer), count);
}

template <class T>
SectionOf<Owned, T> OwnedSectionReader::read_section(ArchiveReader& reader, SectionRange s) const {
    reader.check_section_bounds(s);
    if constexpr (!std::is_same_v<T, uint8_t>) {
        static_assert(std::is_same_v<T, BlockLocation2>);
        check_record_multiple(s);
    }
    // A known-size source that contains the section gets one exact buffer. An unknown or shorter
    // source falls back to growing reads, which fail before reserving memory for bytes that never
    // come.
    if (reader.source_holds(s)) return read_section_whole<T>(reader, s);
    return OwnedSection<T>(reader.read_section_vec<T>(s));
}

template Owned::DataSection OwnedSectionReader::read_section<uint8_t>(ArchiveReader&, SectionRange) const;
template Owned::LocationSection OwnedSectionReader::read_section<BlockLocation2>(ArchiveReader&, SectionRange) const;

template <class T>
SectionOf<Mmap, T> MmapSectionReader::read_section(ArchiveReader& reader, SectionRange s) const {
    reader.check_section_bounds(s);
    if constexpr (std::is_same_v<T, BlockLocation2>) check_record_multiple(s);

    // S + offset + len <= map length, in steps that cannot wrap.
    const uint64_t map_len = map_->size();
    // For example, with start_ 100, a map of 1000 bytes, offset 50 and len 900: 900 > 1000 - 100 -
    // 50 = 850, so the section is refused.
    if (start_ > map_len || s.offset > map_len - start_ || s.len > map_len - start_ - s.offset)
        refuse("section is out of mapped file bounds");
    const uint64_t at = start_ + s.offset;

    if constexpr (std::is_same_v<T, uint8_t>) {
        // No bytes are copied; the section shares the map.
        return Mmap::DataSection(map_, static_cast<std::size_t>(at), static_cast<std::size_t>(s.len));
    } else {
        // The records are used in place: their address must be 4-aligned.
        const uintptr_t address = reinterpret_cast<uintptr_t>(map_->data()) + static_cast<uintptr_t>(at);
        // The check uses the real address, map base plus position, because the records are read in
        // place.
        if (address % TABLE_ALIGNMENT != 0) refuse("data section offset is not properly aligned");
        return Mmap::LocationSection(map_, static_cast<std::size_t>(at),
                                     static_cast<std::size_t>(s.len / LOCATION_RECORD_SIZE));
    }
}

template Mmap::DataSection MmapSectionReader::read_section<uint8_t>(ArchiveReader&, SectionRange) const;
template Mmap::LocationSection MmapSectionReader::read_section<BlockLocation2>(ArchiveReader&, SectionRange) const;

// ---- Block-table content ------------------------------------------------

template <BlockTableStorageRead R>
BlockTable<typename R::Backing> read_block_table_content(ArchiveReader& reader, bool strict, const R& sections) {
    using B = typename R::Backing;
    // The reader must stand at the block-table header; the descriptor is read immediately after
    // it, sequentially, before any section move.
    schema::BlockTableHeader header = reader.read_message<schema::BlockTableHeader>();

    // Only Zstd is accepted as a codec.
    if (!header.codec || !std::holds_alternative<schema::Zstd>(header.codec->kind))
        refuse("unknown or missing codec in header");
    // The count is refused before the filters are pushed into the FilterList.
    if (header.filters.size() > FILTERS_MAX) refuse("too many filters in header");
    FilterList filters;
    for (const schema::Filter& f : header.filters) {
        if (std::holds_alternative<schema::ByteShuffle>(f.kind)) {
            filters.push_back(Filter::ByteShuffle);
        } else if (std::holds_alternative<schema::BitShuffle>(f.kind)) {
            filters.push_back(Filter::BitShuffle);
        } else {
            refuse("unknown filter in header");
        }
    }
    if (!std::holds_alternative<schema::SectionsV1>(header.body_description))
        refuse("missing or unknown body description in header");

    // These bytes directly follow the header, matching the zeros that BlockArchiveWriter::start
    // reserved and finalize patched.
    uint8_t raw[SECTION_DESCRIPTOR_SIZE];
    reader.read_exact(raw);
    const SectionDescriptor d = SectionDescriptor::decode(std::span<const uint8_t, SECTION_DESCRIPTOR_SIZE>(raw));

    // The data section first, then the table: the table is the last read.
    typename B::DataSection data = sections.template read_section<uint8_t>(reader, {d.data_offset, d.data_len});
    typename B::LocationSection table =
        sections.template read_section<BlockLocation2>(reader, {d.table_offset, d.table_len});

    // Checked before the division on the next lines.
    if (header.block_size == 0) refuse("block_size must be > 0");
    if (header.nitems % header.block_size != 0)
        refuse(format("nitems {} is not a multiple of block_size {}", header.nitems, header.block_size));
    const uint64_t nblocks = header.nitems / header.block_size;
    // The table must have exactly as many records as these blocks need, no spare or missing ones.
    const uint64_t expected_records = location_record_count(nblocks);
    if (table.size() != expected_records) {
        refuse(format("block locations length {} does not match expected {} for {} blocks", table.size(),
                      expected_records, nblocks));
    }

    // Every block's range must lie within the data section. With data_len 140, offset 100 and len
    // 50, 50 > 40 is refused. Checks are ordered to avoid wrapping.
    if (strict) {
        const std::span<const uint8_t> bytes = B::bytes(data);
        const LocationTableView records = B::records(table);
        const uint64_t data_len = bytes.size();
        for (uint64_t i = 0; i < nblocks; ++i) {
            const LocationSlot at = location_slot(i);
            const BlockLocation2 rec = records[static_cast<std::size_t>(at.record)];
            const uint64_t offset = rec.offset[at.slot];
            const uint64_t len = rec.len[at.slot];
            if (offset > data_len || len > data_len - offset)
                refuse("invalid block location: an (offset, len) pair is out of bounds");
        }
    }

    // A dtype is required to convert; the conversion's own errors pass through unchanged.
    if (!header.dtype) refuse("missing dtype in header");
    Dtype dtype = schema::from_proto(*header.dtype);

    // A decoded block is held in memory whole: its byte size must fit.
    std::size_t block_bytes = 0;
    // The first test matters only where size_t is narrower than the header field. For example,
    // 2^20 items of 8 bytes make 8 MiB blocks.
    if (header.block_size > std::numeric_limits<std::size_t>::max() ||
        __builtin_mul_overflow(static_cast<std::size_t>(header.block_size), std::size_t{dtype.itemsize()},
                               &block_bytes)) {
        refuse(format("blocks of {} items of {} bytes are too large", header.block_size, dtype.itemsize()));
    }

    // block_size is narrowed only after the check above showed it fits.
    return BlockTable<B>::create(std::move(data), std::move(table), nblocks,
                                 static_cast<std::size_t>(header.block_size),
                                 DecoderCodecConfig{std::move(dtype), filters});
}

// The two backings that read_array can use are instantiated here.
template BlockTable<Owned> read_block_table_content(ArchiveReader&, bool, const OwnedSectionReader&);
template BlockTable<Mmap> read_block_table_content(ArchiveReader&, bool, const MmapSectionReader&);

}  // namespace quv::archive
