// The comparison, extremum, clamp and approximate-equality nodes: every
// kernel over every element type, in every loop form of the engine, against
// a reference written on widened values; then the rules at their edges (NaN,
// signed zeros, f16 patterns, tolerances) and the nodes' own behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "eval/elementwise_pipeline.h"
#include "ops/compare/compare.h"
#include "storage/any.h"
#include "storage/plain.h"

#include "loop_forms_support.h"
#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;
using loop_forms::on_every_loop_path;
using elementwise::BLOCK_BYTES;
using elementwise::CHUNK_LEN_MAX;
using C32 = Complex<float>;
using C64 = Complex<double>;

// ---- Values and the reference ------------------------------------------------------

// Special values of each type, mixed into random bit patterns.
template <class T>
std::vector<T> specials() {
    // The f16 specials are raw 16-bit patterns, built from the bits, so that NaNs with payloads
    // and both NaN signs reach the kernels unchanged. The list includes 0x3C00, which the tests
    // below name one, and 0x7E00, the NaN the reference extrema return for f16.
    if constexpr (std::is_same_v<T, f16>) {
        std::vector<T> v;
        for (uint16_t b : {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x3C00, 0xBC00, 0x3800, 0xB800, 0x7BFF, 0xFBFF,
                           0x7C00, 0xFC00, 0x7C01, 0x7E00, 0xFE00, 0xFFFF, 0x7D00})
            v.push_back(f16{b});
        return v;
    } else if constexpr (std::is_floating_point_v<T>) {
        using L = std::numeric_limits<T>;
        using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        // Only the top bit is set: 31 for f32, 63 for f64.
        const U sign = U(1) << (8 * sizeof(T) - 1);
        // A quiet NaN with the sign bit set and low payload bits 5 added, so the canonical-NaN
        // checks see a NaN that differs from the default in both sign and payload.
        const T neg_nan = std::bit_cast<T>(static_cast<U>(std::bit_cast<U>(L::quiet_NaN()) | sign | 5));
        return {T(0), -T(0), T(1), T(-1), T(0.5), L::infinity(), -L::infinity(), L::quiet_NaN(),
                L::signaling_NaN(), neg_nan, L::denorm_min(), -L::denorm_min(), L::max(), L::lowest()};
    } else if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) {
        using R = decltype(T{}.re);
        std::vector<T> v;
        for (R x : specials<R>())
            for (R y : {R(0), -R(0), R(1), std::numeric_limits<R>::quiet_NaN()}) v.push_back(T{x, y});
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Bytes other than 0 and 1 are not specials here; fill_random writes them directly.
        return {false, true};
    } else {
        using L = std::numeric_limits<T>;
        // For unsigned T, T(-1) wraps to the maximum, and L::min() is zero, so some entries
        // repeat; duplicates only weight those values more.
        return {T(0), T(1), T(-1), L::min(), L::max(), T(L::max() - 1), T(L::min() + 1)};
    }
}

// Random values as stored bytes: a special most of the time, else random
// bits (for bool, any byte: foreign memory may hold 2..255).
template <class T>
void fill_random(uint8_t* p, std::mt19937_64& g) {
    // Built once per type; the draws below pick from it by index.
    static const std::vector<T> sp = specials<T>();
    if constexpr (std::is_same_v<T, bool>) {
        // One draw in three stores an arbitrary byte, so bool inputs holding 2..255 are read as
        // true; the other two store 0 or 1.
        const uint8_t byte = (g() % 3 == 0) ? static_cast<uint8_t>(g()) : static_cast<uint8_t>(g() & 1);
        *p = byte;
    } else {
        const uint64_t r = g();
        // Three draws in four pick a special, indexed with bits above the low byte that this test
        // used; the rest use random bits or small values.
        if (r % 4 != 0) {
            const T v = sp[(r >> 8) % sp.size()];
            std::memcpy(p, &v, sizeof(T));
        } else if constexpr (std::is_same_v<T, f16> || std::is_integral_v<T>) {
            // For integers and f16, the low sizeof(T) bytes of a 64-bit draw give any bit pattern,
            // NaN payloads included.
            const uint64_t bits = g();
            std::memcpy(p, &bits, sizeof(T));
        } else {
            // Small values, so that ties and near-ties are common.
            using R = std::conditional_t<std::is_same_v<T, C32>, float, std::conditional_t<std::is_same_v<T, C64>, double, T>>;
            // Each part is one of -1.5, -1, -0.5, 0, 0.5, 1, 1.5, so equal pairs and gaps well
            // inside the tolerances used below are frequent. For real float or double, only
            // parts[0] is copied.
            R parts[2] = {R(static_cast<int>(g() % 7) - 3) / R(2), R(static_cast<int>(g() % 7) - 3) / R(2)};
            std::memcpy(p, parts, sizeof(T));
        }
    }
}

// Reads an element from unaligned test bytes; memcpy avoids strict-aliasing and alignment issues.
template <class T>
T load(const uint8_t* p) {
    if constexpr (std::is_same_v<T, bool>) {
        return *p != 0;  // any non-zero byte is true
    } else {
        // For bool the raw byte is read as a truth value; copying it into a bool would not do
        // that.
        T v;
        std::memcpy(&v, p, sizeof(T));
        return v;
    }
}

// Values in a wider type for the reference: f16 widened exactly to f32.
template <class T>
auto wide(T v) {
    // The widening is exact, so the reference compares f16 values with f32 operators and inherits
    // IEEE NaN and signed-zero rules.
    if constexpr (std::is_same_v<T, f16>) {
        return f16_to_f32(v);
    } else {
        return v;
    }
}

// Integers and bool never count as NaN; for float elements the test uses the widened value, so
// every f16 NaN pattern counts.
template <class T>
bool ref_nan(T v) {
    if constexpr (is_float_element_v<T>) {
        return std::isnan(wide(v));
    } else {
        return false;
    }
}

