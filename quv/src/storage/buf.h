// The currency of every read: a strided byte buffer that borrows memory
// (read-only or writable) or owns a buffer lent by a pool, and the per-reader
// context (buffer pool and zstd decompression context) each read receives.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/dimension.h"
#include "base/dtype.h"
#include "mem/aligned_vec.h"
#include "mem/buf_pool.h"

namespace quv {

// An n-dimensional byte buffer: a data area and one byte stride per
// dimension. It stores no shape; whoever asked for it knows the region.
// Element (i0, i1, ...) is at byte offset i0 * stride0 + i1 * stride1 + ...
// from the first byte of the data. Move-only: the owned form holds a loan.
class StridedBuf {
public:
    enum class Kind : uint32_t {
        ReadOnlyView = 0,  // memory of someone else, never written through
        WritableView = 1,  // writable memory of someone else
        Owned = 2,         // a pool loan; the data starts at a start offset
    };

    // An empty read-only view with no dimensions.
    StridedBuf() noexcept = default;
    StridedBuf(StridedBuf&&) noexcept = default;
    StridedBuf& operator=(StridedBuf&&) noexcept = default;
    StridedBuf(const StridedBuf&) = delete;
    StridedBuf& operator=(const StridedBuf&) = delete;

    static StridedBuf view(const void* ptr, std::size_t len, const Strides& strides) noexcept {
        StridedBuf b;
        b.kind_ = Kind::ReadOnlyView;
        b.ptr_ = static_cast<uint8_t*>(const_cast<void*>(ptr));
        b.len_ = len;
        b.strides_ = strides;
        return b;
    }
    static StridedBuf view_mut(void* ptr, std::size_t len, const Strides& strides) noexcept {
        StridedBuf b;
        b.kind_ = Kind::WritableView;
        b.ptr_ = static_cast<uint8_t*>(ptr);
        b.len_ = len;
        b.strides_ = strides;
        return b;
    }
    // The bytes of `buf` from `start` to its end.
    static StridedBuf owned(PoolBuf buf, std::size_t start, const Strides& strides) noexcept {
        StridedBuf b;
        b.kind_ = Kind::Owned;
        b.len_ = start;
        b.pool_buf_ = std::move(buf);
        b.strides_ = strides;
        return b;
    }

    Kind kind() const noexcept { return kind_; }
    bool is_read_only() const noexcept { return kind_ == Kind::ReadOnlyView; }
    std::size_t ndim() const noexcept { return strides_.size(); }
    const Strides& strides() const noexcept { return strides_; }

    // The readable bytes, in every form. For the owned form, a start offset
    // beyond the loan's length is a broken invariant.
    std::span<const uint8_t> data() const {
        if (kind_ != Kind::Owned) return {ptr_, len_};
        QUV_ASSERT(len_ <= pool_buf_.size());
        return {pool_buf_.data() + len_, pool_buf_.size() - len_};
    }
    // The writable bytes; asking a read-only view panics.
    std::span<uint8_t> data_mut() {
        if (kind_ == Kind::ReadOnlyView) [[unlikely]] panic("data_mut on a read-only StridedBuf view");
        if (kind_ == Kind::WritableView) return {ptr_, len_};
        QUV_ASSERT(len_ <= pool_buf_.size());
        return {pool_buf_.data() + len_, pool_buf_.size() - len_};
    }

    // Owned form only: the start offset and the loan.
    std::size_t start_offset() const noexcept { return kind_ == Kind::Owned ? len_ : 0; }
    const PoolBuf* pool_buf() const noexcept { return kind_ == Kind::Owned ? &pool_buf_ : nullptr; }

