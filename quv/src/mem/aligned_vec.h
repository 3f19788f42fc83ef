// Growable byte buffers whose alignment is chosen at run time. The buffer
// pool lends these, and the block encoder, compaction and archive writer
// extend them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quv {

// A power-of-two alignment checked when it is made.
class RuntimeAlign {
public:
    // Panics "alignment ({}) is not a power of two." for 0 and non-powers.
    explicit RuntimeAlign(std::size_t value);

    std::size_t value() const noexcept { return value_; }
    friend bool operator==(RuntimeAlign, RuntimeAlign) = default;

private:
    std::size_t value_;
};

// An owned allocation: pointer, capacity and alignment. With capacity 0 no
// memory is held and `ptr` is the alignment value itself, a non-null and
// well-aligned placeholder that is never dereferenced.
class RawAlignedBytes {
public:
    explicit RawAlignedBytes(RuntimeAlign alignment) noexcept;
    // Allocates exactly `capacity` bytes (nothing for 0). Panics "capacity
    // overflow" when the size cannot be described with the alignment.
    RawAlignedBytes(std::size_t capacity, RuntimeAlign alignment);
    ~RawAlignedBytes();

    RawAlignedBytes(RawAlignedBytes&& other) noexcept;
    RawAlignedBytes& operator=(RawAlignedBytes&& other) noexcept;
    RawAlignedBytes(const RawAlignedBytes&) = delete;
    RawAlignedBytes& operator=(const RawAlignedBytes&) = delete;

    uint8_t* ptr() const noexcept { return ptr_; }
    std::size_t capacity() const noexcept { return capacity_; }
    RuntimeAlign alignment() const noexcept { return alignment_; }

    // Grows the capacity so that `len + additional` bytes fit: to the larger
    // of `additional` and 8 when nothing is allocated, otherwise to the
    // largest of the required size, twice the old capacity and 8, keeping the
    // old bytes. New bytes are not initialised. Callers call it only when the
    // capacity is short. Panics "capacity overflow" when the size overflows
    // or cannot be described with the alignment.
    void grow_amortized(std::size_t len, std::size_t additional);

private:
    void free() noexcept;

    uint8_t* ptr_;
    std::size_t capacity_;
    RuntimeAlign alignment_;
};

// A RawAlignedBytes plus the number of bytes in use. Bytes beyond `size()`
// are unspecified; growth does not clear memory unless a `_zeroed` member is
// used. Move-only; a moved-from buffer is empty with capacity 0.
class AlignedBytes {
public:
    explicit AlignedBytes(RuntimeAlign alignment) noexcept : raw_(alignment) {}
    // Allocates exactly `capacity` bytes; the length is 0.
    static AlignedBytes with_capacity(std::size_t capacity, RuntimeAlign alignment);

    AlignedBytes(AlignedBytes&& other) noexcept;
    AlignedBytes& operator=(AlignedBytes&& other) noexcept;
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    uint8_t* data() noexcept { return raw_.ptr(); }
    const uint8_t* data() const noexcept { return raw_.ptr(); }
    std::size_t size() const noexcept { return len_; }
    std::size_t len() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    std::size_t capacity() const noexcept { return raw_.capacity(); }
    std::size_t alignment() const noexcept { return raw_.alignment().value(); }
    std::span<uint8_t> span() noexcept { return {raw_.ptr(), len_}; }
    std::span<const uint8_t> span() const noexcept { return {raw_.ptr(), len_}; }

    RawAlignedBytes& raw() noexcept { return raw_; }
    const RawAlignedBytes& raw() const noexcept { return raw_; }

    // Makes room for `additional` bytes past the length (amortised growth).
    void reserve_extra(std::size_t additional);
    // Sets the length; bytes gained are left as they are (not cleared).
    void resize(std::size_t new_len);
    // Sets the length; bytes gained are set to zero.
    void resize_zeroed(std::size_t new_len);
    // Appends `n` zero bytes.
    void append_zeros(std::size_t n);
    void append(const void* bytes, std::size_t n);
    void append(std::span<const uint8_t> bytes) { append(bytes.data(), bytes.size()); }
    // Sets the length within the capacity; never allocates. Panics when
    // `new_len` exceeds the capacity.
    void set_len(std::size_t new_len);
    void clear() noexcept { len_ = 0; }

private:
    RawAlignedBytes raw_;
    std::size_t len_ = 0;
};

}  // namespace quv