// The expected result of an extremum with a NaN input: 0x7E00 for f16 and the default quiet NaN
// for f32 and f64, whatever the input's sign or payload.
template <class T>
T ref_canonical_nan() {
    if constexpr (std::is_same_v<T, f16>) {
        return f16{0x7E00};
    } else {
        return std::numeric_limits<T>::quiet_NaN();
    }
}

// The reference of each two-input kernel, on widened values.
struct RefEqual {
    template <class T>
    bool operator()(T a, T b) const {
        // Complex equality is part by part, so a NaN in either part makes the values unequal, and
        // +0 equals -0 in each part.
        if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) return a.re == b.re && a.im == b.im;
        else return wide(a) == wide(b);
    }
};
// Defined as the negation of equality, so NaN inputs give true.
struct RefNotEqual {
    template <class T>
    bool operator()(T a, T b) const { return !RefEqual{}(a, b); }
};
// The four order references use the widened comparisons, so every order test with a NaN gives
// false and -0 < +0 is false.
struct RefLess {
    template <class T>
    bool operator()(T a, T b) const { return wide(a) < wide(b); }
};
struct RefLessEqual {
    template <class T>
    bool operator()(T a, T b) const { return wide(a) <= wide(b); }
};
struct RefGreater {
    template <class T>
    bool operator()(T a, T b) const { return wide(a) > wide(b); }
};
struct RefGreaterEqual {
    template <class T>
    bool operator()(T a, T b) const { return wide(a) >= wide(b); }
};
// Ties: f32 and f64 give b, f16 gives a.
template <bool MAX>
struct RefExtremum {
    // For bool, maximum is or and minimum is and; this also treats any non-zero byte as true.
    template <class T>
    T operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, bool>) {
            return MAX ? (a || b) : (a && b);
        } else {
            // Any NaN input gives the canonical NaN, not the input NaN, so payloads and signs
            // never pass through.
            if (ref_nan(a) || ref_nan(b)) return ref_canonical_nan<T>();
            const auto wa = wide(a), wb = wide(b);
            if (MAX ? wa > wb : wa < wb) return a;
            if (MAX ? wb > wa : wb < wa) return b;
            // Example: maximum of f32 0.0f and -0.0f gives -0.0f, the second operand, while f16
            // maximum of 0x0000 and 0x8000 gives 0x0000, the first.
            return std::is_same_v<T, f16> ? a : b;
        }
    }
};

// Bit equality, so NaN payloads and signed zeros are told apart, which == cannot do.
template <class T>
bool same_bits(T x, T y) {
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// ---- Nodes over strided test memory -------------------------------------------------------

// One-dimensional memory of n elements at a byte stride (0: one element
// repeated), filled at random.
struct Mem {
    // Shared so that several nodes can view one buffer, as the clamp check does.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    // A byte stride; zero makes every index read the same element.
    int64_t stride;
    // With stride 0, at(i) is the first element for every i.
    const uint8_t* at(std::size_t i) const { return bytes->data() + i * static_cast<std::size_t>(stride); }
};

// Example: n = 5, step = 2, float needs 5*2*4 + 8 = 48 bytes, and elements go at byte offsets 0,
// 8, 16, 24, 32. The remaining bytes keep the 0xEE filler, and step 0 fills only the first
// element.
template <class T>
Mem random_mem(std::size_t n, std::size_t step, std::mt19937_64& g) {
    Mem m{std::make_shared<std::vector<uint8_t>>(std::max<std::size_t>(n * step, 1) * sizeof(T) + 8, 0xEE),
          static_cast<int64_t>(step * sizeof(T))};
    // With step 0 the loop runs once, since every index maps to offset 0.
    for (std::size_t i = 0; i < (step == 0 ? 1 : n); ++i) fill_random<T>(m.bytes->data() + i * step * sizeof(T), g);
    return m;
}

// Wraps the memory as a one-dimensional plain array of n elements at the memory's byte stride,
// typed as T.
template <class T>
IntoType<T> leaf(const Mem& m, uint64_t n) {
    // The leaf's shape and stride arrays are local; this test passes them to plain_over while they
    // are still in scope.
    const uint64_t shape[1] = {n};
    const int64_t strides[1] = {m.stride};
    return IntoType<T>::create(ArrayStorageAny(std::make_shared<const Plain>(
        plain_over(m.bytes, shape, strides, Dtype::of<T>()))));
}

// The loop forms by layout: contiguous or strided inputs (`in_step` elements
// apart; 0 repeats b), contiguous or strided output (a caller's buffer with
// `out_step` elements between results).
struct Layout {
    // Used only in the failure trace.
    const char* name;
    std::size_t a_step, b_step, out_step;  // out_step 0: a fresh output
};
// Six layouts mix contiguous, strided and zero-stride inputs with fresh and strided caller
// outputs, so that the engine's separate loop forms each get run.
constexpr Layout LAYOUTS[] = {
    {"contiguous", 1, 1, 0},
    {"strided output", 1, 1, 3},
    {"strided inputs", 2, 3, 0},
    {"all strided", 2, 1, 2},
    {"b repeated", 1, 0, 0},
    {"a repeated, strided output", 0, 1, 2},
};

// Lengths around one block (block - 1, block, block + 1), partial tail lengths (1, 3, 4, 5), a
// length over two blocks with a remainder, and one just over CHUNK_LEN_MAX, so that a read spans
// more than one chunk.
std::vector<std::size_t> lengths(std::size_t block) {
    return {1, 3, 4, 5, block - 1, block, block + 1, 2 * block + 7, CHUNK_LEN_MAX + 3};
}

// Reads `node` over [0, n) with the layout's output and returns the results
// in order; bytes of a caller's buffer between results must stay untouched.
template <class Out, class Node>
std::vector<uint8_t> read_all(const Node& node, std::size_t n, std::size_t out_step) {
    // One fresh context per read; no state carries from one read to the next.
    ReadContext ctx;
    const Range region[1] = {{0, n}};
    std::vector<uint8_t> result(n * sizeof(Out));
    if (out_step == 0) {
        // With no caller buffer the node returns its own buffer, which must be contiguous in Out,
        // as the next line checks.
        const StridedBuf res = node.read_data(region, ctx, nullptr);
        EXPECT_EQ(res.strides()[0], static_cast<int64_t>(sizeof(Out)));
        std::memcpy(result.data(), res.data().data(), result.size());
        return result;
    }
    // The caller's buffer is filled with 0xAB, so a byte written between results shows up as a
    // changed value.
    std::vector<uint8_t> mem(n * out_step * sizeof(Out), 0xAB);
    Strides s;
    s.push_back(static_cast<int64_t>(out_step * sizeof(Out)));
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), s);
    const StridedBuf res = node.read_data(region, ctx, &out);
    // The result must be the caller's buffer itself, not a copy.
    EXPECT_EQ(res.data().data(), mem.data());
    for (std::size_t i = 0; i < mem.size(); ++i) {
        // Offsets past the first sizeof(Out) bytes of each out_step slot are gaps. Example:
        // out_step 3, Out float gives a 12-byte slot; bytes 4..11 of each slot must stay 0xAB.
        if (i % (out_step * sizeof(Out)) >= sizeof(Out)) {
            EXPECT_EQ(mem[i], 0xAB) << "byte " << i << " written between results";
            // One failure is enough to show the overwrite, and the break stops the rest of the
            // buffer from flooding the log.
            if (mem[i] != 0xAB) break;
        }
    }
    // Packs the strided results densely, so that the caller always gets n contiguous results
    // whichever output form was used.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&result[i * sizeof(Out)], &mem[i * out_step * sizeof(Out)], sizeof(Out));
    return result;
}

