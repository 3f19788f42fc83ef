// Archive throughput: writing an in-memory array to a file, and opening an
// archive and reading every element back through the heap and the memory
// map entry points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/array.h"
#include "archive/io.h"
#include "archive/source.h"
#include "storage/array.h"
#include "storage/buf.h"
#include "storage/plain.h"

namespace {

using namespace quv;
using namespace quv::archive;

// ROWS and COLS make a 1024 by 1024 f32 array, which is 4,194,304 bytes of element data.
// SetBytesProcessed counts exactly that per iteration.
constexpr uint64_t ROWS = 1024;
constexpr uint64_t COLS = 1024;

// A smooth f32 field: compressible like measured data, not like zeros.
Array<ArrayStorageAny> make_source() {
    // The values live in a vector held by a shared_ptr and are handed to Plain::create through
    // ArrayObjectRef::from_shared, next to the raw mem->data() pointer that addresses them.
    auto mem = std::make_shared<std::vector<float>>(ROWS * COLS);
    for (uint64_t i = 0; i < ROWS; ++i)
        for (uint64_t j = 0; j < COLS; ++j)
            (*mem)[i * COLS + j] = std::sin(static_cast<float>(i) * 0.01f) * std::cos(static_cast<float>(j) * 0.02f);
    const std::vector<uint64_t> shape = {ROWS, COLS};
    // Strides are in bytes, in C order for 4-byte floats: 4096 bytes from row to row and 4 from
    // column to column.
    const std::vector<int64_t> strides = {static_cast<int64_t>(COLS * 4), 4};
    Plain p = Plain::create(ArrayObjectRef::from_shared(mem), mem->data(), shape, strides, Dtype::of<float>(), {});
    return Array<Plain>(std::move(p)).into_any();
}

std::string temp_path(const char* name) {
    // Appending the process id gives separate runs of the binary separate files. For example, the
    // name "quv_bench_write_" with pid 4242 gives "<temp dir>/quv_bench_write_4242".
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

void write_archive(const Array<ArrayStorageAny>& src, const std::string& path) {
    // Each call writes to the same path again, so the previous file is removed first. In
    // BM_WriteToFile this removal is part of every timed iteration.
    std::filesystem::remove(path);
    File f = File::create_new(path);
    BufWriter w(f);
    ReadContext ctx;
    write_to_with(src, w, {}, ctx);
}

void read_every_element(const ArrayStorage& s, std::vector<uint8_t>& out, ReadContext& ctx) {
    // The two ranges cover the whole array, so one read_data call fetches all 1024 by 1024
    // elements.
    const Range ranges[] = {{0, ROWS}, {0, COLS}};
    const std::size_t extents[] = {ROWS, COLS};
    // The view writes straight into the caller's vector, which must hold ROWS * COLS * 4 bytes.
    // c_order_strides with item size 4 should give {4096, 4}, matching the source layout.
    StridedBuf view = StridedBuf::view_mut(out.data(), out.size(), c_order_strides(extents, 4));
    (void)s.read_data(ranges, ctx, &view);
}

void BM_WriteToFile(benchmark::State& state) {
    const Array<ArrayStorageAny> src = make_source();
    const std::string path = temp_path("quv_bench_write_");
    // Every iteration recreates the file and encodes the whole array again.
    for (auto _ : state) write_archive(src, path);
    // Throughput is counted over the uncompressed element bytes, not over the bytes written to the
    // file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ROWS * COLS * 4));
    // file_bytes reports the size of the last file written. Divided into 4,194,304, it gives the
    // compression ratio.
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteToFile)->Unit(benchmark::kMillisecond);

template <bool Mmap>
void BM_ReadFromFile(benchmark::State& state) {
    const std::string path = temp_path(Mmap ? "quv_bench_mmap_" : "quv_bench_section_");
    // The archive is written once, before the timed loop. Each iteration then reopens the whole
    // file and decodes all of it, so the time includes opening as well as reading.
    write_archive(make_source(), path);
    const uint64_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> out(ROWS * COLS * 4);
    ReadContext ctx;
    for (auto _ : state) {
        if constexpr (Mmap) {
            read_every_element(read_from_file_mmap(path, 0, size, {}, true).storage(), out, ctx);
        } else {
            read_every_element(read_from_file_section(path, 0, size, {}, true).storage(), out, ctx);
        }
        // The reads only store into out, so out is marked as used to keep the work from being
        // dropped.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ROWS * COLS * 4));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadFromFile<false>)->Name("BM_ReadFromFileSection")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFromFile<true>)->Name("BM_ReadFromFileMmap")->Unit(benchmark::kMillisecond);

// Opening alone: headers, descriptor and sections, no block decoded.
void BM_OpenOnly(benchmark::State& state) {
    const std::string path = temp_path("quv_bench_open_");
    write_archive(make_source(), path);
    const uint64_t size = std::filesystem::file_size(path);
    // Arg(0) passes false and Arg(1) passes true as the last argument of read_from_file_mmap. The
    // opened archive is only kept alive through DoNotOptimize, and no element is read.
    for (auto _ : state) benchmark::DoNotOptimize(read_from_file_mmap(path, 0, size, {}, state.range(0) != 0));
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
