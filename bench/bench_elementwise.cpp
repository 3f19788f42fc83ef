// Addition of two f32 arrays of 16M elements through the elementwise engine
// (an Add node over two plain storages, read into a caller's buffer and into
// a pooled buffer), against a plain C++ loop over the same memory. The
// "ratio" benchmarks alternate both and report engine time / loop time, for
// the 16M arrays (memory bound) and for 32K elements (in cache).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ops/arith/arith.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "storage/scalar.h"

namespace {

using namespace quv;

// BIG is 16,777,216 elements, or 64 MiB per f32 array. SMALL is 32,768 elements, or 128 KiB per
// array.
constexpr std::size_t BIG = std::size_t{1} << 24;
constexpr std::size_t SMALL = std::size_t{1} << 15;

struct Fixture {
    // len must stay the first member declared. The default initializers of a, b and out read len,
    // and members are initialized in declaration order, so moving len below them would size the
    // vectors from an uninitialized value.
    std::size_t len;
    std::shared_ptr<std::vector<float>> a = std::make_shared<std::vector<float>>(len);
    std::shared_ptr<std::vector<float>> b = std::make_shared<std::vector<float>>(len);
    std::vector<float> out = std::vector<float>(len);
    // The node is built in the constructor body, only after a and b are filled.
    std::unique_ptr<Add<IntoType<float>, IntoType<float>>> node;

    explicit Fixture(std::size_t n) : len(n) {
        for (std::size_t i = 0; i < len; ++i) {
            (*a)[i] = static_cast<float>(i % 1000) * 0.5f;
            (*b)[i] = static_cast<float>(i % 777) * 0.25f;
        }
        node = std::make_unique<Add<IntoType<float>, IntoType<float>>>(
            Add<IntoType<float>, IntoType<float>>::create(IntoType<float>::create(plain(a)),
                                                          IntoType<float>::create(plain(b))));
    }

    // This wraps a vector as a 1-D plain leaf with a 4-byte stride. The shared_ptr is passed along
    // through ArrayObjectRef::from_shared.
    static ArrayStorageAny plain(const std::shared_ptr<std::vector<float>>& v) {
        const uint64_t shape[] = {v->size()};
        const int64_t strides[] = {4};
        return ArrayStorageAny(std::make_shared<const Plain>(Plain::create(
            ArrayObjectRef::from_shared(v), v->data(), shape, strides, Dtype::of<float>(), ArrayParams())));
    }

    void engine_into_caller(ReadContext& ctx) {
        const Range region[] = {{0, len}};
        // The destination views out, so the engine writes into the same memory the plain loop
        // uses.
        StridedBuf dst = StridedBuf::view_mut(out.data(), len * 4, Strides{4});
        StridedBuf res = node->read_data(region, ctx, &dst);
        benchmark::DoNotOptimize(res.data().data());
    }

    void plain_loop() {
        const float* pa = a->data();
        const float* pb = b->data();
        float* po = out.data();
        for (std::size_t i = 0; i < len; ++i) po[i] = pa[i] + pb[i];
        benchmark::DoNotOptimize(po);
        // ClobberMemory keeps the stores into out from being dropped or merged across iterations.
        benchmark::ClobberMemory();
    }
};

// Both statics are constructed on the first call, whatever n is, because control passes through
// both declarations. Any n other than BIG returns the small fixture.
Fixture& fixture(std::size_t n) {
    static Fixture big(BIG);
    static Fixture small(SMALL);
    return n == BIG ? big : small;
}

void BM_AddF32_Engine(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    ReadContext ctx;
    for (auto _ : state) f.engine_into_caller(ctx);
    // Each element accounts for 12 bytes: two 4-byte loads and one 4-byte store. For BIG that is
    // 201,326,592 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.len * 12);
}
BENCHMARK(BM_AddF32_Engine)->Arg(BIG)->Unit(benchmark::kMillisecond);

void BM_AddF32_EngineFreshOutput(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    ReadContext ctx;
    const Range region[] = {{0, f.len}};
    for (auto _ : state) {
        // Without a destination, the read provides its own result buffer, so obtaining that buffer
        // is part of each iteration's time.
        StridedBuf res = f.node->read_data(region, ctx, nullptr);
        benchmark::DoNotOptimize(res.data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.len * 12);
}
BENCHMARK(BM_AddF32_EngineFreshOutput)->Arg(BIG)->Unit(benchmark::kMillisecond);

void BM_AddF32_PlainLoop(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) f.plain_loop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.len * 12);
}
BENCHMARK(BM_AddF32_PlainLoop)->Arg(BIG)->Unit(benchmark::kMillisecond);