// A two-input kernel over T in every layout and length against `ref`.
template <class K, class T, class Ref>
void check_binary(const char* name, Ref ref) {
    using Node = BinaryNode<K, IntoType<T>, IntoType<T>>;
    using Out = typename Node::Out;
    // A fixed seed makes every run draw the same inputs, so a failure repeats.
    std::mt19937_64 g(2024);
    for (const Layout& lay : LAYOUTS) {
        // The block length is counted in output elements: BLOCK_BYTES / 1 for bool results and
        // BLOCK_BYTES / sizeof(T) for extrema.
        for (std::size_t n : lengths(BLOCK_BYTES / sizeof(Out))) {
            SCOPED_TRACE(std::string(name) + " over " + std::string(Dtype::of<T>().display()) + ", " + lay.name +
                         ", n = " + std::to_string(n));
            // Each input gets its own step; a step of 0 gives a one-element buffer read at every
            // index.
            const Mem ma = random_mem<T>(n, lay.a_step, g), mb = random_mem<T>(n, lay.b_step, g);
            const Node node = Node::create(leaf<T>(ma, n), leaf<T>(mb, n));
            const std::vector<uint8_t> got = read_all<Out>(node, n, lay.out_step);
            std::size_t bad = 0;
            // At most three failures per case are reported, which keeps a broken kernel's output
            // readable.
            for (std::size_t i = 0; i < n && bad < 3; ++i) {
                const T a = load<T>(ma.at(i)), b = load<T>(mb.at(i));
                const Out want = ref(a, b);
                Out have;
                std::memcpy(&have, &got[i * sizeof(Out)], sizeof(Out));
                if constexpr (std::is_same_v<Out, bool>) {
                    // A bool result must be exactly byte 1 or 0, not just non-zero, since foreign
                    // inputs may hold other bytes but outputs must not.
                    const uint8_t byte = got[i];
                    if (byte != (want ? 1 : 0)) {
                        ++bad;
                        ADD_FAILURE() << "element " << i << ": byte " << int(byte) << ", want " << want;
                    }
                } else if (!same_bits(have, want)) {
                    ++bad;
                    ADD_FAILURE() << "element " << i << ": wrong bits";
                }
            }
        }
    }
}

