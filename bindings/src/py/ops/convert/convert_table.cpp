// The table of the conversion and compaction functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/convert/as_array.h"

namespace quv::py {

namespace {

// Parameters of quv.compact. dtype and params are keyword-only and default to None. call::compact
// reads them as parsed[1] and parsed[2] and passes null for any one not given, so those indices
// must match the order here. compact(x, params={...}) compresses without a cast; adding dtype=...
// casts first.
constexpr ParamSpec PARAMS_ARRAY_DTYPE_PARAMS[] = {
    {"array", POS, ArgType::Object},
    {"dtype", KW, ArgType::OptDtype, "None"},
    {"params", KW, ArgType::OptDict, "None"},
};
// Parameters of quv.asarray, laid out like compact's but with the first entry named value.
// call::asarray checks params (index 2) before anything else. It returns the converted value
// untouched when dtype (index 1) is not given, so asarray(x) on a quv.Array hands back x itself.
constexpr ParamSpec PARAMS_VALUE_DTYPE_PARAMS[] = {
    {"value", POS, ArgType::Object},
    {"dtype", KW, ArgType::OptDtype, "None"},
    {"params", KW, ArgType::OptDict, "None"},
};
// Parameters of quv.astype: both are positional and dtype has no default. call::astype depends on
// this, because it reads parsed[1] without a given() check. A dtype equal to the array's current
// one returns the array unchanged.
constexpr ParamSpec PARAMS_ARRAY_DTYPE[] = {
    {"array", POS, ArgType::Object},
    {"dtype", POS, ArgType::Dtype},
};

// Parameters of Array.astype: only dtype, since the array comes from the object itself. It is
// declared as a plain object, not as a dtype. call::astype still turns it into a NumPy descriptor
// and a core Dtype under the note "dtype", so x.astype("f4") and quv.astype(x, "f4") give the same
// result.
constexpr ParamSpec METHOD_PARAMS_ASTYPE[] = {
    {"dtype", POS, ArgType::Object},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Storage, describe({
    "compact",
    nullptr,
    PARAMS_ARRAY_DTYPE_PARAMS,
    R"doc(Materialises any array-like value or lazy operation chain into a new block-compressed [`quv.Array`][quv.Array].

The input is read region by region and every block is compressed on its own, so later reads decode only the
blocks they touch. The interpreter lock is released while the data is read and compressed.

Args:
    array: Any array-like value: a [`quv.Array`][quv.Array] (lazy chains included), a NumPy array, a
        Python number or nested list.
    dtype: Casts the input to this dtype before compressing it (see [`quv.astype()`][quv.astype]).
    params: A dictionary of storage parameters: `block_shape`, `block_shape_fixed_dims`, `block_size`,
        `read_size`, `codec`, `compression_level` and `filters`. Absent or None keys keep their defaults.

Returns:
    A new compressed [`quv.Array`][quv.Array].

Raises:
    RuntimeError: When the input cannot be read or the parameters are refused.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.compact(np.arange(12).reshape(3, 4), params={"block_shape": [2, 2]})
    x[1:, 2].tolist()  # [6, 10]
    ```
)doc",
    "quv.Array",
    }),
     &call::compact},
    {Section::Conversion, describe({
    "asarray",
    nullptr,
    PARAMS_VALUE_DTYPE_PARAMS,
    R"doc(Convert any array-like object to a [`quv.Array`][quv.Array].

Unlike [`quv.compact()`][quv.compact] it never compresses: it produces a view of the input, and a copy happens
only where NumPy needs one, as for a Python list. Python scalars, lists, tuples, NumPy arrays and anything that
[`numpy.asarray`](https://numpy.org/doc/stable/reference/generated/numpy.asarray.html) accepts are converted.

Args:
    value: The value to convert.
    dtype: Casts the result to this dtype; omitted keeps the input dtype. The cast is a lazy view, see
        [`quv.astype()`][quv.astype].
    params: Storage parameters (see `compact`); they matter only for arrays later made from the result. An
        existing [`quv.Array`][quv.Array] is returned unchanged.

Note:
    A [`quv.Array`][quv.Array] without `dtype` comes back unchanged, with `dtype` as a lazy cast view.
    0-d inputs give a scalar array backed by a single value. All other inputs share the NumPy buffer and
    keep the NumPy array alive.

Raises:
    TypeError: When NumPy cannot convert the value.
    RuntimeError: For too many dimensions, negative strides or an unsupported cast.

Returns:
    A [`quv.Array`][quv.Array] view of the input, or the input itself when it is a
    [`quv.Array`][quv.Array] and no `dtype` is given.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.arange(6, dtype=np.float32))
    x.dtype  # dtype('float32')
    ```
)doc",
    "quv.Array",
    }),
     &call::asarray},
    {Section::Conversion, describe({
    "astype",
    nullptr,
    PARAMS_ARRAY_DTYPE,
    R"doc(Casts an array to another dtype, lazily.

Every plain element type can be cast to every other, except complex types to integer or real floating types
(complex to bool is allowed). Floating values cast to integers saturate; NaN becomes 0. Casting to the dtype the
array already has returns it unchanged.

Args:
    array: The input array.
    dtype: The target dtype: anything `numpy.dtype` accepts.

Returns:
    A lazy [`quv.Array`][quv.Array] view with the new dtype.

Raises:
    ValueError: When the dtype is not supported.
    RuntimeError: When the cast is not supported.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1.7, -2.5]))
    quv.astype(x, np.int32).numpy()  # array([ 1, -2], dtype=int32)
    ```
)doc",
    "quv.Array",
    }),
     &call::astype,
     array_method("astype", METHOD_PARAMS_ASTYPE,
            "Casts each element of the array to a new dtype. See [`quv.astype()`][quv.astype].")},
};

}  // namespace

// The span views the static OPERATIONS array and stays valid for the whole program. Only the
// astype row carries an array_method description, so astype is the only quv.Array method made from
// this table. None of these rows lists supported dtypes.
std::span<const Operation> conversion_operations() { return OPERATIONS; }

}  // namespace quv::py
