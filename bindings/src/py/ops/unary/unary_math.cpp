/*
 * Builds the constant dispatch tables of the one-input math operations and the functions that run
 * them. Each table has one row per admitted element type, each naming the node and a cast kind.
 * With SAFE, the dispatch may convert an operand to one of the listed types. Fifteen operations go
 * through unary_op with their table alone. log first turns its optional base into a factor and
 * goes through dispatch_args, which passes that factor on to every row.
 */
#include "py/ops/unary/unary_math.h"

#include <cmath>
#include <cstdint>

#include "py/ops/common/frame.h"
#include "py/bind/arg_convert.h"
#include "ops/unary/unary.h"

namespace quv::py::ops::op1 {

namespace {

using CF32 = Complex<float>;
using CF64 = Complex<double>;

using FloatTypes = TypeList<f16, float, double>;
// i8 first, then unsigned before signed from 8 bits on: a bool takes i8.
using SignTypes = TypeList<int8_t, uint8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, f16, float, double>;
using SquareTypes =
    TypeList<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, f16, float, double, CF32, CF64>;
// No unsigned rows: a Safe unsigned operand goes to the next wider signed
// type (u64 to f64).
using SignedTypes = TypeList<int8_t, int16_t, int32_t, int64_t, f16, float, double, CF32, CF64>;

// The trigonometric, exp and sqrt rows use SAFE, so an operand of a type missing from FloatTypes
// may be converted to a float row. The rounding rows below use EXACT instead.
constexpr auto SIN_ROWS = same_type_rows1<Sin>(FloatTypes{}, SAFE);
constexpr auto COS_ROWS = same_type_rows1<Cos>(FloatTypes{}, SAFE);
constexpr auto TAN_ROWS = same_type_rows1<Tan>(FloatTypes{}, SAFE);
constexpr auto ASIN_ROWS = same_type_rows1<Asin>(FloatTypes{}, SAFE);
constexpr auto ACOS_ROWS = same_type_rows1<Acos>(FloatTypes{}, SAFE);
constexpr auto ATAN_ROWS = same_type_rows1<Atan>(FloatTypes{}, SAFE);
constexpr auto EXP_ROWS = same_type_rows1<Exp>(FloatTypes{}, SAFE);
constexpr auto SQRT_ROWS = same_type_rows1<Sqrt>(FloatTypes{}, SAFE);
constexpr auto CEIL_ROWS = same_type_rows1<Ceil>(FloatTypes{}, EXACT);
constexpr auto FLOOR_ROWS = same_type_rows1<Floor>(FloatTypes{}, EXACT);
constexpr auto ROUND_ROWS = same_type_rows1<Round>(FloatTypes{}, EXACT);
// Eleven rows in SignTypes order. The order is what the comment on SignTypes relies on when SAFE
// picks a row for a bool or an unsigned operand.
constexpr auto SIGN_ROWS = same_type_rows1<Sign>(SignTypes{}, SAFE);
// square has rows for every signed and unsigned integer width, the three float types and both
// complex types.
constexpr auto SQUARE_ROWS = same_type_rows1<Square>(SquareTypes{}, EXACT);
// absolute and negative share SignedTypes, but negative uses SAFE. By the comment on SignedTypes,
// an unsigned operand of negative therefore goes to a wider signed row, for example u64 to f64.
constexpr auto ABSOLUTE_ROWS = same_type_rows1<Abs>(SignedTypes{}, EXACT);
constexpr auto NEGATIVE_ROWS = same_type_rows1<Neg>(SignedTypes{}, SAFE);

// Without a factor the natural logarithm itself; with one, the logarithm
// under a map that scales it by the factor converted to T.
template <Element T>
CoreArray log_entry(std::array<CoreArray, 1>&& in, const LogArgs& args) {
    // The sole input is moved out of the array and viewed as T; the Ln node is built over that
    // view.
    auto ln = Ln<IntoType<T>>::create(typed_input<T>(std::move(in[0])));
    // With no factor, the Ln node is itself the result, wrapped in a shared handle and erased to
    // CoreArray by into_any.
    if (!args.factor) return quv::Array<Ln<IntoType<T>>>(std::move(ln)).into_any();
    // With a factor, Ln is wrapped in LogBase with a kernel built from the f64 factor. For base 10
    // the factor is 1/ln 10, about 0.4343, so ln(100), about 4.605, is scaled to 2.
    return quv::Array<LogBase<T>>(LogBase<T>::create(std::move(ln), LogScaleKernel<T>::from_f64(*args.factor))).into_any();
}

// Expands a type list into one row per type. Each row pairs SAFE with log_entry for that type and
// carries LogArgs as its extra argument.
template <class... T>
constexpr std::array<OpFnDescriptor<1, LogArgs>, sizeof...(T)> log_rows(TypeList<T...>) {
    return {new1_args<LogArgs, T>(SAFE, &log_entry<T>)...};
}
// Three log rows: f16, float and double, in that order.
constexpr auto LOG_ROWS = log_rows(FloatTypes{});

// Compile-time check that the row counts equal the lengths of SignTypes (11), SquareTypes (13) and
// SignedTypes (9). Adding a type to or removing one from these lists must be matched here, or the
// build fails.
static_assert(SIGN_ROWS.size() == 11 && SQUARE_ROWS.size() == 13 && ABSOLUTE_ROWS.size() == 9);

}  // namespace

namespace tables {
// Each descriptor pairs the operation's name with its rows. These define the extern constants that
// the header declares.
constexpr OpDescriptor<1> sin{"sin", SIN_ROWS};
constexpr OpDescriptor<1> cos{"cos", COS_ROWS};
constexpr OpDescriptor<1> tan{"tan", TAN_ROWS};
constexpr OpDescriptor<1> asin{"asin", ASIN_ROWS};
constexpr OpDescriptor<1> acos{"acos", ACOS_ROWS};
constexpr OpDescriptor<1> atan{"atan", ATAN_ROWS};
constexpr OpDescriptor<1> exp{"exp", EXP_ROWS};
constexpr OpDescriptor<1> sqrt{"sqrt", SQRT_ROWS};
constexpr OpDescriptor<1> ceil{"ceil", CEIL_ROWS};
constexpr OpDescriptor<1> floor{"floor", FLOOR_ROWS};
constexpr OpDescriptor<1> round{"round", ROUND_ROWS};
constexpr OpDescriptor<1> sign{"sign", SIGN_ROWS};
constexpr OpDescriptor<1> square{"square", SQUARE_ROWS};
constexpr OpDescriptor<1> absolute{"absolute", ABSOLUTE_ROWS};
constexpr OpDescriptor<1> negative{"negative", NEGATIVE_ROWS};
// Only the log descriptor carries LogArgs, so only its rows receive a factor. It is run through
// dispatch_args rather than unary_op.
constexpr OpDescriptor<1, LogArgs> log{"log", LOG_ROWS};
}  // namespace tables

// The fifteen plain wrappers differ only in the table they hand to unary_op.
CoreArray sin(PyObject* array) { return unary_op(tables::sin, array); }
CoreArray cos(PyObject* array) { return unary_op(tables::cos, array); }
CoreArray tan(PyObject* array) { return unary_op(tables::tan, array); }
CoreArray asin(PyObject* array) { return unary_op(tables::asin, array); }
CoreArray acos(PyObject* array) { return unary_op(tables::acos, array); }
CoreArray atan(PyObject* array) { return unary_op(tables::atan, array); }
CoreArray exp(PyObject* array) { return unary_op(tables::exp, array); }
CoreArray sqrt(PyObject* array) { return unary_op(tables::sqrt, array); }
CoreArray ceil(PyObject* array) { return unary_op(tables::ceil, array); }
CoreArray floor(PyObject* array) { return unary_op(tables::floor, array); }
CoreArray round(PyObject* array) { return unary_op(tables::round, array); }
CoreArray sign(PyObject* array) { return unary_op(tables::sign, array); }
CoreArray square(PyObject* array) { return unary_op(tables::square, array); }
CoreArray absolute(PyObject* array) { return unary_op(tables::absolute, array); }
CoreArray negative(PyObject* array) { return unary_op(tables::negative, array); }

CoreArray log(PyObject* array, std::optional<double> base) {
    // The array argument is turned into an operand before the factor is computed.
    operand::Operand op = operand_arg(array);
    LogArgs args;
    // The factor is 1/ln(base): base 2 gives about 1.4427 and base e gives 1. An absent base
    // leaves factor empty, which log_entry reads as the natural logarithm.
    if (base) args.factor = 1.0 / std::log(*base);
    // The single operand is moved into a one-element array, matching the one-input descriptor.
    return dispatch_args(tables::log, std::array<operand::Operand, 1>{std::move(op)}, args);
}

}  // namespace quv::py::ops::op1

// `base` is converted before the array is looked at.
PyObject* quv::py::call::log(const ParsedArgs& p) {
    // base stays empty unless the second argument was given.
    std::optional<double> base;
    // The base is converted inside with_note under the label base, before p[0] is touched.
    if (p.given(1)) base = with_note("base", [&] { return extract_f64(p[1]); });
    // The CoreArray result becomes a new Python reference for the caller.
    return quv::py::ops::into_new_reference(ops::op1::log(p[0], base));
}
