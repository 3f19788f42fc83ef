#include "py/ops/compare/compare_functions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/format.h"
#include "ops/compare/compare.h"
#include "py/ops/common/frame.h"
#include "py/bind/py_errors.h"

namespace quv::py::ops::cmp {

namespace {

using operand::Scalar;
using Kind = Scalar::Kind;

// The sets list unsigned before signed at each width, so that an unsigned
// pair keeps its type and a mixed pair (or a Python int beside an unsigned
// array) reaches the next wider signed row; two bools take the u8 row of
// equality and order. Clamp rows are all Exact and start with bool.
using ClampTypes = type_list_cat_t<TypeList<bool>, IntTypes, FloatTypes>;

// ---- Scalars as numbers -----------------------------------------------------------

// A real scalar's value: exact for the integer kinds (and bool), the double
// itself for a float.
struct Number {
    bool is_integer;
    __int128 i;
    double d;
};

Number number_of(const Scalar& s) {
    switch (s.kind) {
        case Kind::Bool: return {true, s.b ? 1 : 0, 0.0};
        case Kind::UInt: return {true, static_cast<__int128>(s.u), 0.0};
        case Kind::Int: return {true, static_cast<__int128>(s.i), 0.0};
        default: return {false, 0, s.re};
    }
}

// -1, 0 or 1 as the integer is below, equal to or above the (non-NaN)
// double, exactly: no integer or double is rounded on the way.
int compare_integer_double(__int128 i, double d) {
    constexpr double TWO_64 = 18446744073709551616.0;
    if (d >= TWO_64) return -1;
    if (d < -TWO_64) return 1;
    const double f = std::floor(d);
    const auto fi = static_cast<__int128>(f);
    if (i != fi) return i < fi ? -1 : 1;
    return d > f ? -1 : 0;
}

// a <= b on the values as given; false when either is NaN.
bool less_equal_given(const Scalar& a, const Scalar& b) {
    const Number x = number_of(a), y = number_of(b);
    if (x.is_integer && y.is_integer) return x.i <= y.i;
    if (!x.is_integer && !y.is_integer) return x.d <= y.d;
    if (x.is_integer) return !std::isnan(y.d) && compare_integer_double(x.i, y.d) <= 0;
    return !std::isnan(x.d) && compare_integer_double(y.i, x.d) >= 0;
}

// The nearest value of a floating type R (f16 through f32: two roundings,
// each to nearest even). Not for a complex scalar.
template <class R>
R nearest_real(const Scalar& s) {
    if constexpr (std::is_same_v<R, f16>) {
        if (s.kind == Kind::Float) return f64_to_f16(s.re);
        return f32_to_f16(nearest_real<float>(s));
    } else {
        switch (s.kind) {
            case Kind::Bool: return s.b ? R(1) : R(0);
            case Kind::UInt: return static_cast<R>(s.u);
            case Kind::Int: return static_cast<R>(s.i);
            default: return static_cast<R>(s.re);
        }
    }
}

// ---- Clamp --------------------------------------------------------------------------
//
// A limit bounds the array in its own element type T without changing what
// it means: an integer limit outside T's range saturates to T's end (so a
// limit above every value of T clamps nothing from above, and one below
// every value clamps nothing from below); a fractional limit on an integer
// or bool array rounds inward (the lower limit up, the upper one down), so
// that no element between the limits moves; a floating array takes each
// limit at the nearest value of T. The order of two limits is checked on
// the values given, and a NaN limit has no meaning for an integer or bool
// array.

template <class T>
inline constexpr bool is_integer_row_v = std::is_integral_v<T>;  // bool too: the range 0..1

template <class T>
T integer_limit(const Scalar& s, bool lower) {
    constexpr __int128 lo = std::is_same_v<T, bool> ? 0 : static_cast<__int128>(std::numeric_limits<T>::min());
    constexpr __int128 hi = std::is_same_v<T, bool> ? 1 : static_cast<__int128>(std::numeric_limits<T>::max());
    __int128 v;
    if (s.kind == Kind::Float) {
        const double r = lower ? std::ceil(s.re) : std::floor(s.re);
        // (double)hi rounds up for the 64-bit types, so a value at or above
        // it saturates before any cast.
        if (r <= static_cast<double>(lo)) {
            v = lo;
        } else if (r >= static_cast<double>(hi)) {
            v = hi;
        } else {
            v = static_cast<__int128>(r);
        }
    } else {
        v = number_of(s).i;
    }
    v = v < lo ? lo : (v > hi ? hi : v);
    if constexpr (std::is_same_v<T, bool>) {
        return v != 0;
    } else {
        return static_cast<T>(v);
    }
}

template <class T>
T convert_limit(const Scalar& s, bool lower) {
    if constexpr (is_integer_row_v<T>) {
        return integer_limit<T>(s, lower);
    } else {
        return nearest_real<T>(s);
    }
}

template <Element T>
CoreArray clamp_entry(std::array<CoreArray, 1>&& in, const ClampArgs& args) {
    IntoType<T> x = typed_input<T>(std::move(in[0]));
    for (const auto* limit : {&args.min, &args.max}) {
        if (*limit && (*limit)->kind == Kind::Complex) {
            throw PyErr::type_error("clamp does not support complex limits; pass a real-valued min and max");
        }
    }
    if constexpr (is_integer_row_v<T>) {
        for (const auto& [limit, name] : {std::pair{&args.min, "min"}, std::pair{&args.max, "max"}}) {
            if (*limit && (*limit)->kind == Kind::Float && std::isnan((*limit)->re)) {
                throw PyErr::value_error(
                    format("{} cannot be NaN when clamping an array of dtype {}", name, Dtype::of<T>().display()));
            }
        }
    }
    if (args.min && args.max) {
        if (!less_equal_given(*args.min, *args.max)) throw PyErr::value_error("min must be less than or equal to max");
        const T lo = convert_limit<T>(*args.min, true);
        const T hi = convert_limit<T>(*args.max, false);
        if constexpr (is_integer_row_v<T>) {
            // Fractional limits with no integer between them, as 2.2 and 2.8.
            if (hi < lo) {
                throw PyErr::value_error(format("no {} value lies between min and max", Dtype::of<T>().display()));
            }
        }
        return quv::Array<ClampBoth<T>>(ClampBoth<T>::create(std::move(x), ClampKernel<T>{lo, hi})).into_any();
    }
    if (args.min) {
        const T lo = convert_limit<T>(*args.min, true);
        return quv::Array<ClampLower<T>>(ClampLower<T>::create(std::move(x), ClampLowerKernel<T>{lo})).into_any();
    }
    if (args.max) {
        const T hi = convert_limit<T>(*args.max, false);
        return quv::Array<ClampUpper<T>>(ClampUpper<T>::create(std::move(x), ClampUpperKernel<T>{hi})).into_any();
    }
    return quv::Array<IntoType<T>>(std::move(x)).into_any();
}

template <class... T>
constexpr std::array<OpFnDescriptor<1, ClampArgs>, sizeof...(T)> clamp_rows(TypeList<T...>) {
    return {new1_args<ClampArgs, T>(EXACT, &clamp_entry<T>)...};
}

// ---- isclose -----------------------------------------------------------------------

// A tolerance in the row's type U: the nearest value of U's real type; a
// real tolerance for a complex row bounds both parts alike.
template <class U>
U tolerance(const Scalar& s) {
    if constexpr (is_complex_element_v<U>) {
        using R = real_of_t<U>;
        if (s.kind == Kind::Complex) return U{static_cast<R>(s.re), static_cast<R>(s.im)};
        const R v = nearest_real<R>(s);
        return U{v, v};
    } else {
        if (s.kind == Kind::Complex) throw PyErr::type_error("a complex can't be cast to a real type for rtol or atol");
        return nearest_real<U>(s);
    }
}

template <Element T>
CoreArray isclose_entry(std::array<CoreArray, 2>&& in, const ApproxEqualArgs& args) {
    IntoType<T> a = typed_input<T>(std::move(in[0]));
    IntoType<T> b = typed_input<T>(std::move(in[1]));
    const real_of_t<T> rtol = tolerance<real_of_t<T>>(args.rtol);
    const T atol = tolerance<T>(args.atol);
    using N = ApproxEq<IntoType<T>, IntoType<T>>;
    return quv::Array<N>(N::create(std::move(a), std::move(b), ApproxEqKernel<T>{rtol, atol})).into_any();
}

template <class... T>
constexpr std::array<OpFnDescriptor<2, ApproxEqualArgs>, sizeof...(T)> isclose_rows(TypeList<T...>) {
    return {new2_args<ApproxEqualArgs, T, T>(SAFE, SAFE, &isclose_entry<T>)...};
}

// ---- Tables -------------------------------------------------------------------------

constexpr auto EQUAL_ROWS = same_type_rows2<Equal>(ElementTypes{}, SAFE);
constexpr auto NOT_EQUAL_ROWS = same_type_rows2<NotEqual>(ElementTypes{}, SAFE);
constexpr auto LESS_ROWS = same_type_rows2<Less>(RealTypes{}, SAFE);
constexpr auto LESS_EQUAL_ROWS = same_type_rows2<LessEqual>(RealTypes{}, SAFE);
constexpr auto GREATER_ROWS = same_type_rows2<Greater>(RealTypes{}, SAFE);
constexpr auto GREATER_EQUAL_ROWS = same_type_rows2<GreaterEqual>(RealTypes{}, SAFE);
constexpr auto MAXIMUM_ROWS = same_type_rows2<Maximum>(RealTypes{}, SAFE);
constexpr auto MINIMUM_ROWS = same_type_rows2<Minimum>(RealTypes{}, SAFE);
constexpr auto CLAMP_ROWS = clamp_rows(ClampTypes{});
constexpr auto ISCLOSE_ROWS = isclose_rows(InexactTypes{});

static_assert(EQUAL_ROWS.size() == 14 && LESS_ROWS.size() == 12 && CLAMP_ROWS.size() == 12 && ISCLOSE_ROWS.size() == 5);

}  // namespace

namespace tables {
constexpr OpDescriptor<2> equal{"equal", EQUAL_ROWS};
constexpr OpDescriptor<2> not_equal{"not_equal", NOT_EQUAL_ROWS};
constexpr OpDescriptor<2> less{"less", LESS_ROWS};
constexpr OpDescriptor<2> less_equal{"less_equal", LESS_EQUAL_ROWS};
constexpr OpDescriptor<2> greater{"greater", GREATER_ROWS};
constexpr OpDescriptor<2> greater_equal{"greater_equal", GREATER_EQUAL_ROWS};
constexpr OpDescriptor<2> maximum{"maximum", MAXIMUM_ROWS};
constexpr OpDescriptor<2> minimum{"minimum", MINIMUM_ROWS};
constexpr OpDescriptor<1, ClampArgs> clamp{"clamp", CLAMP_ROWS};
constexpr OpDescriptor<2, ApproxEqualArgs> isclose{"isclose", ISCLOSE_ROWS};
}  // namespace tables

CoreArray equal(PyObject* a, PyObject* b) { return binary_op(tables::equal, a, b); }
CoreArray not_equal(PyObject* a, PyObject* b) { return binary_op(tables::not_equal, a, b); }
CoreArray less(PyObject* a, PyObject* b) { return binary_op(tables::less, a, b); }
CoreArray less_equal(PyObject* a, PyObject* b) { return binary_op(tables::less_equal, a, b); }
CoreArray greater(PyObject* a, PyObject* b) { return binary_op(tables::greater, a, b); }
CoreArray greater_equal(PyObject* a, PyObject* b) { return binary_op(tables::greater_equal, a, b); }
CoreArray maximum(PyObject* a, PyObject* b) { return binary_op(tables::maximum, a, b); }
CoreArray minimum(PyObject* a, PyObject* b) { return binary_op(tables::minimum, a, b); }

PyRef clamp(PyObject* array, PyObject* min, PyObject* max) {
    if (min == nullptr && max == nullptr) {
        return operand::Operand::from_any_with_params(array, ArrayParams{}, /*scalar_only=*/false).into_py_array();
    }
    operand::Operand op = operand_arg(array);
    ClampArgs args;
    if (min != nullptr) args.min = Scalar::from_any(min);
    if (max != nullptr) args.max = Scalar::from_any(max);
    return wrap_array(dispatch_args(tables::clamp, std::array<operand::Operand, 1>{std::move(op)}, args));
}

CoreArray isclose(PyObject* a, PyObject* b, PyObject* rtol, PyObject* atol) {
    const ApproxEqualArgs args{Scalar::from_any(rtol), Scalar::from_any(atol)};
    return binary_op(tables::isclose, a, b, args);
}

}  // namespace quv::py::ops::cmp

PyObject* quv::py::call::clamp(const ParsedArgs& p) {
    PyObject* min = p.given(1) ? p[1] : nullptr;
    PyObject* max = p.given(2) ? p[2] : nullptr;
    return quv::py::ops::into_new_reference(ops::cmp::clamp(p[0], min, max));
}

PyObject* quv::py::call::isclose(const ParsedArgs& p) {
    return quv::py::ops::into_new_reference(ops::cmp::isclose(p[0], p[1], p[2], p[3]));
}
