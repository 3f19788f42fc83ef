// The elementwise engine: how one elementwise node evaluates its kernel over
// the region buffers of its inputs into an output buffer.
//
// A read builds a *pipeline*: typed leaves (`OperandTyped<T>`, each owning the
// buffer its input's read returned) joined by the node's kernel
// (`Op2Pipeline` for binary nodes, `Op1Pipeline` for unary ones; a unary
// pipeline may nest another where a node holds an elementwise input by type).
// `to_buf` gets the output buffer and hands the pipeline to the driver:
//
//   - `to_buf_impl`, one per pipeline type, knows the element types and the
//     kernel and supplies four inner loops (contiguous or strided inputs
//     times contiguous or strided output);
//   - `to_buf_type_erased`, one per operand count (2 or 3), knows nothing of
//     types: it merges and orders the dimensions of all operands, cuts the
//     rows into chunks of at most CHUNK_LEN_MAX elements, picks one loop for
//     the whole evaluation and calls it once per chunk.
//
// The only channel between the two layers is the operands' chunk pointer and
// chunk stride, which the driver writes before each chunk and the typed
// loops read. Per element nothing is allocated and nothing is dispatched at
// run time: the pipeline's reader and the kernel inline into the loops.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <span>
#include <type_traits>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/element_type.h"
#include "base/error.h"
#include "storage/buf.h"
#include "mem/buf_pool.h"
#include "base/inline_vec.h"

namespace quv::elementwise {

// Most elements of one row handed to one inner-loop call.
inline constexpr std::size_t CHUNK_LEN_MAX = 8192;
// Output bytes per block of the fully contiguous loop.
inline constexpr std::size_t BLOCK_BYTES = 128;
// Elements per round of the three strided loops.
inline constexpr std::size_t STRIDED_UNROLL = 4;
// A fresh output of at most this many bytes is laid out in C order without
// looking at the inputs.
inline constexpr uint64_t C_ORDER_MAX_BYTES = 4096;

using Extents = InlineVec<std::size_t, NDIM_MAX>;

// The static plain scalar dtype of an element type, one object per type for
// the life of the process (operands and nodes hold references to it).
template <Element T>
const Dtype& static_dtype() {
    static const Dtype dtype = Dtype::of<T>();
    return dtype;
}

// Typed element access through memcpy: buffers may be unaligned. A bool is
// any non-zero byte on input (memory lent from outside may hold any byte),
// and 0 or 1 on output.
template <class T>
inline T load_element(const uint8_t* p) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        uint8_t byte;
        std::memcpy(&byte, p, 1);
        return byte != 0;
    } else {
        T v;
        std::memcpy(&v, p, sizeof(T));
        return v;
    }
}

template <class T>
inline void store_element(uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof(T));
}

// The engine's cursor over one strided buffer. An input operand owns the
// buffer its input's read returned; the output operand only borrows the
// output buffer's address and strides.
class Operand {
public:
    // Takes the buffer over; `dtype` must outlive the operand.
    static Operand new_input(StridedBuf buf, const Dtype& dtype) {
        uint8_t* base = const_cast<uint8_t*>(buf.data().data());
        Strides strides = buf.strides();
        return Operand(std::move(buf), base, strides, dtype);
    }
    // Borrows the writable bytes of `buf` (a read-only view panics).
    static Operand new_output(StridedBuf& buf, const Dtype& dtype) {
        uint8_t* base = buf.data_mut().data();
        return Operand(StridedBuf(), base, buf.strides(), dtype);
    }

    Operand(Operand&&) noexcept = default;
    Operand& operator=(Operand&&) noexcept = default;
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    // First element of the region: a view's pointer, or an owned buffer's
    // memory from its start offset on.
    uint8_t* base() const noexcept { return base_; }
    std::size_t ndim() const noexcept { return strides_.size(); }
    const Strides& strides() const noexcept { return strides_; }
    const Dtype& dtype() const noexcept { return *dtype_; }
    // The owned buffer of an input operand (an empty view for the output).
    const StridedBuf& buf() const noexcept { return buf_; }

