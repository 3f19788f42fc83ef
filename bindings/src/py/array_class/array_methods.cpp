/*
 * Builds the method and property tables of `quv.Array` from one ordered member list,
 * `ARRAY_MEMBERS`. Names starting with "__" are type slots and are skipped here. `numpy`, `plain`,
 * `compact` and `write_to` get their own fast-call entries. Every other name is matched to a
 * module operation's method and bound, in list order, to a precompiled entry chosen by its
 * position. `bound_methods()` and `array_methods()` walk the same list the same way, so the n-th
 * operation-backed method pairs `bound_methods()[n]` with the n-th compiled entry. Both tables are
 * function-local statics, built on first call.
 */
#include "py/array_class/array_methods.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "py/archive/archive_functions.h"
#include "py/array/array_object.h"
#include "py/functions.h"
#include "py/ops/arith/binary_arith.h"
#include "py/ops/common/frame.h"
#include "py/ops/shape/shape_functions.h"
#include "py/ops/unary/complex_parts.h"
#include "py/ops/convert/as_array.h"
#include "py/export.h"
#include "py/ops/unary/predicates.h"
#include "py/ops/unary/unary_math.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

// The region index is positional and `out` is keyword-only; both default to None, so `x.numpy()`
// reads the whole array into a fresh allocation.
constexpr ParamSpec PARAMS_NUMPY[] = {
    {"index", POS, ArgType::OptObject, "None"},
    {"out", KW, ArgType::OptObject, "None"},
};
constexpr ParamSpec PARAMS_PLAIN[] = {
    {"index", POS, ArgType::OptObject, "None"},
};
// `compact` takes only the `params` dict, by keyword; `method::compact` reads it as `parsed[0]`
// and passes null when it is absent.
constexpr ParamSpec PARAMS_COMPACT[] = {
    {"params", KW, ArgType::OptDict, "None"},
};
template <class F>
PyCFunction as_cfunction(F* f) {
    // Fast-call and no-argument entries have other signatures than `PyCFunction`. CPython calls
    // them by the flags stored beside them, so only the pointer type changes here. Going through
    // `void (*)()` is the form compilers accept between unrelated function types without a cast
    // warning.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---- Method entries ----------------------------------------------------------
//
// A method of an operation parses its own arguments (the parser names it
// "Array.add()"), checks the typed ones (each failure with the note naming
// the parameter), then runs the operation's call with the array itself
// first. Nothing is built before every argument is converted.

// The methods backed by an operation, in the class's order.
struct BoundMethod {
    // The operation's method description, used to parse and check arguments; `call` runs the
    // operation with the array as argument 0.
    const FunctionSpec* spec;
    Call call;
};

// Linear search over every module operation; operations without a method have a null name and
// never match. On a match it writes the operation's call into `call`; otherwise it returns null
// and leaves `call` untouched.
const FunctionSpec* find_method(std::string_view name, Call& call) {
    for (const Operation& op : module_operations()) {
        if (op.method.name != nullptr && op.method.name == name) {
            call = op.call;
            return &op.method;
        }
    }
    return nullptr;
}

// Declared ahead because the entry templates below index it, while its definition needs
// `ARRAY_MEMBERS`, which comes later.
std::span<const BoundMethod> bound_methods();

// The method's arguments after the array itself; `parsed` is null for a
// method without parameters.
PyObject* run_bound(const BoundMethod& m, PyObject* self, const ParsedArgs* parsed) {
    // Parameter i of the method becomes argument i+1 of the operation. For example, `x.add(y)`
    // fills `values[0] = x` and `values[1] = y`. With `parsed` null, only the receiver is set.
    ParsedArgs with_self;
    with_self.values[0] = self;
    for (std::size_t i = 0; parsed != nullptr && i < m.spec->params.size(); ++i) with_self.values[i + 1] = (*parsed)[i];
    return m.call(with_self);
}

// A fast-call function receives only `self`, not the method it was installed for, so the index `I`
// is compiled into each entry to find its `BoundMethod`.
template <std::size_t I>
PyObject* bound_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const BoundMethod& m = bound_methods()[I];
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(*m.spec, args, nargs, kwnames);
        check_arg_types(*m.spec, parsed);
        return run_bound(m, self, &parsed);
    });
}

// No argument besides the receiver (METH_NOARGS).
template <std::size_t I>
PyObject* bound_noarg_method(PyObject* self, PyObject*) {
    // The second argument of a METH_NOARGS entry is always null and is ignored.
    return boundary([&] { return run_bound(bound_methods()[I], self, nullptr); });
}

// Places for the methods backed by operations: one entry of each kind is
// compiled per place.
constexpr std::size_t METHOD_PLACES = 64;

