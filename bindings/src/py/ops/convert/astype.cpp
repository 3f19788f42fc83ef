#include "py/ops/convert/astype.h"

#include <optional>
#include <string>
#include <utility>

#include "py/dtype_numpy.h"
#include "base/error.h"
#include "py/functions.h"
#include "ops/cast/cast.h"
#include "py/ops/common/operand.h"
#include "storage/params.h"
#include "py/bind/arg_parser.h"
#include "base/format.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py {

namespace {

// The kind of a plain dtype: a scalar with its kind's natural item size and
// alignment and no sub-array shape. Only these have a cast node.
std::optional<ScalarKind> plain_kind(const Dtype& d) {
    const std::optional<ScalarKind> kind = d.scalar_kind();
    if (!kind || !(d == Dtype::scalar(*kind))) return std::nullopt;
    return kind;
}

}  // namespace

CoreArray astype_impl(CoreArray array, const Dtype& target) {
    const Dtype& source = array.storage().cached_dtype();
    if (source == target) return array;

    const std::optional<ScalarKind> from = plain_kind(source);
    const std::optional<ScalarKind> to = plain_kind(target);
    if (!from || !to || !is_cast_supported(*from, *to)) {
        throw PyErr::type_error(format("Unsupported cast from {} to {}", source.display(), target.display()));
    }
    // Both sides were checked above, so the core cannot refuse the pair.
    try {
        return quv::cast(array, *to);
    } catch (const Error& e) {
        panic(std::string("called `Result::unwrap()` on an `Err` value: ") + e.message());
    }
}

PyObject* fn::astype(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(spec::astype, args, nargs, kwnames);
        // The array first (a quv.Array shares its node), then the dtype.
        CoreArray source =
            operand::Operand::from_any_with_params(parsed[0], ArrayParams{}, /*scalar_only=*/false).into_array();
        PyRef descr = with_note("dtype", [&] { return numpy_descr_from_any(parsed[1]); });
        const Dtype target = with_note("dtype", [&] { return dtype_from_numpy(descr.get()); });
        CoreArray result = astype_impl(std::move(source), target);
        // The result reports the very descriptor the caller's dtype became.
        return wrap_array(std::move(result), descr.get()).release();
    });
}

}  // namespace quv::py
