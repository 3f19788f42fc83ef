// The strided copier against memcpy of the same number of bytes, for the
// layouts it meets most: C order on both sides (one block copy), sub-regions
// (contiguous runs), every other element (strided runs), short fixed-length
// runs and transposes (2-D, and a 3-D axis reversal).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/dtype.h"
#include "nd/nd_copy.h"

namespace quv {
namespace {

using Words = std::vector<std::size_t>;

struct Layout {
    Words shape, src_strides, dst_strides;
    std::size_t src_bytes, dst_bytes;
};

// n by n elements of s bytes (kind 5: n by n by n reversed axes).
Layout layout_for(int kind, std::size_t n, std::size_t s) {
    switch (kind) {
        case 0: return {{n, n}, {n * s, s}, {n * s, s}, n * n * s, n * n * s};  // C order both sides
        case 1: return {{n, n}, {2 * n * s, s}, {n * s, s}, 2 * n * n * s, n * n * s};  // rows of a wider source
        case 2: return {{n, n}, {2 * n * s, 2 * s}, {n * s, s}, 2 * n * n * s, n * n * s};  // every other element
        case 3: return {{n * n / 16, 16}, {32 * s, s}, {16 * s, s}, 2 * n * n * s, n * n * s};  // runs of 16
        case 4: return {{n, n}, {n * s, s}, {s, n * s}, n * n * s, n * n * s};  // transpose
        default: return {{n, n, n}, {n * n * s, n * s, s}, {s, n * s, n * n * s}, n * n * n * s, n * n * n * s};
    }
}

Dtype dtype_of_size(std::size_t s) {
    switch (s) {
        case 1: return Dtype::scalar(ScalarKind::U8);
        case 2: return Dtype::scalar(ScalarKind::U16);
        case 8: return Dtype::scalar(ScalarKind::F64);
        case 16: return Dtype::scalar(ScalarKind::ComplexF64);
        default: return Dtype::scalar(ScalarKind::F32);
    }
}

// Arguments: layout kind, n, item size.
void BM_NdCopy(benchmark::State& state) {
    const std::size_t s = static_cast<std::size_t>(state.range(2));
    const Dtype dtype = dtype_of_size(s);
    const NdCopier copier(dtype);
    const Layout l = layout_for(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)), s);
    std::vector<uint8_t> src(l.src_bytes, 1), dst(l.dst_bytes, 0);
    for (auto _ : state) {
        copier.copy(src, dst, l.shape, l.src_strides, l.dst_strides, dtype);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    std::size_t n = 1;
    for (auto e : l.shape) n *= e;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * s));
}

// Arguments: total bytes.
void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}

void layouts(benchmark::internal::Benchmark* b) {
    for (int64_t n : {128, 1024})
        for (int64_t kind = 0; kind < 5; ++kind) b->Args({kind, n, 4});
}

void transposes(benchmark::internal::Benchmark* b) {
    for (int64_t s : {1, 2, 4, 8, 16})
        for (int64_t n : {128, 1024, 4096}) b->Args({4, n, s});
    for (int64_t s : {4, 8}) b->Args({5, 128, s});
    for (int64_t n : {7, 16, 32}) b->Args({4, n, 1})->Args({4, n, 4});  // at most one tile
}

// Layout kinds: 0 C order, 1 contiguous runs, 2 strided runs, 3 runs of 16, 4 transposed, 5 3-D reversed axes.
BENCHMARK(BM_NdCopy)->Apply(layouts);
BENCHMARK(BM_NdCopy)->Apply(transposes)->Name("BM_NdCopyTranspose");
BENCHMARK(BM_Memcpy)->RangeMultiplier(2)->Range(16 << 10, 256 << 20);

}  // namespace
}  // namespace quv