void BM_AddF32_Ratio(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    ReadContext ctx;
    using Clock = std::chrono::steady_clock;
    // Both times are summed in seconds over all iterations, then divided. For example, 3.0 s of
    // engine time against 2.0 s of loop time gives 1.5.
    double engine = 0, loop = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.engine_into_caller(ctx);
        const auto t1 = Clock::now();
        f.plain_loop();
        const auto t2 = Clock::now();
        engine += std::chrono::duration<double>(t1 - t0).count();
        loop += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["engine_over_loop"] = engine / loop;
}
// The ratio runs once memory bound (BIG) and once in cache (SMALL), each for at least 2 seconds.
BENCHMARK(BM_AddF32_Ratio)->Arg(BIG)->Arg(SMALL)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

// ---- In cache: 32K elements per read, f32 and f64 -----------------------------
// Each figure is the engine's time per element for one node read into a
// caller's buffer: add, mul and div of two rows, add of a row and a scalar
// (a leaf repeating one value), and a chain of four nodes, (((a + 1) * b) - a) / b,
// whose inner results go through pooled buffers.

namespace {

template <class T>
struct CacheFixture {
    static constexpr std::size_t LEN = SMALL;
    // a runs from -100 up to 399.5 and b from 0.5 up to 194.5. Since b is never zero, Div and the
    // chain never divide by zero.
    std::shared_ptr<std::vector<T>> a = std::make_shared<std::vector<T>>(LEN);
    std::shared_ptr<std::vector<T>> b = std::make_shared<std::vector<T>>(LEN);
    std::vector<T> out = std::vector<T>(LEN);

    CacheFixture() {
        for (std::size_t i = 0; i < LEN; ++i) {
            (*a)[i] = static_cast<T>(i % 1000) * T(0.5) - T(100);
            (*b)[i] = static_cast<T>(i % 777) * T(0.25) + T(0.5);
        }
    }