    // The same memory in the same form (a pool loan moves along) with the data
    // starting `offset` bytes later and new strides: how view-like nodes
    // (axis insertion and removal, permutation, field extraction) hand a read
    // on without copying. An offset beyond the data is a broken invariant.
    StridedBuf restrided(const Strides& strides, std::size_t offset = 0) && {
        if (kind_ == Kind::Owned) {
            QUV_ASSERT(len_ <= pool_buf_.size() && offset <= pool_buf_.size() - len_);
            return owned(std::move(pool_buf_), len_ + offset, strides);
        }
        QUV_ASSERT(offset <= len_);
        StridedBuf b;
        b.kind_ = kind_;
        b.ptr_ = ptr_ + offset;
        b.len_ = len_ - offset;
        b.strides_ = strides;
        return b;
    }

    // A writable view of this buffer's writable bytes with its strides; the
    // result borrows this buffer's memory. Panics for a read-only view.
    StridedBuf borrow_mut() {
        std::span<uint8_t> bytes = data_mut();
        return view_mut(bytes.data(), bytes.size(), strides_);
    }

    // Copies every element of the region `shape` from the source layout
    // (src, src_strides) into this buffer's layout, with the copier the
    // dtype's item size and alignment select. A zero extent copies nothing.
    // Every element the strides address must lie inside both byte ranges
    // (check_out_buf establishes it for caller buffers).
    void copy_from(std::span<const uint8_t> src, std::span<const int64_t> src_strides,
                   std::span<const std::size_t> shape, const Dtype& dtype);

private:
    Kind kind_ = Kind::ReadOnlyView;
    uint8_t* ptr_ = nullptr;  // views only
    std::size_t len_ = 0;     // views: byte length; owned: start offset
    PoolBuf pool_buf_;        // owned only
    Strides strides_;
};

// Refuses an unusable output buffer (InvalidArgument), in this order:
//   - a stride count other than ndim: "out buffer has {} strides but array
//     has {} dimensions";
//   - a read-only view: "out buffer must be a writable destination, not a
//     read-only view";
//   - strides and region extents that address any byte outside the
//     buffer's writable bytes (so a short buffer is never written past its
//     end).
// The last check needs a well-formed region: when `index` does not have ndim
// ranges or some range has end < begin, it is skipped, because the index
// check, which always runs before anything is written, refuses that index.
// An absent buffer (null) always passes.
void check_out_buf(const StridedBuf* out, std::size_t ndim, std::span<const Range> index, std::size_t itemsize);

// The buffer a read writes its region into. With `out`: a writable view of
// its writable bytes and strides (a read-only view panics; callers run
// check_out_buf first). Without: an owned C-order loan of product(shape) *
// itemsize bytes from `pool` at `alignment`, contents not cleared. A region
// whose byte size does not fit a word is refused (InvalidShapeOperation).
StridedBuf materialize_out_buf(StridedBuf* out, BufferPool& pool, std::span<const std::size_t> shape,
                               uint16_t itemsize, uint16_t alignment);

// Decoded blocks kept for the length of one evaluation in which some
// block-compressed leaves are read more than once (an expression that uses
// one input twice reads it once per use, region by region; a reduction
// inside a chain reads the blocks that several of its regions share once
// per region): the second read of a block copies it instead of decoding it
// again. Only the blocks of the tables named for the evaluation are kept
// (see BlockMemoScope), the least recently used ones making room once the
// kept bytes pass the budget or the blocks number ENTRIES_MAX. Blocks are
// found by hashing, so many small ones cost no search.
class BlockMemo {
public:
    // Whether the blocks of `table` are kept. A table is named by the
    // address of its codec settings, which each table holds for its life.
    bool keeps(const void* table) const noexcept;
    // The decoded bytes of block `block` of `table`, or null.
    const uint8_t* find(const void* table, uint64_t block) noexcept;
    // A buffer of `bytes` bytes to decode block `block` of `table` into,
    // kept once commit() is called; a buffer not committed (the decode
    // failed) is reused by the next call.
    std::span<uint8_t> prepare(const void* table, uint64_t block, std::size_t bytes);
    // Keeps the prepared block; when the memory to index it cannot be had,
    // the block is dropped instead (decoded again when read again).
    void commit() noexcept;

