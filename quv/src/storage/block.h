// The compressed blocks of one array: a data section holding the zstd frames
// back to back, a location table of 24-byte records (two blocks per record),
// and what decoding a block needs (dtype and filter list). The table knows
// no shape: it stores blocks by number and decodes one at a time.
//
// Two backings hold the sections: `Owned` (heap arrays the table owns) and
// `Mmap` (spans inside a shared read-only file map, kept alive by the
// table). Both behave identically; every operation runs on a backing-free
// view of the two sections.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codec/codec_params.h"
#include "base/dtype.h"
#include "base/error.h"
#include "storage/buf.h"
#include "mem/mmap.h"

namespace quv {

static_assert(std::endian::native == std::endian::little,
              "location records are used in place as little-endian bytes");

// Where two consecutive blocks 2k and 2k+1 lie in the data section: the same
// 24 bytes in memory and in an archive file (little-endian).
struct BlockLocation2 {
    uint64_t offset[2] = {0, 0};  // from the start of the data section
    uint32_t len[2] = {0, 0};     // compressed lengths

    friend bool operator==(const BlockLocation2&, const BlockLocation2&) = default;
};
static_assert(sizeof(BlockLocation2) == 24 && offsetof(BlockLocation2, len) == 16);

// Records of one location table, read by value: a table inside a file map
// is only 4-aligned, too little for the records' 64-bit fields.
class LocationTableView {
public:
    LocationTableView() noexcept = default;
    LocationTableView(const uint8_t* bytes, std::size_t count) noexcept : bytes_(bytes), count_(count) {}

    std::size_t size() const noexcept { return count_; }
    // Record i; i must be below size().
    BlockLocation2 operator[](std::size_t i) const noexcept {
        BlockLocation2 r;
        std::memcpy(&r, bytes_ + i * sizeof(BlockLocation2), sizeof(BlockLocation2));
        return r;
    }

private:
    const uint8_t* bytes_ = nullptr;
    std::size_t count_ = 0;
};

// What the decoder needs besides the bytes: the dtype the blocks were
// encoded with and their filters, in encoding order.
struct DecoderCodecConfig {
    Dtype dtype;
    FilterList filters;
};

// ---- Backings -----------------------------------------------------------

// A heap array the table owns: a vector (as compaction builds it), or a
// buffer of `count` items (as an archive section is read into, whole and
// never initialised before the read fills it).
template <class T>
class OwnedSection {
public:
    OwnedSection() = default;
    explicit OwnedSection(std::vector<T> items) noexcept
        : items_(std::move(items)), data_(items_.data()), size_(items_.size()) {}
    OwnedSection(std::unique_ptr<T[]> buffer, std::size_t count) noexcept
        : buffer_(std::move(buffer)), data_(buffer_.get()), size_(count) {}

    std::size_t size() const noexcept { return size_; }
    const T* data() const noexcept { return data_; }
    // A copy of the items.
    std::vector<T> items() const { return std::vector<T>(data_, data_ + size_); }

private:
    // One of the two holds the items (moving either keeps data_ valid).
    std::vector<T> items_;
    std::unique_ptr<T[]> buffer_;
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// `count` elements of T inside a file map, from byte `offset` of the map.
// Holding the section holds one share of the map.
template <class T>
class MmapSection {
public:
    MmapSection() = default;
    // A section not inside the map is a broken invariant (the archive
    // readers check every section first) and panics.
    MmapSection(SharedMemoryMap map, std::size_t offset, std::size_t count);

    std::size_t size() const noexcept { return count_; }
    // The first byte of the section (null for an empty one).
    const uint8_t* bytes() const noexcept { return ptr_; }
    const SharedMemoryMap& map() const noexcept { return map_; }

private:
    SharedMemoryMap map_;
    const uint8_t* ptr_ = nullptr;
    std::size_t count_ = 0;
};

struct Owned {
    using DataSection = OwnedSection<uint8_t>;
    using LocationSection = OwnedSection<BlockLocation2>;

    static std::span<const uint8_t> bytes(const DataSection& s) noexcept { return {s.data(), s.size()}; }
    static LocationTableView records(const LocationSection& s) noexcept {
        return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    }
};

struct Mmap {
    using DataSection = MmapSection<uint8_t>;
    using LocationSection = MmapSection<BlockLocation2>;

