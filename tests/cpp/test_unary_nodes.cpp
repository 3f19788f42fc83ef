// The unary nodes: every (kernel, element type) read in every loop form of
// the engine, at block, round and chunk boundaries, against a scalar
// reference written from the C library and the bit rules, bit for bit; the
// logarithm to a base likewise; and the frame every node shares: shape,
// dtype, spec, description, the caller's buffer, errors and empty regions.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "loop_forms_support.h"
#include "ops/unary/unary.h"
#include "storage/compact.h"
#include "test_support.h"

namespace quv {
namespace {

using namespace loop_forms;
using C32 = Complex<float>;
using C64 = Complex<double>;

// ---- Scalar references ----------------------------------------------------------

f16 narrow(float x) { return f32_to_f16(x); }
// narrow rounds once and widen is exact for every f16; the f16 references are built from these
// two.
float widen(f16 x) { return f16_to_f32(x); }

// Any NaN becomes the positive quiet NaN with an empty payload, and every other value plus or
// minus one by its sign bit, so -0 gives -1 and +0 gives 1.
template <class F>
F sign_of_float(F x) {
    if constexpr (sizeof(F) == 4) {
        if (std::isnan(x)) return std::bit_cast<F>(0x7FC00000u);
    } else {
        if (std::isnan(x)) return std::bit_cast<F>(uint64_t{0x7FF8000000000000u});
    }
    return std::signbit(x) ? F(-1) : F(1);
}

// The value K gives for x, by the rule stated for it (C library functions
// for the math, plain comparisons and IEEE operations for the rest).
template <class K, class T>
auto reference(T x) {
    // Neg is left out because its f16 rule flips bit 15 directly, keeping NaN payloads and quiet
    // bits exactly, which the route through f32 need not do.
    if constexpr (std::is_same_v<T, f16> && !std::is_same_v<K, NegKernel>) {
        // f16 is the f32 rule between the exact widening and one narrowing;
        // the class tests are the value's class.
        const float w = widen(x);
        // The class tests return the bool of the widened value; nothing is narrowed for them.
        if constexpr (std::is_same_v<K, IsNanKernel>) return std::isnan(w);
        else if constexpr (std::is_same_v<K, IsFiniteKernel>) return std::isfinite(w);
        else if constexpr (std::is_same_v<K, IsInfiniteKernel>) return std::isinf(w);
        else return narrow(reference<K>(w));
    } else if constexpr (std::is_same_v<K, AbsKernel>) {
        // Integers negate in uint64 arithmetic, which wraps instead of overflowing: for int8 -128
        // the sum is 2^64 - (2^64 - 128) = 128, which casts back to -128.
        if constexpr (std::is_integral_v<T>) return static_cast<T>(x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x));
        else if constexpr (std::is_same_v<T, C32>) return ::hypotf(x.re, x.im);
        else if constexpr (std::is_same_v<T, C64>) return ::hypot(x.re, x.im);
        else return std::fabs(x);
    } else if constexpr (std::is_same_v<K, NegKernel>) {
        if constexpr (std::is_integral_v<T>) return static_cast<T>(uint64_t{0} - static_cast<uint64_t>(x));
        else if constexpr (std::is_same_v<T, f16>) return f16{static_cast<uint16_t>(x.bits ^ 0x8000u)};
        else if constexpr (std::is_floating_point_v<T>) return -x;
        else return T{-x.re, -x.im};
    } else if constexpr (std::is_same_v<K, SignKernel>) {
        // Comparing with zero gives 1 for every positive value, so unsigned maxima map to 1.
        if constexpr (std::is_integral_v<T>) return static_cast<T>(x > 0 ? 1 : (x == 0 ? 0 : -1));
        else return sign_of_float(x);
    } else if constexpr (std::is_same_v<K, SquareKernel>) {
        // Products are taken in uint64, so they wrap mod 2^64, and the cast keeps the type's low
        // bits, as the kernel does; complex squares use the plain formula with no recovery of
        // NaNs.
        if constexpr (std::is_integral_v<T>) return static_cast<T>(static_cast<uint64_t>(x) * static_cast<uint64_t>(x));
        else if constexpr (std::is_floating_point_v<T>) return x * x;
        else return T{x.re * x.re - x.im * x.im, x.re * x.im * 2};
    } else if constexpr (std::is_same_v<K, IsNanKernel>) {
        return static_cast<bool>(std::isnan(x));
    } else if constexpr (std::is_same_v<K, IsFiniteKernel>) {
        return static_cast<bool>(std::isfinite(x));
    } else if constexpr (std::is_same_v<K, IsInfiniteKernel>) {
        return static_cast<bool>(std::isinf(x));
    } else if constexpr (std::is_same_v<K, RealKernel>) {
        // The complex part is returned as stored, so its bits, NaN payloads included, pass
        // through.
        return x.re;
    } else if constexpr (std::is_same_v<K, ImaginaryKernel>) {
        return x.im;
    } else if constexpr (std::is_same_v<T, float>) {
        // f32 calls the single-precision functions and is never widened, as the kernels require.
        if constexpr (std::is_same_v<K, SinKernel>) return ::sinf(x);
        else if constexpr (std::is_same_v<K, CosKernel>) return ::cosf(x);
        else if constexpr (std::is_same_v<K, TanKernel>) return ::tanf(x);
        else if constexpr (std::is_same_v<K, AsinKernel>) return ::asinf(x);
        else if constexpr (std::is_same_v<K, AcosKernel>) return ::acosf(x);
        else if constexpr (std::is_same_v<K, AtanKernel>) return ::atanf(x);
        else if constexpr (std::is_same_v<K, ExpKernel>) return ::expf(x);
        else if constexpr (std::is_same_v<K, LnKernel>) return ::logf(x);
        else if constexpr (std::is_same_v<K, SqrtKernel>) return ::sqrtf(x);
        else if constexpr (std::is_same_v<K, CeilKernel>) return ::ceilf(x);
        else if constexpr (std::is_same_v<K, FloorKernel>) return ::floorf(x);
        else return ::roundf(x);
    } else {
        // Only double should remain here; any other type fails to compile.
        static_assert(std::is_same_v<T, double>);
        if constexpr (std::is_same_v<K, SinKernel>) return ::sin(x);
        else if constexpr (std::is_same_v<K, CosKernel>) return ::cos(x);
        else if constexpr (std::is_same_v<K, TanKernel>) return ::tan(x);
        else if constexpr (std::is_same_v<K, AsinKernel>) return ::asin(x);
        else if constexpr (std::is_same_v<K, AcosKernel>) return ::acos(x);
        else if constexpr (std::is_same_v<K, AtanKernel>) return ::atan(x);
        else if constexpr (std::is_same_v<K, ExpKernel>) return ::exp(x);
        else if constexpr (std::is_same_v<K, LnKernel>) return ::log(x);
        else if constexpr (std::is_same_v<K, SqrtKernel>) return ::sqrt(x);
        else if constexpr (std::is_same_v<K, CeilKernel>) return ::ceil(x);
        else if constexpr (std::is_same_v<K, FloorKernel>) return ::floor(x);
        else return ::round(x);
    }
}

// ---- Every kernel and type in every loop form --------------------------------------

template <class K, class T>
Array<ArrayStorageAny> build_node(const Array<ArrayStorageAny>& a) {
    using N = UnaryNode<K, IntoType<T>>;
    // The node reads through an IntoType<T> view of the input storage and is erased to
    // Array<ArrayStorageAny>, so one builder shape serves each kernel and type.
    return Array<N>(N::create(IntoType<T>::create(a.storage()))).into_any();
}

template <class K, class T>
void check_kernel() {
    using U = decltype(reference<K>(T{}));
    // The description also seeds the value pool through its hash, so each kernel and type pair
    // draws its own values.
    const std::string what = std::string(K::NAME) + " over " + name_of<T>();
    check_every_layout<T, U>(what, value_pool<T>(std::hash<std::string>{}(what)), &build_node<K, T>,
                             [](const uint8_t* in) {
                                 // Each input element is copied out of the raw bytes with memcpy,
                                 // so the byte pointer needs no alignment for T.
                                 T x;
                                 std::memcpy(&x, in, sizeof(T));
                                 return reference<K>(x);
                             });
}

// The logarithm to a base: the C library's logarithm times the factor
// converted to T (f16: through f32, product rounded once).
template <class T>
void check_log_base(double factor) {
    const std::string what = "log base over " + name_of<T>() + ", factor " + std::to_string(factor);
    const auto build = [factor](const Array<ArrayStorageAny>& a) {
        auto ln = Ln<IntoType<T>>::create(IntoType<T>::create(a.storage()));
        // The node takes ownership of the Ln node and a factor converted by from_f64, as in the
        // kernel tests.
        return Array<LogBase<T>>(LogBase<T>::create(std::move(ln), LogScaleKernel<T>::from_f64(factor))).into_any();
    };
    check_every_layout<T, T>(what, value_pool<T>(11), build, [factor](const uint8_t* in) {
        T x;
        std::memcpy(&x, in, sizeof(T));
        if constexpr (std::is_same_v<T, f16>) {
            // The factor goes from double to float to f16, two roundings; the logarithm is
            // narrowed before the product, and the product of two f16 values is exact in float, so
            // the last narrow is its only rounding.
            const f16 c = narrow(static_cast<float>(factor));
            return narrow(widen(narrow(::logf(widen(x)))) * widen(c));
        } else if constexpr (std::is_same_v<T, float>) {
            // float converts the factor once and rounds the product once.
            return ::logf(x) * static_cast<float>(factor);
        } else {
            return ::log(x) * factor;
        }
    });
}

// name becomes the test's parameter name; check runs one check_kernel instantiation.
struct KernelCase {
    std::string name;
    void (*check)();
};

std::vector<KernelCase> all_kernels() {
    std::vector<KernelCase> v;
// QUV_CASE adds one case per kernel and type; the per-kernel macros adapt it to the
// single-argument rows the type-set X-macros expand.
#define QUV_CASE(K, T) v.push_back({std::string(K::NAME) + "_" + name_of<T>(), &check_kernel<K, T>});
#define QUV_CASE_ABS(T) QUV_CASE(AbsKernel, T)
#define QUV_CASE_NEG(T) QUV_CASE(NegKernel, T)
#define QUV_CASE_SIGN(T) QUV_CASE(SignKernel, T)
#define QUV_CASE_SQUARE(T) QUV_CASE(SquareKernel, T)
// The part kernels take the complex of each listed type, one case for each part.
#define QUV_CASE_PARTS(T) QUV_CASE(RealKernel, Complex<T>) QUV_CASE(ImaginaryKernel, Complex<T>)
#define QUV_CASE_FLOAT(T)                                                                                \
    QUV_CASE(IsNanKernel, T) QUV_CASE(IsFiniteKernel, T) QUV_CASE(IsInfiniteKernel, T)                   \
    QUV_CASE(SinKernel, T) QUV_CASE(CosKernel, T) QUV_CASE(TanKernel, T) QUV_CASE(AsinKernel, T)         \
    QUV_CASE(AcosKernel, T) QUV_CASE(AtanKernel, T) QUV_CASE(ExpKernel, T) QUV_CASE(LnKernel, T)         \
    QUV_CASE(SqrtKernel, T) QUV_CASE(CeilKernel, T) QUV_CASE(FloorKernel, T) QUV_CASE(RoundKernel, T)
    // Each type-set macro expands its row once per listed type, which gives the count checked
    // below.
    QUV_ABS_NEG_TYPES(QUV_CASE_ABS)
    QUV_ABS_NEG_TYPES(QUV_CASE_NEG)
    QUV_SIGN_TYPES(QUV_CASE_SIGN)
    QUV_SQUARE_TYPES(QUV_CASE_SQUARE)
    QUV_COMPLEX_PART_TYPES(QUV_CASE_PARTS)
    QUV_FLOAT_TYPES(QUV_CASE_FLOAT)
#undef QUV_CASE_FLOAT
#undef QUV_CASE_PARTS
#undef QUV_CASE_SQUARE
#undef QUV_CASE_SIGN
#undef QUV_CASE_NEG
#undef QUV_CASE_ABS
#undef QUV_CASE
    return v;
}

class UnaryKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(UnaryKernel, EveryLoopFormMatchesTheReferenceBitForBit) {
    // on_every_loop_path runs the whole check once per loop path it selects.
    on_every_loop_path([&] { GetParam().check(); });
}

// gtest allows only letters, digits and underscores in parameter names, so any other character of
// the case name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(AllNodes, UnaryKernel, testing::ValuesIn(all_kernels()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(UnaryKernelTable, CountsTheNodeInstances) {
    // 9 Abs, 9 Neg, 11 Sign, 13 Square, 9 class tests, 4 parts, 36 math.
    EXPECT_EQ(all_kernels().size(), 91u);
}