    // Most blocks kept at once, whatever their size.
    static constexpr std::size_t ENTRIES_MAX = 16384;

private:
    friend class BlockMemoScope;
    friend class RegionMemoScope;
    struct Key {
        const void* table = nullptr;
        uint64_t block = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<const void*>{}(k.table) ^ (std::hash<uint64_t>{}(k.block) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Entry {
        Key key;
        AlignedBytes bytes{RuntimeAlign(POOL_DEFAULT_ALIGNMENT)};
    };
    using Entries = std::list<Entry>;

    std::vector<const void*> tables_;
    Entries entries_;  // the most recently used first
    std::unordered_map<Key, Entries::iterator, KeyHash> index_;
    Entries pending_;  // the one block being decoded, or none
    std::size_t kept_bytes_ = 0;
    std::size_t budget_ = 0;
};

class ArrayStorage;

// Regions of node outputs kept for the length of one evaluation (an export,
// a compaction, an archive write) in which some nodes are read more than
// once: a node that feeds several others is read once per consumer, and a
// reduction is asked for the same region by every tile of the chain above it
// that differs only along the axes it removes. A region asked for again is
// copied from here instead of computed again.
//
// An entry serves only the very request it was made for: the same node, the
// same region, and no out buffer or one of the same strides. A reduction's
// rounding follows the tiles it reads and the layout it writes, both of
// which the request decides, so a region cut out of a larger one, or read
// into another layout, could differ in its last bits from what computing it
// gives.
//
// Only the nodes named for the evaluation are kept (see RegionMemoScope), in
// C order, the least recently used entries making room once the kept bytes
// would pass the budget or the entries number ENTRIES_MAX. A region larger
// than the budget, or one whose memory cannot be had, is not kept: it is
// computed again when asked again, never refused.
class RegionMemo {
public:
    // Whether the regions of `node` are kept.
    bool keeps(const ArrayStorage* node) const noexcept {
        return !nodes_.empty() && std::binary_search(nodes_.begin(), nodes_.end(), node);
    }
    // The kept values of region `index` of `node` as read into an out buffer
    // of strides `layout` (null: read without one), in C order, or null.
    const uint8_t* find(const ArrayStorage* node, std::span<const Range> index, const Strides* layout) noexcept;
    // Keeps a copy of `values`, the region `index` (of `extents`, `bytes` in
    // all) of `node` as read with `layout`.
    void keep(const ArrayStorage* node, std::span<const Range> index, const Strides* layout, const StridedBuf& values,
              std::span<const std::size_t> extents, const Dtype& dtype, std::size_t bytes) noexcept;

    std::size_t budget() const noexcept { return budget_; }
    // Inspection, mainly for tests.
    std::size_t kept_bytes() const noexcept { return kept_bytes_; }
    std::size_t entries() const noexcept { return entries_.size(); }

    // Most entries kept at once, whatever their size.
    static constexpr std::size_t ENTRIES_MAX = 256;

private:
    friend class RegionMemoScope;
    struct Entry {
        const ArrayStorage* node = nullptr;
        RangeDyn region;
        bool with_out = false;
        Strides out_strides;
        uint64_t last_use = 0;
        AlignedBytes bytes{RuntimeAlign(POOL_DEFAULT_ALIGNMENT)};
    };

