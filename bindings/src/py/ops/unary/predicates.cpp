#include "py/ops/unary/predicates.h"

#include "py/functions.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::logical1 {

namespace {

constexpr auto CLASS_TEST_ROWS = unbuilt_rows1<NoArgs>(TypeList<f16, float, double>{}, EXACT);

}  // namespace

namespace tables {
constexpr OpDescriptor<1> is_nan{"is_nan", CLASS_TEST_ROWS};
constexpr OpDescriptor<1> is_finite{"is_finite", CLASS_TEST_ROWS};
constexpr OpDescriptor<1> is_infinite{"is_infinite", CLASS_TEST_ROWS};
}  // namespace tables

CoreArray is_nan(PyObject* array) { return unary_op(tables::is_nan, array); }
CoreArray is_finite(PyObject* array) { return unary_op(tables::is_finite, array); }
CoreArray is_infinite(PyObject* array) { return unary_op(tables::is_infinite, array); }

}  // namespace quv::py::ops::logical1

QUV_UNARY_FUNCTION(logical1, is_nan)
QUV_UNARY_FUNCTION(logical1, is_finite)
QUV_UNARY_FUNCTION(logical1, is_infinite)