    static ArrayStorageAny plain(const std::shared_ptr<std::vector<T>>& v) {
        const uint64_t shape[] = {v->size()};
        const int64_t strides[] = {static_cast<int64_t>(sizeof(T))};
        return ArrayStorageAny(std::make_shared<const Plain>(Plain::create(
            ArrayObjectRef::from_shared(v), v->data(), shape, strides, Dtype::of<T>(), ArrayParams())));
    }
    // The scalar leaf is given shape LEN, so it lines up element for element with the rows it is
    // added to.
    static ArrayStorageAny scalar(T value) {
        const uint64_t shape[] = {LEN};
        return ArrayStorageAny(std::make_shared<const Scalar<T>>(Scalar<T>::create(value, shape, ArrayParams())));
    }
    static IntoType<T> in(ArrayStorageAny s) { return IntoType<T>::create(std::move(s)); }
    template <class Node>
    static ArrayStorageAny any(Node node) {
        return ArrayStorageAny(std::make_shared<const Node>(std::move(node)));
    }
};

template <class T>
CacheFixture<T>& cache_fixture() {
    // There is one fixture per element type, shared by every in-cache benchmark of that type.
    static CacheFixture<T> f;
    return f;
}

template <class T>
void run_in_cache(benchmark::State& state, const ArrayStorage& node) {
    CacheFixture<T>& f = cache_fixture<T>();
    ReadContext ctx;
    const Range region[] = {{0, f.LEN}};
    for (auto _ : state) {
        // The view over out is rebuilt on every iteration, so building it counts in the time per
        // element.
        StridedBuf dst = StridedBuf::view_mut(reinterpret_cast<uint8_t*>(f.out.data()), f.LEN * sizeof(T),
                                              Strides{static_cast<int64_t>(sizeof(T))});
        StridedBuf res = node.read_data(region, ctx, &dst);
        benchmark::DoNotOptimize(res.data().data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the element count by the elapsed seconds, and kInvert turns that into
    // seconds per element. For example, 1000 iterations of 32,768 elements in 0.01 s give about
    // 3.05e-10 s, or 0.305 ns.
    state.counters["ns_per_el"] = benchmark::Counter(static_cast<double>(state.iterations()) * f.LEN,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class T, template <class, class> class Node>
void BM_InCache(benchmark::State& state) {
    using F = CacheFixture<T>;
    F& f = cache_fixture<T>();
    // The node is built once per benchmark run, before the timed loop, over fresh leaves of the
    // shared a and b.
    const auto node = Node<IntoType<T>, IntoType<T>>::create(F::in(F::plain(f.a)), F::in(F::plain(f.b)));
    run_in_cache<T>(state, node);
}
BENCHMARK(BM_InCache<float, Add>)->Name("InCache/add/f32");
BENCHMARK(BM_InCache<float, Mul>)->Name("InCache/mul/f32");
BENCHMARK(BM_InCache<float, Div>)->Name("InCache/div/f32");
BENCHMARK(BM_InCache<double, Add>)->Name("InCache/add/f64");
BENCHMARK(BM_InCache<double, Mul>)->Name("InCache/mul/f64");
BENCHMARK(BM_InCache<double, Div>)->Name("InCache/div/f64");

template <class T>
void BM_InCacheScalar(benchmark::State& state) {
    using F = CacheFixture<T>;
    F& f = cache_fixture<T>();
    // The right operand is a scalar leaf of 1 repeated over all LEN positions.
    const auto node = Add<IntoType<T>, IntoType<T>>::create(F::in(F::plain(f.a)), F::in(F::scalar(T(1))));
    run_in_cache<T>(state, node);
}
BENCHMARK(BM_InCacheScalar<float>)->Name("InCache/add_scalar/f32");
BENCHMARK(BM_InCacheScalar<double>)->Name("InCache/add_scalar/f64");

template <class T>
void BM_InCacheChain(benchmark::State& state) {
    using F = CacheFixture<T>;
    F& f = cache_fixture<T>();
    // The chain computes (((a + 1) * b) - a) / b. At i = 0, with a = -100 and b = 0.5, it gives
    // -99, then -49.5, then 50.5, and finally 101.
    auto s1 = F::any(Add<IntoType<T>, IntoType<T>>::create(F::in(F::plain(f.a)), F::in(F::scalar(T(1)))));
    // Each inner node is moved into its parent, so only the outer Div node is kept.
    auto s2 = F::any(Mul<IntoType<T>, IntoType<T>>::create(F::in(std::move(s1)), F::in(F::plain(f.b))));
    auto s3 = F::any(Sub<IntoType<T>, IntoType<T>>::create(F::in(std::move(s2)), F::in(F::plain(f.a))));
    const auto node = Div<IntoType<T>, IntoType<T>>::create(F::in(std::move(s3)), F::in(F::plain(f.b)));
    run_in_cache<T>(state, node);
}
BENCHMARK(BM_InCacheChain<float>)->Name("InCache/chain4/f32");
BENCHMARK(BM_InCacheChain<double>)->Name("InCache/chain4/f64");

}  // namespace
