// The table of the shape functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/shape/shape_functions.h"

namespace quv::py {

namespace {

// Shared by broadcast and reshape, whose calls both pass p[1] through shape_arg, so one integer or
// a sequence of integers is taken and errors are noted under shape. For reshape, a -1 entry is an
// inferred extent; for broadcast, it keeps the input's extent, so (-1, 3) on shape (2, 1) gives
// (2, 3).
constexpr ParamSpec PARAMS_ARRAY_SHAPE[] = {
    {"array", POS, ArgType::Object},
    {"shape", POS, ArgType::Shape},
};
// Shared by concatenate and stack through join_call, which reads p[0] as the sequence and treats a
// null p[1] as axis 0, the same value as this default. The axis is read with extract_i32, so None
// is not accepted here, unlike the optional axes below. For stack the bound is the rank plus one:
// two (2, 3) arrays stacked at axis 2 give shape (2, 3, 2).
constexpr ParamSpec PARAMS_ARRAYS_AXIS[] = {
    {"arrays", POS, ArgType::ObjectSeq},
    {"axis", POS, ArgType::I32, "0"},
};
// Shared by flip and squeeze, whose calls branch on p.given(1). Without an axis, flip reverses
// every axis and squeeze removes every length-1 axis, so (1, 3, 1) becomes (3,). A given axis may
// be one integer or a sequence of them.
constexpr ParamSpec PARAMS_ARRAY_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
};
// Shared by insert_axis, unsqueeze and remove_axis, all of which require axis and give it no
// default. insert_axis counts positions in the result, so -1 on shape (2, 3) gives (2, 3, 1).
// remove_axis counts in the input and needs each named axis to have length 1. An empty sequence
// makes insert_axis return the input unchanged.
constexpr ParamSpec PARAMS_ARRAY_GIVEN_AXES[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::Axes},
};
// Used by permute_axes. The parameter is axes, plural, read with extract_int_vec<uint64_t> and
// capped at NDIM_MAX entries. When it is left out, the axes are reversed, so (2, 3, 4) becomes (4,
// 3, 2), and a 0-d or 1-d array comes back as the same object because the reversal is then the
// identity. check_permutation tests length, bounds and duplicates before any node is built.
constexpr ParamSpec PARAMS_ARRAY_AXES[] = {
    {"array", POS, ArgType::Object},
    {"axes", POS, ArgType::OptUsizeList, "None"},
};
// Used by repeat. axis has no default yet is an OptI32, so it must be passed but may be None; this
// is the only difference from the tile list below. The axis is normalized before repeats is
// compared with 1, so an unsuitable axis raises even when the input would come back unchanged.
constexpr ParamSpec PARAMS_ARRAY_REPEATS_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32},
};
// Used by roll: shift is a required signed 64-bit count and axis may be omitted or None. The axis
// is normalized before the shift is looked at, so a shift of 0 still reports a bad axis. A
// negative shift moves elements backwards: -1 on [1, 2, 3] gives [2, 3, 1].
constexpr ParamSpec PARAMS_ARRAY_SHIFT_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"shift", POS, ArgType::I64},
    {"axis", POS, ArgType::OptI32, "None"},
};
// Used by slice. index stays an untyped object because its accepted forms (an integer, a slice, an
// ellipsis or a tuple of them) are checked against the array's shape later rather than converted
// here. Unlike the other shape functions, slice returns a new view even when the index selects
// everything.
constexpr ParamSpec PARAMS_ARRAY_INDEX[] = {
    {"array", POS, ArgType::Object},
    {"index", POS, ArgType::Object},
};
// Used by tile. It is identical to the repeat list above except that axis defaults to None and so
// may be left out. For example, tiling [1, 2] with repeats 3 gives [1, 2, 1, 2, 1, 2], and repeats
// of 1 returns the input once the axis has been checked.
constexpr ParamSpec PARAMS_ARRAY_REPEATS_OPTIONAL_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32, "None"},
};