    // Set by the driver before each chunk: its first element and the byte
    // distance between its elements.
    uint8_t* chunk_ptr = nullptr;
    std::ptrdiff_t chunk_stride = 0;

private:
    Operand(StridedBuf&& buf, uint8_t* base, const Strides& strides, const Dtype& dtype) noexcept
        : buf_(std::move(buf)), base_(base), strides_(strides), dtype_(&dtype) {}

    StridedBuf buf_;
    uint8_t* base_;
    Strides strides_;
    const Dtype* dtype_;
};

// ---- Pipelines ---------------------------------------------------------
// Each pipeline type P has:
//   - P::Out, its element type; P::LEAF_COUNT, its number of leaves;
//   - P::CAN_STOP, whether one of its kernels may stop the evaluation;
//   - P::AVX2_LOOPS, whether one of its kernels asks for versions of the
//     contiguous loop compiled for wider vectors (see
//     kernel_has_avx2_loops_v);
//   - leaves(): its leaf operands in order (a's before b's);
//   - repeated_leaves(): a bit per leaf (bit k for leaf k) set when the
//     leaf's chunk stride is 0;
//   - contiguous_reader<R>(): a reader of the current chunk whose leaves are
//     read at consecutive addresses, except those whose bit is set in R,
//     which hold the one value they repeat;
//   - strided_reader(): a reader whose leaves are read with their chunk
//     strides.
// A reader is a small value (leaf pointers, repeated values, kernels) whose
// at(i) computes element i of the chunk. Positions derive from the index;
// nothing moves. The readers are copied into the loop's locals, so the
// compiler keeps them in registers and vectorises straight from the inputs
// to the output.

namespace detail {

template <class T>
struct ContiguousLeafReader {
    const uint8_t* p;
    T at(std::size_t i) const noexcept { return load_element<T>(p + i * sizeof(T)); }
};

// A leaf repeating one value (a broadcast scalar or row): loaded once per
// chunk.
template <class T>
struct RepeatedLeafReader {
    T v;
    T at(std::size_t) const noexcept { return v; }
};

template <class T>
struct StridedLeafReader {
    const uint8_t* p;
    std::ptrdiff_t s;
    T at(std::size_t i) const noexcept { return load_element<T>(p + static_cast<std::ptrdiff_t>(i) * s); }
};

// A kernel as a reader holds it: a copy when it is small and trivially
// copyable (an empty kernel, or a few captured numbers that then live in
// registers), else a reference to the node's kernel.
template <class K, bool BY_VALUE = std::is_trivially_copyable_v<K> && (sizeof(K) <= 64)>
struct HeldKernel {
    K k;
    const K& get() const noexcept { return k; }
};
template <class K>
struct HeldKernel<K, false> {
    const K* k;
    const K& get() const noexcept { return *k; }
};
template <class K>
HeldKernel<K> hold_kernel(const K* k) noexcept {
    if constexpr (std::is_trivially_copyable_v<K> && (sizeof(K) <= 64)) {
        return HeldKernel<K>{*k};
    } else {
        return HeldKernel<K>{k};
    }
}

template <class R, class K>
struct Op1Reader {
    R input;
    HeldKernel<K> kernel;
    auto at(std::size_t i) const { return kernel.get().apply(input.at(i)); }
};

template <class RA, class RB, class K>
struct Op2Reader {
    RA a;
    RB b;
    HeldKernel<K> kernel;
    auto at(std::size_t i) const { return kernel.get().apply(a.at(i), b.at(i)); }
};

}  // namespace detail

// Whether kernel K applied to Args may stop an evaluation (throw a panic):
// whenever its apply is not noexcept. A kernel that can stop (the integer
// divisions) says so by leaving noexcept off; a kernel nobody marked is
// thereby treated as one that can stop, which is slower but never wrong.
template <class K, class... Args>
inline constexpr bool kernel_can_stop_v = !noexcept(std::declval<const K&>().apply(std::declval<Args>()...));