    std::vector<const ArrayStorage*> nodes_;  // sorted
    std::vector<Entry> entries_;
    std::size_t kept_bytes_ = 0;
    std::size_t budget_ = 0;
    uint64_t clock_ = 0;
};

// Per-reader state: the pool that lends the temporary and result buffers of
// reads, the zstd decompression context with which the block-compressed
// storages decode, and the memos of one evaluation. Used by one reader at a
// time; move-only.
class ReadContext {
public:
    ReadContext() noexcept = default;
    ~ReadContext();
    ReadContext(ReadContext&& other) noexcept
        : pool_(std::move(other.pool_)),
          dctx_(std::exchange(other.dctx_, nullptr)),
          stream_lo_(other.stream_lo_),
          stream_hi_(other.stream_hi_),
          block_memo_(std::move(other.block_memo_)),
          region_memo_(std::move(other.region_memo_)) {}
    ReadContext& operator=(ReadContext&& other) noexcept;
    ReadContext(const ReadContext&) = delete;
    ReadContext& operator=(const ReadContext&) = delete;

    BufferPool& pool() noexcept { return pool_; }
    // The zstd decompression context, made on the first call: making one
    // costs about as much as reading a small region, and reads that decode
    // no block never need it. Throws std::bad_alloc when zstd cannot make it.
    ZSTD_DCtx* dctx();
    bool has_dctx() const noexcept { return dctx_ != nullptr; }
    BlockMemo& block_memo() noexcept { return block_memo_; }
    RegionMemo& region_memo() noexcept { return region_memo_; }

    // Whether the evaluation loops store into `p` around the caches: true
    // when it lies in the stream target (see StreamScope).
    bool streams_into(const void* p) const noexcept {
        const auto a = reinterpret_cast<uintptr_t>(p);
        return a >= stream_lo_ && a < stream_hi_;
    }

private:
    friend class StreamScope;

    BufferPool pool_;
    ZSTD_DCtx* dctx_ = nullptr;
    // [lo, hi) of the caller memory that loops store into around the caches.
    uintptr_t stream_lo_ = 0;
    uintptr_t stream_hi_ = 0;
    BlockMemo block_memo_;
    RegionMemo region_memo_;
};

// For its life, keeps the decoded blocks of `tables` (see BlockMemo::keeps)
// in the context's block memo, up to `budget_bytes`
// (by default block_memo_budget()); at the end the kept blocks are freed,
// so no entry outlives the evaluation whose tables it names. Scopes do not
// nest: an inner one replaces the outer one's tables.
class BlockMemoScope {
public:
    BlockMemoScope(ReadContext& ctx, std::vector<const void*> tables, std::size_t budget_bytes = block_memo_budget());
    ~BlockMemoScope();
    BlockMemoScope(const BlockMemoScope&) = delete;
    BlockMemoScope& operator=(const BlockMemoScope&) = delete;

    // A few times the core's private cache: room for the blocks that one
    // region of each repeated leaf overlaps.
    static std::size_t block_memo_budget() noexcept;

private:
    BlockMemo& memo_;
};

// Least byte size of a destination whose loops store around the caches:
// several times the core's private cache, so that the result could not stay
// cached for its reader anyway, and the stores then spare the memory the
// read of each line before it is overwritten.
uint64_t stream_min_bytes() noexcept;

// For its life, makes the caller's destination `bytes` the context's stream
// target when it holds at least `min_bytes` (by default stream_min_bytes():
// a result written once, far larger than the caches). Empty bytes leave the
// target as it is. Restores the previous target at the end.
class StreamScope {
public:
    StreamScope(ReadContext& ctx, std::span<const uint8_t> bytes, uint64_t min_bytes = stream_min_bytes()) noexcept
        : ctx_(ctx), lo_(ctx.stream_lo_), hi_(ctx.stream_hi_) {
        if (!bytes.empty() && bytes.size() >= min_bytes) {
            ctx.stream_lo_ = reinterpret_cast<uintptr_t>(bytes.data());
            ctx.stream_hi_ = ctx.stream_lo_ + bytes.size();
        }
    }
    ~StreamScope() {
        ctx_.stream_lo_ = lo_;
        ctx_.stream_hi_ = hi_;
    }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;

private:
    ReadContext& ctx_;
    uintptr_t lo_;
    uintptr_t hi_;
};

}  // namespace quv