    static std::span<const uint8_t> bytes(const DataSection& s) noexcept { return {s.bytes(), s.size()}; }
    static LocationTableView records(const LocationSection& s) noexcept { return {s.bytes(), s.size()}; }
};

// ---- Decoding -------------------------------------------------------------

// A table without its backing: what reading a block needs. Borrows from the
// table that made it.
struct BlockTableView {
    std::span<const uint8_t> data;
    LocationTableView locations;
    const DecoderCodecConfig* codec = nullptr;
    std::size_t block_size = 0;   // items per block
    std::size_t block_bytes = 0;  // decoded bytes per block

    // Decodes block `index` into `dst`, which must be exactly one decoded
    // block long: InvalidBufferSize "Buffer size does not match block size:
    // got {}, expected {}" otherwise, before anything is decoded. The
    // decoder's CodecError is returned as it is (dst may then hold partial
    // bytes); a frame that decodes to fewer bytes than the block is one. A
    // block index past the location table, or a location outside the data
    // section, is an InvalidArchive error: archives opened with minimal
    // validation bring such bytes here unchecked.
    void read_block(uint64_t index, std::span<uint8_t> dst, ReadContext& ctx) const;

private:
    void decode_frame(std::span<const uint8_t> frame, std::span<uint8_t> dst, ReadContext& ctx) const;
};

// How many blocks the read paths have decoded in this process (successful
// or not). A test hook: it shows how often a read decodes each block.
uint64_t block_decode_count() noexcept;

// "Buffer size does not match block size: got {}, expected {}".
[[gnu::cold, gnu::noinline]] Error block_size_mismatch(std::size_t got, std::size_t expected);

template <class B>
class BlockTable {
public:
    using Backing = B;
    using DataSection = typename B::DataSection;
    using LocationSection = typename B::LocationSection;

    // Takes both sections and the codec configuration. Refuses
    // (InvalidArgument) a block size of 0 ("block_size must be > 0"), and a
    // block count, block size and item size whose item count or decoded
    // block size overflows. The caller vouches for the rest: at least
    // ceil(nblocks / 2) records, every location inside the data section, and
    // the dtype and filters the blocks were written with.
    static BlockTable create(DataSection data, LocationSection locations, uint64_t nblocks, std::size_t block_size,
                             DecoderCodecConfig codec);

    BlockTable(BlockTable&&) noexcept = default;
    BlockTable& operator=(BlockTable&&) noexcept = default;

    void read_block(uint64_t index, std::span<uint8_t> dst, ReadContext& ctx) const {
        view().read_block(index, dst, ctx);
    }
    BlockTableView view() const noexcept {
        return BlockTableView{B::bytes(data_), B::records(locations_), &codec_, block_size_, block_bytes_};
    }

    const DataSection& data() const noexcept { return data_; }
    const LocationSection& locations() const noexcept { return locations_; }
    const Dtype& dtype() const noexcept { return dtype_; }
    const DecoderCodecConfig& codec() const noexcept { return codec_; }
    // Items stored, the zero filler of edge blocks included.
    uint64_t nitems() const noexcept { return nitems_; }
    std::size_t block_size() const noexcept { return block_size_; }
    uint64_t nblocks() const noexcept { return nitems_ / block_size_; }
    std::size_t block_bytes() const noexcept { return block_bytes_; }

private:
    BlockTable(DataSection data, LocationSection locations, DecoderCodecConfig codec, uint64_t nitems,
               std::size_t block_size, std::size_t block_bytes)
        : data_(std::move(data)),
          locations_(std::move(locations)),
          dtype_(codec.dtype),
          codec_(std::move(codec)),
          nitems_(nitems),
          block_size_(block_size),
          block_bytes_(block_bytes) {}

    DataSection data_;
    LocationSection locations_;
    Dtype dtype_;
    DecoderCodecConfig codec_;
    uint64_t nitems_;
    std::size_t block_size_;
    std::size_t block_bytes_;
};

using BlockTableOwned = BlockTable<Owned>;
using BlockTableMmap = BlockTable<Mmap>;

extern template class BlockTable<Owned>;
extern template class BlockTable<Mmap>;
extern template class MmapSection<uint8_t>;
extern template class MmapSection<BlockLocation2>;

}  // namespace quv