// Runs check_binary for each type of the list inside on_every_loop_path; #K turns the kernel's
// name into the trace label.
#define QUV_CHECK_ALL(K, REF, TYPES)                                    \
    on_every_loop_path([] {                                             \
        for_each_type(TYPES{}, [](auto tag) {                           \
            check_binary<K, typename decltype(tag)::type>(#K, REF{});   \
        });                                                             \
    });

using OrderedTypes =
    TypeList<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, f16, float, double, bool>;

// Equality covers every element type, complex included; the order and extremum tests use
// OrderedTypes, which leaves complex out.
TEST(CompareLoops, EqualityOverEveryType) {
    QUV_CHECK_ALL(EqualKernel, RefEqual, AllElementTypes)
    QUV_CHECK_ALL(NotEqualKernel, RefNotEqual, AllElementTypes)
}

TEST(CompareLoops, OrderOverEveryRealType) {
    QUV_CHECK_ALL(LessKernel, RefLess, OrderedTypes)
    QUV_CHECK_ALL(LessEqualKernel, RefLessEqual, OrderedTypes)
    QUV_CHECK_ALL(GreaterKernel, RefGreater, OrderedTypes)
    QUV_CHECK_ALL(GreaterEqualKernel, RefGreaterEqual, OrderedTypes)
}

TEST(CompareLoops, ExtremaOverEveryRealType) {
    QUV_CHECK_ALL(MaximumKernel, RefExtremum<true>, OrderedTypes)
    QUV_CHECK_ALL(MinimumKernel, RefExtremum<false>, OrderedTypes)
}

// Clamp: the three kernels over every real type, bounds drawn from the
// specials (NaN bounds included), in every layout.
template <class T>
void check_clamp() {
    // Fixed seed, so bounds and inputs repeat across runs.
    std::mt19937_64 g(77);
    const std::vector<T> sp = specials<T>();
    // A NaN on either side gives false, so a NaN element is returned unchanged and a NaN bound
    // never replaces an element.
    auto below = [](T x, T bound) { return wide(x) < wide(bound); };
    for (int pick = 0; pick < 6; ++pick) {
        // Bounds are drawn independently, so lo may exceed hi or be NaN; the reference handles
        // either case by testing the lower bound first.
        T lo = sp[g() % sp.size()], hi = sp[g() % sp.size()];
        if constexpr (std::is_same_v<T, bool>) {
            // Bool bounds are set by pick: 1 gives true, true; 2 gives false, false; every other
            // pick gives false, true.
            lo = false, hi = true;
            if (pick == 1) lo = true;
            if (pick == 2) hi = false;
        }
        for (const Layout& lay : LAYOUTS) {
            // Layouts that repeat the first input are skipped; the clamp nodes read only that
            // input.
            if (lay.a_step == 0) continue;
            for (std::size_t n : lengths(BLOCK_BYTES / sizeof(T))) {
                SCOPED_TRACE(std::string("clamp over ") + std::string(Dtype::of<T>().display()) + ", " + lay.name +
                             ", n = " + std::to_string(n) + ", bound pick " + std::to_string(pick));
                const Mem m = random_mem<T>(n, lay.a_step, g);
                // All three nodes read the same memory, so each element's three results are
                // checked against one loaded value.
                const auto lower = ClampLower<T>::create(leaf<T>(m, n), ClampLowerKernel<T>{lo});
                const auto upper = ClampUpper<T>::create(leaf<T>(m, n), ClampUpperKernel<T>{hi});
                const auto both = ClampBoth<T>::create(leaf<T>(m, n), ClampKernel<T>{lo, hi});
                const auto gl = read_all<T>(lower, n, lay.out_step);
                const auto gu = read_all<T>(upper, n, lay.out_step);
                const auto gb = read_all<T>(both, n, lay.out_step);
                std::size_t bad = 0;
                for (std::size_t i = 0; i < n && bad < 3; ++i) {
                    const T x = load<T>(m.at(i));
                    const T want_l = below(x, lo) ? lo : x;
                    const T want_u = below(hi, x) ? hi : x;
                    // The lower bound wins when both apply. Example: lo 10, hi 5 and x 3 give 10.
                    const T want_b = below(x, lo) ? lo : (below(hi, x) ? hi : x);
                    T hl, hu, hb;
                    std::memcpy(&hl, &gl[i * sizeof(T)], sizeof(T));
                    std::memcpy(&hu, &gu[i * sizeof(T)], sizeof(T));
                    std::memcpy(&hb, &gb[i * sizeof(T)], sizeof(T));
                    // Bitwise, so a kept -0 or NaN element must keep its exact bits.
                    if (!same_bits(hl, want_l) || !same_bits(hu, want_u) || !same_bits(hb, want_b)) {
                        ++bad;
                        ADD_FAILURE() << "element " << i;
                    }
                }
            }
        }
    }
}

TEST(CompareLoops, ClampOverEveryRealType) {
    on_every_loop_path([] { for_each_type(OrderedTypes{}, [](auto tag) { check_clamp<typename decltype(tag)::type>(); }); });
}

// The approximate-equality reference in double precision (exact for f32 and
// f16 inputs except for the roundings the kernel makes, which it repeats).
template <class T>
struct RefClose {
    double rtol, atol_re, atol_im;
    template <class R>
    bool part(R a, R b, double atol) const {
        if constexpr (std::is_same_v<R, f16>) {
            const float x = f16_to_f32(a), y = f16_to_f32(b);
            // Equal values are close before any arithmetic, so equal infinities pass even with
            // zero tolerances.
            if (x == y) return true;
            // Unequal infinities are never close. This check is needed because an infinite
            // difference would otherwise pass an infinite atol.
            if (std::isinf(x) || std::isinf(y)) return false;
            // The difference is rounded to f16 first, so it can overflow to infinity. Example: the
            // largest finite value minus its negation.
            const float d = std::fabs(f16_to_f32(f32_to_f16(x - y)));
            if (d <= f16_to_f32(f64_to_f16(atol))) return true;
            const float m = std::max(std::fabs(x), std::fabs(y));
            // The tolerance is the maximum of atol and rtol times the larger magnitude, never
            // their sum. A NaN tolerance makes its own comparison false and leaves the other to
            // decide.
            return d <= f16_to_f32(f32_to_f16(f16_to_f32(f64_to_f16(rtol)) * m));
        } else {
            if (a == b) return true;
            if (std::isinf(a) || std::isinf(b)) return false;
            const R d = std::fabs(a - b);
            // The same rule in R's own arithmetic. With doubles, 1e308 - (-1e308) overflows to
            // infinity, so only an infinite bound accepts it.
            return d <= static_cast<R>(atol) || d <= static_cast<R>(rtol) * std::max(std::fabs(a), std::fabs(b));
        }
    }
    bool operator()(T a, T b) const {
        // Each part is judged on its own with its own atol, and both must pass; rtol is shared.
        if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) return part(a.re, b.re, atol_re) && part(a.im, b.im, atol_im);
        else return part(a, b, atol_re);
    }
};

template <class T>
ApproxEqKernel<T> approx_kernel(double rtol, double atol_re, double atol_im) {
    using R = real_of_t<T>;
    // Each double tolerance is converted to the real part type, f16 by rounding through
    // f64_to_f16; RefClose uses the same conversion, so both sides judge with equal bounds.
    auto conv = [](double v) {
        if constexpr (std::is_same_v<R, f16>) return f64_to_f16(v);
        else return static_cast<R>(v);
    };
    // For complex types, atol is a complex value holding the real and imaginary bounds, while rtol
    // stays a single real.
    if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) return {conv(rtol), T{conv(atol_re), conv(atol_im)}};
    else return {conv(rtol), conv(atol_re)};
}

