#include "py/array_class/array_methods.h"

#include <optional>

#include "py/archive/archive_functions.h"
#include "py/array/array_object.h"
#include "py/functions.h"
#include "py/ops/arith/binary_arith.h"
#include "py/ops/common/frame.h"
#include "py/ops/convert/as_array.h"
#include "py/export.h"
#include "py/ops/unary/predicates.h"
#include "py/ops/unary/unary_math.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

constexpr ParamSpec PARAMS_NUMPY[] = {
    {"index", POS, ArgType::OptObject, "None"},
    {"out", KW, ArgType::OptObject, "None"},
};
constexpr ParamSpec PARAMS_PLAIN[] = {
    {"index", POS, ArgType::OptObject, "None"},
};
constexpr ParamSpec PARAMS_COMPACT[] = {
    {"params", KW, ArgType::OptDict, "None"},
};
constexpr ParamSpec PARAMS_OTHER[] = {
    {"other", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_EXPONENT[] = {
    {"exponent", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_REDUCE[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
constexpr ParamSpec PARAMS_ARG_REDUCE[] = {
    {"axis", POS, ArgType::OptI32, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
};
constexpr ParamSpec PARAMS_MOMENT[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
    {"keepdims", KW, ArgType::Flag, "False"},
    {"ddof", KW, ArgType::F64, "0.0"},
};
constexpr ParamSpec PARAMS_ASTYPE[] = {
    {"dtype", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_SHAPE[] = {
    {"shape", POS, ArgType::Shape},
};
constexpr ParamSpec PARAMS_PERMUTE_AXES[] = {
    {"axes", POS, ArgType::OptUsizeList, "None"},
};
constexpr ParamSpec PARAMS_SLICE[] = {
    {"index", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_OPT_AXES[] = {
    {"axis", POS, ArgType::OptAxes, "None"},
};
constexpr ParamSpec PARAMS_AXES[] = {
    {"axis", POS, ArgType::Axes},
};
// `axis` is required but accepts None.
constexpr ParamSpec PARAMS_REPEAT[] = {
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32},
};
constexpr ParamSpec PARAMS_ROLL[] = {
    {"shift", POS, ArgType::I64},
    {"axis", POS, ArgType::OptI32, "None"},
};
constexpr ParamSpec PARAMS_TILE[] = {
    {"repeats", POS, ArgType::U64},
    {"axis", POS, ArgType::OptI32, "None"},
};
constexpr ParamSpec PARAMS_LOG[] = {
    {"base", POS, ArgType::OptF64, "None"},
};
constexpr ParamSpec PARAMS_CLAMP[] = {
    {"min", POS, ArgType::OptObject, "None"},
    {"max", POS, ArgType::OptObject, "None"},
};

template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---- Method entries ----------------------------------------------------------
//
// A method parses its own arguments (the parser names it "Array.add()"),
// converts the ones it types, each failure with the note naming the
// parameter, then calls the function behind the module function with the
// array itself first. Nothing is built before every argument is converted.

PyObject* new_array(CoreArray array) { return wrap_array(std::move(array)).release(); }

// No argument besides the receiver (METH_NOARGS).
template <CoreArray (*Op)(PyObject*)>
PyObject* noarg_method(PyObject* self, PyObject*) {
    return boundary([&] { return new_array(Op(self)); });
}

// One object argument, passed on unconverted.
template <const FunctionSpec* Spec, CoreArray (*Op)(PyObject*, PyObject*)>
PyObject* binary_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(*Spec, args, nargs, kwnames);
        return new_array(Op(self, parsed[0]));
    });
}

// A method whose delegate is reached through its module function's entry:
// the array first, then every argument the caller gave, by name (the
// method's parameters bear the delegate's names). The delegate's result is
// returned as it is.
template <const FunctionSpec* Spec, FastCallEntry Delegate>
PyObject* forwarding_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(*Spec, args, nargs, kwnames);
        check_arg_types(*Spec, parsed);
        std::size_t given = 0;
        for (std::size_t i = 0; i < Spec->params.size(); ++i) given += parsed[i] != nullptr ? 1 : 0;
        PyObject* call_args[1 + MAX_PARAMS];
        call_args[0] = self;
        PyRef names = PyRef::checked(PyTuple_New(static_cast<Py_ssize_t>(given)));
        std::size_t n = 0;
        for (std::size_t i = 0; i < Spec->params.size(); ++i) {
            if (parsed[i] == nullptr) continue;
            PyObject* name = PyUnicode_InternFromString(Spec->params[i].name);
            if (name == nullptr) throw PyErr::already_set();
            PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(n), name);
            call_args[1 + n] = parsed[i];
            ++n;
        }
        PyObject* result = Delegate(nullptr, call_args, 1, given == 0 ? nullptr : names.get());
        if (result == nullptr) throw PyErr::already_set();
        return result;
    });
}

// A no-argument method reached through its module function's entry.
template <FastCallEntry Delegate>
PyObject* forwarding_noarg_method(PyObject* self, PyObject*) {
    return Delegate(nullptr, &self, 1, nullptr);
}

PyObject* log_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(method_spec::log, args, nargs, kwnames);
        std::optional<double> base;
        if (parsed.given(0)) base = with_note("base", [&] { return extract_f64(parsed[0]); });
        return new_array(ops::op1::log(self, base));
    });
}

