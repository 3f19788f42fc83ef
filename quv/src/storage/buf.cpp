/*
 * Helpers around strided buffers and the per-read context: copying into a strided buffer, checking
 * or making the output buffer of a region read, the zstd decompression context made on first use,
 * and a least-recently-used memo of decoded blocks. BlockMemo works in pairs: prepare makes room
 * and lends a span to decode into, and only commit indexes it, so a decode that fails in between
 * leaves nothing findable. BlockMemoScope sets the memo's tables and budget on the context and
 * resets the memo when it ends. The memo budget and the streaming threshold both scale with the L2
 * cache size, each above a fixed floor.
 */
#include "storage/buf.h"

#include <algorithm>
#include <limits>
#include <new>

#include "mem/cpu_cache.h"
#include "base/format.h"
#include "nd/nd_copy.h"

namespace quv {

void StridedBuf::copy_from(std::span<const uint8_t> src, std::span<const int64_t> src_strides,
                           std::span<const std::size_t> shape, const Dtype& dtype) {
    std::span<uint8_t> dst = data_mut();
    // The copier depends on item size and alignment only, so a struct that
    // fits a machine word moves as that word.
    const NdCopier copier(dtype);
    // Any zero extent means the region has no items, so nothing is copied.
    for (std::size_t e : shape)
        if (e == 0) return;
    copier.copy(src, dst, shape, src_strides, strides_.span(), dtype);
}

namespace {

[[gnu::cold, gnu::noinline]] Error out_buf_fail_ndim(std::size_t strides, std::size_t ndim) {
    return Error(format("out buffer has {} strides but array has {} dimensions", strides, ndim),
                 ErrorKind::InvalidArgument);
}

[[gnu::cold, gnu::noinline]] Error out_buf_fail_read_only() {
    return Error("out buffer must be a writable destination, not a read-only view", ErrorKind::InvalidArgument);
}

[[gnu::cold, gnu::noinline]] Error out_buf_fail_reach(std::size_t len, const Strides& strides,
                                                      std::span<const Range> index) {
    InlineVec<uint64_t, NDIM_MAX> extents;
    for (const Range& r : index) extents.push_back(r.end - r.begin);
    return Error(format("out buffer of {} bytes with strides {} cannot hold a region of shape {}", len,
                        strides.debug(), extents.debug()),
                 ErrorKind::InvalidArgument);
}

// Whether every element of the region, each `itemsize` bytes long, lies in
// [0, len) when addressed with `strides` from the first byte.
bool region_fits(std::size_t len, const Strides& strides, std::span<const Range> index, std::size_t itemsize) {
    // Example: extents {3, 4}, strides {16, 4}, itemsize 4 gives hi = 2*16 + 3*4 = 44, so the
    // region needs len >= 48; a negative stride pushes its reach into lo instead.
    int64_t lo = 0;  // the lowest and highest element offsets
    int64_t hi = 0;
    for (std::size_t d = 0; d < index.size(); ++d) {
        const uint64_t last = index[d].end - index[d].begin - 1;  // extents are non-zero here
        const int64_t stride = strides[d];
        // A zero stride repeats one element along the axis and reaches no further.
        if (stride == 0) continue;
        // Checked before the cast, which would otherwise turn a huge extent negative.
        if (last > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        int64_t reach = 0;
        if (__builtin_mul_overflow(static_cast<int64_t>(last), stride, &reach)) return false;
        if (__builtin_add_overflow(reach < 0 ? lo : hi, reach, reach < 0 ? &lo : &hi)) return false;
    }
    // A negative lowest offset would address bytes before the buffer's first byte.
    if (lo < 0) return false;
    uint64_t end = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(hi), static_cast<uint64_t>(itemsize), &end)) return false;
    return end <= len;
}

}  // namespace

void check_out_buf(const StridedBuf* out, std::size_t ndim, std::span<const Range> index, std::size_t itemsize) {
    if (out == nullptr) return;
    if (out->ndim() != ndim) [[unlikely]] throw out_buf_fail_ndim(out->ndim(), ndim);
    if (out->is_read_only()) [[unlikely]] throw out_buf_fail_read_only();

    // Mismatched ranks, reversed ranges and empty regions skip the reach check.
    if (index.size() != ndim) return;  // left to the index check
    for (const Range& r : index) {
        if (r.end < r.begin) return;  // left to the index check
        if (r.end == r.begin) return;  // an empty region writes nothing
    }
    // An owned buffer's usable length is its pool buffer past the start offset (0 when the offset
    // lies beyond it).
    const std::size_t len = out->kind() == StridedBuf::Kind::Owned
                                ? (out->start_offset() <= out->pool_buf()->size()
                                       ? out->pool_buf()->size() - out->start_offset()
                                       : 0)
                                : out->data().size();
    if (!region_fits(len, out->strides(), index, itemsize)) [[unlikely]]
        throw out_buf_fail_reach(len, out->strides(), index);
}

