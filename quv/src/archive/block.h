// The framing of one archive and its block sections, in both directions.
//
// Writing: `ArchiveWriter` starts an archive where the sink stands (magic
// and file metadata) and writes length-delimited messages;
// `BlockArchiveWriter` writes the block-table header, reserves the section
// descriptor and the location table, streams the compressed blocks and, in
// `finalize`, patches the table and the descriptor by seeking back.
//
// Reading: `ArchiveReader` reads through a byte limit (the archive length,
// when known) from the archive's first byte: the magic, length-delimited
// messages and sections reached by relative moves. The section backings
// (`OwnedSectionReader` copies a section onto the heap,
// `MmapSectionReader` points into a file map) turn a section of the
// descriptor into the block table's containers, and
// `read_block_table_content` checks the block-table header, the descriptor
// and both sections and builds the `BlockTable`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "archive/common.h"
#include "archive/io.h"
#include "archive/schema/messages.h"
#include "storage/block.h"
#include "mem/mmap.h"

namespace quv::archive {

// ---- Writing ------------------------------------------------------------

class ArchiveWriter {
public:
    // Writes the buffer out, takes the sink's position as the archive start
    // S, then writes the magic and the file metadata of `type`.
    ArchiveWriter(BufWriter& sink, schema::ArchiveType type);
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // The message's length prefix and body, encoded into the reused buffer
    // and written in one piece.
    template <class M>
    void write_message(const M& message);

    BufWriter& sink() noexcept { return sink_; }
    uint64_t start() const noexcept { return start_; }

    // Moves the sink to absolute position `pos`; a sink that lands anywhere
    // else is an Io error.
    void seek_checked(uint64_t pos);
    // The sink's position must be `pos`: a sink that ignores seeks (a file
    // opened for appending) writes somewhere else and is caught here.
    void expect_position(uint64_t pos);

private:
    std::vector<uint8_t> buf_;
    BufWriter& sink_;
    uint64_t start_ = 0;
};

class BlockArchiveWriter {
public:
    // Writes the block-table header for `nblocks` blocks of `block_size`
    // items encoded with `codec`, a zero descriptor and the padding that
    // aligns the table, and moves the sink past the table to the data
    // section. The records start zero.
    static BlockArchiveWriter start(ArchiveWriter& writer, uint64_t nblocks, uint32_t block_size,
                                    const DecoderCodecConfig& codec);

    BlockArchiveWriter(BlockArchiveWriter&&) noexcept = default;
    BlockArchiveWriter& operator=(BlockArchiveWriter&&) = delete;

    // Writes one compressed block at the end of the data section and
    // records it as block `index` (below nblocks). A frame longer than
    // 2^32 - 1 bytes is refused before anything is written.
    void append(uint64_t index, std::span<const uint8_t> frame);

    // Writes the table and the descriptor and leaves the sink at the
    // archive's end, checking the sink's position after each patch.
    void finalize() &&;

    uint64_t descriptor_pos() const noexcept { return descriptor_pos_; }
    uint64_t table_pos() const noexcept { return table_pos_; }
    uint64_t data_pos() const noexcept { return data_pos_; }
    uint64_t data_len() const noexcept { return data_len_; }
    std::span<const BlockLocation2> records() const noexcept { return records_; }

private:
    explicit BlockArchiveWriter(ArchiveWriter& writer) noexcept : writer_(&writer) {}

    ArchiveWriter* writer_;
    std::vector<BlockLocation2> records_;
    uint64_t nblocks_ = 0;
    uint64_t descriptor_pos_ = 0;
    uint64_t table_pos_ = 0;
    uint64_t data_pos_ = 0;
    uint64_t data_len_ = 0;
};

// ---- Reading ------------------------------------------------------------

// A section of the descriptor: offset from the archive start, byte length.
struct SectionRange {
    uint64_t offset = 0;
    uint64_t len = 0;
};

class ArchiveReader {
public:
    // Reads through `reader` from its current position, which is the
    // archive start S, bounded by `len` when given. Refuses a known length
    // below 4 ("quv file too short: length={}") before reading, then reads
    // the magic (Io on a short source) and checks it ("invalid quv file:
    // invalid header magic [..]"). Borrows the reader.
    ArchiveReader(BufReader& reader, std::optional<uint64_t> len);
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // One length-delimited message. The end of the data before the length
    // prefix is "unexpected end of file while reading message", inside it
    // "unexpected end of file"; a short body is "failed to fill whole
    // buffer"; a decoding error carries the decoder's text. All Io. A body
    // is read in growing pieces, so a length prefix that the source cannot
    // back fails before a buffer of its size is reserved.
    schema::FileMetadata read_file_meta() { return read_message<schema::FileMetadata>(); }
    template <class M>
    M read_message();

