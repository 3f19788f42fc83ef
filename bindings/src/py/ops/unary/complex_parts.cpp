#include "py/ops/unary/complex_parts.h"

#include "py/functions.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::complex {

namespace {

constexpr auto PART_ROWS = unbuilt_rows1<NoArgs>(TypeList<Complex<float>, Complex<double>>{}, EXACT);

}  // namespace

namespace tables {
constexpr OpDescriptor<1> real{"real", PART_ROWS};
constexpr OpDescriptor<1> imag{"imag", PART_ROWS};
}  // namespace tables

CoreArray real(PyObject* array) { return unary_op(tables::real, array); }
CoreArray imag(PyObject* array) { return unary_op(tables::imag, array); }

}  // namespace quv::py::ops::complex

QUV_UNARY_FUNCTION(complex, real)
QUV_UNARY_FUNCTION(complex, imag)
