// The table of the comparison, maximum/minimum and clamp functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/compare/compare_functions.h"

namespace quv::py {

namespace {

// Parameters of isclose. All four are required and positional, so a call must give both
// tolerances, as in quv.isclose(a, b, 1e-5, 1e-8); there are no default tolerances. rtol and atol
// are declared as plain objects rather than numbers. call::isclose converts them into the
// operand::Scalar fields of ApproxEqualArgs itself, before a and b are looked at. That is where a
// complex rtol, or a complex atol with real inputs, is refused with TypeError. The order a, b,
// rtol, atol is the order in which the call receives the parsed arguments, so reordering these
// entries changes which value is read as which.
constexpr ParamSpec PARAMS_A_B_RTOL_ATOL[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
    {"rtol", POS, ArgType::Object},
    {"atol", POS, ArgType::Object},
};
// Parameters of quv.clamp: the array is required, and each limit is optional with None shown as
// its default. Both limits are positional, so clamp(x, None, 8) leaves the lower side open and
// clamps only from above. An omitted limit and an explicit None both become an empty std::optional
// in ClampArgs. When both are empty, clamp returns the input itself (a quv.Array as the same
// object) instead of a new view. With limits, the rows convert each limit to the array's dtype:
// clamp([1, 5, 9], 2, 8) gives [2, 5, 8] and keeps the input's integer dtype.
constexpr ParamSpec PARAMS_ARRAY_MIN_MAX[] = {
    {"array", POS, ArgType::Object},
    {"min", POS, ArgType::OptObject, "None"},
    {"max", POS, ArgType::OptObject, "None"},
};

// Parameters of Array.clamp: the same two optional limits as the function, without the leading
// array, which the method takes from the object it is called on. Calls receive the array first, so
// x.clamp(2, 8) reaches call::clamp just as quv.clamp(x, 2, 8) does. The two lists must stay in
// step, name for name and default for default; otherwise the method and the function would accept
// different calls and their stub records would disagree.
constexpr ParamSpec METHOD_PARAMS_CLAMP[] = {
    {"min", POS, ArgType::OptObject, "None"},
    {"max", POS, ArgType::OptObject, "None"},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Comparison, describe({
    "equal",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise equality test (`a == b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.equal(a, b)
    r.numpy()  # array([False,  True, False])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::equal>,
    }),
     &binary_call<&ops::cmp::equal>},
    {Section::Comparison, describe({
    "greater",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise greater-than test (`a > b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.greater(a, b)
    r.numpy()  # array([False, False,  True])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::greater>,
    }),
     &binary_call<&ops::cmp::greater>},
    {Section::Comparison, describe({
    "greater_equal",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise greater-than-or-equal test (`a >= b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.greater_equal(a, b)
    r.numpy()  # array([False,  True,  True])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::greater_equal>,
    }),
     &binary_call<&ops::cmp::greater_equal>},
    {Section::Comparison, describe({
    "isclose",
    nullptr,
    PARAMS_A_B_RTOL_ATOL,
    R"doc(Element-wise approximate equality test, analogous to `numpy.isclose`.

Tests `abs(a - b) <= max(atol, rtol * max(abs(a), abs(b)))` element by element: equal values are close, an
infinity is close only to the same infinity, and NaN is close to nothing. $dtypes Integer and bool inputs are compared in the narrowest floating type that holds them
(8-bit and bool in f16, 16-bit in f32, wider in f64). The tolerances are rounded to the compared type. For complex
inputs the real and imaginary parts are tested separately; a complex `atol` gives each part its own bound. Both
inputs are broadcast together with NumPy's rules; the result is a lazy view.

Args:
    a: The first operand.
    b: The second operand.
    rtol: The relative tolerance.
    atol: The absolute tolerance.

Returns:
    A lazy [`quv.Array`][quv.Array] view of dtype bool.

Raises:
    RuntimeError: When the dtypes are not supported or the shapes cannot be broadcast.
    TypeError: When `rtol` is complex, or `atol` is complex for real inputs.

Examples:
    ```python
    import numpy as np
    import quv
    a = np.array([1.0, 2.0])
    quv.isclose(a, a + 1e-9, 1e-5, 1e-8).numpy()  # array([ True,  True])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::isclose>,
    }),
     &call::isclose},
    {Section::Comparison, describe({
    "less",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise less-than test (`a < b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.less(a, b)
    r.numpy()  # array([ True, False, False])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::less>,
    }),
     &binary_call<&ops::cmp::less>},
    {Section::Comparison, describe({
    "less_equal",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise less-than-or-equal test (`a <= b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.less_equal(a, b)
    r.numpy()  # array([ True,  True, False])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::less_equal>,
    }),
     &binary_call<&ops::cmp::less_equal>},
    {Section::Comparison, describe({
    "maximum",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise maximum of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

NaN is propagated.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.maximum(a, b)
    r.numpy()  # array([3, 2, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::maximum>,
    }),
     &binary_call<&ops::cmp::maximum>},
    {Section::Comparison, describe({
    "minimum",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise minimum of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

NaN is propagated.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.minimum(a, b)
    r.numpy()  # array([1, 2, 1], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::minimum>,
    }),
     &binary_call<&ops::cmp::minimum>},
    {Section::Comparison, describe({
    "not_equal",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise inequality test (`a != b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Args:
    a: The first operand: an array or a number.
    b: The second operand: an array or a number.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.int32))
    r = quv.not_equal(a, b)
    r.numpy()  # array([ True, False,  True])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::not_equal>,
    }),
     &binary_call<&ops::cmp::not_equal>},
    {Section::Reduction, describe({
    "clamp",
    nullptr,
    PARAMS_ARRAY_MIN_MAX,
    R"doc(Clamps each element to the range `[min, max]`.

$dtypes The result has the input's dtype. A missing limit
leaves that side open; with neither limit the input is returned as it is. Each limit is taken in the array's dtype
without changing its meaning: on an integer or bool array a limit beyond the dtype's range stops at the range's
end, and a fractional limit rounds inward (`min` up, `max` down); on a floating array it rounds to the nearest
value. NaN elements are returned unchanged. The result is a lazy view.

Args:
    array: The input array.
    min: The lower limit, a number; None for none.
    max: The upper limit, a number; None for none.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the dtype is not supported.
    TypeError: When a limit is not a number, or is complex.
    ValueError: When `min` is greater than `max` (or either is NaN with both given), when a limit is NaN for an
        integer or bool array, or when no value of an integer or bool dtype lies between the limits.

Examples:
    ```python
    import numpy as np
    import quv
    quv.clamp(np.array([1, 5, 9]), 2, 8).numpy()  # array([2, 5, 8])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::cmp::tables::clamp>,
    }),
     &call::clamp,
     array_method("clamp", METHOD_PARAMS_CLAMP,
            "Clamps each element to `[min, max]`. See [`quv.clamp()`][quv.clamp].")},
};

}  // namespace

// The span views OPERATIONS, a constexpr array with static storage, so it stays valid for the
// whole program and callers can keep it without copying. Of its ten rows, only clamp carries an
// array_method description, so clamp is the only quv.Array method this table produces; the
// comparisons get only module functions here. Each comparison row, and the maximum and minimum
// rows, use binary_call over the matching ops::cmp function. clamp and isclose take extra
// arguments and go through call::clamp and call::isclose. Each row's dtype list is read from its
// dispatch table through supported_dtypes_of, so it follows that table.
std::span<const Operation> comparison_operations() { return OPERATIONS; }

}  // namespace quv::py