    // Exactly dst.size() bytes through the limit ("failed to fill whole
    // buffer" at its end).
    void read_exact(std::span<uint8_t> dst);

    // InvalidArchive "section is out of archive bounds" unless the section
    // starts below 2^63 and ends, without wrapping, within the archive.
    void check_section_bounds(SectionRange s) const;
    // Fills dst (exactly s.len bytes) from S + s.offset.
    void read_section_into(SectionRange s, std::span<uint8_t> dst);
    // The section as s.len / sizeof(T) items, read in growing pieces so
    // that a short source fails before the whole length is reserved.
    template <class T>
    std::vector<T> read_section_vec(SectionRange s);

    // Whether the source is known to hold every byte of the section (a
    // file that long): a buffer of the section's size may then be reserved
    // before reading it.
    bool source_holds(SectionRange s) const noexcept;

    // Bytes consumed since S.
    uint64_t position() const noexcept { return initial_ - remaining_; }
    // The given length, or 2^64 - 1.
    uint64_t archive_len() const noexcept { return archive_len_; }

private:
    std::size_t read_limited(uint8_t* dst, std::size_t n);
    // A relative move of the source to S + offset.
    void move_to(uint64_t offset);
    // Reads n bytes into `out` (resized to n) piece by piece.
    template <class T>
    void read_growing(std::vector<T>& out, uint64_t nbytes);

    std::vector<uint8_t> scratch_;
    BufReader& reader_;
    uint64_t initial_;
    uint64_t remaining_;
    uint64_t archive_len_;
    // Bytes the source holds from S, when it knows its size.
    std::optional<uint64_t> backed_;
};

// The container of a section of items T in backing B: the data section for
// bytes, the location table for records.
template <class B, class T>
using SectionOf = std::conditional_t<std::is_same_v<T, uint8_t>, typename B::DataSection,
                                     typename B::LocationSection>;

// Copies each section onto the heap.
class OwnedSectionReader {
public:
    using Backing = Owned;

    // Bytes: after the bounds check, the section's bytes (Io when the source
    // ends first). Records: the length must also be a multiple of 24
    // ("section size is not a multiple of item size").
    template <class T>
    SectionOf<Owned, T> read_section(ArchiveReader& reader, SectionRange s) const;
};

// Points each section into a read-only map of the whole file, holding one
// share of the map per section.
class MmapSectionReader {
public:
    using Backing = Mmap;

    // `start` is S, the archive's position in the mapped file.
    MmapSectionReader(SharedMemoryMap map, uint64_t start) noexcept : map_(std::move(map)), start_(start) {}

    // After the bounds check (and for records the multiple-of-24 check),
    // the section must lie inside the map (InvalidArchive "section is out of
    // mapped file bounds"), and a table must sit at a 4-aligned address
    // ("data section offset is not properly aligned"). Reads nothing.
    template <class T>
    SectionOf<Mmap, T> read_section(ArchiveReader& reader, SectionRange s) const;

    const SharedMemoryMap& map() const noexcept { return map_; }

private:
    SharedMemoryMap map_;
    uint64_t start_;
};

// What the shared read needs of a section backing.
template <class R>
concept BlockTableStorageRead = requires(const R& r, ArchiveReader& a, SectionRange s) {
    typename R::Backing;
    { r.template read_section<uint8_t>(a, s) } -> std::same_as<typename R::Backing::DataSection>;
    { r.template read_section<BlockLocation2>(a, s) } -> std::same_as<typename R::Backing::LocationSection>;
};
static_assert(BlockTableStorageRead<OwnedSectionReader>);
static_assert(BlockTableStorageRead<MmapSectionReader>);

// Reads the block-table header, the section descriptor, the data section
// and then the table, checks them against each other (every block location
// too when `strict`) and builds the table. Refusals are InvalidArchive,
// reading failures Io; the dtype conversion's errors pass unchanged.
template <BlockTableStorageRead R>
BlockTable<typename R::Backing> read_block_table_content(ArchiveReader& reader, bool strict, const R& sections);

}  // namespace quv::archive
