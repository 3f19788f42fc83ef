// A per-reader pool of reusable aligned byte buffers. Reads, evaluations and
// block codecs borrow temporary buffers many times per request; the pool
// keeps released buffers so that the steady state allocates nothing.
//
// A pool belongs to one reader or encoder at a time: no lock, no size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/dtype.h"
#include "mem/aligned_vec.h"

namespace quv {

class BufferPool;

// Every alignment up to this one is served from one list at this alignment.
inline constexpr uint16_t POOL_DEFAULT_ALIGNMENT = 64;
inline constexpr uint64_t POOL_MAX_ALIGNMENT = 32768;

// Checks an alignment value the way a dtype alignment is checked: throws
// Error(InvalidArgument) "invalid alignment {}: must be a non-zero power of
// two, and less than or equal to 32768".
Alignment checked_alignment(uint64_t value);

// A buffer on loan from a BufferPool. Holds exactly `size()` bytes in use;
// the bytes are not cleared. Going out of scope returns the memory to its
// pool, which must outlive the loan. Move-only.
class PoolBuf {
public:
    // An empty loan owned by no pool.
    PoolBuf() noexcept : bytes_(RuntimeAlign(POOL_DEFAULT_ALIGNMENT)) {}
    ~PoolBuf() { release(); }

    PoolBuf(PoolBuf&& other) noexcept
        : bytes_(std::move(other.bytes_)), pool_(std::exchange(other.pool_, nullptr)) {}
    PoolBuf& operator=(PoolBuf&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::move(other.bytes_);
            pool_ = std::exchange(other.pool_, nullptr);
        }
        return *this;
    }
    PoolBuf(const PoolBuf&) = delete;
    PoolBuf& operator=(const PoolBuf&) = delete;

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t capacity() const noexcept { return bytes_.capacity(); }
    // The alignment the memory was served with (64 for any request up to 64).
    std::size_t alignment() const noexcept { return bytes_.alignment(); }
    std::span<uint8_t> span() noexcept { return bytes_.span(); }
    std::span<const uint8_t> span() const noexcept { return bytes_.span(); }
    BufferPool* pool() const noexcept { return pool_; }

    // Returns the memory to the pool now; the loan is left empty (no memory,
    // capacity 0, length 0). Does nothing for an empty loan.
    void release() noexcept;

private:
    friend class BufferPool;
    PoolBuf(AlignedBytes bytes, BufferPool* pool) noexcept : bytes_(std::move(bytes)), pool_(pool) {}

    AlignedBytes bytes_;
    BufferPool* pool_ = nullptr;
};

class BufferPool {
public:
    // One free list, used as a stack: the last buffer returned is lent first.
    using FreeList = std::vector<AlignedBytes>;

    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;
    // A pool may move only while none of its buffers is on loan.
    BufferPool(BufferPool&&) noexcept = default;
    BufferPool& operator=(BufferPool&&) noexcept = default;

    // Lends a buffer of exactly `len` bytes in use, aligned to the class
    // alignment of `alignment` (a power of two). The bytes hold whatever an
    // earlier loan left, or fresh uninitialised memory.
    PoolBuf get(std::size_t len, uint16_t alignment);

    // The free list for `alignment` and the alignment its memory has.
    // Creates the class list of an alignment above 64 when missing.
    std::pair<FreeList&, uint16_t> get_pool(uint16_t alignment);

    // Inspection, mainly for tests.
    const FreeList& default_list() const noexcept { return default_list_; }
    const std::vector<std::pair<Alignment, FreeList>>& class_lists() const noexcept { return class_lists_; }

private:
    friend class PoolBuf;
    void put_back(AlignedBytes bytes);

    FreeList default_list_;
    // One entry per alignment above 64 ever requested or returned, sorted by
    // ascending alignment; entries are never removed.
    std::vector<std::pair<Alignment, FreeList>> class_lists_;
};

}  // namespace quv