// Method lists leave out array: each method row shares its function's call, which reads the array
// as the first parsed argument, so these lists describe only the parameters after it. Used by the
// insert_axis, remove_axis and unsqueeze methods, all of which require axis.
constexpr ParamSpec METHOD_PARAMS_AXES[] = {
    {"axis", POS, ArgType::Axes},
};
// Used by the flip and squeeze methods. As with the functions, an omitted axis or None means every
// axis for flip and every length-1 axis for squeeze.
constexpr ParamSpec METHOD_PARAMS_OPT_AXES[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
};
// Used by the permute_axes method; without axes, the Array's axes are reversed.
constexpr ParamSpec METHOD_PARAMS_PERMUTE_AXES[] = {
    {"axes", POS, ArgType::OptUsizeList, "None"},
};
// `axis` is required but accepts None.
constexpr ParamSpec METHOD_PARAMS_REPEAT[] = {
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32},
};
// Used by the roll method; it matches the function's list after array, so the axis may be left
// out.
constexpr ParamSpec METHOD_PARAMS_ROLL[] = {
    {"shift", POS, ArgType::I64},
    {"axis", POS, ArgType::OptI32, "None"},
};
// Used by the broadcast and reshape methods, both of which require shape.
constexpr ParamSpec METHOD_PARAMS_SHAPE[] = {
    {"shape", POS, ArgType::Shape},
};
// Used by the slice method; as with the function, the index object is passed on unconverted.
constexpr ParamSpec METHOD_PARAMS_SLICE[] = {
    {"index", POS, ArgType::Object},
};
// Used by the tile method. It differs from METHOD_PARAMS_REPEAT only in the None default, which
// lets the axis be omitted for tile but not for repeat, so the two lists are kept apart.
constexpr ParamSpec METHOD_PARAMS_TILE[] = {
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32, "None"},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Shape, describe({
    "broadcast",
    nullptr,
    PARAMS_ARRAY_SHAPE,
    R"doc(Expands an array to a larger shape by repeating elements along length-1 dimensions.

Accepts any dtype. No data is read or copied: the result is a lazy view. The new shape must have as many dimensions as the array; -1 keeps an extent.

Args:
    array: The input array.
    shape: The target shape: one integer or a sequence of integers.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When an extent other than 1 would have to change.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([[1], [2]]))
    quv.broadcast(x, (2, 3)).numpy()  # array([[1, 1, 1], [2, 2, 2]])
    ```
)doc",
    "quv.Array",
    }),
     &call::broadcast,
     array_method("broadcast", METHOD_PARAMS_SHAPE,
            "Expands the array to a larger shape by repeating elements along length-1 dimensions. See [`quv.broadcast()`][quv.broadcast].")},
    {Section::Shape, describe({
    "concatenate",
    nullptr,
    PARAMS_ARRAYS_AXIS,
    R"doc(Joins a sequence of arrays along an existing axis.

The arrays must have the same dtype and the same extents except along `axis`. Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    arrays: A sequence of arrays.
    axis: The axis along which they are joined; negative values count from the end.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the shapes or dtypes do not agree.

Examples:
    ```python
    import numpy as np
    import quv
    a = np.array([1, 2])
    quv.concatenate([a, a]).numpy()  # array([1, 2, 1, 2])
    ```
)doc",
    "quv.Array",
    }),
     &call::concatenate},
    {Section::Shape, describe({
    "flatten",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Collapses an array into a single dimension.

The elements are taken in C order. Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.arange(6).reshape(2, 3))
    quv.flatten(x).shape  # (6,)
    ```
)doc",
    "quv.Array",
    }),
     &call::flatten,
     array_method("flatten", {},
            "Collapses the array into a single dimension. See [`quv.flatten()`][quv.flatten].")},
    {Section::Shape, describe({
    "flip",
    nullptr,
    PARAMS_ARRAY_AXIS,
    R"doc(Reverses the order of elements along the given axis.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes; None reverses every axis.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.flip(np.array([1, 2, 3])).numpy()  # array([3, 2, 1])
    ```
)doc",
    "quv.Array",
    }),
     &call::flip,
     array_method("flip", METHOD_PARAMS_OPT_AXES,
            "Reverses the order of elements along the given axis. See [`quv.flip()`][quv.flip].")},
    {Section::Shape, describe({
    "insert_axis",
    nullptr,
    PARAMS_ARRAY_GIVEN_AXES,
    R"doc(Inserts new length-1 dimensions at specified positions in an array's shape.

Accepts any dtype. No data is read or copied: the result is a lazy view. Negative positions count from the end of the result.

Args:
    array: The input array.
    axis: One position or a sequence of positions in the result.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.insert_axis(np.zeros((2, 3)), 0).shape  # (1, 2, 3)
    ```
)doc",
    "quv.Array",
    }),
     &call::insert_axis,
     array_method("insert_axis", METHOD_PARAMS_AXES,
            "Inserts new length-1 dimensions at specified positions. See [`quv.insert_axis()`][quv.insert_axis].")},
    {Section::Shape, describe({
    "permute_axes",
    nullptr,
    PARAMS_ARRAY_AXES,
    R"doc(Reorders the axes of an array (generalized transpose).

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    axes: A permutation of the axes; None reverses them.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.permute_axes(np.zeros((2, 3, 4)), [2, 0, 1]).shape  # (4, 2, 3)
    ```
)doc",
    "quv.Array",
    }),
     &call::permute_axes,
     array_method("permute_axes", METHOD_PARAMS_PERMUTE_AXES,
            "Reorders the axes of an array (generalized transpose). See [`quv.permute_axes()`][quv.permute_axes].")},
    {Section::Shape, describe({
    "remove_axis",
    nullptr,
    PARAMS_ARRAY_GIVEN_AXES,
    R"doc(Removes length-1 dimensions from an array's shape.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes, each of length 1.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.remove_axis(np.zeros((1, 3)), 0).shape  # (3,)
    ```
)doc",
    "quv.Array",
    }),
     &call::remove_axis,
     array_method("remove_axis", METHOD_PARAMS_AXES,
            "Removes length-1 dimensions from the array's shape. See [`quv.remove_axis()`][quv.remove_axis].")},
    {Section::Shape, describe({
    "repeat",
    nullptr,
    PARAMS_ARRAY_REPEATS_AXIS,
    R"doc(Repeats each element along the given axis.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    repeats: How many times each element is repeated.
    axis: The axis; None is accepted only for one-dimensional arrays.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.repeat(np.array([1, 2]), 2, 0).numpy()  # array([1, 1, 2, 2])
    ```
)doc",
    "quv.Array",
    }),
     &call::repeat,
     array_method("repeat", METHOD_PARAMS_REPEAT,
            "Repeats each element along the given axis. See [`quv.repeat()`][quv.repeat].")},
    {Section::Shape, describe({
    "reshape",
    nullptr,
    PARAMS_ARRAY_SHAPE,
    R"doc(Reinterprets an array with a different shape.

The elements keep their C order; one extent may be -1 and is inferred. Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    shape: The new shape: one integer or a sequence of integers.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the element count differs.

Examples:
    ```python
    import numpy as np
    import quv
    quv.reshape(np.arange(6), (2, 3)).shape  # (2, 3)
    ```
)doc",
    "quv.Array",
    }),
     &call::reshape,
     array_method("reshape", METHOD_PARAMS_SHAPE,
            "Reinterprets an array with a different shape. See [`quv.reshape()`][quv.reshape].")},
    {Section::Shape, describe({
    "roll",
    nullptr,
    PARAMS_ARRAY_SHIFT_AXIS,
    R"doc(Rolls elements along an axis, wrapping around at the boundary.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    shift: The number of places by which elements move; negative moves backwards.
    axis: The axis; None is accepted only for one-dimensional arrays.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.roll(np.array([1, 2, 3]), 1).numpy()  # array([3, 1, 2])
    ```
)doc",
    "quv.Array",
    }),
     &call::roll,
     array_method("roll", METHOD_PARAMS_ROLL,
            "Rolls elements along an axis, wrapping at the boundary. See [`quv.roll()`][quv.roll].")},
    {Section::Shape, describe({
    "slice",
    nullptr,
    PARAMS_ARRAY_INDEX,
    R"doc(Selects a sub-region of an array as a lazy view.

The index follows NumPy's basic indexing: integers, slices with step 1 and at most one ellipsis. Axes indexed by an integer are removed. Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    index: An integer, a slice, an ellipsis or a tuple of them.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    IndexError: When an index is out of bounds.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.arange(12).reshape(3, 4))
    quv.slice(x, (1, slice(1, 3))).numpy()  # array([5, 6])
    ```
)doc",
    "quv.Array",
    }),
     &call::slice,
     array_method("slice", METHOD_PARAMS_SLICE,
            "Selects a sub-region of the array as a lazy view. See [`quv.slice()`][quv.slice].")},
    {Section::Shape, describe({
    "squeeze",
    nullptr,
    PARAMS_ARRAY_AXIS,
    R"doc(Removes length-1 dimensions from an array's shape.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    axis: One axis or a sequence of axes; None removes every length-1 axis.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.squeeze(np.zeros((1, 3, 1))).shape  # (3,)
    ```
)doc",
    "quv.Array",
    }),
     &call::squeeze,
     array_method("squeeze", METHOD_PARAMS_OPT_AXES,
            "Removes length-1 dimensions from the array's shape. See [`quv.squeeze()`][quv.squeeze].")},
    {Section::Shape, describe({
    "stack",
    nullptr,
    PARAMS_ARRAYS_AXIS,
    R"doc(Joins a sequence of arrays along a **new** axis.

The arrays must have the same shape and dtype. Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    arrays: A sequence of arrays.
    axis: The position of the new axis in the result.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the shapes or dtypes do not agree.

Examples:
    ```python
    import numpy as np
    import quv
    a = np.array([1, 2])
    quv.stack([a, a]).shape  # (2, 2)
    ```
)doc",
    "quv.Array",
    }),
     &call::stack},
    {Section::Shape, describe({
    "tile",
    nullptr,
    PARAMS_ARRAY_REPEATS_OPTIONAL_AXIS,
    R"doc(Replicates the array along a single axis.

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    repeats: How many copies are joined.
    axis: The axis; None is accepted only for one-dimensional arrays.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.tile(np.array([1, 2]), 2).numpy()  # array([1, 2, 1, 2])
    ```
)doc",
    "quv.Array",
    }),
     &call::tile,
     array_method("tile", METHOD_PARAMS_TILE,
            "Replicates the array along a single axis. See [`quv.tile()`][quv.tile].")},
    {Section::Shape, describe({
    "unsqueeze",
    nullptr,
    PARAMS_ARRAY_GIVEN_AXES,
    R"doc(Inserts new length-1 dimensions at specified positions in an array's shape. Alias for [`quv.insert_axis()`][quv.insert_axis].

Accepts any dtype. No data is read or copied: the result is a lazy view.

Args:
    array: The input array.
    axis: One position or a sequence of positions in the result.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.unsqueeze(np.zeros(3), -1).shape  # (3, 1)
    ```
)doc",
    "quv.Array",
    }),
     &call::unsqueeze,
     array_method("unsqueeze", METHOD_PARAMS_AXES,
            "Inserts new length-1 dimensions at specified positions in the array's shape. See [`quv.unsqueeze()`][quv.unsqueeze].")},
};

}  // namespace

// Returns a span over the static OPERATIONS array, so the rows live for the whole program. There
// are 15 rows. Thirteen also carry an Array method; concatenate and stack do not, since they take
// a sequence of arrays rather than one array. A new row goes in name order, and its call must be
// declared in shape_functions.h.
std::span<const Operation> shape_operations() { return OPERATIONS; }

}  // namespace quv::py
