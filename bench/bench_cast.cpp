// Casts of 16M contiguous elements through the cast node (a plain f64, f32,
// f16, i32 or u8 array read into a caller's buffer), against a plain C++ loop
// of the same conversion over the same memory. Each pair reports elements per
// second for the node and for the loop, and a "Ratio" benchmark alternates
// both and reports node time / loop time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ops/cast/cast.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "base/f16.h"

namespace {

using namespace quv;

// LEN is 2^24 = 16,777,216 elements. For f64 to f32 that is 128 MiB read and 64 MiB written per
// pass.
constexpr std::size_t LEN = std::size_t{1} << 24;

// The conversion a hand-written loop would use for each pair.
inline float plain_convert(double x, float*) { return static_cast<float>(x); }
// The U* argument is never dereferenced; it only ties the overload to the output type. A (T, U)
// pair with no matching overload fails to compile in plain_loop.
inline f16 plain_convert(float x, f16*) { return f32_to_f16(x); }
inline float plain_convert(f16 x, float*) { return f16_to_f32(x); }
inline double plain_convert(int32_t x, double*) { return static_cast<double>(x); }
inline float plain_convert(uint8_t x, float*) { return static_cast<float>(x); }

template <class T>
T source_value(std::size_t i) {
    if constexpr (std::is_same_v<T, f16>) {
        // The values range from -300 up to 1999 * 0.37 - 300 = 439.63, well within f16 range, and
        // repeat every 2000 elements.
        return f32_to_f16(static_cast<float>(i % 2000) * 0.37f - 300.0f);
    } else if constexpr (std::is_integral_v<T>) {
        // The size_t product scrambles i so that integers do not form a ramp. Converting it to T
        // keeps only the low bits: one byte for uint8_t, four for int32_t.
        return static_cast<T>(i * 2654435761u);
    } else {
        // Floating inputs run from -5000 up to about 95,012 and repeat every 100,003 elements, so
        // an f64 to f32 cast rounds most of them.
        return static_cast<T>(i % 100003) * T(1.0001) - T(5000);
    }
}

template <class T, class U>
struct Fixture {
    // The input sits behind a shared_ptr because the Plain leaf is built from it with
    // ArrayObjectRef::from_shared.
    std::shared_ptr<std::vector<T>> in = std::make_shared<std::vector<T>>(LEN);
    std::vector<U> out = std::vector<U>(LEN);
    std::unique_ptr<Cast<T, U>> node;

    Fixture() {
        // The input must be filled before the leaf and node are built over it, which is why the
        // node is created in the body and not in a member initializer.
        for (std::size_t i = 0; i < LEN; ++i) (*in)[i] = source_value<T>(i);
        const uint64_t shape[] = {LEN};
        // The stride is the item size in bytes, so the leaf is one contiguous run.
        const int64_t strides[] = {sizeof(T)};
        ArrayStorageAny leaf(std::make_shared<const Plain>(Plain::create(
            ArrayObjectRef::from_shared(in), in->data(), shape, strides, Dtype::of<T>(), ArrayParams())));
        node = std::make_unique<Cast<T, U>>(Cast<T, U>::create(IntoType<T>::create(std::move(leaf))));
    }

    // The static gives one fixture per (T, U) pair, built on first use and shared by CastNode,
    // PlainLoop and Ratio. Filling 16M inputs therefore happens outside any timed loop.
    static Fixture& get() {
        static Fixture f;
        return f;
    }

    void node_into_caller(ReadContext& ctx) {
        const Range region[] = {{0, LEN}};
        // The destination views out, LEN * sizeof(U) bytes with unit stride, so the node writes
        // where the plain loop writes.
        StridedBuf dst = StridedBuf::view_mut(out.data(), LEN * sizeof(U), Strides{sizeof(U)});
        StridedBuf res = node->read_data(region, ctx, &dst);
        benchmark::DoNotOptimize(res.data().data());
    }

    void plain_loop() {
        const T* pi = in->data();
        U* po = out.data();
        for (std::size_t i = 0; i < LEN; ++i) po[i] = plain_convert(pi[i], static_cast<U*>(nullptr));
        benchmark::DoNotOptimize(po);
        // ClobberMemory makes the stores into out count as observable, so the loop cannot be
        // removed.
        benchmark::ClobberMemory();
    }
};

template <class T, class U>
void BM_CastNode(benchmark::State& state) {
    auto& f = Fixture<T, U>::get();
    ReadContext ctx;
    for (auto _ : state) f.node_into_caller(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LEN));
}

template <class T, class U>
void BM_PlainLoop(benchmark::State& state) {
    auto& f = Fixture<T, U>::get();
    for (auto _ : state) f.plain_loop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LEN));
}

template <class T, class U>
void BM_Ratio(benchmark::State& state) {
    auto& f = Fixture<T, U>::get();
    ReadContext ctx;
    using Clock = std::chrono::steady_clock;
    // Node and loop times are summed separately over all iterations. If the node took 0.020 s in
    // total and the loop 0.010 s, the counter is 2.0.
    double node = 0, loop = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.node_into_caller(ctx);
        const auto t1 = Clock::now();
        f.plain_loop();
        const auto t2 = Clock::now();
        node += std::chrono::duration<double>(t1 - t0).count();
        loop += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["node_over_loop"] = node / loop;
}

// Each pair registers three benchmarks under "CastNode/", "PlainLoop/" and "Ratio/" plus the
// pair's name. The ratio run gets at least 2 seconds.
#define QUV_BENCH_CAST(T, U, NAME)                                                                 \
    BENCHMARK(BM_CastNode<T, U>)->Name("CastNode/" NAME)->Unit(benchmark::kMillisecond);          \
    BENCHMARK(BM_PlainLoop<T, U>)->Name("PlainLoop/" NAME)->Unit(benchmark::kMillisecond);        \
    BENCHMARK(BM_Ratio<T, U>)->Name("Ratio/" NAME)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// These five conversion pairs each get their own fixture, of about 16M inputs and outputs.
QUV_BENCH_CAST(double, float, "f64_to_f32")
QUV_BENCH_CAST(float, f16, "f32_to_f16")
QUV_BENCH_CAST(f16, float, "f16_to_f32")
QUV_BENCH_CAST(int32_t, double, "i32_to_f64")
QUV_BENCH_CAST(uint8_t, float, "u8_to_f32")

}  // namespace
