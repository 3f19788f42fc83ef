// Compaction throughput and region reads of compact arrays: random regions
// across blocks, and one aligned block at a time (the direct decode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "storage/array.h"
#include "base/dtype.h"
#include "storage/compact.h"
#include "storage/plain.h"

namespace quv {
namespace {

// The field is 2048 by 1024 f32, or 8 MiB. Cut into 64 by 64 blocks, that is 32 by 16 = 512
// blocks.
constexpr uint64_t ROWS = 2048;
constexpr uint64_t COLS = 1024;

// A smooth f32 field with a little noise: compresses like measured data.
std::shared_ptr<std::vector<float>> field_data() {
    auto v = std::make_shared<std::vector<float>>(ROWS * COLS);
    // The fixed seed makes the noise, and so the compressed sizes, the same on every run.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (uint64_t r = 0; r < ROWS; ++r)
        for (uint64_t c = 0; c < COLS; ++c)
            (*v)[r * COLS + c] = std::sin(static_cast<float>(r) * 0.01f) * std::cos(static_cast<float>(c) * 0.02f) +
                                 noise(rng);
    return v;
}

Array<ArrayStorageAny> plain_field() {
    // The static makes the field generated once. Every call then builds a new Plain over the same
    // 8 MiB.
    static const auto data = field_data();
    const uint64_t shape[] = {ROWS, COLS};
    const int64_t strides[] = {static_cast<int64_t>(COLS * 4), 4};
    Plain p = Plain::create(ArrayObjectRef::from_shared(data), data->data(), shape, strides,
                            Dtype::scalar(ScalarKind::F32), ArrayParams());
    return Array<Plain>(std::move(p)).into_any();
}

ArrayParams params_for(int64_t filters) {
    ArrayParams p;
    // A 64 by 64 block of f32 is 16 KiB of elements.
    p.block_shape({64, 64});
    // Only 0 and 2 change the filters. Any other value, including 1, keeps the list ArrayParams
    // starts with.
    if (filters == 0) p.filters({});
    if (filters == 2) p.filters({Filter::BitShuffle});
    return p;
}

void BM_Compact(benchmark::State& state) {
    const Array<ArrayStorageAny> src = plain_field();
    ReadContext ctx;
    for (auto _ : state) {
        // Each iteration compacts the whole field anew. Only the table's size is fed to
        // DoNotOptimize.
        Array<Compact> c = compact_with(src, ctx, params_for(state.range(0)));
        benchmark::DoNotOptimize(c.storage().table().data().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ROWS * COLS * 4));
}
// 0: no filter, 1: byte shuffle, 2: bit shuffle.
BENCHMARK(BM_Compact)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadRandomRegion(benchmark::State& state) {
    ReadContext ctx;
    // The field is compacted once, before the timed loop, with params_for(1). Only the reads are
    // timed.
    const Array<Compact> c = compact_with(plain_field(), ctx, params_for(1));
    const uint64_t side = static_cast<uint64_t>(state.range(0));
    const bool with_out = state.range(1) != 0;
    std::vector<float> out(side * side);
    std::mt19937 rng(2);
    for (auto _ : state) {
        // r is below ROWS - side, so the region's end r + side is at most ROWS - 1. With side 300,
        // for example, r falls in [0, 1748).
        const uint64_t r = rng() % (ROWS - side);
        const uint64_t k = rng() % (COLS - side);
        const Range ranges[] = {{r, r + side}, {k, k + side}};
        // With a buffer, the result lands in out with a row stride of side * 4 bytes. With
        // nullptr, read_data supplies the result buffer itself.
        if (with_out) {
            StridedBuf dst = StridedBuf::view_mut(out.data(), out.size() * 4,
                                                  Strides{static_cast<int64_t>(side * 4), 4});
            benchmark::DoNotOptimize(c.storage().read_data(ranges, ctx, &dst).data().data());
        } else {
            benchmark::DoNotOptimize(c.storage().read_data(ranges, ctx, nullptr).data().data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side * 4));
}
// This registers three runs: 16 by 16 and 100 by 100 regions without a buffer, and 300 by 300 into
// the caller's buffer.
BENCHMARK(BM_ReadRandomRegion)->Args({16, 0})->Args({100, 0})->Args({300, 1});

void BM_ReadAlignedBlock(benchmark::State& state) {
    ReadContext ctx;
    const Array<Compact> c = compact_with(plain_field(), ctx, params_for(1));
    std::mt19937 rng(3);
    for (auto _ : state) {
        // Picking a block index and multiplying it by 64 makes each region match one 64 by 64
        // block exactly. For example, rng() % 32 = 5 gives r = 320.
        const uint64_t r = (rng() % (ROWS / 64)) * 64;
        const uint64_t k = (rng() % (COLS / 64)) * 64;
        const Range ranges[] = {{r, r + 64}, {k, k + 64}};
        benchmark::DoNotOptimize(c.storage().read_data(ranges, ctx, nullptr).data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * 64 * 4));
}
BENCHMARK(BM_ReadAlignedBlock);

}  // namespace
}  // namespace quv
