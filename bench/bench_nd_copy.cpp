// The strided copier against memcpy of the same number of bytes, for the
// layouts it meets most: C order on both sides (one block copy), sub-regions
// (contiguous runs), every other element (strided runs), short fixed-length
// runs and a transpose.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dtype.h"
#include "util/nd_copy.h"

namespace quv {
namespace {

using Words = std::vector<std::size_t>;

struct Layout {
    Words shape, src_strides, dst_strides;
    std::size_t src_bytes, dst_bytes;
};

// n by n f32 elements.
Layout layout_for(int kind, std::size_t n) {
    const std::size_t s = 4;
    switch (kind) {
        case 0: return {{n, n}, {n * s, s}, {n * s, s}, n * n * s, n * n * s};  // C order both sides
        case 1: return {{n, n}, {2 * n * s, s}, {n * s, s}, 2 * n * n * s, n * n * s};  // rows of a wider source
        case 2: return {{n, n}, {2 * n * s, 2 * s}, {n * s, s}, 2 * n * n * s, n * n * s};  // every other element
        case 3: return {{n * n / 16, 16}, {32 * s, s}, {16 * s, s}, 2 * n * n * s, n * n * s};  // runs of 16
        default: return {{n, n}, {n * s, s}, {s, n * s}, n * n * s, n * n * s};  // transpose
    }
}

void BM_NdCopy(benchmark::State& state) {
    const Dtype f32 = Dtype::scalar(ScalarKind::F32);
    const NdCopier copier(f32);
    const Layout l = layout_for(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<uint8_t> src(l.src_bytes, 1), dst(l.dst_bytes, 0);
    for (auto _ : state) {
        copier.copy(src, dst, l.shape, l.src_strides, l.dst_strides, f32);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    std::size_t n = 1;
    for (auto e : l.shape) n *= e;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 4));
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(1));
    std::vector<uint8_t> src(n * n * 4, 1), dst(n * n * 4, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}

void args(benchmark::internal::Benchmark* b) {
    for (int64_t n : {128, 1024})
        for (int64_t kind = 0; kind < 5; ++kind) b->Args({kind, n});
}

// Layout kinds: 0 C order, 1 contiguous runs, 2 strided runs, 3 runs of 16, 4 transposed.
BENCHMARK(BM_NdCopy)->Apply(args);
BENCHMARK(BM_Memcpy)->Args({0, 128})->Args({0, 1024});

}  // namespace
}  // namespace quv
