/*
 * Byte buffers with an alignment chosen at run time, built in three layers. RuntimeAlign refuses
 * any alignment that is not a power of two. RawAlignedBytes owns one allocation made with the
 * aligned forms of operator new and delete. AlignedBytes adds a length in use on top of it. While
 * the capacity is 0, the pointer is the alignment value itself and nothing is freed. Every growth
 * goes through grow_amortized, which allocates a new block, copies the old capacity across and
 * frees the old block; the AlignedBytes members call reserve_extra before they write.
 */
#include "mem/aligned_vec.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace quv {

namespace {

[[noreturn]] void capacity_overflow() { panic("capacity overflow"); }

// A size is describable with an alignment when rounding it up to the
// alignment stays within the largest signed word.
void check_layout(std::size_t size, std::size_t alignment) {
    // Rounding up to an alignment adds at most alignment - 1 bytes. With alignment 64, any size
    // above PTRDIFF_MAX - 63 panics.
    constexpr std::size_t max_size = static_cast<std::size_t>(PTRDIFF_MAX);
    if (size > max_size - (alignment - 1)) [[unlikely]] capacity_overflow();
}

uint8_t* allocate(std::size_t size, std::size_t alignment) {
    check_layout(size, alignment);
    // Exhausted memory throws std::bad_alloc, which the binding layer turns
    // into MemoryError.
    return static_cast<uint8_t*>(::operator new(size, std::align_val_t(alignment)));
}

// The sized, aligned delete must get the same size and alignment as the allocation. Callers pass
// capacity_, which always equals the size that was allocated.
void deallocate(uint8_t* p, std::size_t size, std::size_t alignment) noexcept {
    ::operator delete(p, size, std::align_val_t(alignment));
}

// A power of two is a multiple of itself, so this address is non-null and suitably aligned.
uint8_t* placeholder(std::size_t alignment) noexcept { return reinterpret_cast<uint8_t*>(alignment); }

}  // namespace

RuntimeAlign::RuntimeAlign(std::size_t value) : value_(value) {
    if (value == 0 || (value & (value - 1)) != 0) [[unlikely]] {
        panic(format("alignment ({}) is not a power of two.", value));
    }
}

RawAlignedBytes::RawAlignedBytes(RuntimeAlign alignment) noexcept
    : ptr_(placeholder(alignment.value())), capacity_(0), alignment_(alignment) {}

// The delegated constructor sets up the empty placeholder state first, so returning early for 0
// leaves a valid empty buffer.
RawAlignedBytes::RawAlignedBytes(std::size_t capacity, RuntimeAlign alignment) : RawAlignedBytes(alignment) {
    if (capacity == 0) return;
    ptr_ = allocate(capacity, alignment.value());
    capacity_ = capacity;
}

RawAlignedBytes::~RawAlignedBytes() { free(); }

RawAlignedBytes::RawAlignedBytes(RawAlignedBytes&& other) noexcept
    : ptr_(other.ptr_), capacity_(other.capacity_), alignment_(other.alignment_) {
    // The moved-from buffer keeps its own alignment and capacity 0, so its destructor frees
    // nothing.
    other.ptr_ = placeholder(other.alignment_.value());
    other.capacity_ = 0;
}

RawAlignedBytes& RawAlignedBytes::operator=(RawAlignedBytes&& other) noexcept {
    if (this != &other) {
        // Our own memory is released before `other`'s is taken over.
        free();
        ptr_ = std::exchange(other.ptr_, placeholder(other.alignment_.value()));
        capacity_ = std::exchange(other.capacity_, 0);
        alignment_ = other.alignment_;
    }
    return *this;
}

void RawAlignedBytes::free() noexcept {
    // Only a non-zero capacity means real memory; the placeholder must never reach delete.
    if (capacity_ != 0) deallocate(ptr_, capacity_, alignment_.value());
    ptr_ = placeholder(alignment_.value());
    capacity_ = 0;
}