template <class T>
void check_approx() {
    using Node = ApproxEq<IntoType<T>, IntoType<T>>;
    // A fixed seed; the four tolerance sets share this generator, so each draws different inputs.
    std::mt19937_64 g(99);
    // The sets are exact equality, rtol with a separate imaginary atol, atol alone, and small
    // equal tolerances. For real types the third entry is not used.
    for (const auto& tol : {std::array<double, 3>{0.0, 0.0, 0.0}, {0.5, 0.0, 0.25}, {0.0, 1.0, 0.5}, {1e-3, 1e-3, 1e-3}}) {
        for (const Layout& lay : LAYOUTS) {
            // The output is bool, one byte each, so the block length in elements is BLOCK_BYTES.
            for (std::size_t n : lengths(BLOCK_BYTES)) {
                SCOPED_TRACE(std::string("isclose over ") + std::string(Dtype::of<T>().display()) + ", " + lay.name +
                             ", n = " + std::to_string(n));
                const Mem ma = random_mem<T>(n, lay.a_step, g), mb = random_mem<T>(n, lay.b_step, g);
                // The same tolerances feed the node, converted to T's parts, and the reference, in
                // double.
                const Node node = Node::create(leaf<T>(ma, n), leaf<T>(mb, n), approx_kernel<T>(tol[0], tol[1], tol[2]));
                const auto got = read_all<bool>(node, n, lay.out_step);
                const RefClose<T> ref{tol[0], tol[1], tol[2]};
                std::size_t bad = 0;
                for (std::size_t i = 0; i < n && bad < 3; ++i) {
                    const bool want = ref(load<T>(ma.at(i)), load<T>(mb.at(i)));
                    // Each result must be exactly byte 0 or 1.
                    if (got[i] != (want ? 1 : 0)) {
                        ++bad;
                        ADD_FAILURE() << "element " << i << ": byte " << int(got[i]);
                    }
                }
            }
        }
    }
}

// Only float and complex types have approximate equality; integers and bool are not instantiated.
TEST(CompareLoops, ApproxEqualityOverFloatAndComplexTypes) {
    for_each_type(TypeList<f16, float, double, C32, C64>{}, [](auto tag) { check_approx<typename decltype(tag)::type>(); });
}

// ---- Rules at their edges -------------------------------------------------------------

// Every f16 pattern against a set of specials: the order on bits agrees
// with the order of the widened values, for all six comparisons, and the
// extrema follow their tie and NaN rules.
TEST(CompareKernels, F16OrderOnBitsMatchesTheValues) {
    // The counter is 32-bit so the loop can stop after 0xFFFF; a uint16_t counter would wrap to
    // zero and never end.
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
        const f16 a{static_cast<uint16_t>(p)};
        for (const f16 b : specials<f16>()) {
            // Both operand orders are run for less, so any asymmetry in bit-based ordering shows
            // up; ASSERT stops at the first mismatch out of more than a million pairs.
            ASSERT_EQ(LessKernel::apply(a, b), RefLess{}(a, b)) << std::hex << p << " " << b.bits;
            ASSERT_EQ(LessKernel::apply(b, a), RefLess{}(b, a)) << std::hex << p << " " << b.bits;
            ASSERT_EQ(LessEqualKernel::apply(a, b), RefLessEqual{}(a, b)) << std::hex << p << " " << b.bits;
            ASSERT_EQ(GreaterEqualKernel::apply(a, b), RefGreaterEqual{}(a, b)) << std::hex << p;
            ASSERT_EQ(EqualKernel::apply(a, b), RefEqual{}(a, b)) << std::hex << p << " " << b.bits;
            // Maximum with a as first operand and minimum with b as first operand, so the f16 tie
            // rule is checked in both positions.
            ASSERT_TRUE(same_bits(MaximumKernel::apply(a, b), RefExtremum<true>{}(a, b))) << std::hex << p;
            ASSERT_TRUE(same_bits(MinimumKernel::apply(b, a), RefExtremum<false>{}(b, a))) << std::hex << p;
        }
    }
}

TEST(CompareKernels, NanCompareFalseAndExtremaGiveTheCanonicalNan) {
    // Two NaN patterns, identical in bits, still compare unequal, and not-equal gives true for
    // them.
    EXPECT_FALSE(EqualKernel::apply(f16{0x7C01}, f16{0x7C01}));
    EXPECT_TRUE(NotEqualKernel::apply(f16{0xFE00}, f16{0xFE00}));
    EXPECT_TRUE(EqualKernel::apply(f16{0x7C00}, f16{0x7C00}));
    EXPECT_FALSE(EqualKernel::apply(f16{0x7C00}, f16{0xFC00}));
    // Infinity compares as the largest value, and the negative patterns order correctly, so a
    // sign-magnitude bit layout is not compared as a plain integer.
    EXPECT_TRUE(LessKernel::apply(f16{0x7BFF}, f16{0x7C00}));
    EXPECT_TRUE(LessKernel::apply(f16{0x8001}, f16{0x0000}));
    EXPECT_TRUE(LessKernel::apply(f16{0xBC00}, f16{0xB800}));
    const float nf = std::bit_cast<float>(0xFFC00123u);  // negative NaN with a payload
    const double nd = std::bit_cast<double>(0xFFF0000000000001ull);  // negative signalling NaN
    // nf is among the x values, so two NaNs with the same payload must still yield the canonical
    // NaN, not nf.
    for (float x : {1.0f, std::numeric_limits<float>::infinity(), nf}) {
        // Whichever operand holds the NaN, the result is 0x7FC00000, with no sign and no payload.
        EXPECT_EQ(std::bit_cast<uint32_t>(MaximumKernel::apply(x, nf)), 0x7FC00000u);
        EXPECT_EQ(std::bit_cast<uint32_t>(MinimumKernel::apply(nf, x)), 0x7FC00000u);
        EXPECT_FALSE(LessEqualKernel::apply(x, nf));
        EXPECT_TRUE(NotEqualKernel::apply(nf, x));
    }
    // A signalling NaN with the sign set also gives the canonical f64 quiet NaN.
    EXPECT_EQ(std::bit_cast<uint64_t>(MaximumKernel::apply(2.0, nd)), 0x7FF8000000000000ull);
    // For f16 a NaN in either position gives 0x7E00, even against infinity.
    EXPECT_EQ(MaximumKernel::apply(f16{0x7C00}, f16{0xFFFF}).bits, 0x7E00);
    EXPECT_EQ(MinimumKernel::apply(f16{0x7C01}, f16{0xFC00}).bits, 0x7E00);
    // A NaN real part makes complex values unequal even when the imaginary parts match.
    EXPECT_FALSE(EqualKernel::apply(C64{std::nan(""), 0.0}, C64{std::nan(""), 0.0}));
    // Parts are compared as values, so the mismatched zero signs still compare equal.
    EXPECT_TRUE(EqualKernel::apply(C64{0.0, -0.0}, C64{-0.0, 0.0}));
}

