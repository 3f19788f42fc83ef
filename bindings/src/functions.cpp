// The description of every module function: name, parameters, documentation
// and return type, in registration order. The method definitions, the
// argument parser and the type-stub records are all made from it.
#include "functions.h"

namespace quv::py {

namespace {

// POS is a local alias for the Python "positional-or-keyword" parameter kind. Such a parameter can
// be passed by place or by name. That is why docstring calls such as `quv.all(x, axis=0)` and
// `quv.log(..., base=10)` work even though `axis` and `base` are declared POS.
constexpr auto POS = ParamKind::PositionalOrKeyword;
// KW marks a keyword-only parameter, which callers must name. Every KW entry in this file also
// carries default text, so each one can be left out, and in a Python signature they all sit after
// the positional ones.
constexpr auto KW = ParamKind::KeywordOnly;

// Only `array` can be given by place. `dtype` and `params` must be named, as the docstring example
// does with `params={...}`. Because both carry "None" as default text, the optional ArgType
// variants are used for them.
constexpr ParamSpec PARAMS_COMPACT[] = {
    {"array", POS, ArgType::Object},
    {"dtype", KW, ArgType::OptDtype, "None"},
    {"params", KW, ArgType::OptDict, "None"},
};
// One positional source followed by five keyword-only options, all with defaults. This means
// `read_array(path)` alone is a full call. `offset` and `len` use the optional 64-bit type with a
// "None" default, so leaving them out differs from passing 0.
constexpr ParamSpec PARAMS_READ_ARRAY[] = {
    {"path_or_reader", POS, ArgType::Object},
    {"params", KW, ArgType::OptDict, "None"},
    {"offset", KW, ArgType::OptU64, "None"},
    {"len", KW, ArgType::OptU64, "None"},
    {"mmap", KW, ArgType::Flag, "False"},
    {"validation", KW, ArgType::OptValidation, "None"},
};
// Both entries are positional and required, in the order array first, destination second. Swapping
// them here would swap what a positional call means. `append` and `params` can only be given by
// name.
constexpr ParamSpec PARAMS_WRITE_ARRAY[] = {
    {"array", POS, ArgType::Object},
    {"path_or_writer", POS, ArgType::Object},
    {"append", KW, ArgType::Flag, "False"},
    {"params", KW, ArgType::OptDict, "None"},
};
// Same three names, kinds and types as PARAMS_COMPACT. This keeps `dtype=` and `params=` spelled
// and passed the same way for the compressing and the non-compressing entry points.
constexpr ParamSpec PARAMS_ASARRAY[] = {
    {"value", POS, ArgType::Object},
    {"dtype", KW, ArgType::OptDtype, "None"},
    {"params", KW, ArgType::OptDict, "None"},
};
// Unlike compact and asarray, `dtype` here is positional and required. It uses ArgType::Dtype with
// no default text, so `astype(x)` without a target is not a complete call.
constexpr ParamSpec PARAMS_ASTYPE[] = {
    {"array", POS, ArgType::Object},
    {"dtype", POS, ArgType::Dtype},
};
// The two-operand layout shared by the arithmetic, bitwise, logical and comparison entries. Both
// operands are positional-or-keyword Objects with no defaults, so the numbers, NumPy arrays and
// quv.Array values the docs list all fit this single ArgType.
constexpr ParamSpec PARAMS_ADD[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout as add. The float result described in the docs for integer inputs is not set by this
// list: parameter types say nothing about output dtypes.
constexpr ParamSpec PARAMS_DIVIDE[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same `a`, `b` layout. The divisor `b` is an Object like the dividend, so a Python integer
// divisor such as 2 is accepted by the same entry as an array divisor.
constexpr ParamSpec PARAMS_FLOOR_DIVIDE[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as add. Keyword use `multiply(a=x, b=y)` is possible because both
// entries are POS.
constexpr ParamSpec PARAMS_MULTIPLY[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout. `b` is the exponent, so positional order matters: `power(2, 3)` and `power(3, 2)`
// give 8 and 9.
constexpr ParamSpec PARAMS_POWER[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout. Order matters here too: `a` is the minuend, so `subtract(1, 3)` is -2.
constexpr ParamSpec PARAMS_SUBTRACT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout shared by every bitwise binary entry that follows.
constexpr ParamSpec PARAMS_BITWISE_AND[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout. `b` holds the shift counts and is positional, so `bitwise_left_shift(x, 2)` shifts
// every element of x left by two places.
constexpr ParamSpec PARAMS_BITWISE_LEFT_SHIFT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// The single-input layout: one required positional Object named `array`. Unary entries below reuse
// it, so `quv.bitwise_not(array=x)` is also accepted.
constexpr ParamSpec PARAMS_BITWISE_NOT[] = {
    {"array", POS, ArgType::Object},
};
// Same two-operand layout as bitwise_and.
constexpr ParamSpec PARAMS_BITWISE_OR[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout as the left shift. `a` is the value and `b` the count, so swapping positional
// arguments changes the result.
constexpr ParamSpec PARAMS_BITWISE_RIGHT_SHIFT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout as the shifts, with `b` as the rotation count.
constexpr ParamSpec PARAMS_BITWISE_ROTATE_LEFT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same layout as the left rotation.
constexpr ParamSpec PARAMS_BITWISE_ROTATE_RIGHT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as bitwise_and.
constexpr ParamSpec PARAMS_BITWISE_XOR[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Single positional input. No output-dtype parameter exists, so the u32 result type stated in the
// docs is fixed rather than chosen by the caller.
constexpr ParamSpec PARAMS_COUNT_ONES[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input, same as count_ones.
constexpr ParamSpec PARAMS_COUNT_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input, same as count_ones.
constexpr ParamSpec PARAMS_LEADING_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Same two-operand layout. Operands of any dtype are accepted at this stage because both are plain
// Objects.
constexpr ParamSpec PARAMS_LOGICAL_AND[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Single positional input, same as bitwise_not.
constexpr ParamSpec PARAMS_LOGICAL_NOT[] = {
    {"array", POS, ArgType::Object},
};
// Same two-operand layout as logical_and.
constexpr ParamSpec PARAMS_LOGICAL_OR[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as logical_and.
constexpr ParamSpec PARAMS_LOGICAL_XOR[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_REVERSE_BITS[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_SWAP_BYTES[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input, same as leading_zeros.
constexpr ParamSpec PARAMS_TRAILING_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Three required positional Objects in the order condition, x, y. Reordering them would swap which
// values are taken where the condition is true.
constexpr ParamSpec PARAMS_WHERE[] = {
    {"condition", POS, ArgType::Object},
    {"x", POS, ArgType::Object},
    {"y", POS, ArgType::Object},
};
// Same two-operand layout used by every comparison entry.
constexpr ParamSpec PARAMS_EQUAL[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout. `greater(a, b)` tests `a > b`, so operand order decides the direction.
constexpr ParamSpec PARAMS_GREATER[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as greater.
constexpr ParamSpec PARAMS_GREATER_EQUAL[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// All four entries are positional and required, with no default text for `rtol` or `atol`. Callers
// must pass both tolerances, as the docstring example does with 1e-5 and 1e-8.
constexpr ParamSpec PARAMS_ISCLOSE[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
    {"rtol", POS, ArgType::Object},
    {"atol", POS, ArgType::Object},
};
// Same two-operand layout as greater.
constexpr ParamSpec PARAMS_LESS[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as greater.
constexpr ParamSpec PARAMS_LESS_EQUAL[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout used by the arithmetic entries.
constexpr ParamSpec PARAMS_MAXIMUM[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as maximum.
constexpr ParamSpec PARAMS_MINIMUM[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two-operand layout as equal.
constexpr ParamSpec PARAMS_NOT_EQUAL[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// `shape` uses ArgType::Shape and has no default, so it must be supplied. The docs allow either
// one integer or a sequence for it.
constexpr ParamSpec PARAMS_BROADCAST[] = {
    {"array", POS, ArgType::Object},
    {"shape", POS, ArgType::Shape},
};
// `arrays` is a single ObjectSeq parameter holding every input. `axis` defaults to the text "0",
// so `concatenate([a, a])` joins along the first axis.
constexpr ParamSpec PARAMS_CONCATENATE[] = {
    {"arrays", POS, ArgType::ObjectSeq},
    {"axis", POS, ArgType::I32, "0"},
};
// Single positional input.
constexpr ParamSpec PARAMS_FLATTEN[] = {
    {"array", POS, ArgType::Object},
};
// `axis` is optional here: OptAxes with a "None" default. This lets `flip(x)` stand alone, and the
// value may be one axis or several.
constexpr ParamSpec PARAMS_FLIP[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
};
// Unlike flip and squeeze, `axis` is a required Axes entry with no default. Inserting needs an
// explicit position.
constexpr ParamSpec PARAMS_INSERT_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::Axes},
};
// `axes` is an optional list whose "None" default lets `permute_axes(x)` stand alone. The docs say
// this reverses the axes.
constexpr ParamSpec PARAMS_PERMUTE_AXES[] = {
    {"array", POS, ArgType::Object},
    {"axes", POS, ArgType::OptUsizeList, "None"},
};
// `axis` is required (Axes, no default), like insert_axis, so the caller always names which
// length-1 axes go.
constexpr ParamSpec PARAMS_REMOVE_AXIS[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::Axes},
};
// `repeats` is required. `axis` is typed OptI32 but, unlike the same entry in tile and roll,
// carries no default text, so it must be passed. The docstring example therefore gives `0`
// explicitly.
constexpr ParamSpec PARAMS_REPEAT[] = {
    {"array", POS, ArgType::Object},
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32},
};
// Same shape as PARAMS_BROADCAST: a required Shape after the array.
constexpr ParamSpec PARAMS_RESHAPE[] = {
    {"array", POS, ArgType::Object},
    {"shape", POS, ArgType::Shape},
};
// `shift` is a signed 64-bit count, so negative shifts parse. `axis` defaults to "None", so
// `roll(x, 1)` is a full call for one-dimensional input.
constexpr ParamSpec PARAMS_ROLL[] = {
    {"array", POS, ArgType::Object},
    {"shift", POS, ArgType::I64},
    {"axis", POS, ArgType::OptI32, "None"},
};
// `index` is a plain Object, so integers, slice objects, Ellipsis and tuples of them all arrive
// through this one entry.
constexpr ParamSpec PARAMS_SLICE[] = {
    {"array", POS, ArgType::Object},
    {"index", POS, ArgType::Object},
};
// Same optional-axes layout as flip, with "None" selecting every length-1 axis.
constexpr ParamSpec PARAMS_SQUEEZE[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
};
// Same layout as concatenate: one sequence of arrays and an `axis` defaulting to "0".
constexpr ParamSpec PARAMS_STACK[] = {
    {"arrays", POS, ArgType::ObjectSeq},
    {"axis", POS, ArgType::I32, "0"},
};
// Same types as repeat, but here `axis` carries "None" as default text, so `tile(x, 2)` is a
// complete call.
constexpr ParamSpec PARAMS_TILE[] = {
    {"array", POS, ArgType::Object},
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32, "None"},
};
// Identical to PARAMS_INSERT_AXIS. The docs call unsqueeze an alias, and keeping both lists the
// same keeps their signatures interchangeable.
constexpr ParamSpec PARAMS_UNSQUEEZE[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::Axes},
};
// Single positional input, the layout shared by all the element-wise math entries below.
constexpr ParamSpec PARAMS_ABSOLUTE[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_ACOS[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_ASIN[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_ATAN[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_CEIL[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_COS[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_EXP[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_FLOOR[] = {
    {"array", POS, ArgType::Object},
};
// `base` is an optional 64-bit float that is POS, not KW. Both `log(x, 10)` and `log(x, base=10)`
// are therefore valid, and leaving it out selects the natural logarithm.
constexpr ParamSpec PARAMS_LOG[] = {
    {"array", POS, ArgType::Object},
    {"base", POS, ArgType::OptF64, "None"},
};
// Single positional input.
constexpr ParamSpec PARAMS_NEGATIVE[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input. There is no parameter for the number of decimals, so rounding always
// targets whole numbers.
constexpr ParamSpec PARAMS_ROUND[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_SIGN[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_SIN[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_SQRT[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_SQUARE[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_TAN[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input, shared by the three floating-point class tests.
constexpr ParamSpec PARAMS_IS_FINITE[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_IS_INFINITE[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input.
constexpr ParamSpec PARAMS_IS_NAN[] = {
    {"array", POS, ArgType::Object},
};
// The reduction layout: `axis` is positional-or-keyword OptAxes defaulting to "None", and
// `keepdims` is a keyword-only Flag defaulting to "False". `all(x, 0)` and `all(x, axis=0)` both
// work, but `keepdims` must be named.
constexpr ParamSpec PARAMS_ALL[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_ANY[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same as the reduction layout, but `axis` is a single OptI32 rather than OptAxes. A sequence of
// axes therefore does not fit this parameter.
constexpr ParamSpec PARAMS_ARGMAX[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptI32, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same single-axis layout as argmax.
constexpr ParamSpec PARAMS_ARGMIN[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptI32, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// `min` and `max` are optional Objects, both positional-or-keyword with "None" defaults. `clamp(x,
// 2, 8)`, `clamp(x, max=8)` and `clamp(x)` are all complete calls.
constexpr ParamSpec PARAMS_CLAMP[] = {
    {"array", POS, ArgType::Object},
    {"min", POS, ArgType::OptObject, "None"},
    {"max", POS, ArgType::OptObject, "None"},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_MAX[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_MEAN[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_MIN[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_PRODUCT[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Reduction layout plus a keyword-only `ddof` float with default text "0.0". It also holds a fifth
// string, "...", which only this entry and PARAMS_VAR carry.
constexpr ParamSpec PARAMS_STD[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
    {"ddof", KW, ArgType::F64, "0.0", "..."},
};
// Same reduction layout as all.
constexpr ParamSpec PARAMS_SUM[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
// Same as PARAMS_STD, including the keyword-only `ddof` and its extra "..." string.
constexpr ParamSpec PARAMS_VAR[] = {
    {"array", POS, ArgType::Object},
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
    {"ddof", KW, ArgType::F64, "0.0", "..."},
};
// `sub_field` uses ArgType::Str, so the field name is taken as a Python string. No default is
// given, so it must be supplied.
constexpr ParamSpec PARAMS_DTYPE_SUB_FIELD[] = {
    {"array", POS, ArgType::Object},
    {"sub_field", POS, ArgType::Str},
};
// Single positional input.
constexpr ParamSpec PARAMS_IMAG[] = {
    {"array", POS, ArgType::Object},
};
// Single positional input, same as imag.
constexpr ParamSpec PARAMS_REAL[] = {
    {"array", POS, ArgType::Object},
};

}  // namespace

// Each FunctionSpec lists, in order: the Python name, a second field left null in every entry of
// this file, the parameter array, the docstring and the return annotation text. In the example,
// `np.arange(12).reshape(3, 4)` holds value r*4+c at row r, column c. `x[1:, 2]` therefore reads
// rows 1 and 2 of column 2: 1*4+2 = 6 and 2*4+2 = 10.
const FunctionSpec spec::compact = {
    "compact",
    nullptr,
    PARAMS_COMPACT,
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
};

// The return text "quv.Array" matches the class name given to PyType_Spec for the array type, so
// the stub annotation and the runtime class name agree. `offset`, `len`, `mmap` and `validation`
// can only be passed by name because PARAMS_READ_ARRAY marks them KW.
const FunctionSpec spec::read_array = {
    "read_array",
    nullptr,
    PARAMS_READ_ARRAY,
    R"doc(Reads an array from a `.quv` archive.

The source is a path (a `str` or an `os.PathLike`) or a binary file-like object with `read`, `seek` and
`tell`. With a path the file work runs with the interpreter lock released; with `mmap=True` the blocks stay in
a memory map and are decoded on demand.

Args:
    path_or_reader: A path or a readable binary file-like object, read from its current position.
    params: Storage parameters for the array that is read (see [`quv.compact()`][quv.compact]).
    offset: Byte offset of the archive inside the file (paths only).
    len: Byte length of the archive; by default the rest of the file.
    mmap: Memory-maps the file instead of reading it (paths only).
    validation: "strict" (the default) or "minimal".

Returns:
    A compressed [`quv.Array`][quv.Array].

Raises:
    RuntimeError: When the archive is invalid.
    OSError: When the file cannot be opened or read.
)doc",
    "quv.Array",
};

// This is the only entry whose return text is "None" rather than "quv.Array", since writing yields
// no array. A stub made from this spec declares a None return.
const FunctionSpec spec::write_array = {
    "write_array",
    nullptr,
    PARAMS_WRITE_ARRAY,
    R"doc(Writes an array to a `.quv` archive.

Any array-like value is accepted; lazy chains are evaluated region by region and streamed to the archive, so
they never need to fit in memory. The destination is a path or a binary file-like object with `write`,
`seek` and `tell`.

Args:
    array: The array to write.
    path_or_writer: A path, or a writable binary file-like object written at its current position.
    append: Appends the archive to an existing file instead of creating a new one (paths only).
    params: Storage parameters used to compress arrays that are not compressed yet (see
        [`quv.compact()`][quv.compact]).

Raises:
    RuntimeError: When the array cannot be read or encoded.
    OSError: When the file cannot be created or written.
)doc",
    "None",
};

// In the example the dtype argument is left out, so its default text "None" applies and the
// float32 input keeps float32. `dtype` and `params` can only be named, as PARAMS_ASARRAY declares
// them KW.
const FunctionSpec spec::asarray = {
    "asarray",
    nullptr,
    PARAMS_ASARRAY,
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
};

// The example shows how float-to-integer casts treat fractions: 1.7 becomes 1 and -2.5 becomes -2,
// so the fractional part is dropped toward zero rather than rounded. The target dtype is the
// second positional argument, as PARAMS_ASTYPE requires.
const FunctionSpec spec::astype = {
    "astype",
    nullptr,
    PARAMS_ASTYPE,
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
};

// The example adds pairwise: 1+3, 2+2 and 3+1 all give 4, and the int32 dtype is kept. The Python
// name "add" must stay equal to the spec member and the fn:: handler MODULE_FUNCTIONS pairs it
// with.
const FunctionSpec spec::add = {
    "add",
    nullptr,
    PARAMS_ADD,
    R"doc(Element-wise addition of two arrays.

Supported dtypes: all integer, floating and complex types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Integer addition wraps around on overflow.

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
    r = quv.add(a, b)
    r.numpy()  # array([4, 4, 4], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example divides int32 values: 1/3 ≈ 0.333, 2/2 = 1 and 3/1 = 3. The output has no dtype
// suffix, which is how NumPy prints float64, matching the docs' statement that integers are cast
// to a floating type.
const FunctionSpec spec::divide = {
    "divide",
    nullptr,
    PARAMS_DIVIDE,
    R"doc(Element-wise (true) division of two arrays (`a / b`).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer inputs are cast to a floating type. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r = quv.divide(a, b)
    r.numpy()  # array([0.33333333, 1. , 3. ])
    ```
)doc",
    "quv.Array",
};

// The example gives 1//3 = 0, 2//2 = 1 and 3//1 = 3. Rounding toward negative infinity only
// differs from truncation when signs differ: -7//2 is -4 here, where truncation would give -3.
const FunctionSpec spec::floor_divide = {
    "floor_divide",
    nullptr,
    PARAMS_FLOOR_DIVIDE,
    R"doc(Element-wise integer division of two arrays (`a // b`).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

The quotient is rounded towards negative infinity. A division by zero is reported when the result is read.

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
    r = quv.floor_divide(a, b)
    r.numpy()  # array([0, 1, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example gives 1*3 = 3, 2*2 = 4 and 3*1 = 3. Wrapping means, for int32, 65536*65536 = 2^32
// comes back as 0.
const FunctionSpec spec::multiply = {
    "multiply",
    nullptr,
    PARAMS_MULTIPLY,
    R"doc(Element-wise multiplication of two arrays.

Supported dtypes: all integer, floating and complex types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Integer multiplication wraps around on overflow.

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
    r = quv.multiply(a, b)
    r.numpy()  # array([3, 4, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example raises 1^3 = 1, 2^2 = 4 and 3^1 = 3. With two int32 inputs the result stays int32.
const FunctionSpec spec::power = {
    "power",
    nullptr,
    PARAMS_POWER,
    R"doc(Element-wise exponentiation (`a` raised to the power `b`).

Supported dtypes: all integer, floating and complex types. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r = quv.power(a, b)
    r.numpy()  # array([1, 4, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example gives 1-3 = -2, 2-2 = 0 and 3-1 = 2.
const FunctionSpec spec::subtract = {
    "subtract",
    nullptr,
    PARAMS_SUBTRACT,
    R"doc(Element-wise subtraction of two arrays (`a - b`).

Supported dtypes: all integer, floating and complex types. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Integer subtraction wraps around on overflow.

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
    r = quv.subtract(a, b)
    r.numpy()  # array([-2,  0,  2], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// In binary the example computes 01&11 = 01, 10&10 = 10 and 11&01 = 01, giving 1, 2, 1.
const FunctionSpec spec::bitwise_and = {
    "bitwise_and",
    nullptr,
    PARAMS_BITWISE_AND,
    R"doc(Element-wise bitwise AND of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r = quv.bitwise_and(a, b)
    r.numpy()  # array([1, 2, 1], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example shifts 1<<3 = 8, 2<<2 = 8 and 3<<1 = 6. Taking counts modulo the width means an
// int32 shifted by 33 moves by 1 place.
const FunctionSpec spec::bitwise_left_shift = {
    "bitwise_left_shift",
    nullptr,
    PARAMS_BITWISE_LEFT_SHIFT,
    R"doc(Element-wise left shift (`a << b`).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Shift counts are taken modulo the bit width of the type.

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
    r = quv.bitwise_left_shift(a, b)
    r.numpy()  # array([ 8,  8,  6], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// For two's-complement integers ~x equals -x-1, so the example's 1 and 2 become -2 and -3.
const FunctionSpec spec::bitwise_not = {
    "bitwise_not",
    nullptr,
    PARAMS_BITWISE_NOT,
    R"doc(Element-wise bitwise NOT (one's complement).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2], dtype=np.int32))
    quv.bitwise_not(x).numpy()  # array([-2, -3], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// In binary the example computes 01|11 = 11, 10|10 = 10 and 11|01 = 11, giving 3, 2, 3.
const FunctionSpec spec::bitwise_or = {
    "bitwise_or",
    nullptr,
    PARAMS_BITWISE_OR,
    R"doc(Element-wise bitwise OR of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r = quv.bitwise_or(a, b)
    r.numpy()  # array([3, 2, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example gives 1>>3 = 0, 2>>2 = 0 and 3>>1 = 1. An arithmetic shift keeps the sign, so -8>>1
// is -4.
const FunctionSpec spec::bitwise_right_shift = {
    "bitwise_right_shift",
    nullptr,
    PARAMS_BITWISE_RIGHT_SHIFT,
    R"doc(Element-wise right shift (`a >> b`).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Signed types shift arithmetically; shift counts are taken modulo the bit width of the type.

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
    r = quv.bitwise_right_shift(a, b)
    r.numpy()  # array([0, 0, 1], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// No set bit crosses the 32-bit edge for these small values, so the example matches the left-shift
// results 8, 8 and 6.
const FunctionSpec spec::bitwise_rotate_left = {
    "bitwise_rotate_left",
    nullptr,
    PARAMS_BITWISE_ROTATE_LEFT,
    R"doc(Element-wise bitwise left rotation.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Bits shifted out on the left re-enter on the right.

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
    r = quv.bitwise_rotate_left(a, b)
    r.numpy()  # array([8, 8, 6], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// In 32 bits, 1 rotated right by 3 becomes bit 29, giving 536870912. 2 rotated by 2 becomes bit 31
// alone, which reads as int32 -2147483648. 3 rotated by 1 sets bits 31 and 0, giving -2147483647.
const FunctionSpec spec::bitwise_rotate_right = {
    "bitwise_rotate_right",
    nullptr,
    PARAMS_BITWISE_ROTATE_RIGHT,
    R"doc(Element-wise bitwise right rotation.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Bits shifted out on the right re-enter on the left.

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
    r = quv.bitwise_rotate_right(a, b)
    r.numpy()  # array([ 536870912, -2147483648, -2147483647], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// In binary the example computes 01^11 = 10, 10^10 = 00 and 11^01 = 10, giving 2, 0, 2.
const FunctionSpec spec::bitwise_xor = {
    "bitwise_xor",
    nullptr,
    PARAMS_BITWISE_XOR,
    R"doc(Element-wise bitwise XOR of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r = quv.bitwise_xor(a, b)
    r.numpy()  # array([2, 0, 2], dtype=int32)
    ```
)doc",
    "quv.Array",
};

// The example counts set bits: 1 = 0b1 has one, 2 = 0b10 has one and 3 = 0b11 has two. The return
// text stays "quv.Array" even though the element type is u32.
const FunctionSpec spec::count_ones = {
    "count_ones",
    nullptr,
    PARAMS_COUNT_ONES,
    R"doc(Counts the number of set bits (`1`s) in each element (population count).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is u32.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2, 3], dtype=np.uint8))
    quv.count_ones(x).numpy()  # array([1, 1, 2], dtype=uint32)
    ```
)doc",
    "quv.Array",
};

// Zeros equal the bit width minus the set bits: for u8 that is 8-1, 8-1 and 8-2, giving 7, 7, 6.
const FunctionSpec spec::count_zeros = {
    "count_zeros",
    nullptr,
    PARAMS_COUNT_ZEROS,
    R"doc(Counts the number of unset bits (`0`s) in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is u32.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2, 3], dtype=np.uint8))
    quv.count_zeros(x).numpy()  # array([7, 7, 6], dtype=uint32)
    ```
)doc",
    "quv.Array",
};

// For u8, 1 is 00000001 with 7 leading zeros. 2 and 3 both have their highest set bit at position
// 1, leaving 6.
const FunctionSpec spec::leading_zeros = {
    "leading_zeros",
    nullptr,
    PARAMS_LEADING_ZEROS,
    R"doc(Counts the number of leading zero bits in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is u32.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2, 3], dtype=np.uint8))
    quv.leading_zeros(x).numpy()  # array([7, 6, 6], dtype=uint32)
    ```
)doc",
    "quv.Array",
};

// Every element in both example operands is non-zero, so each pair is true and the result is all
// True.
const FunctionSpec spec::logical_and = {
    "logical_and",
    nullptr,
    PARAMS_LOGICAL_AND,
    R"doc(Element-wise logical AND of two arrays.

Supported dtypes: all types. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Every input is cast to bool first (non-zero is true).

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
    r = quv.logical_and(a, b)
    r.numpy()  # array([ True,  True,  True])
    ```
)doc",
    "quv.Array",
};

// In the example, 0 is false and so becomes True, while 2 is true and becomes False.
const FunctionSpec spec::logical_not = {
    "logical_not",
    nullptr,
    PARAMS_LOGICAL_NOT,
    R"doc(Element-wise logical NOT.

Supported dtypes: all types; the input is cast to bool first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0, 2]))
    quv.logical_not(x).numpy()  # array([ True, False])
    ```
)doc",
    "quv.Array",
};

// All example operands are non-zero, so every pair is true.
const FunctionSpec spec::logical_or = {
    "logical_or",
    nullptr,
    PARAMS_LOGICAL_OR,
    R"doc(Element-wise logical OR of two arrays.

Supported dtypes: all types. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Every input is cast to bool first (non-zero is true).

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
    r = quv.logical_or(a, b)
    r.numpy()  # array([ True,  True,  True])
    ```
)doc",
    "quv.Array",
};

// Both operands are non-zero at every position, so each exclusive-or is False.
const FunctionSpec spec::logical_xor = {
    "logical_xor",
    nullptr,
    PARAMS_LOGICAL_XOR,
    R"doc(Element-wise logical XOR of two arrays.

Supported dtypes: all types. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Every input is cast to bool first (non-zero is true).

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
    r = quv.logical_xor(a, b)
    r.numpy()  # array([False, False, False])
    ```
)doc",
    "quv.Array",
};

// For u8, 1 = 00000001 reverses to 10000000 = 128, and 2 = 00000010 reverses to 01000000 = 64.
const FunctionSpec spec::reverse_bits = {
    "reverse_bits",
    nullptr,
    PARAMS_REVERSE_BITS,
    R"doc(Reverses the bit order of each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2], dtype=np.uint8))
    quv.reverse_bits(x).numpy()  # array([128,  64], dtype=uint8)
    ```
)doc",
    "quv.Array",
};

// For u16, 1 = 0x0001 swaps to 0x0100 = 256 and 2 = 0x0002 to 0x0200 = 512. Single-byte types have
// nothing to swap.
const FunctionSpec spec::swap_bytes = {
    "swap_bytes",
    nullptr,
    PARAMS_SWAP_BYTES,
    R"doc(Reverses the byte order of each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2], dtype=np.uint16))
    quv.swap_bytes(x).numpy()  # array([256, 512], dtype=uint16)
    ```
)doc",
    "quv.Array",
};

// The example gives 1 = 0b1 with 0 trailing zeros, 2 = 0b10 with 1, and 3 = 0b11 with 0.
const FunctionSpec spec::trailing_zeros = {
    "trailing_zeros",
    nullptr,
    PARAMS_TRAILING_ZEROS,
    R"doc(Counts the number of trailing zero bits in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is u32.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1, 2, 3], dtype=np.uint8))
    quv.trailing_zeros(x).numpy()  # array([0, 1, 0], dtype=uint32)
    ```
)doc",
    "quv.Array",
};

// Unlike the two-operand entries, nothing is broadcast here. In the example the condition True,
// False, True takes 1 from x, 8 from y and 3 from x.
const FunctionSpec spec::where = {
    "where",
    nullptr,
    PARAMS_WHERE,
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
};

// Only the middle pair (2, 2) matches in the example, so only the middle result is True.
const FunctionSpec spec::equal = {
    "equal",
    nullptr,
    PARAMS_EQUAL,
    R"doc(Element-wise equality test (`a == b`).

Supported dtypes: all integer, floating and complex types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// In the example only 3 > 1 holds, so only the last result is True.
const FunctionSpec spec::greater = {
    "greater",
    nullptr,
    PARAMS_GREATER,
    R"doc(Element-wise greater-than test (`a > b`).

Supported dtypes: all types except complex (equality tests accept complex). Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The example holds for 2 >= 2 and 3 >= 1, giving False, True, True.
const FunctionSpec spec::greater_equal = {
    "greater_equal",
    nullptr,
    PARAMS_GREATER_EQUAL,
    R"doc(Element-wise greater-than-or-equal test (`a >= b`).

Supported dtypes: all types except complex (equality tests accept complex). Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The test scales rtol by |b| only, so swapping a and b can change the result. In the example, |1
// - (1+1e-9)| = 1e-9, which is at most 1e-8 + 1e-5*1 ≈ 1.001e-5, so it is True.
const FunctionSpec spec::isclose = {
    "isclose",
    nullptr,
    PARAMS_ISCLOSE,
    R"doc(Element-wise approximate equality test, analogous to `numpy.isclose`.

Tests `abs(a - b) <= atol + rtol * abs(b)` element by element. Supported dtypes: f16, f32, f64, Complex<f32>,
Complex<f64>. Both inputs are broadcast together with NumPy's rules; the result is a lazy view.

Args:
    a: The first operand.
    b: The second operand.
    rtol: The relative tolerance.
    atol: The absolute tolerance.

Returns:
    A lazy [`quv.Array`][quv.Array] view of dtype bool.

Raises:
    RuntimeError: When the dtypes are not supported or the shapes cannot be broadcast.

Examples:
    ```python
    import numpy as np
    import quv
    a = np.array([1.0, 2.0])
    quv.isclose(a, a + 1e-9, 1e-5, 1e-8).numpy()  # array([ True,  True])
    ```
)doc",
    "quv.Array",
};

// In the example only 1 < 3 holds.
const FunctionSpec spec::less = {
    "less",
    nullptr,
    PARAMS_LESS,
    R"doc(Element-wise less-than test (`a < b`).

Supported dtypes: all types except complex (equality tests accept complex). Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The example holds for 1 <= 3 and 2 <= 2, giving True, True, False.
const FunctionSpec spec::less_equal = {
    "less_equal",
    nullptr,
    PARAMS_LESS_EQUAL,
    R"doc(Element-wise less-than-or-equal test (`a <= b`).

Supported dtypes: all types except complex (equality tests accept complex). Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The example takes the larger of each pair (1,3), (2,2), (3,1): 3, 2, 3.
const FunctionSpec spec::maximum = {
    "maximum",
    nullptr,
    PARAMS_MAXIMUM,
    R"doc(Element-wise maximum of two arrays.

Supported dtypes: all integer and floating types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The example takes the smaller of each pair: 1, 2, 1.
const FunctionSpec spec::minimum = {
    "minimum",
    nullptr,
    PARAMS_MINIMUM,
    R"doc(Element-wise minimum of two arrays.

Supported dtypes: all integer and floating types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// The result is the negation of equal: only the middle pair matches, so only the middle result is
// False.
const FunctionSpec spec::not_equal = {
    "not_equal",
    nullptr,
    PARAMS_NOT_EQUAL,
    R"doc(Element-wise inequality test (`a != b`).

Supported dtypes: all integer, floating and complex types and bool. Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
};

// In the example the input shape (2, 1) becomes (2, 3). The first extent stays 2, and the length-1
// second extent grows to 3 by repeating each row's single value.
const FunctionSpec spec::broadcast = {
    "broadcast",
    nullptr,
    PARAMS_BROADCAST,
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
};

// Joining two length-2 arrays along the default axis 0 gives length 2+2 = 4, in list order.
const FunctionSpec spec::concatenate = {
    "concatenate",
    nullptr,
    PARAMS_CONCATENATE,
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
};

// Taking elements in C order means a (2, 3) input becomes length 2*3 = 6, row 0 first.
const FunctionSpec spec::flatten = {
    "flatten",
    nullptr,
    PARAMS_FLATTEN,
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
};

// The example relies on the "None" default for `axis`, which reverses every axis; for a 1-d array
// that is the single axis.
const FunctionSpec spec::flip = {
    "flip",
    nullptr,
    PARAMS_FLIP,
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
};

// Positions refer to the result. In the example, (2, 3) with 0 gives (1, 2, 3). For the same
// input, -1 would mean result position 2 and give (2, 3, 1).
const FunctionSpec spec::insert_axis = {
    "insert_axis",
    nullptr,
    PARAMS_INSERT_AXIS,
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
};

// Result extent i is input extent axes[i]. For (2, 3, 4) with [2, 0, 1] that gives extents 4, 2,
// 3.
const FunctionSpec spec::permute_axes = {
    "permute_axes",
    nullptr,
    PARAMS_PERMUTE_AXES,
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
};

// In the example, axis 0 of (1, 3) has length 1, so removing it leaves (3,).
const FunctionSpec spec::remove_axis = {
    "remove_axis",
    nullptr,
    PARAMS_REMOVE_AXIS,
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
};

// Each element is repeated in place. [1, 2] with 2 repeats gives [1, 1, 2, 2], of length 2*2 = 4.
// Compare tile, which repeats the whole array.
const FunctionSpec spec::repeat = {
    "repeat",
    nullptr,
    PARAMS_REPEAT,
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
};

// The -1 extent is inferred from the element count. For 6 elements and (2, -1) it becomes 6/2 = 3.
const FunctionSpec spec::reshape = {
    "reshape",
    nullptr,
    PARAMS_RESHAPE,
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
};

// A shift of 1 moves the element at i to (i+1) mod 3, so [1, 2, 3] becomes [3, 1, 2]. A shift of
// -1 would give [2, 3, 1].
const FunctionSpec spec::roll = {
    "roll",
    nullptr,
    PARAMS_ROLL,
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
};

// In the example, row 1 of arange(12).reshape(3, 4) is [4, 5, 6, 7], and columns 1 up to but not
// including 3 give [5, 6]. The integer index drops axis 0, so the result is 1-d.
const FunctionSpec spec::slice = {
    "slice",
    nullptr,
    PARAMS_SLICE,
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
};

// With the default "None", both length-1 axes of (1, 3, 1) are removed, leaving (3,).
const FunctionSpec spec::squeeze = {
    "squeeze",
    nullptr,
    PARAMS_SQUEEZE,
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
};

// Two inputs of shape (2,) stacked on a new axis 0 give (2, 2). Compare concatenate, which would
// give (4,).
const FunctionSpec spec::stack = {
    "stack",
    nullptr,
    PARAMS_STACK,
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
};

// Whole copies are joined, so [1, 2] twice is [1, 2, 1, 2], where repeat would give [1, 1, 2, 2].
const FunctionSpec spec::tile = {
    "tile",
    nullptr,
    PARAMS_TILE,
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
};

// The result of a 1-d input has 2 dimensions, so -1 names position 1 and (3,) becomes (3, 1). It
// uses the same parameter list as insert_axis.
const FunctionSpec spec::unsqueeze = {
    "unsqueeze",
    nullptr,
    PARAMS_UNSQUEEZE,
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
};

// For a complex input the magnitude is real: 3+4j gives sqrt(9+16) = 5.
const FunctionSpec spec::absolute = {
    "absolute",
    nullptr,
    PARAMS_ABSOLUTE,
    R"doc(Computes the absolute value of each element.

Supported dtypes: signed integer, floating and complex types; complex inputs give their real magnitude. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.absolute(x).numpy()  # array([0.5, 1. , 2. ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// acos is defined only on [-1, 1] for real inputs, so the example's 2.0 gives nan. acos(0.5) =
// pi/3 ≈ 1.047 and acos(1) = 0.
const FunctionSpec spec::acos = {
    "acos",
    nullptr,
    PARAMS_ACOS,
    R"doc(Computes the arccosine of each element; output is in radians in `[0, pi]`.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.acos(x).numpy()  # array([1.0471976, 0.       ,       nan], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// asin(1) = pi/2 ≈ 1.5708 and asin(0.5) = pi/6 ≈ 0.5236, while 2.0 lies outside [-1, 1] and gives
// nan.
const FunctionSpec spec::asin = {
    "asin",
    nullptr,
    PARAMS_ASIN,
    R"doc(Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.asin(x).numpy()  # array([0.5235988, 1.5707964,       nan], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// atan(1) = pi/4 ≈ 0.7854. Every real input has a value, so the example has no nan.
const FunctionSpec spec::atan = {
    "atan",
    nullptr,
    PARAMS_ATAN,
    R"doc(Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.atan(x).numpy()  # array([0.4636476, 0.7853982, 1.1071488], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// In the example 0.5 rounds up to 1; values already whole stay the same.
const FunctionSpec spec::ceil = {
    "ceil",
    nullptr,
    PARAMS_CEIL,
    R"doc(Rounds each element up to the nearest integer (towards +inf).

Supported dtypes: f16, f32, f64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.ceil(x).numpy()  # array([1., 1., 2.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// Inputs are in radians, so cos(2.0) is negative (≈ -0.416), since 2.0 lies past pi/2.
const FunctionSpec spec::cos = {
    "cos",
    nullptr,
    PARAMS_COS,
    R"doc(Computes the cosine of each element (input in radians).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.cos(x).numpy()  # array([ 0.87758255,  0.5403023 , -0.41614684], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// exp(1) = e ≈ 2.718 and exp(2) = e² ≈ 7.389.
const FunctionSpec spec::exp = {
    "exp",
    nullptr,
    PARAMS_EXP,
    R"doc(Computes the natural exponential (`e^x`) of each element.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.exp(x).numpy()  # array([1.6487212, 2.7182817, 7.389056 ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// In the example 0.5 rounds down to 0; values already whole stay the same.
const FunctionSpec spec::floor = {
    "floor",
    nullptr,
    PARAMS_FLOOR,
    R"doc(Rounds each element down to the nearest integer (towards -inf).

Supported dtypes: f16, f32, f64. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.floor(x).numpy()  # array([0., 1., 2.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// With base 10 the natural log is scaled by 1/ln(10): ln(100)/ln(10) = 2 and ln(1) = 0. The
// example passes the integer 10 by name into the float-typed `base`.
const FunctionSpec spec::log = {
    "log",
    nullptr,
    PARAMS_LOG,
    R"doc(Computes the logarithm of each element.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. Without a base it is the natural logarithm; with a base the natural logarithm
is scaled by `1 / ln(base)`. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.
    base: The base of the logarithm; None means `e`.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    quv.log(np.array([1.0, 100.0]), base=10).numpy()  # array([0., 2.])
    ```
)doc",
    "quv.Array",
};

// Widening matters because, for example, u8 200 negated is -200, which lies below the i8 minimum
// of -128.
const FunctionSpec spec::negative = {
    "negative",
    nullptr,
    PARAMS_NEGATIVE,
    R"doc(Arithmetic negation applied element-wise (`-array`).

Supported dtypes: signed integer, floating and complex types; unsigned inputs are widened to a signed type. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.negative(x).numpy()  # array([-0.5, -1. , -2. ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// Halfway values go away from zero: 0.5 → 1, 2.5 → 3 and -0.5 → -1. NumPy's own round would give 2
// for 2.5.
const FunctionSpec spec::round = {
    "round",
    nullptr,
    PARAMS_ROUND,
    R"doc(Rounds each element to the nearest integer.

Supported dtypes: f16, f32, f64; halfway cases round away from zero. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.round(x).numpy()  # array([1., 1., 2.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// The sign keeps the input dtype, so the float32 example returns 1.0 for each positive value.
const FunctionSpec spec::sign = {
    "sign",
    nullptr,
    PARAMS_SIGN,
    R"doc(Returns the sign of each element.

Supported dtypes: signed integer, floating and complex types. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.sign(x).numpy()  # array([1., 1., 1.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// Inputs are in radians; sin(1) ≈ 0.841 and sin(2) ≈ 0.909.
const FunctionSpec spec::sin = {
    "sin",
    nullptr,
    PARAMS_SIN,
    R"doc(Computes the sine of each element (input in radians).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.sin(x).numpy()  # array([0.47942555, 0.84147096, 0.9092974 ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// sqrt(0.5) ≈ 0.7071 and sqrt(2) ≈ 1.4142 in float32.
const FunctionSpec spec::sqrt = {
    "sqrt",
    nullptr,
    PARAMS_SQRT,
    R"doc(Computes the square root of each element.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.sqrt(x).numpy()  # array([0.70710677, 1.        , 1.4142135 ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// The example gives 0.5*0.5 = 0.25, 1 and 4, and the float32 dtype is kept.
const FunctionSpec spec::square = {
    "square",
    nullptr,
    PARAMS_SQUARE,
    R"doc(Squares each element (`x * x`).

Supported dtypes: all integer, floating and complex types. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.square(x).numpy()  # array([0.25, 1.  , 4.  ], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// tan(2.0) is negative (≈ -2.185) because 2.0 lies between pi/2 and pi.
const FunctionSpec spec::tan = {
    "tan",
    nullptr,
    PARAMS_TAN,
    R"doc(Computes the tangent of each element (input in radians).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>; integer and bool inputs are cast to a floating type first. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([0.5, 1.0, 2.0], dtype=np.float32))
    quv.tan(x).numpy()  # array([ 0.5463025,  1.5574077, -2.1850398], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// In the example only 1.0 is finite; inf and nan both give False.
const FunctionSpec spec::is_finite = {
    "is_finite",
    nullptr,
    PARAMS_IS_FINITE,
    R"doc(Tests whether each element is finite (not `+/-inf` and not `NaN`).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1.0, np.inf, np.nan]))
    quv.is_finite(x).numpy()  # array([ True, False, False])
    ```
)doc",
    "quv.Array",
};

// In the example only inf gives True; nan is not counted as infinite.
const FunctionSpec spec::is_infinite = {
    "is_infinite",
    nullptr,
    PARAMS_IS_INFINITE,
    R"doc(Tests whether each element is infinite (`+inf` or `-inf`).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1.0, np.inf, np.nan]))
    quv.is_infinite(x).numpy()  # array([False,  True, False])
    ```
)doc",
    "quv.Array",
};

// In the example only the nan position gives True.
const FunctionSpec spec::is_nan = {
    "is_nan",
    nullptr,
    PARAMS_IS_NAN,
    R"doc(Tests whether each element is `NaN` (not a number).

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view. Its dtype is bool.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1.0, np.inf, np.nan]))
    quv.is_nan(x).numpy()  # array([False, False,  True])
    ```
)doc",
    "quv.Array",
};

// Reducing axis 0 of [[1, 2], [3, 4]] compares columns [1, 3] and [2, 4]. All four values are
// non-zero, so both columns give True.
const FunctionSpec spec::all = {
    "all",
    nullptr,
    PARAMS_ALL,
    R"doc(Reduces one or more axes with logical AND: returns `True` if all elements are truthy.

Supported dtypes: all types. The input is converted to an array first; the result is a lazy view.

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
};

// With no axis every axis is reduced, so the result is 0-d, printed as `array(True)`.
const FunctionSpec spec::any = {
    "any",
    nullptr,
    PARAMS_ANY,
    R"doc(Reduces one or more axes with logical OR: returns `True` if any element is truthy.

Supported dtypes: all types. The input is converted to an array first; the result is a lazy view.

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
};

// Along axis 1 the rows [1, 2] and [3, 4] each peak at index 1. The index dtype in the example is
// uint64.
const FunctionSpec spec::argmax = {
    "argmax",
    nullptr,
    PARAMS_ARGMAX,
    R"doc(Returns the index of the maximum element along a single axis.

Supported dtypes: all integer and floating types and bool. The input is converted to an array first; the result is a lazy view.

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
};

// Along axis 1 each row's smallest value is at index 0.
const FunctionSpec spec::argmin = {
    "argmin",
    nullptr,
    PARAMS_ARGMIN,
    R"doc(Returns the index of the minimum element along a single axis.

Supported dtypes: all integer and floating types and bool. The input is converted to an array first; the result is a lazy view.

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
};

// In the example, 1 is raised to the lower limit 2, 5 lies inside and stays, and 9 is lowered to
// the upper limit 8.
const FunctionSpec spec::clamp = {
    "clamp",
    nullptr,
    PARAMS_CLAMP,
    R"doc(Clamps each element to the range `[min, max]`.

Supported dtypes: all integer and floating types. A missing limit leaves that side open; with neither limit the
input is returned as it is. The result is a lazy view.

Args:
    array: The input array.
    min: The lower limit, a number; None for none.
    max: The upper limit, a number; None for none.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Raises:
    RuntimeError: When the dtype is not supported.
    TypeError: When a limit is not a number.

Examples:
    ```python
    import numpy as np
    import quv
    quv.clamp(np.array([1, 5, 9]), 2, 8).numpy()  # array([2, 5, 8])
    ```
)doc",
    "quv.Array",
};

// Along axis 0 the column maxima are max(1, 3) = 3 and max(2, 4) = 4.
const FunctionSpec spec::max = {
    "max",
    nullptr,
    PARAMS_MAX,
    R"doc(Reduces one or more axes by taking the maximum element.

Supported dtypes: all integer and floating types and bool. The input is converted to an array first; the result is a lazy view.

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
};

// With every axis reduced the example gives (1+2+3+4)/4 = 2.5, a float result from integer input.
const FunctionSpec spec::mean = {
    "mean",
    nullptr,
    PARAMS_MEAN,
    R"doc(Computes the arithmetic mean along one or more axes.

Supported dtypes: all integer, floating and complex types. The input is converted to an array first; the result is a lazy view.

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
};

// Along axis 1 the row minima are min(1, 2) = 1 and min(3, 4) = 3.
const FunctionSpec spec::min = {
    "min",
    nullptr,
    PARAMS_MIN,
    R"doc(Reduces one or more axes by taking the minimum element.

Supported dtypes: all integer and floating types and bool. The input is converted to an array first; the result is a lazy view.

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
};

// With every axis reduced the example gives 1*2*3*4 = 24.
const FunctionSpec spec::product = {
    "product",
    nullptr,
    PARAMS_PRODUCT,
    R"doc(Reduces one or more axes by multiplying all elements.

Supported dtypes: all integer, floating and complex types. The input is converted to an array first; the result is a lazy view.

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
};

// Along axis 0 the column [1, 3] has mean 2 and squared deviations 1 and 1. Their sum 2 divided by
// N - ddof = 2 - 0 gives variance 1, and std 1. With `ddof=1` the divisor is 1, giving variance 2
// and std ≈ 1.414.
const FunctionSpec spec::std = {
    "std",
    nullptr,
    PARAMS_STD,
    R"doc(Computes the standard deviation along one or more axes.

Supported dtypes: all integer, floating and complex types. The input is converted to an array first; the result is a lazy view.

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
};

// Along axis 0 the column sums are 1+3 = 4 and 2+4 = 6.
const FunctionSpec spec::sum = {
    "sum",
    nullptr,
    PARAMS_SUM,
    R"doc(Reduces one or more axes by summing all elements.

Supported dtypes: all integer, floating and complex types. The input is converted to an array first; the result is a lazy view.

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
};

// Same arithmetic as std without the square root: the column [1, 3] gives 2/(2 - ddof) = 1 at the
// default ddof of 0.
const FunctionSpec spec::var = {
    "var",
    nullptr,
    PARAMS_VAR,
    R"doc(Computes the variance along one or more axes.

Supported dtypes: all integer, floating and complex types. The input is converted to an array first; the result is a lazy view.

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
};

// NumPy packs the example's record without padding: "<i4" at bytes 0–3 and "<f8" at bytes 4–11, 12
// bytes in all. Field "b" is therefore the 8 bytes at offset 4 of each record, with dtype float64.
const FunctionSpec spec::dtype_sub_field = {
    "dtype_sub_field",
    nullptr,
    PARAMS_DTYPE_SUB_FIELD,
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
};

// For 1+2j the imaginary part is 2. The complex64 input gives a float32 result, since each part of
// complex64 is a float32.
const FunctionSpec spec::imag = {
    "imag",
    nullptr,
    PARAMS_IMAG,
    R"doc(Extracts the imaginary part of each complex element.

Supported dtypes: Complex<f32>, Complex<f64>; real inputs give zeros. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1 + 2j], dtype=np.complex64))
    quv.imag(x).numpy()  # array([2.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// For 1+2j the real part is 1, again as float32 for a complex64 input.
const FunctionSpec spec::real = {
    "real",
    nullptr,
    PARAMS_REAL,
    R"doc(Extracts the real part of each complex element.

Supported dtypes: Complex<f32>, Complex<f64>; real inputs are returned as they are. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

Args:
    array: The input array.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.asarray(np.array([1 + 2j], dtype=np.complex64))
    quv.real(x).numpy()  # array([1.], dtype=float32)
    ```
)doc",
    "quv.Array",
};

// Pairs each spec with its fn:: handler, in the same order as the definitions above; 88
// initializers are listed. The array is sized by MODULE_FUNCTION_COUNT, so listing more entries
// than that fails to compile. Listing fewer leaves the trailing entries value-initialized with
// null pointers. A new function needs its ParamSpec array, its spec definition and a row here.
const ModuleFunction MODULE_FUNCTIONS[MODULE_FUNCTION_COUNT] = {
    {&spec::compact, &fn::compact},
    {&spec::read_array, &fn::read_array},
    {&spec::write_array, &fn::write_array},
    {&spec::asarray, &fn::asarray},
    {&spec::astype, &fn::astype},
    {&spec::add, &fn::add},
    {&spec::divide, &fn::divide},
    {&spec::floor_divide, &fn::floor_divide},
    {&spec::multiply, &fn::multiply},
    {&spec::power, &fn::power},
    {&spec::subtract, &fn::subtract},
    {&spec::bitwise_and, &fn::bitwise_and},
    {&spec::bitwise_left_shift, &fn::bitwise_left_shift},
    {&spec::bitwise_not, &fn::bitwise_not},
    {&spec::bitwise_or, &fn::bitwise_or},
    {&spec::bitwise_right_shift, &fn::bitwise_right_shift},
    {&spec::bitwise_rotate_left, &fn::bitwise_rotate_left},
    {&spec::bitwise_rotate_right, &fn::bitwise_rotate_right},
    {&spec::bitwise_xor, &fn::bitwise_xor},
    {&spec::count_ones, &fn::count_ones},
    {&spec::count_zeros, &fn::count_zeros},
    {&spec::leading_zeros, &fn::leading_zeros},
    {&spec::logical_and, &fn::logical_and},
    {&spec::logical_not, &fn::logical_not},
    {&spec::logical_or, &fn::logical_or},
    {&spec::logical_xor, &fn::logical_xor},
    {&spec::reverse_bits, &fn::reverse_bits},
    {&spec::swap_bytes, &fn::swap_bytes},
    {&spec::trailing_zeros, &fn::trailing_zeros},
    {&spec::where, &fn::where},
    {&spec::equal, &fn::equal},
    {&spec::greater, &fn::greater},
    {&spec::greater_equal, &fn::greater_equal},
    {&spec::isclose, &fn::isclose},
    {&spec::less, &fn::less},
    {&spec::less_equal, &fn::less_equal},
    {&spec::maximum, &fn::maximum},
    {&spec::minimum, &fn::minimum},
    {&spec::not_equal, &fn::not_equal},
    {&spec::broadcast, &fn::broadcast},
    {&spec::concatenate, &fn::concatenate},
    {&spec::flatten, &fn::flatten},
    {&spec::flip, &fn::flip},
    {&spec::insert_axis, &fn::insert_axis},
    {&spec::permute_axes, &fn::permute_axes},
    {&spec::remove_axis, &fn::remove_axis},
    {&spec::repeat, &fn::repeat},
    {&spec::reshape, &fn::reshape},
    {&spec::roll, &fn::roll},
    {&spec::slice, &fn::slice},
    {&spec::squeeze, &fn::squeeze},
    {&spec::stack, &fn::stack},
    {&spec::tile, &fn::tile},
    {&spec::unsqueeze, &fn::unsqueeze},
    {&spec::absolute, &fn::absolute},
    {&spec::acos, &fn::acos},
    {&spec::asin, &fn::asin},
    {&spec::atan, &fn::atan},
    {&spec::ceil, &fn::ceil},
    {&spec::cos, &fn::cos},
    {&spec::exp, &fn::exp},
    {&spec::floor, &fn::floor},
    {&spec::log, &fn::log},
    {&spec::negative, &fn::negative},
    {&spec::round, &fn::round},
    {&spec::sign, &fn::sign},
    {&spec::sin, &fn::sin},
    {&spec::sqrt, &fn::sqrt},
    {&spec::square, &fn::square},
    {&spec::tan, &fn::tan},
    {&spec::is_finite, &fn::is_finite},
    {&spec::is_infinite, &fn::is_infinite},
    {&spec::is_nan, &fn::is_nan},
    {&spec::all, &fn::all},
    {&spec::any, &fn::any},
    {&spec::argmax, &fn::argmax},
    {&spec::argmin, &fn::argmin},
    {&spec::clamp, &fn::clamp},
    {&spec::max, &fn::max},
    {&spec::mean, &fn::mean},
    {&spec::min, &fn::min},
    {&spec::product, &fn::product},
    {&spec::std, &fn::std},
    {&spec::sum, &fn::sum},
    {&spec::var, &fn::var},
    {&spec::dtype_sub_field, &fn::dtype_sub_field},
    {&spec::imag, &fn::imag},
    {&spec::real, &fn::real},
};

}  // namespace quv::py
