/*
 * Turns any Python value into an operation input or a core array, using default array parameters.
 */
#include "py/ops/common/frame.h"

#include "storage/params.h"

namespace quv::py::ops {

operand::Operand operand_arg(PyObject* value) {
    return operand::Operand::from_any_with_params(value, ArrayParams{}, /*scalar_only=*/false);
}

CoreArray any_to_core_array(PyObject* value) { return operand_arg(value).into_array(); }

}  // namespace quv::py::ops
