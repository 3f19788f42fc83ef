#include "eval/elementwise_pipeline.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/format.h"
#include "base/interrupt.h"
#include "nd/nd_iter_unordered.h"

namespace quv::elementwise {

namespace {
std::atomic<bool> g_avx2_loops_switched_off{false};
std::atomic<bool> g_avx512_loops_switched_off{false};
}  // namespace

bool avx2_loops_enabled() noexcept {
#if defined(__x86_64__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    return has_avx2 && !g_avx2_loops_switched_off.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void set_avx2_loops_enabled(bool enabled) noexcept {
    g_avx2_loops_switched_off.store(!enabled, std::memory_order_relaxed);
}

bool avx512_loops_enabled() noexcept {
#if defined(__x86_64__)
    static const bool has_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return has_avx512 && avx2_loops_enabled() && !g_avx512_loops_switched_off.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void set_avx512_loops_enabled(bool enabled) noexcept {
    g_avx512_loops_switched_off.store(!enabled, std::memory_order_relaxed);
}

namespace {

// Runs the loop over the runs that `walk(row)` hands out, in chunks: `last`
// is the run extent, `contiguous` and `last_strides` each operand's
// contiguity and byte stride along the run.
template <std::size_t N, class Walk>
void drive_runs(const std::array<Operand*, N>& operands, const LoopEntries& loops, std::size_t last,
                const std::array<bool, N>& contiguous, const std::array<std::size_t, N>& last_strides,
                const Walk& walk) {
    const std::size_t chunk = std::min<std::size_t>(last, CHUNK_LEN_MAX);
    if (chunk == 0) return;
    // A leaf that repeats one value along the run (stride 0: a broadcast
    // scalar or row) reads as well in the blocked loop as a contiguous one:
    // its loads test the stride and fill the block from that one value.
    bool inputs_contiguous = true;
    for (std::size_t k = 1; k < N; ++k) inputs_contiguous &= contiguous[k] || last_strides[k] == 0;
    const std::size_t variant = select_loop(inputs_contiguous, contiguous[0]);
    const LoopFn loop =
        variant == 0 && loops.contiguous_streaming != nullptr ? loops.contiguous_streaming : loops.loops[variant];

    std::array<uintptr_t, N> bases;
    for (std::size_t k = 0; k < N; ++k) bases[k] = reinterpret_cast<uintptr_t>(operands[k]->base());

    // Offsets and strides are words in two's complement (negative strides
    // wrap), so addresses are formed in unsigned arithmetic.
    auto row = [&](const std::array<std::size_t, N>& offsets, std::size_t len,
                   const std::array<std::size_t, N>& row_strides) {
        for (std::size_t start = 0; start < len; start += chunk) {
            // A pass over views is one read of any size (an export does not
            // tile it), so it looks for an interrupt between its chunks.
            check_interrupt();
            const std::size_t m = std::min(len - start, chunk);
            for (std::size_t k = 0; k < N; ++k) {
                operands[k]->chunk_ptr = reinterpret_cast<uint8_t*>(bases[k] + offsets[k] + start * row_strides[k]);
                operands[k]->chunk_stride = static_cast<std::ptrdiff_t>(row_strides[k]);
            }
            loop(loops.pipeline, operands[0]->chunk_ptr, operands[0]->chunk_stride, m);
        }
    };
    walk(row);
}

}  // namespace

template <std::size_t N>
void to_buf_type_erased(const std::array<Operand*, N>& operands, const LoopEntries& loops,
                        std::span<const std::size_t> extents) {
    for (std::size_t k = 0; k < N; ++k) QUV_ASSERT(operands[k]->ndim() == extents.size());
    if (extents.size() == 1) {
        // One axis, the common short read: the walk is the one run the
        // general iterator would find (an extent of 1 is read with the
        // element size as its stride), without building the iterator.
        const std::size_t len = extents[0];
        std::array<std::size_t, N> run_strides;
        std::array<bool, N> contiguous;
        for (std::size_t k = 0; k < N; ++k) {
            const std::size_t itemsize = operands[k]->dtype().itemsize();
            run_strides[k] = len == 1 ? itemsize : static_cast<std::size_t>(operands[k]->strides()[0]);
            contiguous[k] = run_strides[k] == itemsize;
        }
        drive_runs<N>(operands, loops, len, contiguous, run_strides, [&](auto& row) {
            if (len != 0) row(std::array<std::size_t, N>{}, len, run_strides);
        });
        return;
    }
    // Every operand takes part in ordering the dimensions, the output too,
    // so that a caller's output layout is walked in its own memory order.
    std::array<WordVec, N> strides;
    std::array<std::span<const std::size_t>, N> stride_spans;
    std::array<NdLayout, N> layouts;
    std::array<bool, N> sort_by;
    for (std::size_t k = 0; k < N; ++k) {
        const Operand& op = *operands[k];
        for (int64_t s : op.strides()) strides[k].push_back(static_cast<std::size_t>(s));
        stride_spans[k] = strides[k].span();
        layouts[k] = NdLayout{op.dtype().itemsize(), op.dtype().alignment().value()};
        sort_by[k] = true;
    }
    const auto walk = NdIterUnordered<N>::new_with(extents, stride_spans, layouts, sort_by);
    std::array<bool, N> contiguous;
    std::array<std::size_t, N> last_strides;
    for (std::size_t k = 0; k < N; ++k) {
        contiguous[k] = walk.contiguous[k];
        last_strides[k] = walk.strides[k].back();
    }
    drive_runs<N>(operands, loops, walk.shape.back(), contiguous, last_strides, [&](auto& row) { walk.walk(row); });
}

template void to_buf_type_erased<2>(const std::array<Operand*, 2>&, const LoopEntries&, std::span<const std::size_t>);
template void to_buf_type_erased<3>(const std::array<Operand*, 3>&, const LoopEntries&, std::span<const std::size_t>);

namespace {

using AxisOrder = InlineVec<uint8_t, NDIM_MAX>;

Strides strides_in_order(std::span<const std::size_t> extents, std::size_t itemsize, const AxisOrder& order) {
    Strides strides = Strides::filled(extents.size(), 0);
    std::size_t running = itemsize;
    for (std::size_t i = order.size(); i-- > 0;) {
        strides[order[i]] = static_cast<int64_t>(running);
        running *= extents[order[i]];
    }
    return strides;
}

// Axes by descending key, stable: length-1 and broadcast axes first (in axis
// order), then by byte stride read as unsigned, largest first (a negative
// stride sorts before every positive one).
AxisOrder pick_axis_order(const Operand& op, std::span<const std::size_t> extents) {
    const std::size_t ndim = extents.size();
    QUV_ASSERT(op.ndim() == ndim);
    std::array<std::size_t, NDIM_MAX> key{};
    AxisOrder order;
    for (std::size_t d = 0; d < ndim; ++d) {
        const int64_t s = op.strides()[d];
        key[d] = (extents[d] < 2 || s == 0) ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(s);
        order.push_back(static_cast<uint8_t>(d));
    }
    std::stable_sort(order.begin(), order.end(), [&](uint8_t x, uint8_t y) { return key[x] > key[y]; });
    return order;
}

}  // namespace

Strides pick_output_layout(std::span<const Operand* const> leaves, std::span<const std::size_t> extents,
                           std::size_t itemsize) {
    const std::size_t ndim = extents.size();
    AxisOrder c_order;
    for (std::size_t d = 0; d < ndim; ++d) c_order.push_back(static_cast<uint8_t>(d));
    if (ndim < 2 || leaves.empty()) return strides_in_order(extents, itemsize, c_order);
    uint64_t bytes = itemsize;
    for (std::size_t e : extents) bytes *= e;
    if (bytes <= C_ORDER_MAX_BYTES) return strides_in_order(extents, itemsize, c_order);

    const AxisOrder first = pick_axis_order(*leaves[0], extents);
    for (std::size_t k = 1; k < leaves.size(); ++k) {
        if (!(pick_axis_order(*leaves[k], extents) == first)) return strides_in_order(extents, itemsize, c_order);
    }
    return strides_in_order(extents, itemsize, first);
}

PipelineOutBuf materialize_pipeline_out_buf(std::span<const Range> index, std::span<const Operand* const> leaves,
                                            const Dtype& dtype, BufferPool& pool, StridedBuf* out) {
    if (!(index.size() <= NDIM_MAX)) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    PipelineOutBuf result;
    for (const Range& r : index) result.extents.push_back(static_cast<std::size_t>(r.end - r.begin));
    if (out != nullptr) {
        result.buf = out->borrow_mut();
        return result;
    }
    // An axis along which every leaf repeats one value (stride 0, as a
    // broadcast scalar reads) gives a repeated result: it is computed once
    // and handed out with stride 0, so a cast of a scalar costs one element,
    // not a region.
    InlineVec<bool, NDIM_MAX> repeated = InlineVec<bool, NDIM_MAX>::filled(result.extents.size(), false);
    if (!leaves.empty()) {
        for (std::size_t d = 0; d < result.extents.size(); ++d) {
            if (result.extents[d] <= 1) continue;
            bool all_zero = true;
            for (const Operand* leaf : leaves) all_zero = all_zero && leaf->strides()[d] == 0;
            if (all_zero) {
                repeated[d] = true;
                result.extents[d] = 1;
            }
        }
    }
    // Checked: a wrapped size would lend a short buffer that the evaluation
    // then overruns. Strides are signed words, so the size must fit one too.
    const uint64_t bytes = check_shape_overflow(result.extents.span(), dtype.itemsize());
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) [[unlikely]] {
        throw Error(format("a buffer of {} bytes for shape {} exceeds the largest possible allocation", bytes,
                           format_list(result.extents.span())),
                    ErrorKind::InvalidShapeOperation);
    }
    Strides strides = pick_output_layout(leaves, result.extents.span(), dtype.itemsize());
    for (std::size_t d = 0; d < strides.size(); ++d)
        if (repeated[d]) strides[d] = 0;
    result.buf = StridedBuf::owned(pool.get(static_cast<std::size_t>(bytes), dtype.alignment().value()), 0, strides);
    return result;
}

}  // namespace quv::elementwise