StridedBuf materialize_out_buf(StridedBuf* out, BufferPool& pool, std::span<const std::size_t> shape,
                               uint16_t itemsize, uint16_t alignment) {
    // A caller's buffer is lent back mutably instead of allocating a new one.
    if (out != nullptr) return out->borrow_mut();

    QUV_ASSERT(shape.size() <= NDIM_MAX);
    // Checked: a wrapped size would lend a small buffer that the read then
    // overruns. Strides are signed words, so the size must also fit one.
    const uint64_t bytes = check_shape_overflow(shape, itemsize);
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) [[unlikely]] {
        throw Error(format("a buffer of {} bytes for shape {} exceeds the largest possible allocation", bytes,
                           format_list(shape)),
                    ErrorKind::InvalidShapeOperation);
    }
    PoolBuf buf = pool.get(static_cast<std::size_t>(bytes), alignment);
    // The pooled buffer starts at offset 0 with C-order strides for `shape`.
    return StridedBuf::owned(std::move(buf), 0, c_order_strides(shape, itemsize));
}

ZSTD_DCtx* ReadContext::dctx() {
    // Made on the first call and reused for the context's lifetime; the destructor frees it.
    if (dctx_ != nullptr) return dctx_;
    ZSTD_DCtx* made = ZSTD_createDCtx();
    if (made == nullptr) throw std::bad_alloc();
    // An empty dictionary: blocks are decoded without one.
    if (ZSTD_isError(ZSTD_DCtx_loadDictionary(made, nullptr, 0))) {
        ZSTD_freeDCtx(made);
        panic("failed to load an empty dictionary into the zstd decompression context");
    }
    dctx_ = made;
    return dctx_;
}

ReadContext::~ReadContext() {
    if (dctx_ != nullptr) ZSTD_freeDCtx(dctx_);
}

ReadContext& ReadContext::operator=(ReadContext&& other) noexcept {
    if (this != &other) {
        // The context's own zstd context is freed first; the exchange leaves `other` null so its
        // destructor frees nothing twice.
        if (dctx_ != nullptr) ZSTD_freeDCtx(dctx_);
        pool_ = std::move(other.pool_);
        dctx_ = std::exchange(other.dctx_, nullptr);
        stream_lo_ = other.stream_lo_;
        stream_hi_ = other.stream_hi_;
        block_memo_ = std::move(other.block_memo_);
        region_memo_ = std::move(other.region_memo_);
    }
    return *this;
}

bool BlockMemo::keeps(const void* table) const noexcept {
    return std::find(tables_.begin(), tables_.end(), table) != tables_.end();
}

const uint8_t* BlockMemo::find(const void* table, uint64_t block) noexcept {
    const auto it = index_.find(Key{table, block});
    if (it == index_.end()) return nullptr;
    // A hit moves to the front as most recently used; the splice keeps the iterator stored in
    // index_ valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->bytes.data();
}

std::span<uint8_t> BlockMemo::prepare(const void* table, uint64_t block, std::size_t bytes) {
    // pending_ keeps one spare entry between calls, reused for each new block.
    if (pending_.empty()) pending_.emplace_back();
    Entry& next = pending_.front();
    // Make room first: the least recently used blocks go, their memory
    // serving the new one where it is large enough.
    while (!entries_.empty() && (kept_bytes_ + bytes > budget_ || entries_.size() >= ENTRIES_MAX)) {
        Entry& lru = entries_.back();
        kept_bytes_ -= lru.bytes.size();
        // An evicted buffer large enough for the new block is taken over instead of freed.
        if (lru.bytes.capacity() >= bytes && next.bytes.capacity() < bytes) std::swap(next.bytes, lru.bytes);
        index_.erase(lru.key);
        entries_.pop_back();
    }
    if (next.bytes.capacity() < bytes) {
        next.bytes = AlignedBytes::with_capacity(bytes, RuntimeAlign(POOL_DEFAULT_ALIGNMENT));
    }
    next.bytes.resize(bytes);
    next.key = Key{table, block};
    return next.bytes.span();
}

void BlockMemo::commit() noexcept {
    const Key key = pending_.front().key;
    try {
        // A key already kept leaves the existing entry; the new buffer stays pending for reuse.
        if (!index_.emplace(key, pending_.begin()).second) return;  // kept already
    } catch (const std::bad_alloc&) {
        return;  // the buffer stays pending, for the next block
    }
    kept_bytes_ += pending_.front().bytes.size();
    // The stored iterator still names the entry after it moves from pending_ to the front of
    // entries_.
    entries_.splice(entries_.begin(), pending_);
}

BlockMemoScope::BlockMemoScope(ReadContext& ctx, std::vector<const void*> tables, std::size_t budget_bytes)
    : memo_(ctx.block_memo()) {
    memo_.tables_ = std::move(tables);
    memo_.budget_ = budget_bytes;
}

// Dropping the whole memo frees the kept blocks and clears the tables and budget.
BlockMemoScope::~BlockMemoScope() { memo_ = BlockMemo{}; }

std::size_t BlockMemoScope::block_memo_budget() noexcept {
    // Example: a 1 MiB L2 gives 4 MiB, so the 8 MiB floor applies; a 4 MiB L2 gives 16 MiB.
    constexpr std::size_t FLOOR = std::size_t{8} << 20;
    return std::max<std::size_t>(std::size_t{4} * cache_sizes().l2, FLOOR);
}

uint64_t stream_min_bytes() noexcept {
    // Example: a 1 MiB L2 gives 8 MiB, below the 16 MiB floor; a 4 MiB L2 gives 32 MiB.
    constexpr uint64_t FLOOR = uint64_t{16} << 20;
    return std::max<uint64_t>(uint64_t{8} * cache_sizes().l2, FLOOR);
}

}  // namespace quv
