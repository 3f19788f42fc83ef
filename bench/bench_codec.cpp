// Throughput of the block filters (each kernel form) and of whole-block
// encoding and decoding over zstd, on a 1 MiB block of smooth f32 data.
#include <benchmark/benchmark.h>

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "codec/filter/bit_shuffle.h"
#include "codec/filter/byte_shuffle.h"
#include "codec/codec_params.h"
#include "base/dtype.h"
#include "mem/buf_pool.h"

namespace {

using namespace quv;

// BLOCK_BYTES is 1 MiB, which holds 262,144 f32 values.
constexpr std::size_t BLOCK_BYTES = 1 << 20;

std::vector<uint8_t> smooth_block() {
    std::vector<uint8_t> out(BLOCK_BYTES);
    for (std::size_t i = 0; i < BLOCK_BYTES / 4; ++i) {
        // One sine period spans about 6283 elements, so neighbouring values differ little and
        // their high bytes mostly repeat.
        const float v = std::sin(static_cast<float>(i) * 0.001f) * 100.0f;
        // memcpy writes the float's bytes into the byte buffer without reinterpreting the pointer.
        std::memcpy(out.data() + 4 * i, &v, 4);
    }
    return out;
}

void set_bytes(benchmark::State& state) {
    // Throughput is always counted over the 1 MiB input, whatever the direction or the size of the
    // output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BLOCK_BYTES));
}

// Args: item size, kernel, direction (0 encode, 1 decode).
void BM_ByteShuffle(benchmark::State& state) {
    const auto s = static_cast<std::size_t>(state.range(0));
    const auto kernel = static_cast<byte_shuffle::Kernel>(state.range(1));
    // When the chosen kernel cannot run on this machine, the run is skipped with an error before
    // any timing.
    if (!byte_shuffle::kernel_available(kernel)) return state.SkipWithError("kernel not available");
    const auto src = smooth_block();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        if (state.range(2) == 0)
            byte_shuffle::encode_with(kernel, src.data(), dst.data(), src.size(), s);
        else
            byte_shuffle::decode_with(kernel, src.data(), dst.data(), src.size(), s);
        benchmark::DoNotOptimize(dst.data());
    }
    set_bytes(state);
}
// 5 item sizes times 2 kernels times 2 directions register 20 runs. An item size of 12 does not
// divide 1 MiB evenly, since 1,048,576 / 12 leaves a remainder of 4 bytes.
BENCHMARK(BM_ByteShuffle)->ArgsProduct({{2, 4, 8, 16, 12}, {0, 1}, {0, 1}});

void BM_BitShuffle(benchmark::State& state) {
    const auto s = static_cast<std::size_t>(state.range(0));
    const auto kernel = static_cast<bit_shuffle::Kernel>(state.range(1));
    if (!bit_shuffle::kernel_available(kernel)) return state.SkipWithError("kernel not available");
    const auto src = smooth_block();
    // Bit shuffle gets a scratch buffer the size of the block, reused by every iteration.
    std::vector<uint8_t> dst(src.size()), scratch(src.size());
    for (auto _ : state) {
        if (state.range(2) == 0)
            bit_shuffle::encode_with(kernel, src.data(), dst.data(), src.size(), s, scratch.data());
        else
            bit_shuffle::decode_with(kernel, src.data(), dst.data(), src.size(), s, scratch.data());
        benchmark::DoNotOptimize(dst.data());
    }
    set_bytes(state);
}
// 3 item sizes times 3 kernels times 2 directions register 18 runs.
BENCHMARK(BM_BitShuffle)->ArgsProduct({{1, 4, 8}, {0, 1, 2}, {0, 1}});

// Args: filter setup (0 none, 1 byte shuffle, 2 bit shuffle), zstd level.
EncoderParams params_for(int64_t setup, int64_t level) {
    EncoderParams p;
    p.level(static_cast<int32_t>(level));
    // Only setups 0, 1 and 2 set the filter list. Any other value keeps the list EncoderParams
    // starts with.
    if (setup == 0) p.filters({});
    if (setup == 1) p.filters({Filter::ByteShuffle});
    if (setup == 2) p.filters({Filter::BitShuffle});
    return p;
}

void BM_Encode(benchmark::State& state) {
    const auto src = smooth_block();
    Encoder enc(params_for(state.range(0), state.range(1)), Dtype::scalar(ScalarKind::F32));
    // encode_bound sizes dst so that any encoding of the 1 MiB block fits.
    std::vector<uint8_t> dst(Encoder::encode_bound(src.size()));
    std::size_t frame = 0;
    for (auto _ : state) frame = enc.encode(src, dst);
    // ratio uses the size of the last frame. For example, a 262,144-byte frame gives 1,048,576 /
    // 262,144 = 4.0.
    state.counters["ratio"] = static_cast<double>(src.size()) / static_cast<double>(frame);
    set_bytes(state);
}
BENCHMARK(BM_Encode)->ArgsProduct({{0, 1, 2}, {1, 3}});

void BM_Decode(benchmark::State& state) {
    const auto src = smooth_block();
    const Dtype dtype = Dtype::scalar(ScalarKind::F32);
    const EncoderParams params = params_for(state.range(0), state.range(1));
    Encoder enc(params, dtype);
    std::vector<uint8_t> frame(Encoder::encode_bound(src.size()));
    // The block is encoded once, outside the loop, and frame is cut down to the bytes actually
    // written.
    frame.resize(enc.encode(src, frame));

    // One zstd decompression context is created up front, reused by every iteration and freed by
    // the unique_ptr's deleter.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    BufferPool pool;
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        // A Decoder is built per iteration, so its construction is timed. It gets the same filter
        // list as the encoder, which the decode needs to undo them.
        Decoder(*dctx, pool, dtype, params.filters()).decode(frame, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    set_bytes(state);
}
BENCHMARK(BM_Decode)->ArgsProduct({{0, 1, 2}, {1, 3}});

}  // namespace