TEST(LogBaseNode, EveryLoopFormMatchesTheScaledLogarithm) {
    // 1/ln 1 is +infinity, 1/ln 1.00001 overflows f16 but not float, and the two zeros check
    // signed products; each factor is checked at all three widths.
    for (double factor : {1.0 / std::log(2.0), 1.0 / std::log(10.0), 1.0 / std::log(0.5), 1.0 / std::log(1.0),
                          1.0 / std::log(1.00001), 0.0, -0.0}) {
        check_log_base<f16>(factor);
        check_log_base<float>(factor);
        check_log_base<double>(factor);
    }
}

// ---- The node frame -----------------------------------------------------------------

Source f64_source(std::vector<uint64_t> shape) {
    // An f64 source of the given shape whose values come from pool seed 5.
    return make_source(static_dtype<double>(), std::move(shape), {}, value_pool<double>(5));
}

template <template <class> class Node, class T>
Array<ArrayStorageAny> node_over(const Array<ArrayStorageAny>& a) {
    using N = Node<IntoType<T>>;
    return Array<N>(N::create(IntoType<T>::create(a.storage()))).into_any();
}

std::vector<uint64_t> shape_of(const ArrayStorage& n) { return {n.shape().begin(), n.shape().end()}; }

TEST(UnaryNode, ShapeDtypeAndSpecFollowTheInput) {
    const Source c = make_source(static_dtype<C64>(), {2, 3, 4}, {}, value_pool<C64>(1));
    // Abs of a complex input gives a real result, so the node's dtype is f64.
    const Array<ArrayStorageAny> abs = node_over<Abs, C64>(c.array);
    const ArrayStorage& n = abs.storage().storage();
    EXPECT_EQ(shape_of(n), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(&n.dtype(), &static_dtype<double>());
    const ArraySpec in = c.array.storage().spec(), spec = n.spec();
    EXPECT_EQ(spec.static_part, in.static_part);
    // The static part of the spec is taken over from the input, while the node reports tag 0.
    EXPECT_EQ(spec.storage_tag, 0);
    // Each unary node adds exactly 1 to the input's read cost.
    EXPECT_EQ(spec.dynamic_part->read_cost, in.dynamic_part->read_cost + 1.0f);
    // A result buffer of f64 elements: half the bytes per element of the input.
    ReadContext ctx;
    const StridedBuf res = n.read_data(whole(c.shape), ctx, nullptr);
    // With no caller buffer the node returns a dense f64 result: innermost stride 8 and 2*3*4*8 =
    // 192 bytes, where the complex input had 16 bytes per element.
    EXPECT_EQ(res.strides()[2], 8);
    EXPECT_EQ(res.data().size(), 2u * 3 * 4 * 8);

    // Abs of Abs: cost plus two, layout unchanged.
    const Array<ArrayStorageAny> twice = node_over<Abs, double>(abs);
    const ArraySpec t = twice.storage().spec();
    EXPECT_EQ(t.dynamic_part->read_cost, in.dynamic_part->read_cost + 2.0f);
    EXPECT_EQ(t.dynamic_part->block_shape, in.dynamic_part->block_shape);
    EXPECT_EQ(t.dynamic_part->block_shape_fixed_dims, in.dynamic_part->block_shape_fixed_dims);
    EXPECT_EQ(t.dynamic_part->read_shape_scale_order, in.dynamic_part->read_shape_scale_order);

    // Eight dimensions, and a class test's bool output.
    const Source s8 = make_source(static_dtype<f16>(), {1, 2, 1, 2, 1, 2, 1, 2}, {}, value_pool<f16>(2));
    const Array<ArrayStorageAny> nan = node_over<IsNan, f16>(s8.array);
    // IsNan keeps all eight dimensions and gives bool, and Real over C32 gives float.
    EXPECT_EQ(shape_of(nan.storage()), s8.shape);
    EXPECT_EQ(&nan.storage().storage().dtype(), &static_dtype<bool>());
    const Source c32 = make_source(static_dtype<C32>(), {3}, {}, value_pool<C32>(3));
    const Array<ArrayStorageAny> real = node_over<Real, C32>(c32.array);
    EXPECT_EQ(&real.storage().storage().dtype(), &static_dtype<float>());
}

TEST(UnaryNode, InfoNamesTheNodeWithTheTypedViewAsItsInput) {
    const Source s = f64_source({5});
    const IntoType<double> view = IntoType<double>::create(s.array.storage());
    // Each node's info must list one input, the IntoType view, whose own input is the Any wrapper
    // whose input is the source storage, compared by address.
    const auto check = [](const ArrayStorage& node, const char* name, const Source& src) {
        const ArrayStorageInfo info = node.info();
        EXPECT_EQ(info.name(), name);
        ASSERT_EQ(info.inputs().size(), 1u);
        EXPECT_EQ(info.inputs()[0]->info().name(), "IntoType");
        const ArrayStorageInfo any = info.inputs()[0]->info().inputs()[0]->info();
        EXPECT_EQ(any.name(), "Any");
        EXPECT_EQ(any.inputs()[0], &src.array.storage().storage());
    };
    check(Square<IntoType<double>>::create(view), "Square", s);
    check(Abs<IntoType<double>>::create(view), "Abs", s);
    check(Neg<IntoType<double>>::create(view), "Neg", s);
    check(Sign<IntoType<double>>::create(view), "Sign", s);
    check(IsFinite<IntoType<double>>::create(view), "IsFinite", s);
    check(IsInfinite<IntoType<double>>::create(view), "IsInfinite", s);
    check(Asin<IntoType<double>>::create(view), "Asin", s);
    check(Ln<IntoType<double>>::create(view), "Ln", s);
    check(Round<IntoType<double>>::create(view), "Round", s);
    const Source c = make_source(static_dtype<C32>(), {3}, {}, value_pool<C32>(3));
    check(Imaginary<IntoType<C32>>::create(IntoType<C32>::create(c.array.storage())), "Imaginary", c);
}

TEST(UnaryNode, CallerBufferIsCheckedBeforeTheInputIsRead) {
    const Source s = f64_source({4, 6});
    auto reads = std::make_shared<int>(0);
    // The shared counter is read after the calls to see whether the node read its input.
    const Array<ArrayStorageAny> leaf(ArrayStorageAny(std::make_shared<const CountingLeaf>(s.array.storage(), reads)));
    const Array<ArrayStorageAny> node = node_over<Sqrt, double>(leaf);
    ReadContext ctx;
    std::vector<double> mem(24, 7.0);
    // Three strides for a two-dimensional array are rejected with InvalidArgument.
    StridedBuf three = StridedBuf::view_mut(mem.data(), mem.size() * 8, Strides{96, 48, 8});
    test::expect_error([&] { node.storage().read_data(whole(s.shape), ctx, &three); }, ErrorKind::InvalidArgument,
                       "out buffer has 3 strides but array has 2 dimensions");
    // A read-only view is rejected too, though its strides fit the shape.
    StridedBuf read_only = StridedBuf::view(mem.data(), mem.size() * 8, Strides{48, 8});
    test::expect_error([&] { node.storage().read_data(whole(s.shape), ctx, &read_only); }, ErrorKind::InvalidArgument,
                       "out buffer must be a writable destination, not a read-only view");
    // Both checks come before the input is read: no read was counted and the buffer still holds
    // 7.0 everywhere.
    EXPECT_EQ(*reads, 0);
    for (double v : mem) EXPECT_EQ(v, 7.0);
    // Errors of the input's read pass unchanged.
    const std::vector<Range> bad = {{0, 5}, {0, 6}};
    // Rows 0 to 5 exceed the first dimension of 4, and the input's InvalidIndex error reaches the
    // caller unchanged.
    const std::optional<Error> e = test::error_of([&] { node.storage().read_data(bad, ctx, nullptr); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), ErrorKind::InvalidIndex);
}

TEST(UnaryNode, EmptyRegionReadsTheInputAndRunsNoKernel) {
    const Source s = f64_source({4, 6});
    auto reads = std::make_shared<int>(0);
    const Array<ArrayStorageAny> leaf(ArrayStorageAny(std::make_shared<const CountingLeaf>(s.array.storage(), reads)));
    const Array<ArrayStorageAny> node = node_over<Exp, double>(leaf);
    ReadContext ctx;
    std::vector<double> mem(24, 7.0);
    StridedBuf caller = StridedBuf::view_mut(mem.data(), mem.size() * 8, Strides{48, 8});
    // The row range 1 to 1 is empty, so the region has no elements.
    const std::vector<Range> empty = {{1, 1}, {0, 6}};
    const StridedBuf res = node.storage().read_data(empty, ctx, &caller);
    // The caller's buffer comes back as the result, with no element written.
    EXPECT_EQ(res.data().data(), reinterpret_cast<uint8_t*>(mem.data()));
    // The input is still read once, though no kernel runs.
    EXPECT_EQ(*reads, 1);
    for (double v : mem) EXPECT_EQ(v, 7.0);
    // Without a caller buffer, the empty region gives a result of zero bytes.
    EXPECT_EQ(node.storage().read_data(empty, ctx, nullptr).data().size(), 0u);
}

TEST(UnaryNode, ChainOfSharedNodesReadsEachIntermediateOnce) {
    const Source s = f64_source({3, 40});
    const Array<ArrayStorageAny> chain = node_over<Sin, double>(node_over<Exp, double>(s.array));
    // Two stacked nodes add 2 to the read cost.
    EXPECT_EQ(chain.storage().spec().dynamic_part->read_cost, s.array.storage().spec().dynamic_part->read_cost + 2.0f);
    ReadContext ctx;
    const std::vector<Range> r = {{1, 3}, {5, 40}};
    // The region is offset in both dimensions, so element (i, j) lies at (i - 1, j - 5) times the
    // result strides.
    const StridedBuf res = chain.storage().read_data(r, ctx, nullptr);
    for (uint64_t i = 1; i < 3; ++i)
        for (uint64_t j = 5; j < 40; ++j) {
            double x, got;
            std::memcpy(&x, s.at(std::vector<uint64_t>{i, j}), 8);
            std::memcpy(&got, res.data().data() + (i - 1) * res.strides()[0] + (j - 5) * res.strides()[1], 8);
            // The result must have the same bytes as sin(exp(x)) from the C library.
            EXPECT_TRUE(test::same_bytes(got, ::sin(::exp(x)))) << i << ", " << j;
        }
}

TEST(UnaryNode, CompactInputIsReadThroughItsBlocks) {
    const Source s = make_source(static_dtype<float>(), {50, 70}, {}, value_pool<float>(9));
    ReadContext ctx;
    // compact_with makes a compacted copy of the source; the Round node then reads a region that
    // starts inside it at (7, 3) and stops short of both far edges.
    const Array<ArrayStorageAny> compacted = compact_with(s.array, ctx, ArrayParams()).into_any();
    const Array<ArrayStorageAny> node = node_over<Round, float>(compacted);
    const std::vector<Range> r = {{7, 43}, {3, 69}};
    const StridedBuf res = node.storage().read_data(r, ctx, nullptr);
    for (uint64_t i = 7; i < 43; ++i)
        for (uint64_t j = 3; j < 69; ++j) {
            float x, got;
            std::memcpy(&x, s.at(std::vector<uint64_t>{i, j}), 4);
            std::memcpy(&got, res.data().data() + (i - 7) * res.strides()[0] + (j - 3) * res.strides()[1], 4);
            ASSERT_TRUE(test::same_bytes(got, ::roundf(x))) << i << ", " << j;
        }
}

TEST(LogBaseNode, DescribesMapOverOp1OverLnAndFusesInOnePass) {
    const Source s = make_source(static_dtype<float>(), {300}, {}, value_pool<float>(4));
    auto ln = Ln<IntoType<float>>::create(IntoType<float>::create(s.array.storage()));
    // The factor 1/ln 2 gives the base-2 logarithm.
    const LogBase<float> node = LogBase<float>::create(std::move(ln), LogScaleKernel<float>::from_f64(1.0 / std::log(2.0)));
    const ArrayStorageInfo info = node.info();
    EXPECT_EQ(info.name(), "Map");
    ASSERT_EQ(info.inputs().size(), 1u);
    const ArrayStorageInfo op1 = info.inputs()[0]->info();
    EXPECT_EQ(op1.name(), "Op1");
    ASSERT_EQ(op1.inputs().size(), 1u);
    EXPECT_EQ(op1.inputs()[0]->info().name(), "Ln");
    EXPECT_EQ(op1.inputs()[0]->info().inputs()[0]->info().name(), "IntoType");
    // Ln and the map step each add 1, so the cost rises by 2 over the source.
    EXPECT_EQ(node.spec().dynamic_part->read_cost, s.array.storage().spec().dynamic_part->read_cost + 2.0f);
    EXPECT_EQ(&node.dtype(), &static_dtype<float>());

    // The Op1 view answers reads exactly as the node.
    ReadContext ctx;
    const std::vector<Range> r = {{0, 300}};
    std::vector<float> a(300), b(300);
    StridedBuf ba = StridedBuf::view_mut(a.data(), 1200, Strides{4});
    StridedBuf bb = StridedBuf::view_mut(b.data(), 1200, Strides{4});
    node.read_data(r, ctx, &ba);
    // Reading the Op1 input directly into a second buffer must give the same 300*4 = 1200 bytes as
    // reading the node.
    info.inputs()[0]->read_data(r, ctx, &bb);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 1200), 0);
    // One pass from a lent input into the caller's buffer: nothing pooled.
    EXPECT_TRUE(ctx.pool().default_list().empty());
}