// Whether kernel K asks for versions of the fully contiguous loop compiled
// for wider vectors (`static constexpr bool AVX2_LOOPS = true;`): for AVX2
// and for AVX-512 (foundation, byte and word, vector length, doubleword and
// quadword instructions), the widest the processor has running. The same C++
// code compiled for wider vectors: every lane computes what the portable
// loop computes (no fused multiply-add, no other rounding), so the results
// are the same bits; a family that opts in tests every path against the
// others (loop_forms::on_every_loop_path).
template <class K>
inline constexpr bool kernel_has_avx2_loops_v = requires { requires K::AVX2_LOOPS; };

// Whether the AVX2 loops may run: the processor has AVX2 and they are not
// switched off (tests switch them off to check the portable loops; that
// switches the AVX-512 loops off too).
bool avx2_loops_enabled() noexcept;
void set_avx2_loops_enabled(bool enabled) noexcept;

// Whether the AVX-512 loops may run: the processor has the AVX-512 sets
// above, the AVX2 loops may run, and the AVX-512 ones are not switched off
// (tests switch them off to check the AVX2 loops).
bool avx512_loops_enabled() noexcept;
void set_avx512_loops_enabled(bool enabled) noexcept;

// The leaf: an operand whose elements are T.
template <class T>
class OperandTyped : public Operand {
public:
    using Out = T;
    static constexpr std::size_t LEAF_COUNT = 1;
    static constexpr bool CAN_STOP = false;
    static constexpr bool AVX2_LOOPS = false;

    explicit OperandTyped(Operand&& op) noexcept : Operand(std::move(op)) {}

    std::array<Operand*, 1> leaves() noexcept { return {this}; }

    unsigned repeated_leaves() const noexcept { return chunk_stride == 0 ? 1u : 0u; }

    template <unsigned R, std::size_t FIRST = 0>
    auto contiguous_reader() const noexcept {
        if constexpr (((R >> FIRST) & 1u) != 0) {
            return detail::RepeatedLeafReader<T>{load_element<T>(chunk_ptr)};
        } else {
            return detail::ContiguousLeafReader<T>{chunk_ptr};
        }
    }

    auto strided_reader() const noexcept { return detail::StridedLeafReader<T>{chunk_ptr, chunk_stride}; }
};

namespace detail {
template <std::size_t L1, std::size_t L2>
std::array<Operand*, L1 + L2> concat_leaves(const std::array<Operand*, L1>& x, const std::array<Operand*, L2>& y) {
    std::array<Operand*, L1 + L2> out;
    for (std::size_t k = 0; k < L1; ++k) out[k] = x[k];
    for (std::size_t k = 0; k < L2; ++k) out[L1 + k] = y[k];
    return out;
}
}  // namespace detail

// A unary node of a pipeline: its input pipeline and a reference to the
// kernel held by the node (a kernel with captured values is read through it).
template <class In, class K>
struct Op1Pipeline {
    using InOut = typename In::Out;
    using Out = decltype(std::declval<const K&>().apply(std::declval<InOut>()));
    static constexpr std::size_t LEAF_COUNT = In::LEAF_COUNT;
    static constexpr bool CAN_STOP = In::CAN_STOP || kernel_can_stop_v<K, InOut>;
    static constexpr bool AVX2_LOOPS = In::AVX2_LOOPS || kernel_has_avx2_loops_v<K>;

    In input;
    const K* kernel;

    auto leaves() noexcept { return input.leaves(); }

    unsigned repeated_leaves() const noexcept { return input.repeated_leaves(); }

    template <unsigned R, std::size_t FIRST = 0>
    auto contiguous_reader() const noexcept {
        using RI = decltype(input.template contiguous_reader<R, FIRST>());
        return detail::Op1Reader<RI, K>{input.template contiguous_reader<R, FIRST>(), detail::hold_kernel(kernel)};
    }

