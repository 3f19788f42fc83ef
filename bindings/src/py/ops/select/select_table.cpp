// The table of the selection and field functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/select/select.h"

namespace quv::py {

namespace {

constexpr ParamSpec PARAMS_CONDITION_X_Y[] = {
    {"condition", POS, ArgType::Object},
    {"x", POS, ArgType::Object},
    {"y", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_ARRAY_SUB_FIELD[] = {
    {"array", POS, ArgType::Object},
    {"sub_field", POS, ArgType::Str},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Bitwise, describe({
    "where",
    nullptr,
    PARAMS_CONDITION_X_Y,
    R"doc(Selects elements element-wise from `x` or `y` based on `condition`.

The condition must have dtype bool, `x` and `y` must have the same dtype, and all three must have the same shape:
nothing is cast or broadcast. The result is a lazy view.

Args:
    condition: A bool array; where it is true the element of `x` is taken.
    x: The values taken where `condition` is true.
    y: The values taken where `condition` is false.

Returns:
    A lazy [`quv.Array`][quv.Array] view with the dtype of `x`.

Raises:
    RuntimeError: When the dtypes or shapes do not match.

Examples:
    ```python
    import numpy as np
    import quv
    c = np.array([True, False, True])
    quv.where(c, np.array([1, 2, 3]), np.array([7, 8, 9])).numpy()  # array([1, 8, 3])
    ```
)doc",
    "quv.Array",
    }),
     &call::where},
    {Section::Parts, describe({
    "dtype_sub_field",
    nullptr,
    PARAMS_ARRAY_SUB_FIELD,
    R"doc(Extracts one named field from a struct dtype array.

The result has the field's dtype and the input's shape; the field's bytes are cut out of each record when the
result is read.

Args:
    array: An array whose dtype is a structure.
    sub_field: The name of the field.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the dtype is not a structure or has no such field.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.zeros(2, dtype=[("a", "<i4"), ("b", "<f8")])
    quv.dtype_sub_field(x, "b").dtype  # dtype('float64')
    ```
)doc",
    "quv.Array",
    }),
     &call::dtype_sub_field},
};

}  // namespace

std::span<const Operation> selection_operations() { return OPERATIONS; }

}  // namespace quv::py
