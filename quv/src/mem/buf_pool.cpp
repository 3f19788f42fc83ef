/*
 * Lends pooled buffers and takes them back. get maps an alignment to a free list, reuses that
 * list's most recently returned buffer or allocates a new one, and wraps it in a PoolBuf.
 * PoolBuf::release hands the bytes to put_back, which clears the length and pushes them onto the
 * list for their own alignment.
 */
#include "mem/buf_pool.h"

#include <new>

#include "base/error.h"
#include "base/format.h"

namespace quv {

Alignment checked_alignment(uint64_t value) {
    // For example, 48 (not a power of two) and 65536 (above the limit) are both refused.
    if (value == 0 || (value & (value - 1)) != 0 || value > POOL_MAX_ALIGNMENT) [[unlikely]] {
        throw Error(format("invalid alignment {}: must be a non-zero power of two, and less than or equal to 32768",
                           value),
                    ErrorKind::InvalidArgument);
    }
    return Alignment(static_cast<uint16_t>(value));
}

std::pair<BufferPool::FreeList&, uint16_t> BufferPool::get_pool(uint16_t alignment) {
    // Every request up to 64, 0 included, shares one list whose memory is 64-aligned.
    if (alignment <= POOL_DEFAULT_ALIGNMENT) return {default_list_, POOL_DEFAULT_ALIGNMENT};
    // Refuse a non-power before a class list is created for it.
    static_cast<void>(RuntimeAlign(alignment));
    auto it = class_lists_.begin();
    while (it != class_lists_.end() && it->first.value() < alignment) ++it;
    if (it == class_lists_.end() || it->first.value() != alignment) {
        it = class_lists_.insert(it, {Alignment(alignment), FreeList{}});
    }
    return {it->second, alignment};
}

PoolBuf BufferPool::get(std::size_t len, uint16_t alignment) {
    auto [list, served] = get_pool(alignment);
    if (!list.empty()) {
        AlignedBytes bytes = std::move(list.back());
        list.pop_back();
        // A reused buffer that is too small is grown with len 0 to the largest of len, twice its
        // capacity and 8.
        if (bytes.capacity() < len) bytes.raw().grow_amortized(0, len);
        bytes.set_len(len);
        return PoolBuf(std::move(bytes), this);
    }
    // A new buffer gets exactly `len` bytes; for len 0 nothing is allocated.
    AlignedBytes bytes = AlignedBytes::with_capacity(len, RuntimeAlign(served));
    bytes.set_len(len);
    return PoolBuf(std::move(bytes), this);
}

void BufferPool::put_back(AlignedBytes bytes) {
    // The alignment was set by `get_pool`; anything else is a corrupted loan.
    const std::size_t value = bytes.alignment();
    static_cast<void>(RuntimeAlign(value));
    Alignment alignment;
    try {
        alignment = checked_alignment(value);
    } catch (const Error& e) {
        panic(format("pooled buffer has a bad alignment: {}", e.debug()));
    }
    // Only the length is reset; the capacity stays for the next loan.
    bytes.clear();
    try {
        get_pool(alignment.value()).first.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
        // No room to list the buffer: free it instead of keeping it.
    }
}

void PoolBuf::release() noexcept {
    if (pool_ == nullptr) return;
    // pool_ is cleared before the bytes are handed over, so the loan already counts as empty and a
    // second release does nothing.
    BufferPool* pool = std::exchange(pool_, nullptr);
    pool->put_back(std::move(bytes_));
}

}  // namespace quv
