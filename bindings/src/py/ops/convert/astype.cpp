#include "py/ops/common/astype_core.h"
#include "py/ops/convert/as_array.h"

#include <optional>
#include <string>
#include <utility>

#include "py/bind/dtype_numpy.h"
#include "base/error.h"
#include "ops/cast/cast.h"
#include "py/ops/common/operand.h"
#include "storage/params.h"
#include "py/bind/arg_parser.h"
#include "base/format.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py {

PyObject* call::astype(const ParsedArgs& parsed) {
    // The array first (a quv.Array shares its node), then the dtype.
    CoreArray source =
        operand::Operand::from_any_with_params(parsed[0], ArrayParams{}, /*scalar_only=*/false).into_array();
    PyRef descr = with_note("dtype", [&] { return numpy_descr_from_any(parsed[1]); });
    const Dtype target = with_note("dtype", [&] { return dtype_from_numpy(descr.get()); });
    CoreArray result = astype_impl(std::move(source), target);
    // The result reports the very descriptor the caller's dtype became.
    return wrap_array(std::move(result), descr.get()).release();
}

}  // namespace quv::py