TEST(CompareKernels, SignedZeroTies) {
    // f32, f64: the second operand; f16: the first.
    EXPECT_TRUE(std::signbit(MaximumKernel::apply(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(MaximumKernel::apply(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(MinimumKernel::apply(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(MinimumKernel::apply(-0.0f, 0.0f)));
    // Equal values in either order: f16 returns the first operand's bits, so the zero's sign
    // follows operand order.
    EXPECT_EQ(MaximumKernel::apply(f16{0x0000}, f16{0x8000}).bits, 0x0000);
    EXPECT_EQ(MaximumKernel::apply(f16{0x8000}, f16{0x0000}).bits, 0x8000);
    EXPECT_EQ(MinimumKernel::apply(f16{0x8000}, f16{0x0000}).bits, 0x8000);
    // Both orders: +0 and -0 are equal, so neither is less than the other.
    for (auto [p, q] : {std::pair<uint16_t, uint16_t>{0x0000, 0x8000}, {0x8000, 0x0000}}) {
        EXPECT_FALSE(LessKernel::apply(f16{p}, f16{q}));
        EXPECT_TRUE(LessEqualKernel::apply(f16{p}, f16{q}));
        EXPECT_TRUE(EqualKernel::apply(f16{p}, f16{q}));
    }
    EXPECT_TRUE(EqualKernel::apply(-0.0f, 0.0f));
    EXPECT_FALSE(LessKernel::apply(-0.0, 0.0));
}

TEST(CompareKernels, ExtremeIntegers) {
    EXPECT_TRUE(LessKernel::apply<int8_t>(-128, 127));
    EXPECT_TRUE(LessKernel::apply<uint8_t>(127, 128));
    EXPECT_TRUE(GreaterKernel::apply<uint32_t>(0x80000000u, 0x7FFFFFFFu));
    EXPECT_TRUE(LessKernel::apply<int64_t>(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    EXPECT_TRUE(LessKernel::apply<uint64_t>((uint64_t{1} << 63) - 1, uint64_t{1} << 63));
    EXPECT_TRUE(GreaterKernel::apply<int64_t>(2147483648, 2147483647));
    EXPECT_TRUE(LessKernel::apply<int64_t>(-2147483649, -2147483648));
    // Extrema return the operand itself, with no arithmetic that could overflow at the minimum.
    EXPECT_EQ(MaximumKernel::apply<int64_t>(std::numeric_limits<int64_t>::min(), -1), -1);
    EXPECT_EQ(MinimumKernel::apply<uint32_t>(0x80000000u, 1), 1u);
    EXPECT_TRUE(EqualKernel::apply<uint64_t>(~uint64_t{0}, ~uint64_t{0}));
}

TEST(CompareKernels, ClampReturnsTheElementOrABoundBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan_neg = std::bit_cast<float>(0xFFC00001u);
    const ClampLowerKernel<float> lo0{0.0f};
    // Elements below the bound are replaced by it; equal elements are kept.
    EXPECT_EQ(lo0.apply(-1.0f), 0.0f);
    // -0 is not below +0, so the element keeps its negative sign.
    EXPECT_TRUE(std::signbit(lo0.apply(-0.0f)));
    EXPECT_EQ(lo0.apply(-inf), 0.0f);
    // A NaN element is never below the bound, so it passes through with its own bits.
    EXPECT_EQ(std::bit_cast<uint32_t>(lo0.apply(nan_neg)), 0xFFC00001u);
    const ClampUpperKernel<double> hi_neg0{-0.0};
    EXPECT_FALSE(std::signbit(hi_neg0.apply(0.0)));
    // 1e-300 is above -0, so the bound is returned with its sign.
    EXPECT_TRUE(std::signbit(hi_neg0.apply(1e-300)));
    const ClampLowerKernel<float> lo_nan{std::nanf("")};
    const ClampUpperKernel<f16> hi_nan{f16{0x7E00}};
    // A NaN bound never compares true, so every element, infinities included, is kept.
    EXPECT_EQ(lo_nan.apply(-inf), -inf);
    EXPECT_EQ(hi_nan.apply(f16{0x7C00}).bits, 0x7C00);
    const ClampKernel<int8_t> i8{0, 7};
    EXPECT_EQ(i8.apply(-3), 0);
    EXPECT_EQ(i8.apply(10), 7);
    EXPECT_EQ(i8.apply(5), 5);
    // Lower bound tested first.
    const ClampKernel<int32_t> inverted{10, 5};
    EXPECT_EQ(inverted.apply(3), 10);
    EXPECT_EQ(inverted.apply(10), 5);
    const ClampLowerKernel<f16> smallest{f16{0x0001}};
    EXPECT_EQ(smallest.apply(f16{0x8000}).bits, 0x0001);
    EXPECT_EQ(smallest.apply(f16{0xFC00}).bits, 0x0001);
    EXPECT_EQ(smallest.apply(f16{0xFE00}).bits, 0xFE00);
    const ClampUpperKernel<f16> minus_one{f16{0xBC00}};
    EXPECT_EQ(minus_one.apply(f16{0x8000}).bits, 0xBC00);
    EXPECT_EQ(minus_one.apply(f16{0xBC01}).bits, 0xBC01);
}

TEST(CompareKernels, ApproxEqualityEdges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // Builds a fresh double kernel per call with the given rtol and atol.
    auto close = [](double a, double b, double rtol, double atol) { return ApproxEqKernel<double>{rtol, atol}.apply(a, b); };
    EXPECT_TRUE(close(inf, inf, 0, 0));
    // Unequal infinities fail even with an infinite atol, and infinity against a finite value
    // fails too.
    EXPECT_FALSE(close(inf, -inf, 1, inf));
    EXPECT_FALSE(close(inf, 1e308, 0, inf));
    // NaN is never close to anything, itself included.
    EXPECT_FALSE(close(nan, nan, 1, inf));
    EXPECT_TRUE(close(-0.0, 0.0, 0, 0));
    // One ulp apart with zero tolerances is not close; only exact equality passes.
    EXPECT_FALSE(close(1.0, 1.0 + 0x1p-52, 0, 0));
    // |100 - 101| = 1 and rtol times the larger magnitude is 0.01 * 101 = 1.01, so it passes;
    // 0.0099 * 101 = 0.9999 fails; 0.00995 * 101 = 1.00495 passes.
    EXPECT_TRUE(close(100, 101, 0.01, 0));
    EXPECT_FALSE(close(100, 101, 0.0099, 0));
    EXPECT_TRUE(close(101, 100, 0.00995, 0));
    // The difference 0.5 exceeds both 0.15 * 1.5 = 0.225 and 0.3, though their sum would cover it.
    EXPECT_FALSE(close(1.0, 1.5, 0.15, 0.3));  // a maximum, not a sum
    // A negative tolerance fails its own test, leaving the other to decide; with both negative
    // nothing passes.
    EXPECT_TRUE(close(1.0, 1.5, 1, -1));
    EXPECT_TRUE(close(1.0, 1.5, -1, 0.5));
    EXPECT_FALSE(close(1.0, 1.5, -1, -1));
    // A NaN tolerance behaves like a failing one: the other tolerance alone decides.
    EXPECT_TRUE(close(1.0, 1.5, 1, nan));
    EXPECT_TRUE(close(1.0, 1.5, nan, 0.5));
    EXPECT_FALSE(close(1.0, 1.5, nan, 0.3));
    // With rtol 1 the difference 5e-324 equals 1 * 5e-324; with rtol 0.5 the product rounds to
    // zero and the test fails.
    EXPECT_TRUE(close(5e-324, 0, 1, 0));
    EXPECT_FALSE(close(5e-324, 0, 0.5, 0));
    EXPECT_TRUE(close(1e-310, 0, 0, 1e-310));
    // The difference overflows to infinity, so rtol 1 (product 1e308) fails, rtol 2 (product
    // overflowing to infinity) passes, and an infinite atol passes.
    EXPECT_FALSE(close(1e308, -1e308, 1, 1));
    EXPECT_TRUE(close(1e308, -1e308, 2, 1));
    EXPECT_TRUE(close(1e308, -1e308, 0, inf));

    // f16 rounds its tolerances, its difference and its product.
    const f16 one{0x3C00}, next{0x3C01};
    // Pins the f16 rounding of 0.001, on which the next two checks depend.
    EXPECT_EQ(f64_to_f16(0.001).bits, 0x1419);
    // The gap between one and next is 2^-10, about 0.000977, which lies between 0.0009 and 0.001,
    // so only the larger atol admits it.
    EXPECT_TRUE((ApproxEqKernel<f16>{f16{0}, f64_to_f16(0.001)}.apply(one, next)));
    EXPECT_FALSE((ApproxEqKernel<f16>{f16{0}, f64_to_f16(0.0009)}.apply(one, next)));
    // The f16 difference of these two patterns overflows to infinity; rtol one gives a finite
    // product and fails, while the larger rtol's product rounds to infinity and passes.
    EXPECT_FALSE((ApproxEqKernel<f16>{f16{0x3C00}, f16{0x7BFF}}.apply(f16{0x7BFF}, f16{0xFBFF})));
    EXPECT_TRUE((ApproxEqKernel<f16>{f16{0x4000}, f16{0x7BFF}}.apply(f16{0x7BFF}, f16{0xFBFF})));
    // NaN inputs fail even with an infinite atol.
    EXPECT_FALSE((ApproxEqKernel<f16>{f16{0x3C00}, f16{0x7C00}}.apply(f16{0x7E00}, f16{0x7E00})));

    // Complex: each part against its own bound.
    const C32 a{1.0f, 2.0f}, b{1.01f, 2.1f};
    // The real parts differ by 0.01 and the imaginary parts by 0.1, so an imaginary bound of 0.2
    // passes and 0.02 fails.
    EXPECT_TRUE((ApproxEqKernel<C32>{0.0f, C32{0.02f, 0.2f}}.apply(a, b)));
    EXPECT_FALSE((ApproxEqKernel<C32>{0.0f, C32{0.02f, 0.02f}}.apply(a, b)));
    // Equal infinite real parts pass by equality; the imaginary gap of 0.5 meets its bound of 0.5
    // exactly.
    EXPECT_TRUE((ApproxEqKernel<C64>{0.0, C64{0.0, 0.5}}.apply(C64{inf, 1}, C64{inf, 1.5})));
    // Opposite infinities in the real part fail even with infinite bounds.
    EXPECT_FALSE((ApproxEqKernel<C64>{1.0, C64{inf, inf}}.apply(C64{inf, 1}, C64{-inf, 1})));
}

// ---- The nodes ----------------------------------------------------------------------------

ArrayStorageAny plain_any(const Dtype& dtype, std::vector<uint64_t> shape) {
    // One extra byte keeps the buffer non-empty when a shape has a zero extent; the contents are
    // all zero.
    auto mem = std::make_shared<std::vector<uint8_t>>(product(shape) * dtype.itemsize() + 1, 0);
    const auto strides = c_order_byte_strides(shape, dtype.itemsize());
    return ArrayStorageAny(std::make_shared<const Plain>(plain_over(mem, shape, strides, dtype)));
}

// Nodes built from these leaves: equal shapes are required, and a trailing unit dimension still
// counts as a mismatch.
TEST(CompareNodes, ShapesNamesDtypesAndSpec) {
    const auto a = IntoType<int16_t>::create(plain_any(Dtype::of<int16_t>(), {2, 3}));
    const auto b = IntoType<int16_t>::create(plain_any(Dtype::of<int16_t>(), {3, 2}));
    const auto c = IntoType<int16_t>::create(plain_any(Dtype::of<int16_t>(), {2, 3, 1}));
    expect_error([&] { (void)Less<IntoType<int16_t>, IntoType<int16_t>>::create(a, b); }, ErrorKind::InvalidArgument,
                 "Op2 shape mismatch between `a` [2, 3] and `b` [3, 2]");
    expect_error([&] { (void)Maximum<IntoType<int16_t>, IntoType<int16_t>>::create(a, c); },
                 ErrorKind::InvalidArgument, "Op2 shape mismatch between `a` [2, 3] and `b` [2, 3, 1]");

    const auto less = Less<IntoType<int16_t>, IntoType<int16_t>>::create(a, a);
    EXPECT_EQ(less.info().name(), "Less");
    EXPECT_EQ(less.info().inputs().size(), 2u);
    // Comparisons produce bool, while extrema keep the input dtype.
    EXPECT_EQ(less.dtype(), Dtype::of<bool>());
    EXPECT_EQ(less.spec().dynamic_part->read_cost, 3.0f);
    EXPECT_EQ(less.spec().storage_tag, STORAGE_TAG_COMPUTE);
    const auto maximum = Maximum<IntoType<int16_t>, IntoType<int16_t>>::create(a, a);
    EXPECT_EQ(maximum.info().name(), "Maximum");
    EXPECT_EQ(maximum.dtype(), Dtype::of<int16_t>());
    // The complex nodes: approximate equality and not-equal both give bool results.
    const auto ca = IntoType<C64>::create(plain_any(Dtype::of<C64>(), {4}));
    EXPECT_EQ((ApproxEq<IntoType<C64>, IntoType<C64>>::create(ca, ca, ApproxEqKernel<C64>{}).info().name()), "ApproxEq");
    EXPECT_EQ((NotEqual<IntoType<C64>, IntoType<C64>>::create(ca, ca).dtype()), Dtype::of<bool>());
    const auto clamp = ClampBoth<int16_t>::create(a, ClampKernel<int16_t>{1, 2});
    EXPECT_EQ(clamp.dtype(), Dtype::of<int16_t>());
    EXPECT_EQ(clamp.info().name(), "Map");
}

TEST(CompareNodes, ZeroDimensionalAndEmptyRegions) {
    // Both zero-dimensional views share these two doubles; y is built with an extra argument of 8,
    // one double's width.
    auto mem = std::make_shared<std::vector<double>>(std::vector<double>{1.5, 2.5});
    const ArrayStorageAny x(std::make_shared<const Plain>(plain_over(mem, {}, {}, Dtype::of<double>())));
    const ArrayStorageAny y(std::make_shared<const Plain>(plain_over(mem, {}, {}, Dtype::of<double>(), {}, 8)));
    const auto node = Less<IntoType<double>, IntoType<double>>::create(IntoType<double>::create(x), IntoType<double>::create(y));
    ReadContext ctx;
    // An empty region addresses the single element of a zero-dimensional array, so one result byte
    // comes back, and it must be 1.
    const StridedBuf r = node.read_data({}, ctx, nullptr);
    ASSERT_EQ(r.data().size(), 1u);
    EXPECT_EQ(r.data()[0], 1);

    const auto a = IntoType<float>::create(plain_any(Dtype::of<float>(), {0, 5}));
    const auto empty = Greater<IntoType<float>, IntoType<float>>::create(a, a);
    // A zero extent in the first dimension makes the region empty, so the read must yield zero
    // bytes.
    const Range region[2] = {{0, 0}, {0, 5}};
    EXPECT_EQ(empty.read_data(region, ctx, nullptr).data().size(), 0u);
}

TEST(CompareNodes, CallerBufferIsCheckedFirst) {
    const auto a = IntoType<float>::create(plain_any(Dtype::of<float>(), {2, 3, 4}));
    const auto node = Equal<IntoType<float>, IntoType<float>>::create(a, a);
    ReadContext ctx;
    const Range region[3] = {{0, 2}, {0, 3}, {0, 4}};
    // 24 bytes hold the 2*3*4 bool results at strides 12, 4, 1.
    std::vector<uint8_t> mem(24);
    Strides two;
    two.push_back(12);
    two.push_back(4);
    StridedBuf wrong = StridedBuf::view_mut(mem.data(), mem.size(), two);
    // The caller's buffer must have one stride per dimension; two strides for three dimensions is
    // rejected before anything is read.
    expect_error([&] { (void)node.read_data(region, ctx, &wrong); }, ErrorKind::InvalidArgument,
                 "out buffer has 2 strides but array has 3 dimensions");
    Strides three;
    for (int64_t s : {12, 4, 1}) three.push_back(s);
    // Right shape but made with view rather than view_mut, so the read is refused because the node
    // could not write into it.
    StridedBuf read_only = StridedBuf::view(mem.data(), mem.size(), three);
    expect_error([&] { (void)node.read_data(region, ctx, &read_only); }, ErrorKind::InvalidArgument,
                 "out buffer must be a writable destination, not a read-only view");
}

}  // namespace
}  // namespace quv
