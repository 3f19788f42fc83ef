/*
 * Defines the floating-point class tests is_nan, is_finite and is_infinite as one-input
 * operations. Each has a constant table with one row per floating type, in the order f16, float,
 * double, all using the EXACT cast kind, plus a function that passes its argument and that table
 * to the shared unary_op.
 */
#include "py/ops/unary/predicates.h"

#include "py/ops/common/frame.h"
#include "ops/unary/unary.h"

namespace quv::py::ops::logical1 {

namespace {

using FloatTypes = TypeList<f16, float, double>;
constexpr auto IS_NAN_ROWS = same_type_rows1<IsNan>(FloatTypes{}, EXACT);
constexpr auto IS_FINITE_ROWS = same_type_rows1<IsFinite>(FloatTypes{}, EXACT);
constexpr auto IS_INFINITE_ROWS = same_type_rows1<IsInfinite>(FloatTypes{}, EXACT);

}  // namespace

namespace tables {
constexpr OpDescriptor<1> is_nan{"is_nan", IS_NAN_ROWS};
constexpr OpDescriptor<1> is_finite{"is_finite", IS_FINITE_ROWS};
constexpr OpDescriptor<1> is_infinite{"is_infinite", IS_INFINITE_ROWS};
}  // namespace tables

CoreArray is_nan(PyObject* array) { return unary_op(tables::is_nan, array); }
CoreArray is_finite(PyObject* array) { return unary_op(tables::is_finite, array); }
CoreArray is_infinite(PyObject* array) { return unary_op(tables::is_infinite, array); }

}  // namespace quv::py::ops::logical1

