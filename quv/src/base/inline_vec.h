// A fixed-capacity vector stored inline: a length byte and N slots. Shapes,
// strides, block shapes and short per-dimension lists are built on it so
// that no hot path allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "base/error.h"
#include "base/format.h"

namespace quv {

template <class T, std::size_t N>
class InlineVec {
    // The length lives in one uint8_t, so a capacity above 255 could not be counted.
    static_assert(N <= 255, "the length is one byte");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    constexpr InlineVec() = default;
    constexpr InlineVec(std::initializer_list<T> init) { extend(init.begin(), init.end()); }
    template <class U>
    explicit InlineVec(std::span<const U> s) { extend(s.begin(), s.end()); }

    // n copies of v; more than the capacity panics.
    static InlineVec filled(std::size_t n, const T& v) {
        InlineVec out;
        if (n > N) capacity_exceeded();
        for (std::size_t i = 0; i < n; ++i) out.data_[i] = v;
        out.len_ = static_cast<uint8_t>(n);
        return out;
    }

    template <class It>
    void extend(It first, It last) {
        // Each source element goes through static_cast<T> and push_back, so a longer range panics
        // at the first element past N rather than being cut short.
        for (; first != last; ++first) push_back(static_cast<T>(*first));
    }
    void push_back(const T& v) {
        if (len_ >= N) [[unlikely]] capacity_exceeded();
        data_[len_++] = v;
    }
    void pop_back() {
        QUV_ASSERT(len_ > 0);
        --len_;
    }
    void insert(std::size_t pos, const T& v) {
        QUV_ASSERT(pos <= len_);
        if (len_ >= N) [[unlikely]] capacity_exceeded();
        // Elements shift up one slot from the end toward pos. For example, [2, 3, 4] with
        // insert(1, 9) copies 4 to slot 3 and 3 to slot 2, then writes 9, giving [2, 9, 3, 4].
        for (std::size_t i = len_; i > pos; --i) data_[i] = data_[i - 1];
        data_[pos] = v;
        ++len_;
    }
    void erase(std::size_t pos) {
        QUV_ASSERT(pos < len_);
        for (std::size_t i = pos; i + 1 < len_; ++i) data_[i] = data_[i + 1];
        --len_;
    }
    void clear() { len_ = 0; }
    // Shrinks, or grows with value-initialised slots.
    void resize(std::size_t n, const T& v = T{}) {
        // Shrinking only lowers len_, and the dropped slots keep their old values. Growing
        // overwrites every slot from the old length up to n with v.
        if (n > N) capacity_exceeded();
        for (std::size_t i = len_; i < n; ++i) data_[i] = v;
        len_ = static_cast<uint8_t>(n);
    }

    constexpr std::size_t size() const noexcept { return len_; }
    static constexpr std::size_t capacity() noexcept { return N; }
    constexpr bool empty() const noexcept { return len_ == 0; }

    // There is no bounds check here; callers keep i below size(), and back() needs a non-empty
    // vector.
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() noexcept { return data_[len_ - 1]; }
    const T& back() const noexcept { return data_[len_ - 1]; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + len_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + len_; }

    std::span<T> span() noexcept { return {data_, len_}; }
    std::span<const T> span() const noexcept { return {data_, len_}; }
    // This implicit conversion lets a shape be passed straight to span-taking checks such as
    // check_shape_overflow.
    operator std::span<const T>() const noexcept { return span(); }

    friend bool operator==(const InlineVec& a, const InlineVec& b) {
        // Only the live slots are compared, so stale values left past len_ by pop_back or resize
        // never affect equality.
        return a.len_ == b.len_ && std::equal(a.begin(), a.end(), b.begin());
    }

    // "[2, 3, 4]"; "[]" when empty.
    std::string debug() const { return format_list(span()); }

private:
    // Overflow raises a Panic, not an Error, because exceeding capacity counts as a broken
    // invariant.
    [[noreturn]] static void capacity_exceeded() { panic("inline vector capacity exceeded"); }

    uint8_t len_ = 0;
    // The value-initialised slots let a default-constructed vector be constexpr.
    T data_[N]{};
};

}  // namespace quv