    auto strided_reader() const noexcept {
        using RI = decltype(input.strided_reader());
        return detail::Op1Reader<RI, K>{input.strided_reader(), detail::hold_kernel(kernel)};
    }
};

// A binary node of a pipeline: the leaves of `a` and `b` and a reference to
// the kernel, applied as kernel(a, b) lane by lane.
template <class A, class B, class K>
struct Op2Pipeline {
    using AOut = typename A::Out;
    using BOut = typename B::Out;
    using Out = decltype(std::declval<const K&>().apply(std::declval<AOut>(), std::declval<BOut>()));
    static constexpr std::size_t LEAF_COUNT = A::LEAF_COUNT + B::LEAF_COUNT;
    static constexpr bool CAN_STOP = A::CAN_STOP || B::CAN_STOP || kernel_can_stop_v<K, AOut, BOut>;
    static constexpr bool AVX2_LOOPS = A::AVX2_LOOPS || B::AVX2_LOOPS || kernel_has_avx2_loops_v<K>;

    A a;
    B b;
    const K* kernel;

    std::array<Operand*, LEAF_COUNT> leaves() noexcept { return detail::concat_leaves(a.leaves(), b.leaves()); }

    unsigned repeated_leaves() const noexcept { return a.repeated_leaves() | (b.repeated_leaves() << A::LEAF_COUNT); }

    template <unsigned R, std::size_t FIRST = 0>
    auto contiguous_reader() const noexcept {
        using RA = decltype(a.template contiguous_reader<R, FIRST>());
        using RB = decltype(b.template contiguous_reader<R, FIRST + A::LEAF_COUNT>());
        return detail::Op2Reader<RA, RB, K>{a.template contiguous_reader<R, FIRST>(),
                                            b.template contiguous_reader<R, FIRST + A::LEAF_COUNT>(),
                                            detail::hold_kernel(kernel)};
    }

    auto strided_reader() const noexcept {
        using RA = decltype(a.strided_reader());
        using RB = decltype(b.strided_reader());
        return detail::Op2Reader<RA, RB, K>{a.strided_reader(), b.strided_reader(), detail::hold_kernel(kernel)};
    }
};

// ---- Inner loops -------------------------------------------------------
// A kernel that stops (integer division by zero, MIN / -1) must leave the
// block or round it is in unwritten, so the pipelines that can stop compute
// a whole block into a local array before storing it. Every other pipeline
// stores each element as it is computed: no kernel of it can stop, so the
// result is the same, and the compiler can then run the fixed-length block
// loop in vector registers from input memory to output memory. The output
// never overlaps a leaf's memory (`__restrict`), which is what lets it do so
// without run-time overlap checks.

// Variant 0: inputs and output contiguous, in blocks of BLOCK_BYTES of
// output, then the tail one element at a time. Leaves whose bit is set in R
// repeat one value, loaded once.
template <class P, unsigned R>
void inner_loop_contiguous(const P& p, uint8_t* __restrict out, std::size_t m) {
    using T = typename P::Out;
    constexpr std::size_t N = BLOCK_BYTES / sizeof(T);
    static_assert(N >= 1 && N * sizeof(T) == BLOCK_BYTES);
    const auto r = p.template contiguous_reader<R>();
    const std::size_t full = m - m % N;
    for (std::size_t i = 0; i < full; i += N) {
        if constexpr (P::CAN_STOP) {
            std::array<T, N> v;
            for (std::size_t j = 0; j < N; ++j) v[j] = r.at(i + j);
            std::memcpy(out + i * sizeof(T), v.data(), sizeof(v));
        } else {
            for (std::size_t j = 0; j < N; ++j) store_element(out + (i + j) * sizeof(T), r.at(i + j));
        }
    }
    for (std::size_t i = full; i < m; ++i) store_element(out + i * sizeof(T), r.at(i));
}