// ---- Properties ----------------------------------------------------------

PyObject* get_shape(PyObject* self, void*) {
    return boundary([&] {
        const DimDyn& shape = as_array_object(self)->storage().cached_shape();
        PyRef tuple = PyRef::checked(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
        for (std::size_t i = 0; i < shape.size(); ++i) {
            PyObject* e = PyLong_FromUnsignedLongLong(shape[i]);
            if (e == nullptr) throw PyErr::already_set();
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), e);
        }
        return tuple.release();
    });
}

PyObject* get_ndim(PyObject* self, void*) {
    return PyLong_FromSize_t(as_array_object(self)->storage().cached_shape().size());
}

PyObject* get_size(PyObject* self, void*) {
    uint64_t n = 1;
    // Unchecked on purpose: the element count of a shape that overflows is
    // not representable anyway, and the property must not fail.
    for (uint64_t e : as_array_object(self)->storage().cached_shape()) n *= e;
    return PyLong_FromUnsignedLongLong(n);
}

PyObject* get_dtype(PyObject* self, void*) {
    return boundary([&] { return array_dtype(as_array_object(self)).release(); });
}

// The delegates are the module functions themselves, called with the array
// as their only argument.
PyObject* get_t(PyObject* self, void*) { return fn::permute_axes(nullptr, &self, 1, nullptr); }
PyObject* get_real(PyObject* self, void*) { return fn::real(nullptr, &self, 1, nullptr); }
PyObject* get_imag(PyObject* self, void*) { return fn::imag(nullptr, &self, 1, nullptr); }

}  // namespace

PyObject* method::compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(method_spec::compact, args, nargs, kwnames);
        return compact_impl(self, nullptr, parsed.given(0) ? parsed[0] : nullptr).release();
    });
}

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

