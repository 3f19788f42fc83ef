// The evaluation loops of the bit-counting and reversal pipelines, chosen
// once per region by the processor's instruction set.
//
// The build targets the baseline x86-64 processor, whose vector unit has no
// population count and no 32-bit multiply; there the engine's generic loops
// run the kernels' mask-and-shift forms four lanes at a time. When the
// processor offers more, the same loops are compiled a second time inside
// functions built for that instruction set (every call in them is inlined,
// so none of the wider code leaks into functions the baseline runs):
//
//   - Avx2: the same kernels, eight lanes at a time;
//   - Avx512 (with the population-count and leading-zero-count vector
//     instructions): the counts of ones, of zeros and of trailing zeros as
//     hardware population counts, sixteen lanes at a time.
//
// Every level stores exactly the bytes of the baseline loops (the tests run
// each level the processor has against the portable kernels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "eval/elementwise_pipeline.h"
#include "ops/bitcount/bitcount_kernels.h"

namespace quv {

namespace bitcount {

// The instruction-set levels of the loops, from the baseline up.
enum class Isa : uint8_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The highest level this processor (and its operating system) supports,
// detected once.
Isa detected_isa() noexcept;

// The level the loops use: the detected one, or a lower one set by
// limit_isa.
Isa active_isa() noexcept;

// Caps the level the loops use (for comparing the levels against each
// other); returns the previous cap. A cap above the detected level leaves
// the detected one in force.
Isa limit_isa(Isa cap) noexcept;

// ---- Hardware forms of the kernels --------------------------------------------
// Only inlined into functions compiled for the Avx512 level, where the
// compiler turns each built-in count into the vector instruction. Each gives
// the portable kernel's result for every input.

struct HwCountOnesKernel {
    template <BitInteger T>
    static uint32_t apply(T x) noexcept {
        if constexpr (sizeof(T) == 8) {
            return static_cast<uint32_t>(__builtin_popcountll(bit_pattern(x)));
        } else {
            return static_cast<uint32_t>(__builtin_popcount(bit_pattern(x)));
        }
    }
};

struct HwCountZerosKernel {
    template <BitInteger T>
    static uint32_t apply(T x) noexcept {
        return HwCountOnesKernel::apply(static_cast<std::make_unsigned_t<T>>(~bit_pattern(x)));
    }
};

// The ones below the lowest 1 bit: (NOT x) AND (x - 1), which is all w bits
// for 0.
struct HwTrailingZerosKernel {
    template <BitInteger T>
    static uint32_t apply(T x) noexcept {
        using U = std::make_unsigned_t<T>;
        const U u = bit_pattern(x);
        return HwCountOnesKernel::apply(static_cast<U>(static_cast<U>(~u) & static_cast<U>(u - 1u)));
    }
};

// The kernel a level runs in place of K: K itself, except where a hardware
// count is faster than the mask-and-shift form.
template <class K>
struct Avx512KernelOf {
    using type = K;
};
template <>
struct Avx512KernelOf<CountOnesKernel> {
    using type = HwCountOnesKernel;
};
template <>
struct Avx512KernelOf<CountZerosKernel> {
    using type = HwCountZerosKernel;
};
template <>
struct Avx512KernelOf<TrailingZerosKernel> {
    using type = HwTrailingZerosKernel;
};

// A unary pipeline read under another kernel: the same leaf and the same
// loops, with K2 applied to each element.
template <class P, class K2>
struct UnderKernel {
    using Out = decltype(K2::apply(std::declval<typename P::InOut>()));
    static constexpr std::size_t LEAF_COUNT = P::LEAF_COUNT;
    static constexpr bool CAN_STOP = false;

    const P* pipeline;

    unsigned repeated_leaves() const noexcept { return pipeline->repeated_leaves(); }

    template <unsigned R, std::size_t FIRST = 0>
    auto contiguous_reader() const noexcept {
        using RI = decltype(pipeline->input.template contiguous_reader<R, FIRST>());
        return elementwise::detail::Op1Reader<RI, K2>{pipeline->input.template contiguous_reader<R, FIRST>(), {}};
    }

