// The table of the reduction functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/reduce/reductions.h"

namespace quv::py {

namespace {

// Parameters of the function forms of all, any, max, mean, min, product and sum. reduce_call reads
// these slots by position: the array from slot 0, the axis from slot 1 only when it was given, and
// keepdims from slot 2 only when it is non-null. Reordering the entries would therefore hand the
// wrong objects to the call. The default texts "None" and "False" describe behaviour that the call
// applies itself when an argument is absent: no axis means every axis, and keepdims is false. The
// text and the call must stay in step.
constexpr ParamSpec PARAMS_ARRAY_AXIS_KEEPDIMS[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Parameters of argmin and argmax. The axis is OptI32, not OptAxes, because arg_call reads slot 1
// with extract_i32 and reduces exactly one axis. A sequence of axes therefore fails that
// extraction. When the axis is left out, normalize_axis_optional receives no value; the docstring
// states that this is accepted only for a one-dimensional input. keepdims stays in slot 2 so that
// it matches keepdims_argument, which the other reductions share.
constexpr ParamSpec PARAMS_ARRAY_ONE_AXIS_KEEPDIMS[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptI32, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Parameters of var and std. They match the axis reductions in slots 0 to 2 and add ddof in slot
// 3, which moment_call reads with extract_f64 when it is non-null and otherwise leaves at 0.0. The
// value reaches the kernel unchanged. For example, x = [[1, 2], [3, 4]] reduced over axis 0 gives
// column [1, 3] with mean 2 and squared deviations summing to 2. With ddof 0 the divisor is 2 and
// the result is 1, matching the docstring example. With ddof 1 the divisor is 1 and the result is
// 2.
constexpr ParamSpec PARAMS_ARRAY_AXIS_KEEPDIMS_DDOF[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
    {"ddof", KW, ArgType::F64, "0.0", "..."},
};

// Method parameters of Array.argmin and Array.argmax. They are the function form's list without
// the leading array entry, keeping the single-axis OptI32 type, so the method accepts one axis
// just as the function does.
constexpr ParamSpec METHOD_PARAMS_ARG_REDUCE[] = {
    {"axis", POS, ArgType::OptI32, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Method parameters of Array.var and Array.std. They are the function form's list without the
// array entry. The ddof entry here omits the extra field that the function form's ddof entry
// carries, so any change to ddof's type or default must be made in both lists.
constexpr ParamSpec METHOD_PARAMS_MOMENT[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
    {"ddof", KW, ArgType::F64, "0.0"},
};
// Method parameters shared by the methods of the seven axis reductions. The method for the product
// reduction is registered under the name "prod", while its module function is named "product".
// Each of these methods differs from its function form only in the missing array entry.
constexpr ParamSpec METHOD_PARAMS_REDUCE[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Reduction, describe({
    "all",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes with logical AND: returns `True` if all elements are truthy.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.all(x, axis=0).numpy()  # array([ True,  True])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::all>,
    }),
     &call::all,
     array_method("all", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes with logical AND: returns `True` if all elements are truthy. See [`quv.all()`][quv.all].")},
    {Section::Reduction, describe({
    "any",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes with logical OR: returns `True` if any element is truthy.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.any(x).numpy()  # array(True)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::any>,
    }),
     &call::any,
     array_method("any", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes with logical OR: returns `True` if any element is truthy. See [`quv.any()`][quv.any].")},
    {Section::Reduction, describe({
    "argmax",
    nullptr,
    PARAMS_ARRAY_ONE_AXIS_KEEPDIMS,
    R"doc(Returns the index of the maximum element along a single axis.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: The axis to reduce; None is accepted only for one-dimensional arrays.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.argmax(x, axis=1).numpy()  # array([1, 1], dtype=uint64)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::argmax>,
    }),
     &call::argmax,
     array_method("argmax", METHOD_PARAMS_ARG_REDUCE,
            "Returns the index of the maximum element along a single axis. See [`quv.argmax()`][quv.argmax].")},
    {Section::Reduction, describe({
    "argmin",
    nullptr,
    PARAMS_ARRAY_ONE_AXIS_KEEPDIMS,
    R"doc(Returns the index of the minimum element along a single axis.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: The axis to reduce; None is accepted only for one-dimensional arrays.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.argmin(x, axis=1).numpy()  # array([0, 0], dtype=uint64)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::argmin>,
    }),
     &call::argmin,
     array_method("argmin", METHOD_PARAMS_ARG_REDUCE,
            "Returns the index of the minimum element along a single axis. See [`quv.argmin()`][quv.argmin].")},
    {Section::Reduction, describe({
    "max",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes by taking the maximum element.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.max(x, axis=0).numpy()  # array([3, 4])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::max>,
    }),
     &call::max,
     array_method("max", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes by taking the maximum element. See [`quv.max()`][quv.max].")},
    {Section::Reduction, describe({
    "mean",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Computes the arithmetic mean along one or more axes.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.mean(x).numpy()  # array(2.5)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::mean>,
    }),
     &call::mean,
     array_method("mean", METHOD_PARAMS_REDUCE,
            "Computes the arithmetic mean along one or more axes. See [`quv.mean()`][quv.mean].")},
    {Section::Reduction, describe({
    "min",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes by taking the minimum element.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.min(x, axis=1).numpy()  # array([1, 3])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::min>,
    }),
     &call::min,
     array_method("min", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes by taking the minimum element. See [`quv.min()`][quv.min].")},
    {Section::Reduction, describe({
    "product",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes by multiplying all elements.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.product(x).numpy()  # array(24)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::product>,
    }),
     &call::product,
     array_method("prod", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes by multiplying all elements. See [`quv.product()`][quv.product].")},
    {Section::Reduction, describe({
    "std",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS_DDOF,
    R"doc(Computes the standard deviation along one or more axes.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.
    ddof: Delta degrees of freedom: the divisor is `N - ddof`.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.std(x, axis=0).numpy()  # array([1., 1.])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::std>,
    }),
     &call::std,
     array_method("std", METHOD_PARAMS_MOMENT,
            "Computes the standard deviation along one or more axes. See [`quv.std()`][quv.std].")},
    {Section::Reduction, describe({
    "sum",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS,
    R"doc(Reduces one or more axes by summing all elements.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.sum(x, axis=0).numpy()  # array([4, 6])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::sum>,
    }),
     &call::sum,
     array_method("sum", METHOD_PARAMS_REDUCE,
            "Reduces one or more axes by summing all elements. See [`quv.sum()`][quv.sum].")},
    {Section::Reduction, describe({
    "var",
    nullptr,
    PARAMS_ARRAY_AXIS_KEEPDIMS_DDOF,
    R"doc(Computes the variance along one or more axes.

$dtypes The input is converted to an array first; the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes to reduce; None reduces every axis.
    keepdims: Keeps the reduced axes as length-1 axes.
    ddof: Delta degrees of freedom: the divisor is `N - ddof`.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = np.array([[1, 2], [3, 4]])
    quv.var(x, axis=0).numpy()  # array([1., 1.])
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::reduction::tables::var>,
    }),
     &call::var,
     array_method("var", METHOD_PARAMS_MOMENT,
            "Computes the variance along one or more axes. See [`quv.var()`][quv.var].")},
};

}  // namespace

// Returns the eleven rows, all in Section::Reduction and ordered by name, as a span over a
// namespace-scope constant array. The span therefore never outlives its data. The module
// functions, the Array methods and the stub records are all built from this one span, and each
// row's dtype list comes from supported_dtypes_of over the same dispatch table that its call uses.
std::span<const Operation> reduction_operations() { return OPERATIONS; }

}  // namespace quv::py