const FunctionSpec method_spec::add = describe({
    "add", "Array", PARAMS_OTHER,
    "Element-wise addition of two arrays. See [`quv.add()`][quv.add].", "quv.Array",
});
const FunctionSpec method_spec::subtract = describe({
    "subtract", "Array", PARAMS_OTHER,
    "Element-wise subtraction of two arrays. See [`quv.subtract()`][quv.subtract].", "quv.Array",
});
const FunctionSpec method_spec::multiply = describe({
    "multiply", "Array", PARAMS_OTHER,
    "Element-wise multiplication of two arrays. See [`quv.multiply()`][quv.multiply].", "quv.Array",
});
const FunctionSpec method_spec::divide = describe({
    "divide", "Array", PARAMS_OTHER,
    "Element-wise division of two arrays. See [`quv.divide()`][quv.divide].", "quv.Array",
});
const FunctionSpec method_spec::pow = describe({
    "pow", "Array", PARAMS_EXPONENT,
    "Element-wise exponentiation (`a ** b`). See [`quv.power()`][quv.power].", "quv.Array",
});
const FunctionSpec method_spec::negative = describe({
    "negative", "Array", std::span<const ParamSpec>{},
    "Arithmetic negation applied element-wise. See [`quv.negative()`][quv.negative].", "quv.Array",
});
const FunctionSpec method_spec::abs = describe({
    "abs", "Array", std::span<const ParamSpec>{},
    "Computes the absolute value of each element. See [`quv.absolute()`][quv.absolute].", "quv.Array",
});
const FunctionSpec method_spec::exp = describe({
    "exp", "Array", std::span<const ParamSpec>{},
    "Computes the natural exponential (`e^x`) of each element. See [`quv.exp()`][quv.exp].", "quv.Array",
});
const FunctionSpec method_spec::sqrt = describe({
    "sqrt", "Array", std::span<const ParamSpec>{},
    "Computes the square root of each element. See [`quv.sqrt()`][quv.sqrt].", "quv.Array",
});
const FunctionSpec method_spec::square = describe({
    "square", "Array", std::span<const ParamSpec>{},
    "Squares each element (`x * x`). See [`quv.square()`][quv.square].", "quv.Array",
});
const FunctionSpec method_spec::ceil = describe({
    "ceil", "Array", std::span<const ParamSpec>{},
    "Rounds each element up to the nearest integer (towards +inf). See [`quv.ceil()`][quv.ceil].", "quv.Array",
});
const FunctionSpec method_spec::floor = describe({
    "floor", "Array", std::span<const ParamSpec>{},
    "Rounds each element down to the nearest integer (towards -inf). See [`quv.floor()`][quv.floor].", "quv.Array",
});
const FunctionSpec method_spec::round = describe({
    "round", "Array", std::span<const ParamSpec>{},
    "Rounds each element to the nearest integer. See [`quv.round()`][quv.round].", "quv.Array",
});
const FunctionSpec method_spec::all = describe({
    "all", "Array", PARAMS_REDUCE,
    "Reduces one or more axes with logical AND: returns `True` if all elements are truthy. See [`quv.all()`][quv.all].", "quv.Array",
});
const FunctionSpec method_spec::any = describe({
    "any", "Array", PARAMS_REDUCE,
    "Reduces one or more axes with logical OR: returns `True` if any element is truthy. See [`quv.any()`][quv.any].", "quv.Array",
});
const FunctionSpec method_spec::max = describe({
    "max", "Array", PARAMS_REDUCE,
    "Reduces one or more axes by taking the maximum element. See [`quv.max()`][quv.max].", "quv.Array",
});
const FunctionSpec method_spec::min = describe({
    "min", "Array", PARAMS_REDUCE,
    "Reduces one or more axes by taking the minimum element. See [`quv.min()`][quv.min].", "quv.Array",
});
const FunctionSpec method_spec::argmax = describe({
    "argmax", "Array", PARAMS_ARG_REDUCE,
    "Returns the index of the maximum element along a single axis. See [`quv.argmax()`][quv.argmax].", "quv.Array",
});
const FunctionSpec method_spec::argmin = describe({
    "argmin", "Array", PARAMS_ARG_REDUCE,
    "Returns the index of the minimum element along a single axis. See [`quv.argmin()`][quv.argmin].", "quv.Array",
});
const FunctionSpec method_spec::sum = describe({
    "sum", "Array", PARAMS_REDUCE,
    "Reduces one or more axes by summing all elements. See [`quv.sum()`][quv.sum].", "quv.Array",
});
const FunctionSpec method_spec::mean = describe({
    "mean", "Array", PARAMS_REDUCE,
    "Computes the arithmetic mean along one or more axes. See [`quv.mean()`][quv.mean].", "quv.Array",
});
const FunctionSpec method_spec::prod = describe({
    "prod", "Array", PARAMS_REDUCE,
    "Reduces one or more axes by multiplying all elements. See [`quv.product()`][quv.product].", "quv.Array",
});
const FunctionSpec method_spec::std = describe({
    "std", "Array", PARAMS_MOMENT,
    "Computes the standard deviation along one or more axes. See [`quv.std()`][quv.std].", "quv.Array",
});
const FunctionSpec method_spec::var = describe({
    "var", "Array", PARAMS_MOMENT,
    "Computes the variance along one or more axes. See [`quv.var()`][quv.var].", "quv.Array",
});
const FunctionSpec method_spec::astype = describe({
    "astype", "Array", PARAMS_ASTYPE,
    "Casts each element of the array to a new dtype. See [`quv.astype()`][quv.astype].", "quv.Array",
});
const FunctionSpec method_spec::reshape = describe({
    "reshape", "Array", PARAMS_SHAPE,
    "Reinterprets an array with a different shape. See [`quv.reshape()`][quv.reshape].", "quv.Array",
});
const FunctionSpec method_spec::flatten = describe({
    "flatten", "Array", std::span<const ParamSpec>{},
    "Collapses the array into a single dimension. See [`quv.flatten()`][quv.flatten].", "quv.Array",
});
const FunctionSpec method_spec::permute_axes = describe({
    "permute_axes", "Array", PARAMS_PERMUTE_AXES,
    "Reorders the axes of an array (generalized transpose). See [`quv.permute_axes()`][quv.permute_axes].", "quv.Array",
});
const FunctionSpec method_spec::broadcast = describe({
    "broadcast", "Array", PARAMS_SHAPE,
    "Expands the array to a larger shape by repeating elements along length-1 dimensions. See [`quv.broadcast()`][quv.broadcast].", "quv.Array",
});
const FunctionSpec method_spec::slice = describe({
    "slice", "Array", PARAMS_SLICE,
    "Selects a sub-region of the array as a lazy view. See [`quv.slice()`][quv.slice].", "quv.Array",
});
const FunctionSpec method_spec::squeeze = describe({
    "squeeze", "Array", PARAMS_OPT_AXES,
    "Removes length-1 dimensions from the array's shape. See [`quv.squeeze()`][quv.squeeze].", "quv.Array",
});
const FunctionSpec method_spec::unsqueeze = describe({
    "unsqueeze", "Array", PARAMS_AXES,
    "Inserts new length-1 dimensions at specified positions in the array's shape. See [`quv.unsqueeze()`][quv.unsqueeze].", "quv.Array",
});
const FunctionSpec method_spec::repeat = describe({
    "repeat", "Array", PARAMS_REPEAT,
    "Repeats each element along the given axis. See [`quv.repeat()`][quv.repeat].", "quv.Array",
});
const FunctionSpec method_spec::flip = describe({
    "flip", "Array", PARAMS_OPT_AXES,
    "Reverses the order of elements along the given axis. See [`quv.flip()`][quv.flip].", "quv.Array",
});
const FunctionSpec method_spec::roll = describe({
    "roll", "Array", PARAMS_ROLL,
    "Rolls elements along an axis, wrapping at the boundary. See [`quv.roll()`][quv.roll].", "quv.Array",
});
const FunctionSpec method_spec::tile = describe({
    "tile", "Array", PARAMS_TILE,
    "Replicates the array along a single axis. See [`quv.tile()`][quv.tile].", "quv.Array",
});
const FunctionSpec method_spec::sin = describe({
    "sin", "Array", std::span<const ParamSpec>{},
    "Computes the sine of each element (input in radians). See [`quv.sin()`][quv.sin].", "quv.Array",
});
const FunctionSpec method_spec::cos = describe({
    "cos", "Array", std::span<const ParamSpec>{},
    "Computes the cosine of each element (input in radians). See [`quv.cos()`][quv.cos].", "quv.Array",
});
const FunctionSpec method_spec::tan = describe({
    "tan", "Array", std::span<const ParamSpec>{},
    "Computes the tangent of each element (input in radians). See [`quv.tan()`][quv.tan].", "quv.Array",
});
const FunctionSpec method_spec::asin = describe({
    "asin", "Array", std::span<const ParamSpec>{},
    "Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`. See [`quv.asin()`][quv.asin].", "quv.Array",
});
const FunctionSpec method_spec::acos = describe({
    "acos", "Array", std::span<const ParamSpec>{},
    "Computes the arccosine of each element; output is in radians in `[0, pi]`. See [`quv.acos()`][quv.acos].", "quv.Array",
});
const FunctionSpec method_spec::atan = describe({
    "atan", "Array", std::span<const ParamSpec>{},
    "Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`. See [`quv.atan()`][quv.atan].", "quv.Array",
});
const FunctionSpec method_spec::log = describe({
    "log", "Array", PARAMS_LOG,
    "Computes the logarithm of each element; defaults to the natural logarithm. See [`quv.log()`][quv.log].", "quv.Array",
});
const FunctionSpec method_spec::clamp = describe({
    "clamp", "Array", PARAMS_CLAMP,
    "Clamps each element to `[min, max]`. See [`quv.clamp()`][quv.clamp].", "quv.Array",
});
const FunctionSpec method_spec::sign = describe({
    "sign", "Array", std::span<const ParamSpec>{},
    "Returns the sign of each element as a floating-point value. See [`quv.sign()`][quv.sign].", "quv.Array",
});
const FunctionSpec method_spec::is_finite = describe({
    "is_finite", "Array", std::span<const ParamSpec>{},
    "Tests whether each element is finite. See [`quv.is_finite()`][quv.is_finite].", "quv.Array",
});
const FunctionSpec method_spec::is_infinite = describe({
    "is_infinite", "Array", std::span<const ParamSpec>{},
    "Tests whether each element is infinite. See [`quv.is_infinite()`][quv.is_infinite].", "quv.Array",
});
const FunctionSpec method_spec::is_nan = describe({
    "is_nan", "Array", std::span<const ParamSpec>{},
    "Tests whether each element is `NaN`. See [`quv.is_nan()`][quv.is_nan].", "quv.Array",
});
const FunctionSpec method_spec::insert_axis = describe({
    "insert_axis", "Array", PARAMS_AXES,
    "Inserts new length-1 dimensions at specified positions. See [`quv.insert_axis()`][quv.insert_axis].", "quv.Array",
});
const FunctionSpec method_spec::remove_axis = describe({
    "remove_axis", "Array", PARAMS_AXES,
    "Removes length-1 dimensions from the array's shape. See [`quv.remove_axis()`][quv.remove_axis].", "quv.Array",
});

