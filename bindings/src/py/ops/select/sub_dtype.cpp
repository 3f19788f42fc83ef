// `quv.dtype_sub_field`: one named field of a structured array as a lazy
// array of the field's dtype.
#include <string>

#include "py/ops/select/select.h"
#include "py/ops/common/frame.h"
#include "ops/select/sub_dtype.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace ops::sub_dtype {

PyRef dtype_sub_field(PyObject* array, const std::string& sub_field) {
    CoreArray input = any_to_core_array(array);
    SubDtype node = into_py_result([&] { return SubDtype::create(input.storage(), sub_field); });
    // The field's dtype differs from the input's: the cache starts empty.
    return wrap_array(quv::Array<SubDtype>(std::move(node)).into_any());
}

}  // namespace ops::sub_dtype

PyObject* call::dtype_sub_field(const ParsedArgs& p) {
    const std::string name = with_note("sub_field", [&] { return extract_str(p[1]); });
    return ops::into_new_reference(ops::sub_dtype::dtype_sub_field(p[0], name));
}

}  // namespace quv::py
