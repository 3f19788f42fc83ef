// Tiled export of a large in-memory array region into a caller's buffer,
// against a plain memcpy of the same bytes. The export reads tile by tile
// through the storage interface, so the gap to memcpy is its overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/dtype.h"
#include "storage/buf.h"
#include "eval/export.h"
#include "storage/params.h"
#include "storage/plain.h"

namespace quv {
namespace {

constexpr uint64_t ROWS = 4096;
constexpr uint64_t COLS = 4096;

struct Fixture {
    std::shared_ptr<std::vector<float>> values = std::make_shared<std::vector<float>>(ROWS * COLS);
    std::unique_ptr<Plain> plain;
    std::vector<float> dst;

    Fixture() {
        for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = static_cast<float>(i & 0xffff);
        plain = std::make_unique<Plain>(Plain::create(ArrayObjectRef::from_shared(values), values->data(),
                                                      std::vector<uint64_t>{ROWS, COLS},
                                                      std::vector<int64_t>{COLS * 4, 4}, Dtype::of<float>(), {}));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Rows [64, 4032) of full width: one contiguous byte range on both sides.
const std::vector<Range> REGION = {{64, ROWS - 64}, {0, COLS}};
constexpr std::size_t REGION_ELEMS = (ROWS - 128) * COLS;

void export_once(Fixture& f, ReadContext& ctx) {
    StridedBuf out = StridedBuf::view_mut(f.dst.data(), f.dst.size() * 4, Strides{COLS * 4, 4});
    StridedBuf r = to_ndarray_buf_slow<Dim<2>>(*f.plain, REGION, ctx, &out);
    benchmark::DoNotOptimize(r.data().data());
}

void memcpy_once(Fixture& f) {
    std::memcpy(f.dst.data(), f.values->data() + 64 * COLS, REGION_ELEMS * 4);
    benchmark::DoNotOptimize(f.dst.data());
}

void BM_ExportTiled(benchmark::State& state) {
    Fixture& f = fixture();
    f.dst.assign(REGION_ELEMS, 0.0f);
    ReadContext ctx;
    for (auto _ : state) export_once(f, ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * REGION_ELEMS * 4));
}
BENCHMARK(BM_ExportTiled)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    Fixture& f = fixture();
    f.dst.assign(REGION_ELEMS, 0.0f);
    for (auto _ : state) memcpy_once(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * REGION_ELEMS * 4));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Both in alternation, so that they see the same machine state; the counter
// `ratio` is export time over memcpy time.
void BM_ExportOverMemcpy(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = fixture();
    f.dst.assign(REGION_ELEMS, 0.0f);
    ReadContext ctx;
    Clock::duration t_export{}, t_memcpy{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        export_once(f, ctx);
        auto t1 = Clock::now();
        memcpy_once(f);
        auto t2 = Clock::now();
        t_export += t1 - t0;
        t_memcpy += t2 - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(t_export).count() /
                              std::chrono::duration<double>(t_memcpy).count();
}
BENCHMARK(BM_ExportOverMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quv