// Variant 0 for an output that is stored around the caches (a large export
// into caller memory, see StreamScope): the same values as variant 0, with
// each block computed into registers and written by non-temporal stores, so
// no output line is read from memory before it is overwritten. The output is
// stored plainly up to its first cache-line boundary and after its last
// whole block; an output not aligned to its element size is stored plainly
// throughout. The fence makes the stores visible in order before the loop
// returns.
#if defined(__SSE2__)
inline void stream_block(uint8_t* dst, const uint8_t* src) noexcept {
    for (std::size_t k = 0; k < BLOCK_BYTES; k += 16) {
        __m128i v;
        std::memcpy(&v, src + k, 16);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k), v);
    }
}
#endif

template <class P, unsigned R>
void inner_loop_contiguous_streaming(const P& p, uint8_t* __restrict out, std::size_t m) {
#if defined(__SSE2__)
    using T = typename P::Out;
    constexpr std::size_t N = BLOCK_BYTES / sizeof(T);
    constexpr std::size_t LINE = 64;
    const auto addr = reinterpret_cast<uintptr_t>(out);
    if constexpr (LINE % sizeof(T) != 0) {
        return inner_loop_contiguous<P, R>(p, out, m);
    } else {
        if (addr % sizeof(T) != 0) return inner_loop_contiguous<P, R>(p, out, m);
        const auto r = p.template contiguous_reader<R>();
        const std::size_t head = std::min(m, (LINE - addr % LINE) % LINE / sizeof(T));
        std::size_t i = 0;
        for (; i < head; ++i) store_element(out + i * sizeof(T), r.at(i));
        for (; m - i >= N; i += N) {
            alignas(16) std::array<T, N> v;
            for (std::size_t j = 0; j < N; ++j) v[j] = r.at(i + j);
            stream_block(out + i * sizeof(T), reinterpret_cast<const uint8_t*>(v.data()));
        }
        for (; i < m; ++i) store_element(out + i * sizeof(T), r.at(i));
        _mm_sfence();
    }
#else
    inner_loop_contiguous<P, R>(p, out, m);
#endif
}

// Variants 1 to 3: leaves read with their chunk strides (for contiguous
// inputs that is the item size, or 0 for a repeated value, read at the same
// address for every element); rounds of STRIDED_UNROLL elements, all
// computed before any is stored when the pipeline can stop, then the tail
// one at a time. The output step is `out_stride` (the item size for
// variant 2).
template <class P>
void inner_loop_strided(const P& p, uint8_t* __restrict out, std::ptrdiff_t out_stride, std::size_t m) {
    using T = typename P::Out;
    const auto r = p.strided_reader();
    const std::ptrdiff_t s = out_stride;
    std::size_t i = 0;
    if constexpr (P::CAN_STOP) {
        constexpr std::size_t N = STRIDED_UNROLL;
        const std::size_t full = m - m % N;
        for (; i < full; i += N) {
            std::array<T, N> v;
            for (std::size_t j = 0; j < N; ++j) v[j] = r.at(i + j);
            for (std::size_t j = 0; j < N; ++j) store_element(out + static_cast<std::ptrdiff_t>(i + j) * s, v[j]);
        }
    }
    for (; i < m; ++i) store_element(out + static_cast<std::ptrdiff_t>(i) * s, r.at(i));
}

// ---- Driver ------------------------------------------------------------

// A loop entry: (pipeline, output chunk start, output byte stride, count).
using LoopFn = void (*)(const void* pipeline, uint8_t* out, std::ptrdiff_t out_stride, std::size_t m);

// The four loop entries of one pipeline, indexed by `select_loop`, and,
// when the output is stored around the caches, the entry that replaces
// variant 0.
struct LoopEntries {
    const void* pipeline;
    std::array<LoopFn, 4> loops;
    LoopFn contiguous_streaming = nullptr;
};

// Index of the loop for the contiguity of the inputs and of the output:
// 0 both contiguous, 1 strided output, 2 strided inputs, 3 both strided.
constexpr std::size_t select_loop(bool inputs_contiguous, bool output_contiguous) noexcept {
    return (inputs_contiguous ? 0 : 2) + (output_contiguous ? 0 : 1);
}

