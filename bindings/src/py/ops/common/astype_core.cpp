#include "py/ops/common/astype_core.h"

#include <optional>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "ops/cast/cast.h"
#include "py/bind/py_errors.h"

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

}  // namespace quv::py
