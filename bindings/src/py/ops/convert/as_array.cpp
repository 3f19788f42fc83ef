#include "py/ops/convert/as_array.h"

#include <optional>

#include "py/array/object_ref.h"
#include "py/bind/dtype_numpy.h"
#include "py/ops/common/astype_core.h"
#include "py/ops/common/operand.h"
#include "py/params.h"
#include "storage/compact.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_gil.h"

namespace quv::py {

namespace {

using operand::Operand;

// The `dtype` argument as a NumPy dtype object and the core Dtype.
struct DtypeArg {
    PyRef descr;
    Dtype dtype;
};

DtypeArg convert_dtype_arg(PyObject* obj) {
    return with_note("dtype", [&] {
        PyRef descr = numpy_descr_from_any(obj);
        Dtype dtype = dtype_from_numpy(descr.get());
        return DtypeArg{std::move(descr), std::move(dtype)};
    });
}

// `array` (a Python Array) cast to the `dtype` argument, as a new Array whose
// cached dtype is the argument's descriptor: equal dtypes share the node,
// pairs that no cast supports are refused by `astype_impl`.
PyRef cast_for_dtype_argument(PyObject* array, const DtypeArg& target) {
    return wrap_array(astype_impl(as_array_object(array)->array(), target.dtype), target.descr.get());
}

void check_params_arg(PyObject* params) {
    if (params != nullptr) with_note("params", [&] { (void)extract_dict(params); });
}

}  // namespace

PyRef compact_impl(PyObject* array, PyObject* dtype, PyObject* params_dict) {
    check_params_arg(params_dict);
    const ArrayParams params = resolve_array_params(params_dict);
    PyRef source = Operand::from_any_with_params(array, params, /*scalar_only=*/false).into_py_array();
    if (dtype != nullptr) {
        source = cast_for_dtype_argument(source.get(), convert_dtype_arg(dtype));
    }

    ArrayObject* src = as_array_object(source.get());
    std::optional<CoreArray> result;
    try {
        GilRelease release;
        ContextGuard ctx = read_ctx(src);
        result.emplace(compact_with(src->array(), ctx.get(), params).into_any());
    } catch (...) {
        drain_pending_releases();
        throw;
    }
    drain_pending_releases();
    return wrap_array(std::move(*result));
}

PyObject* call::compact(const ParsedArgs& parsed) {
    return compact_impl(parsed[0], parsed.given(1) ? parsed[1] : nullptr, parsed.given(2) ? parsed[2] : nullptr)
        .release();
}

PyObject* call::asarray(const ParsedArgs& parsed) {
    PyObject* params_dict = parsed.given(2) ? parsed[2] : nullptr;
    check_params_arg(params_dict);
    const ArrayParams params = resolve_array_params(params_dict);
    PyRef result = Operand::from_any_with_params(parsed[0], params, /*scalar_only=*/false).into_py_array();
    if (!parsed.given(1)) return result.release();
    return cast_for_dtype_argument(result.get(), convert_dtype_arg(parsed[1])).release();
}

}  // namespace quv::py