// Walks the region: `operands` holds the output first, then the leaves, each
// with one stride per extent; every extent is at least 1.
template <std::size_t N>
void to_buf_type_erased(const std::array<Operand*, N>& operands, const LoopEntries& loops,
                        std::span<const std::size_t> extents);
extern template void to_buf_type_erased<2>(const std::array<Operand*, 2>&, const LoopEntries&,
                                           std::span<const std::size_t>);
extern template void to_buf_type_erased<3>(const std::array<Operand*, 3>&, const LoopEntries&,
                                           std::span<const std::size_t>);

namespace detail {
// The contiguous loop for the leaves that repeat one value: one version for
// none repeated and, with two leaves, one for either; when every leaf
// repeats, the loop reading with the strides (all 0) serves.
template <class P, bool STREAM, unsigned R>
void inner_loop_contiguous_as(const P& p, uint8_t* out, std::size_t m) {
    if constexpr (STREAM) {
        inner_loop_contiguous_streaming<P, R>(p, out, m);
    } else {
        inner_loop_contiguous<P, R>(p, out, m);
    }
}
template <class P, bool STREAM = false>
void loop_entry_0(const void* pv, uint8_t* out, std::ptrdiff_t, std::size_t m) {
    const P& p = *static_cast<const P*>(pv);
    const unsigned repeated = p.repeated_leaves();
    if (repeated == 0) return inner_loop_contiguous_as<P, STREAM, 0u>(p, out, m);
    if constexpr (P::LEAF_COUNT == 2) {
        if (repeated == 1u) return inner_loop_contiguous_as<P, STREAM, 1u>(p, out, m);
        if (repeated == 2u) return inner_loop_contiguous_as<P, STREAM, 2u>(p, out, m);
    }
    inner_loop_strided(p, out, static_cast<std::ptrdiff_t>(sizeof(typename P::Out)), m);
}
#if defined(__x86_64__)
// Variant 0 compiled for AVX2: everything it calls is inlined into it, so
// the whole loop takes the wider vectors.
template <class P, bool STREAM = false>
[[gnu::target("avx2"), gnu::flatten]] void loop_entry_0_avx2(const void* pv, uint8_t* out, std::ptrdiff_t s,
                                                             std::size_t m) {
    loop_entry_0<P, STREAM>(pv, out, s, m);
}
// The same for AVX-512: twice the lanes, and compares that give masks, which
// a bool output packs into bytes in one step.
template <class P, bool STREAM = false>
[[gnu::target("avx512f,avx512bw,avx512vl,avx512dq"), gnu::flatten]] void loop_entry_0_avx512(const void* pv,
                                                                                             uint8_t* out,
                                                                                             std::ptrdiff_t s,
                                                                                             std::size_t m) {
    loop_entry_0<P, STREAM>(pv, out, s, m);
}
#endif
template <class P>
void loop_entry_strided(const void* p, uint8_t* out, std::ptrdiff_t s, std::size_t m) {
    inner_loop_strided(*static_cast<const P*>(p), out, s, m);
}
template <class P>
void loop_entry_2(const void* p, uint8_t* out, std::ptrdiff_t, std::size_t m) {
    inner_loop_strided(*static_cast<const P*>(p), out, static_cast<std::ptrdiff_t>(sizeof(typename P::Out)), m);
}
}  // namespace detail

// The four generic loops of a pipeline type (and, for an output stored
// around the caches, the contiguous one that does so).
template <class P>
LoopEntries generic_loop_entries(const P& pipeline, bool stream) noexcept {
    LoopEntries loops{&pipeline,
                      {&detail::loop_entry_0<P>, &detail::loop_entry_strided<P>, &detail::loop_entry_2<P>,
                       &detail::loop_entry_strided<P>},
                      stream ? &detail::loop_entry_0<P, true> : nullptr};
#if defined(__x86_64__)
    if constexpr (P::AVX2_LOOPS) {
        if (avx512_loops_enabled()) {
            loops.loops[0] = &detail::loop_entry_0_avx512<P>;
            if (stream) loops.contiguous_streaming = &detail::loop_entry_0_avx512<P, true>;
        } else if (avx2_loops_enabled()) {
            loops.loops[0] = &detail::loop_entry_0_avx2<P>;
            if (stream) loops.contiguous_streaming = &detail::loop_entry_0_avx2<P, true>;
        }
    }
#endif
    return loops;
}