// Expands to `bound_method<0>` through `bound_method<METHOD_PLACES-1>`; entry k serves
// `bound_methods()[k]`, and entries past the bound count are compiled but never installed.
template <std::size_t... I>
std::array<PyCFunction, sizeof...(I)> fastcall_entries(std::index_sequence<I...>) {
    return {as_cfunction(&bound_method<I>)...};
}
// The no-argument counterpart, indexed the same way, so place k has one entry of each kind to
// choose from.
template <std::size_t... I>
std::array<PyCFunction, sizeof...(I)> noarg_entries(std::index_sequence<I...>) {
    return {as_cfunction(&bound_noarg_method<I>)...};
}

// ---- Properties ----------------------------------------------------------

PyObject* get_shape(PyObject* self, void*) {
    return boundary([&] {
        const DimDyn& shape = as_array_object(self)->storage().cached_shape();
        // If a later element conversion throws, the `PyRef` drops the partly filled tuple; its
        // unset items are still null, which tuple deallocation skips.
        PyRef tuple = PyRef::checked(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
        for (std::size_t i = 0; i < shape.size(); ++i) {
            PyObject* e = PyLong_FromUnsignedLongLong(shape[i]);
            if (e == nullptr) throw PyErr::already_set();
            // `PyTuple_SET_ITEM` takes over the reference in `e`, so no decrement follows.
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), e);
        }
        return tuple.release();
    });
}

PyObject* get_ndim(PyObject* self, void*) {
    // No `boundary` needed: `PyLong_FromSize_t` reports failure by setting the error and returning
    // null, which is exactly what a getter returns.
    return PyLong_FromSize_t(as_array_object(self)->storage().cached_shape().size());
}

PyObject* get_size(PyObject* self, void*) {
    // Starts at 1, so a zero-dimensional array has size 1 and any zero-length axis gives 0; shape
    // (3, 4) gives 1*3*4 = 12.
    uint64_t n = 1;
    // Unchecked on purpose: the element count of a shape that overflows is
    // not representable anyway, and the property must not fail.
    for (uint64_t e : as_array_object(self)->storage().cached_shape()) n *= e;
    return PyLong_FromUnsignedLongLong(n);
}

PyObject* get_dtype(PyObject* self, void*) {
    return boundary([&] { return array_dtype(as_array_object(self)).release(); });
}

// The op functions behind `permute_axes`, `real` and `imag`, with the array.
PyObject* get_t(PyObject* self, void*) {
    // `std::nullopt` stands for an absent axes argument, the same as calling `permute_axes()`
    // bare.
    return boundary([&] { return ops::shape_ops::permute_axes(self, std::nullopt).release(); });
}
PyObject* get_real(PyObject* self, void*) {
    return boundary([&] { return ops::into_new_reference(ops::complex::real(self)); });
}
PyObject* get_imag(PyObject* self, void*) {
    return boundary([&] { return ops::into_new_reference(ops::complex::imag(self)); });
}

}  // namespace

PyObject* method::compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(method_spec::compact, args, nargs, kwnames);
        return compact_impl(self, nullptr, parsed.given(0) ? parsed[0] : nullptr).release();
    });
}

