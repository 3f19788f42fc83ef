// `quv.where`: element-wise choice between two arrays of one dtype and one
// shape under a bool condition, as a lazy Where node. Deliberately strict:
// the condition is never cast, x and y are never promoted, and nothing is
// broadcast.
#include "py/ops/select/select.h"
#include "py/ops/common/frame.h"
#include "ops/common/into_type.h"
#include "ops/select/where_op.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace ops::where_op {

PyRef where(PyObject* condition, PyObject* x, PyObject* y) {
    // The condition's dtype is settled before x or y is even converted.
    CoreArray cond_array = any_to_core_array(condition);
    IntoType<bool> cond = into_py_result([&] { return IntoType<bool>::create(cond_array.storage()); });
    // x becomes an Array object so that the result can share its NumPy
    // dtype object.
    PyRef x_obj = operand_arg(x).into_py_array();
    CoreArray x_array = as_array_object(x_obj.get())->array();
    CoreArray y_array = any_to_core_array(y);
    Where node = into_py_result([&] { return Where::create(std::move(cond), x_array.storage(), y_array.storage()); });
    PyRef dtype = array_dtype(as_array_object(x_obj.get()));
    return wrap_array(quv::Array<Where>(std::move(node)).into_any(), dtype.get());
}

}  // namespace ops::where_op

PyObject* call::where(const ParsedArgs& p) {
    return ops::into_new_reference(ops::where_op::where(p[0], p[1], p[2]));
}

}  // namespace quv::py