// The loop entries that evaluate a pipeline type: the generic ones. A family
// may specialise LoopSet for its own pipelines, visibly wherever they are
// evaluated, to hand out loops compiled for a wider instruction set after a
// run-time check of the processor; such loops must store exactly the bytes
// the generic ones store.
template <class P>
struct LoopSet {
    static LoopEntries entries(const P& pipeline, bool stream) noexcept {
        return generic_loop_entries(pipeline, stream);
    }
};

// Evaluates the pipeline over a region of the given extents (each at least
// 1) into `out`, which is writable and has one stride per extent. The
// pipeline, and with it every input buffer, is released when this returns,
// also when a kernel panics. With `stream`, contiguous output runs are
// stored around the caches.
template <class P>
void to_buf_impl(P pipeline, std::span<const std::size_t> extents, StridedBuf& out, bool stream = false) {
    using T = typename P::Out;
    constexpr std::size_t N = P::LEAF_COUNT + 1;
    static_assert(N == 2 || N == 3, "pipelines have one or two leaves");
    Operand out_op = Operand::new_output(out, static_dtype<T>());
    const auto leaves = pipeline.leaves();
    std::array<Operand*, N> operands;
    operands[0] = &out_op;
    for (std::size_t k = 0; k < P::LEAF_COUNT; ++k) operands[k + 1] = leaves[k];
    const LoopEntries loops = LoopSet<P>::entries(pipeline, stream);
    to_buf_type_erased<N>(operands, loops, extents);
}

// ---- Output buffer -----------------------------------------------------

// Byte strides for a fresh output of the given extents: the memory order all
// leaves share, or C order when there are fewer than 2 dimensions, when the
// output holds at most C_ORDER_MAX_BYTES, when there is no leaf, or when two
// leaves disagree. The byte size must already be known to fit.
Strides pick_output_layout(std::span<const Operand* const> leaves, std::span<const std::size_t> extents,
                           std::size_t itemsize);

struct PipelineOutBuf {
    Extents extents;
    StridedBuf buf;
};

// The region's extents and the buffer an evaluation writes into: a writable
// view of the caller's `out` with its own strides, or a fresh pooled buffer
// laid out by pick_output_layout. More than NDIM_MAX ranges panic; a region
// whose byte size overflows is refused (InvalidShapeOperation).
PipelineOutBuf materialize_pipeline_out_buf(std::span<const Range> index, std::span<const Operand* const> leaves,
                                            const Dtype& dtype, BufferPool& pool, StridedBuf* out);

// Evaluates a pipeline over the region `index` (which every leaf was read
// for) into `out` when given, else into a fresh pooled buffer, and returns
// that buffer. A region with an empty extent returns the buffer unevaluated.
template <class P>
StridedBuf to_buf(P pipeline, std::span<const Range> index, ReadContext& ctx, StridedBuf* out) {
    using T = typename P::Out;
    PipelineOutBuf o = [&] {
        const auto leaves = pipeline.leaves();
        std::array<const Operand*, P::LEAF_COUNT> listing;
        for (std::size_t k = 0; k < P::LEAF_COUNT; ++k) listing[k] = leaves[k];
        return materialize_pipeline_out_buf(index, listing, static_dtype<T>(), ctx.pool(), out);
    }();
    for (std::size_t e : o.extents)
        if (e == 0) return std::move(o.buf);
    const bool stream = out != nullptr && ctx.streams_into(o.buf.data().data());
    to_buf_impl(std::move(pipeline), o.extents.span(), o.buf, stream);
    return std::move(o.buf);
}

}  // namespace quv::elementwise