    auto strided_reader() const noexcept {
        using RI = decltype(pipeline->input.strided_reader());
        return elementwise::detail::Op1Reader<RI, K2>{pipeline->input.strided_reader(), {}};
    }
};

// The loop entries of a level: the engine's loops over the pipeline under
// the level's kernel (contiguous; strided; strided inputs into a contiguous
// output; and the contiguous one storing around the caches), each compiled
// for the level with everything it calls inlined.
#define QUV_BITCOUNT_LEVEL_LOOPS(NAME, TARGET)                                                             \
    template <class P, class K2, bool STREAM>                                                              \
    __attribute__((target(TARGET), flatten)) void NAME##_contiguous(const void* p, uint8_t* out,           \
                                                                     std::ptrdiff_t s, std::size_t m) {    \
        const UnderKernel<P, K2> v{static_cast<const P*>(p)};                                              \
        elementwise::detail::loop_entry_0<UnderKernel<P, K2>, STREAM>(&v, out, s, m);                      \
    }                                                                                                      \
    template <class P, class K2, bool OUT_CONTIGUOUS>                                                      \
    __attribute__((target(TARGET), flatten)) void NAME##_strided(const void* p, uint8_t* out,              \
                                                                  std::ptrdiff_t s, std::size_t m) {       \
        const UnderKernel<P, K2> v{static_cast<const P*>(p)};                                              \
        if constexpr (OUT_CONTIGUOUS) s = static_cast<std::ptrdiff_t>(sizeof(typename P::Out));            \
        elementwise::inner_loop_strided(v, out, s, m);                                                     \
    }                                                                                                      \
    template <class P, class K2>                                                                           \
    elementwise::LoopEntries NAME##_entries(const P& pipeline, bool stream) noexcept {                     \
        static_assert(std::is_same_v<typename UnderKernel<P, K2>::Out, typename P::Out>);                  \
        return elementwise::LoopEntries{&pipeline,                                                         \
                                        {&NAME##_contiguous<P, K2, false>, &NAME##_strided<P, K2, false>,  \
                                         &NAME##_strided<P, K2, true>, &NAME##_strided<P, K2, false>},     \
                                        stream ? &NAME##_contiguous<P, K2, true> : nullptr};               \
    }

// Other processors run the baseline loops only.
#if defined(__x86_64__) || defined(__i386__)
#define QUV_BITCOUNT_WIDER_LEVELS 1
QUV_BITCOUNT_LEVEL_LOOPS(avx2, "avx2")
QUV_BITCOUNT_LEVEL_LOOPS(avx512, "avx2,avx512f,avx512vl,avx512bw,avx512cd,avx512vpopcntdq,popcnt,lzcnt")
#endif
#undef QUV_BITCOUNT_LEVEL_LOOPS

}  // namespace bitcount

namespace elementwise {

// The loops of the family's pipelines (a typed leaf under one of the six
// kernels), picked by the active instruction-set level.
template <BitInteger T, class K>
    requires(std::is_same_v<K, CountOnesKernel> || std::is_same_v<K, CountZerosKernel> ||
             std::is_same_v<K, LeadingZerosKernel> || std::is_same_v<K, TrailingZerosKernel> ||
             std::is_same_v<K, ReverseBitsKernel> || std::is_same_v<K, SwapBytesKernel>)
struct LoopSet<Op1Pipeline<OperandTyped<T>, K>> {
    using P = Op1Pipeline<OperandTyped<T>, K>;
    static LoopEntries entries(const P& pipeline, bool stream) noexcept {
#if defined(QUV_BITCOUNT_WIDER_LEVELS)
        switch (bitcount::active_isa()) {
            case bitcount::Isa::Avx512:
                return bitcount::avx512_entries<P, typename bitcount::Avx512KernelOf<K>::type>(pipeline, stream);
            case bitcount::Isa::Avx2: return bitcount::avx2_entries<P, K>(pipeline, stream);
            case bitcount::Isa::Baseline: break;
        }
#endif
        return generic_loop_entries(pipeline, stream);
    }
};

}  // namespace elementwise

}  // namespace quv