void RawAlignedBytes::grow_amortized(std::size_t len, std::size_t additional) {
    const std::size_t align = alignment_.value();
    if (capacity_ == 0) {
        // With nothing allocated, `len` can only be 0, so `additional` alone decides the size. For
        // example, additional 3 gives 8 bytes.
        const std::size_t new_cap = additional > 8 ? additional : 8;
        ptr_ = allocate(new_cap, align);
        capacity_ = new_cap;
        return;
    }
    std::size_t required;
    if (__builtin_add_overflow(len, additional, &required)) [[unlikely]] capacity_overflow();
    // The old capacity fits in a signed word, so doubling it cannot wrap.
    std::size_t new_cap = capacity_ * 2;
    // Example: capacity 16, len 10, additional 40. The required size 50 exceeds the doubled 32, so
    // the new capacity is 50.
    if (required > new_cap) new_cap = required;
    if (new_cap < 8) new_cap = 8;
    // The new block is allocated before the old one is freed, so a failed allocation leaves the
    // buffer unchanged.
    uint8_t* fresh = allocate(new_cap, align);
    // Like a reallocation, keep every old byte, not only those in use.
    std::memcpy(fresh, ptr_, capacity_);
    deallocate(ptr_, capacity_, align);
    ptr_ = fresh;
    capacity_ = new_cap;
}

AlignedBytes AlignedBytes::with_capacity(std::size_t capacity, RuntimeAlign alignment) {
    AlignedBytes out(alignment);
    out.raw_ = RawAlignedBytes(capacity, alignment);
    return out;
}

AlignedBytes::AlignedBytes(AlignedBytes&& other) noexcept
    : raw_(std::move(other.raw_)), len_(std::exchange(other.len_, 0)) {}

AlignedBytes& AlignedBytes::operator=(AlignedBytes&& other) noexcept {
    if (this != &other) {
        raw_ = std::move(other.raw_);
        len_ = std::exchange(other.len_, 0);
    }
    return *this;
}

void AlignedBytes::reserve_extra(std::size_t additional) {
    // Written as a subtraction, which cannot wrap because len_ <= capacity, instead of len_ +
    // additional.
    if (raw_.capacity() - len_ < additional) raw_.grow_amortized(len_, additional);
}

void AlignedBytes::resize(std::size_t new_len) {
    if (new_len > len_) reserve_extra(new_len - len_);
    len_ = new_len;
}

void AlignedBytes::resize_zeroed(std::size_t new_len) {
    if (new_len > len_) {
        reserve_extra(new_len - len_);
        // Only the newly gained bytes are cleared. Shrinking touches no byte.
        std::memset(raw_.ptr() + len_, 0, new_len - len_);
    }
    len_ = new_len;
}

void AlignedBytes::append_zeros(std::size_t n) {
    std::size_t new_len;
    // The sum is checked here because resize_zeroed takes the finished length and could not see a
    // wrap.
    if (__builtin_add_overflow(len_, n, &new_len)) [[unlikely]] capacity_overflow();
    resize_zeroed(new_len);
}

void AlignedBytes::append(const void* bytes, std::size_t n) {
    if (n == 0) return;
    // The source may lie inside this buffer, which growing would free.
    const auto src = reinterpret_cast<std::uintptr_t>(bytes);
    const auto base = reinterpret_cast<std::uintptr_t>(raw_.ptr());
    const bool inside = raw_.capacity() != 0 && src >= base && src - base < raw_.capacity();
    // The offset is meaningful only when `inside` is true. Example: appending this buffer's own
    // first 4 bytes gives offset 0, read again from the possibly moved ptr() after growth.
    const std::size_t offset = src - base;
    reserve_extra(n);
    const void* from = inside ? raw_.ptr() + offset : bytes;
    // memmove, because a source inside the buffer may overlap the destination.
    std::memmove(raw_.ptr() + len_, from, n);
    len_ += n;
}

void AlignedBytes::set_len(std::size_t new_len) {
    if (new_len > raw_.capacity()) [[unlikely]] {
        panic(format("length {} exceeds the capacity {}", new_len, raw_.capacity()));
    }
    len_ = new_len;
}

}  // namespace quv
