/*
 * Implements the two steps declared in the header. view_result takes the dtype object from the
 * input Array, not from the view.
 */
#include "py/ops/shape/shape_common.h"

#include "py/ops/common/frame.h"

namespace quv::py::ops::shape_ops {

PyRef input_object(PyObject* array) {
    return operand_arg(array).into_py_array();
}

PyRef view_result(PyObject* dtype_source, CoreArray view) {
    PyRef dtype = array_dtype(as_array_object(dtype_source));
    return wrap_array(std::move(view), dtype.get());
}

}  // namespace quv::py::ops::shape_ops
