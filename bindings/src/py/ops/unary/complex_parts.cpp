/*
 * Defines the real and imag operations as dispatch tables, each with one row per complex element
 * type (Complex<float>, then Complex<double>) and the EXACT cast kind. Each public function hands
 * its argument and its table to the shared unary_op.
 */
#include "py/ops/unary/complex_parts.h"

#include "py/ops/common/frame.h"
#include "ops/unary/unary.h"

namespace quv::py::ops::complex {

namespace {

using ComplexTypes = TypeList<Complex<float>, Complex<double>>;
constexpr auto REAL_ROWS = same_type_rows1<Real>(ComplexTypes{}, EXACT);
constexpr auto IMAG_ROWS = same_type_rows1<Imaginary>(ComplexTypes{}, EXACT);

}  // namespace

namespace tables {
constexpr OpDescriptor<1> real{"real", REAL_ROWS};
constexpr OpDescriptor<1> imag{"imag", IMAG_ROWS};
}  // namespace tables

CoreArray real(PyObject* array) { return unary_op(tables::real, array); }
CoreArray imag(PyObject* array) { return unary_op(tables::imag, array); }

}  // namespace quv::py::ops::complex