constexpr std::source_location ARRAY_METHODS_WHERE = std::source_location::current();
std::span<const ArrayMethod> array_methods() {
    static const ArrayMethod methods[] = {
        {&method_spec::numpy, as_cfunction(&method::numpy), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::plain, as_cfunction(&method::plain), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::compact, as_cfunction(&method::compact), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::write_to, as_cfunction(&method::write_to), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::add, as_cfunction(&binary_method<&method_spec::add, &ops::op2::add>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::subtract, as_cfunction(&binary_method<&method_spec::subtract, &ops::op2::subtract>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::multiply, as_cfunction(&binary_method<&method_spec::multiply, &ops::op2::multiply>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::divide, as_cfunction(&binary_method<&method_spec::divide, &ops::op2::divide>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::pow, as_cfunction(&binary_method<&method_spec::pow, &ops::op2::power>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::negative, as_cfunction(&noarg_method<&ops::op1::negative>), METH_NOARGS},
        {&method_spec::abs, as_cfunction(&noarg_method<&ops::op1::absolute>), METH_NOARGS},
        {&method_spec::exp, as_cfunction(&noarg_method<&ops::op1::exp>), METH_NOARGS},
        {&method_spec::sqrt, as_cfunction(&noarg_method<&ops::op1::sqrt>), METH_NOARGS},
        {&method_spec::square, as_cfunction(&noarg_method<&ops::op1::square>), METH_NOARGS},
        {&method_spec::ceil, as_cfunction(&noarg_method<&ops::op1::ceil>), METH_NOARGS},
        {&method_spec::floor, as_cfunction(&noarg_method<&ops::op1::floor>), METH_NOARGS},
        {&method_spec::round, as_cfunction(&noarg_method<&ops::op1::round>), METH_NOARGS},
        {&method_spec::all, as_cfunction(&forwarding_method<&method_spec::all, &fn::all>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::any, as_cfunction(&forwarding_method<&method_spec::any, &fn::any>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::max, as_cfunction(&forwarding_method<&method_spec::max, &fn::max>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::min, as_cfunction(&forwarding_method<&method_spec::min, &fn::min>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::argmax, as_cfunction(&forwarding_method<&method_spec::argmax, &fn::argmax>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::argmin, as_cfunction(&forwarding_method<&method_spec::argmin, &fn::argmin>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::sum, as_cfunction(&forwarding_method<&method_spec::sum, &fn::sum>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::mean, as_cfunction(&forwarding_method<&method_spec::mean, &fn::mean>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::prod, as_cfunction(&forwarding_method<&method_spec::prod, &fn::product>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::std, as_cfunction(&forwarding_method<&method_spec::std, &fn::std>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::var, as_cfunction(&forwarding_method<&method_spec::var, &fn::var>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::astype, as_cfunction(&forwarding_method<&method_spec::astype, &fn::astype>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::reshape, as_cfunction(&forwarding_method<&method_spec::reshape, &fn::reshape>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::flatten, as_cfunction(&forwarding_noarg_method<&fn::flatten>), METH_NOARGS},
        {&method_spec::permute_axes, as_cfunction(&forwarding_method<&method_spec::permute_axes, &fn::permute_axes>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::broadcast, as_cfunction(&forwarding_method<&method_spec::broadcast, &fn::broadcast>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::slice, as_cfunction(&forwarding_method<&method_spec::slice, &fn::slice>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::squeeze, as_cfunction(&forwarding_method<&method_spec::squeeze, &fn::squeeze>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::unsqueeze, as_cfunction(&forwarding_method<&method_spec::unsqueeze, &fn::insert_axis>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::repeat, as_cfunction(&forwarding_method<&method_spec::repeat, &fn::repeat>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::flip, as_cfunction(&forwarding_method<&method_spec::flip, &fn::flip>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::roll, as_cfunction(&forwarding_method<&method_spec::roll, &fn::roll>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::tile, as_cfunction(&forwarding_method<&method_spec::tile, &fn::tile>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::sin, as_cfunction(&noarg_method<&ops::op1::sin>), METH_NOARGS},
        {&method_spec::cos, as_cfunction(&noarg_method<&ops::op1::cos>), METH_NOARGS},
        {&method_spec::tan, as_cfunction(&noarg_method<&ops::op1::tan>), METH_NOARGS},
        {&method_spec::asin, as_cfunction(&noarg_method<&ops::op1::asin>), METH_NOARGS},
        {&method_spec::acos, as_cfunction(&noarg_method<&ops::op1::acos>), METH_NOARGS},
        {&method_spec::atan, as_cfunction(&noarg_method<&ops::op1::atan>), METH_NOARGS},
        {&method_spec::log, as_cfunction(&log_method), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::clamp, as_cfunction(&forwarding_method<&method_spec::clamp, &fn::clamp>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::sign, as_cfunction(&noarg_method<&ops::op1::sign>), METH_NOARGS},
        {&method_spec::is_finite, as_cfunction(&noarg_method<&ops::logical1::is_finite>), METH_NOARGS},
        {&method_spec::is_infinite, as_cfunction(&noarg_method<&ops::logical1::is_infinite>), METH_NOARGS},
        {&method_spec::is_nan, as_cfunction(&noarg_method<&ops::logical1::is_nan>), METH_NOARGS},
        {&method_spec::insert_axis, as_cfunction(&forwarding_method<&method_spec::insert_axis, &fn::insert_axis>), METH_FASTCALL | METH_KEYWORDS},
        {&method_spec::remove_axis, as_cfunction(&forwarding_method<&method_spec::remove_axis, &fn::remove_axis>), METH_FASTCALL | METH_KEYWORDS},
    };
    return methods;
}

std::span<const ArrayProperty> array_properties() {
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