// This docstring also documents the subscript slot: array_type.cpp reuses `numpy`'s `doc_body` for
// `__getitem__`.
const FunctionSpec method_spec::numpy = describe({
    "numpy",
    "Array",
    PARAMS_NUMPY,
    R"doc(Decodes the array, or a region of it, into a new NumPy array.

The region is selected with NumPy basic indexing: integers, step-1 slices and `...`. Integer-indexed axes
are dropped from the result. The result is always a fresh, C-contiguous allocation, or `out` when given.

Args:
    index: An index selecting the region to read; None reads the whole array.
    out: A NumPy array to write the result into instead of allocating one. It must have the result's
        shape and dtype, be writeable and aligned, and have no negative or zero strides on axes longer
        than 1.

Returns:
    The NumPy array holding the region: a new array, or `out` itself.

Raises:
    IndexError: When the index is out of bounds.
    ValueError: When `out` does not fit the result.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.compact(np.arange(12).reshape(3, 4))
    x.numpy(1)  # array([4, 5, 6, 7])
    ```
)doc",
    "numpy.typing.NDArray[typing.Any]",
});

const FunctionSpec method_spec::plain = describe({
    "plain",
    "Array",
    PARAMS_PLAIN,
    R"doc(Decodes the array, or a region of it, into a new uncompressed [`quv.Array`][quv.Array].

The result wraps the freshly decoded NumPy buffer: reading it later costs no decoding and no computation,
which cuts a long lazy chain.

Args:
    index: An index selecting the region to read (as for `numpy()`); None reads the whole array.

Returns:
    A new [`quv.Array`][quv.Array] over plain memory.

Examples:
    ```python
    import numpy as np
    import quv
    x = quv.compact(np.arange(12).reshape(3, 4))
    x.plain(0).shape  # (4,)
    ```
)doc",
    "quv.Array",
});

const FunctionSpec method_spec::compact = describe({
    "compact",
    "Array",
    PARAMS_COMPACT,
    "Copies the data of an array into a new compact array by compressing it into new blocks. "
    "See [`quv.compact()`][quv.compact].",
    "quv.Array",
});

// The class's members in their order: the method table (the names without
// underscores) and the Python names of the type slots between them.
constexpr std::source_location ARRAY_METHODS_WHERE = std::source_location::current();
// Order matters: it is the method table's order and the stub order, and both table builders walk
// it. Each name without "__" other than the four own methods must name an operation method, or the
// assertion in `array_methods()` fails. Each "__" name must have a slot description in
// array_type.cpp, or `member_spec` panics.
constexpr std::string_view ARRAY_MEMBERS[] = {
    "__len__", "numpy", "plain", "__getitem__", "compact", "__str__", "__repr__", "write_to", "add", "__add__",
    "__radd__", "subtract", "__sub__", "__rsub__", "multiply", "__mul__", "__rmul__", "divide", "__truediv__",
    "__rtruediv__", "__floordiv__", "__rfloordiv__", "pow", "__pow__", "__rpow__", "negative", "__neg__", "abs",
    "__abs__", "exp", "sqrt", "square", "ceil", "floor", "round", "__and__", "__rand__", "__or__", "__ror__",
    "__xor__", "__rxor__", "__invert__", "__lshift__", "__rlshift__", "__lt__", "__le__", "__gt__", "__ge__",
    "__eq__", "__ne__", "all", "any", "max", "min", "argmax", "argmin", "sum", "mean", "prod", "std", "var",
    "astype", "reshape", "flatten", "permute_axes", "broadcast", "slice", "squeeze", "unsqueeze", "repeat", "flip",
    "roll", "tile", "sin", "cos", "tan", "asin", "acos", "atan", "log", "clamp", "sign", "is_finite",
    "is_infinite", "is_nan", "insert_axis", "remove_axis",
};

std::span<const std::string_view> array_members() { return ARRAY_MEMBERS; }

// Any name with a leading "__" counts as a slot, so no table method can be named that way.
bool is_slot_name(std::string_view name) { return name.starts_with("__"); }

namespace {

std::span<const BoundMethod> bound_methods() {
    // Built once, on first call. An operation whose method shares one of the four own names would
    // take a bound place that `array_methods()` never consumes, shifting every later index.
    static const std::vector<BoundMethod> methods = [] {
        std::vector<BoundMethod> out;
        for (std::string_view name : ARRAY_MEMBERS) {
            Call call = nullptr;
            if (is_slot_name(name)) continue;
            if (const FunctionSpec* spec = find_method(name, call)) out.push_back({spec, call});
        }
        // More bound methods than places would index past the compiled entry arrays.
        QUV_ASSERT(out.size() <= METHOD_PLACES);
        return out;
    }();
    return methods;
}

}  // namespace

std::span<const ArrayMethod> array_methods() {
    static const std::vector<ArrayMethod> methods = [] {
        // Both arrays hold all 64 places; only indices below `bound.size()` are installed.
        const auto FASTCALL = fastcall_entries(std::make_index_sequence<METHOD_PLACES>{});
        const auto NOARGS = noarg_entries(std::make_index_sequence<METHOD_PLACES>{});
        const std::span<const BoundMethod> bound = bound_methods();
        std::vector<ArrayMethod> out;
        std::size_t next = 0;
        for (std::string_view name : ARRAY_MEMBERS) {
            if (is_slot_name(name)) continue;
            if (name == "numpy") {
                out.push_back({&method_spec::numpy, as_cfunction(&method::numpy), METH_FASTCALL | METH_KEYWORDS});
            } else if (name == "plain") {
                out.push_back({&method_spec::plain, as_cfunction(&method::plain), METH_FASTCALL | METH_KEYWORDS});
            } else if (name == "compact") {
                out.push_back({&method_spec::compact, as_cfunction(&method::compact), METH_FASTCALL | METH_KEYWORDS});
            } else if (name == "write_to") {
                out.push_back({&method_spec::write_to, as_cfunction(&method::write_to), METH_FASTCALL | METH_KEYWORDS});
            } else {
                // `next` counts the bound methods used so far. Both walks skip the same slot
                // names, so the names line up. For example, `add` is the first member after
                // `write_to` that is neither a slot nor one of the four own methods, so it takes
                // `bound[0]` and entry 0.
                QUV_ASSERT(next < bound.size() && bound[next].spec->name == name);
                // A method with no parameters gets the METH_NOARGS entry, so CPython itself
                // rejects any argument passed to it; all others take the fast-call entry with
                // keywords.
                const bool noargs = bound[next].spec->params.empty();
                out.push_back({bound[next].spec, noargs ? NOARGS[next] : FASTCALL[next],
                               noargs ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS});
                ++next;
            }
        }
        return out;
    }();
    return methods;
}

std::span<const ArrayProperty> array_properties() {
    // Getters only: the class tables install no setter, so each property is read-only from Python.
    static const ArrayProperty properties[] = {
        {"shape", &get_shape, "tuple[int, ...]",
         R"doc(The shape of the array: a tuple of axis lengths.

Returns:
    The shape as a tuple of integers.

Examples:
    ```python
    import numpy as np
    import quv
    quv.compact(np.zeros((3, 4))).shape  # (3, 4)
    ```
)doc"},
        {"ndim", &get_ndim, "int",
         R"doc(The number of dimensions (axes) of the array.

Returns:
    The number of dimensions as an integer.

Examples:
    ```python
    import numpy as np
    import quv
    quv.compact(np.zeros((3, 4))).ndim  # 2
    ```
)doc"},
        {"size", &get_size, "int",
         R"doc(The total number of elements in the array (the product of the axis lengths).

Returns:
    The total element n_printed as an integer.

Examples:
    ```python
    import numpy as np
    import quv
    quv.compact(np.zeros((3, 4))).size  # 12
    ```
)doc"},
        {"dtype", &get_dtype, "numpy.dtype",
         R"doc(The data type of the array elements, as a NumPy dtype object.

Returns:
    The element dtype as a `numpy.dtype` object.

Examples:
    ```python
    import numpy as np
    import quv
    quv.compact(np.zeros(3, dtype=np.float32)).dtype  # dtype('float32')
    ```
)doc"},
        {"T", &get_t, "quv.Array",
         "Reverses all axes; shorthand for `permute_axes()` with no arguments. See "
         "[`quv.permute_axes()`][quv.permute_axes]."},
        {"real", &get_real, "quv.Array",
         "Extracts the real part of each complex element. See [`quv.real()`][quv.real]."},
        {"imag", &get_imag, "quv.Array",
         "Extracts the imaginary part of each complex element. See [`quv.imag()`][quv.imag]."},
    };
    return properties;
}

// Used as the type's `tp_doc` and as the documentation of the class stub record.
const char* const ARRAY_CLASS_DOC = R"doc(A multi-dimensional compressed array.

An `Array` has a shape (at most 8 axes), a dtype and a storage. Its data is usually held as a grid of blocks,
each compressed on its own, and a block is decoded only when a read touches it: reading a small region of a
large array costs a few block decodes, not the whole array. An `Array` never changes after it is made.

## Creating arrays

| Function | Result |
|---|---|
| [`quv.compact()`][quv.compact] | compresses any array-like value (or lazy chain) into blocks |
| [`quv.asarray()`][quv.asarray] | wraps a NumPy array or Python value without copying or compressing it |
| [`quv.read_array()`][quv.read_array] | reads an array from a `.quv` archive, optionally memory-mapped |

```python
import numpy as np
import quv
x = quv.compact(np.arange(1_000_000, dtype=np.float32).reshape(1000, 1000), params={"block_shape": [64, 64]})
```

## Reading data

`x.numpy()` decodes the whole array into a new NumPy array, and `x[...]` decodes a region selected with
integers, step-1 slices and `...`. Each result is a fresh allocation that the caller owns; the array itself
keeps no decoded copy.

## Operations

Operations (arithmetic, comparisons, math functions, reductions, casts) return a new lazy `Array` that
remembers its inputs; nothing is computed until a region of the result is read, and then only that region.

### Shape operations

`reshape`, `flatten`, `permute_axes`, `broadcast`, `slice` and the other shape operations are lazy views as
well. `reshape` and `flatten` may read across block boundaries: a region of the result can touch many blocks
of the input, which amplifies reads. When a reshaped array is read often, re-encode it with
[`quv.compact()`][quv.compact].

## Persistence

`x.write_to(path)` and [`quv.write_array()`][quv.write_array] write an array (lazy chains included, evaluated
block by block) to a `.quv` archive, and [`quv.read_array()`][quv.read_array] reads it back. Several arrays can
be written into one file one after another and read back with `offset` and `len`.

## Copying and re-encoding

`x.compact()` copies the data into new blocks. Re-encoding with a block shape suited to the new layout pays
off after a change of axis order, for example `x.T.compact(params={"block_shape": [64, 64]})`.

## Architecture overview

Every array is a tree of storages. Each storage provides its shape, its dtype and reads of rectangular
regions; an operation wraps its inputs and computes a region from the inputs' same regions. Reads release the
interpreter lock while they decompress and compute, so other Python threads run meanwhile.
)doc";

}  // namespace quv::py
