// Helpers that several C++ test programs share: catching an Error or a
// Panic to look at it, running a call on a thread with a small stack, element counts and C-order strides, random bytes and
// ranges, dtypes of any item size, and Plain leaves over vector memory.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "storage/params.h"
#include "storage/plain.h"

namespace quv::test {

using Bytes = std::vector<uint8_t>;

// Calls `f` on a new thread with a stack of `stack_bytes` and waits for it;
// an exception it throws is rethrown here.
template <class F>
void on_small_stack(F&& f, std::size_t stack_bytes = std::size_t{256} << 10) {
    struct Job {
        F* f;
        std::exception_ptr error;
    } job{&f, nullptr};
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            (*j->f)();
        } catch (...) {
            j->error = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(rc, 0);
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

// The Error that `f` throws, or nothing.
template <class F>
std::optional<Error> error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

// Runs `call`, expecting an Error of `kind` with exactly `message`.
template <class F>
void expect_error(F&& call, ErrorKind kind, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), kind) << e.message();
        EXPECT_EQ(e.message(), message);
    }
}

// The message of the exception of type E that `f` throws, or `none`.
template <class E, class F>
std::string thrown_message(F&& f, const char* none) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return none;
}

// The message of the Panic that `f` throws, or "<no panic>".
template <class F>
std::string panic_message(F&& f) {
    return thrown_message<Panic>(std::forward<F>(f), "<no panic>");
}

// The message of the ArithmeticError that `f` throws, or "<no error>".
template <class F>
std::string arithmetic_message(F&& f) {
    return thrown_message<ArithmeticError>(std::forward<F>(f), "<no error>");
}

// Whether two values hold the same bytes (NaN payloads and signed zeros
// included).
template <class T>
bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Equal as values, with every NaN equal to every NaN and the sign of a zero
// significant.
inline ::testing::AssertionResult same_value(double got, double want) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    if (got == want && std::signbit(got) == std::signbit(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

// The number of elements of a shape.
inline uint64_t product(std::span<const uint64_t> shape) {
    uint64_t p = 1;
    for (uint64_t e : shape) p *= e;
    return p;
}

// Byte strides of a C-order array of `shape` with items of `itemsize`.
inline std::vector<int64_t> c_order_byte_strides(std::span<const uint64_t> shape, std::size_t itemsize) {
    std::vector<int64_t> strides(shape.size());
    int64_t s = static_cast<int64_t>(itemsize);
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = s;
        s *= static_cast<int64_t>(shape[d]);
    }
    return strides;
}

// n bytes drawn uniformly from a generator seeded with `seed`.
inline Bytes random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// A random range inside [0, extent]: two draws, ordered (empty when equal).
template <class Rng>
Range random_range(Rng& rng, uint64_t extent) {
    uint64_t a = rng() % (extent + 1);
    uint64_t b = rng() % (extent + 1);
    if (a > b) std::swap(a, b);
    return Range{a, b};
}

// `d` as a sub-array dtype of `shape`.
inline Dtype with_shape(Dtype d, std::vector<uint16_t> shape) {
    d.set_shape(shape);
    return d;
}

// A dtype of any item size: the natural scalar where there is one, else a
// sub-array of bytes (the shape a structured or sub-array dtype gives).
inline Dtype dtype_of_size(uint16_t s) {
    switch (s) {
        case 1: return Dtype::scalar(ScalarKind::U8);
        case 2: return Dtype::scalar(ScalarKind::U16);
        case 4: return Dtype::scalar(ScalarKind::F32);
        case 8: return Dtype::scalar(ScalarKind::F64);
        case 16: return Dtype::scalar(ScalarKind::ComplexF64);
        default: return with_shape(Dtype::scalar(ScalarKind::U8), {s});
    }
}

// Calls f(index) for every index of `shape` in C order (nothing for an empty
// shape, once for no dimension).
template <class F>
void for_each_index(std::span<const uint64_t> shape, F&& f) {
    for (uint64_t e : shape)
        if (e == 0) return;
    std::vector<uint64_t> idx(shape.size(), 0);
    for (;;) {
        f(std::span<const uint64_t>(idx));
        std::size_t d = shape.size();
        for (;;) {
            if (d == 0) return;
            --d;
            if (++idx[d] < shape[d]) break;
            idx[d] = 0;
        }
    }
}

// The offset of an index under the given strides (in the strides' unit).
inline int64_t dot(std::span<const uint64_t> idx, std::span<const int64_t> strides) {
    int64_t off = 0;
    for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
    return off;
}

// A Plain leaf over the elements of `mem` from byte `start`, which the leaf
// keeps alive.
template <class T>
Plain plain_over(const std::shared_ptr<std::vector<T>>& mem, std::span<const uint64_t> shape,
                 std::span<const int64_t> strides, const Dtype& dtype, ArrayParams params = {},
                 std::size_t start = 0) {
    const auto* data = reinterpret_cast<const uint8_t*>(mem->data()) + start;
    return Plain::create(ArrayObjectRef::from_shared(mem), data, shape, strides, dtype, std::move(params));
}

// Runs f on a thread of its own, whose first interrupt check calls the hook
// at once, with `hook` installed (null: none); returns what f threw.
template <class F>
std::exception_ptr on_fresh_thread(InterruptHook hook, F&& f) {
    std::exception_ptr thrown;
    set_interrupt_hook(hook);
    std::thread t([&] {
        try {
            f();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    t.join();
    set_interrupt_hook(nullptr);
    return thrown;
}

// Whether `e` holds an Interrupted.
inline bool is_interrupted(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const Interrupted&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A hook that stops the work at its first look.
inline void interrupt_at_once() { throw Interrupted(); }

}  // namespace quv::test