TEST(LogBaseNode, FactorIsConvertedOnceToTheElementType) {
    // A factor just above an f16 midpoint that lands on it in f32 goes to
    // the even neighbour: two roundings, not one.
    const double mid = 1.0 + std::ldexp(1.0, -11);  // between 1 and 1 + 2^-10
    // 2^-40 is far below the f32 spacing 2^-23 near 1, so f32 rounds just_above down to mid
    // exactly; narrowing mid to f16 is then a tie, which goes to the even 1.0 (0x3C00), where one
    // direct rounding would give 1 + 2^-10.
    const double just_above = mid + std::ldexp(1.0, -40);
    EXPECT_EQ(LogScaleKernel<f16>::from_f64(just_above).factor.bits, 0x3C00u);
    // float takes the factor with one conversion, and double takes it unchanged.
    EXPECT_EQ(LogScaleKernel<float>::from_f64(just_above).factor, static_cast<float>(just_above));
    EXPECT_EQ(LogScaleKernel<double>::from_f64(just_above).factor, just_above);
    // Overflow in f16 only.
    EXPECT_EQ(LogScaleKernel<f16>::from_f64(1.0 / std::log(1.00001)).factor.bits, 0x7C00u);
    // 1/ln 1.00001 is about 100000: above the f16 maximum 65504, but well inside float range.
    EXPECT_TRUE(std::isfinite(LogScaleKernel<float>::from_f64(1.0 / std::log(1.00001)).factor));
}

}  // namespace
}  // namespace quv
