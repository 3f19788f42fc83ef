// The table of the unary math, predicate and complex-part functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/unary/complex_parts.h"
#include "py/ops/unary/predicates.h"
#include "py/ops/unary/unary_math.h"

namespace quv::py {

namespace {

// Parameters of the module function log: the array, then an optional float base with the default
// None. The log row uses these in place of PARAMS_ARRAY.
constexpr ParamSpec PARAMS_ARRAY_BASE[] = {
    {"array", POS, ArgType::Object},
    {"base", POS, ArgType::OptF64, "None"},
};

// The log method of quv.Array lists only base. Every other method row passes an empty parameter
// list, so the array itself is not listed here.
constexpr ParamSpec METHOD_PARAMS_LOG[] = {
    {"base", POS, ArgType::OptF64, "None"},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Math, describe({
    "absolute",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the absolute value of each element.

$dtypes Complex inputs give their real magnitude. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::absolute>,
    }),
     &unary_call<&ops::op1::absolute>,
     array_method("abs", {},
            "Computes the absolute value of each element. See [`quv.absolute()`][quv.absolute].")},
    {Section::Math, describe({
    "acos",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the arccosine of each element; output is in radians in `[0, pi]`.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::acos>,
    }),
     &unary_call<&ops::op1::acos>,
     array_method("acos", {},
            "Computes the arccosine of each element; output is in radians in `[0, pi]`. See [`quv.acos()`][quv.acos].")},
    {Section::Math, describe({
    "asin",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::asin>,
    }),
     &unary_call<&ops::op1::asin>,
     array_method("asin", {},
            "Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`. See [`quv.asin()`][quv.asin].")},
    {Section::Math, describe({
    "atan",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::atan>,
    }),
     &unary_call<&ops::op1::atan>,
     array_method("atan", {},
            "Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`. See [`quv.atan()`][quv.atan].")},
    {Section::Math, describe({
    "ceil",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Rounds each element up to the nearest integer (towards +inf).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::ceil>,
    }),
     &unary_call<&ops::op1::ceil>,
     array_method("ceil", {},
            "Rounds each element up to the nearest integer (towards +inf). See [`quv.ceil()`][quv.ceil].")},
    {Section::Math, describe({
    "cos",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the cosine of each element (input in radians).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::cos>,
    }),
     &unary_call<&ops::op1::cos>,
     array_method("cos", {},
            "Computes the cosine of each element (input in radians). See [`quv.cos()`][quv.cos].")},
    {Section::Math, describe({
    "exp",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the natural exponential (`e^x`) of each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::exp>,
    }),
     &unary_call<&ops::op1::exp>,
     array_method("exp", {},
            "Computes the natural exponential (`e^x`) of each element. See [`quv.exp()`][quv.exp].")},
    {Section::Math, describe({
    "floor",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Rounds each element down to the nearest integer (towards -inf).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::floor>,
    }),
     &unary_call<&ops::op1::floor>,
     array_method("floor", {},
            "Rounds each element down to the nearest integer (towards -inf). See [`quv.floor()`][quv.floor].")},
    {Section::Math, describe({
    "log",
    nullptr,
    PARAMS_ARRAY_BASE,
    R"doc(Computes the logarithm of each element.

$dtypes Without a base it is the natural logarithm; with a base the natural logarithm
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
    &supported_dtypes_of<ops::op1::tables::log>,
    }),
     &call::log,
     array_method("log", METHOD_PARAMS_LOG,
            "Computes the logarithm of each element; defaults to the natural logarithm. See [`quv.log()`][quv.log].")},
    {Section::Math, describe({
    "negative",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Arithmetic negation applied element-wise (`-array`).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::negative>,
    }),
     &unary_call<&ops::op1::negative>,
     array_method("negative", {},
            "Arithmetic negation applied element-wise. See [`quv.negative()`][quv.negative].")},
    {Section::Math, describe({
    "round",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Rounds each element to the nearest integer.

$dtypes Halfway cases round away from zero. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::round>,
    }),
     &unary_call<&ops::op1::round>,
     array_method("round", {},
            "Rounds each element to the nearest integer. See [`quv.round()`][quv.round].")},
    {Section::Math, describe({
    "sign",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Returns the sign of each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::sign>,
    }),
     &unary_call<&ops::op1::sign>,
     array_method("sign", {},
            "Returns the sign of each element as a floating-point value. See [`quv.sign()`][quv.sign].")},
    {Section::Math, describe({
    "sin",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the sine of each element (input in radians).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::sin>,
    }),
     &unary_call<&ops::op1::sin>,
     array_method("sin", {},
            "Computes the sine of each element (input in radians). See [`quv.sin()`][quv.sin].")},
    {Section::Math, describe({
    "sqrt",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the square root of each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::sqrt>,
    }),
     &unary_call<&ops::op1::sqrt>,
     array_method("sqrt", {},
            "Computes the square root of each element. See [`quv.sqrt()`][quv.sqrt].")},
    {Section::Math, describe({
    "square",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Squares each element (`x * x`).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::square>,
    }),
     &unary_call<&ops::op1::square>,
     array_method("square", {},
            "Squares each element (`x * x`). See [`quv.square()`][quv.square].")},
    {Section::Math, describe({
    "tan",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Computes the tangent of each element (input in radians).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op1::tables::tan>,
    }),
     &unary_call<&ops::op1::tan>,
     array_method("tan", {},
            "Computes the tangent of each element (input in radians). See [`quv.tan()`][quv.tan].")},
    {Section::ClassTests, describe({
    "is_finite",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Tests whether each element is finite (not `+/-inf` and not `NaN`).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::logical1::tables::is_finite>,
    }),
     &unary_call<&ops::logical1::is_finite>,
     array_method("is_finite", {},
            "Tests whether each element is finite. See [`quv.is_finite()`][quv.is_finite].")},
    {Section::ClassTests, describe({
    "is_infinite",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Tests whether each element is infinite (`+inf` or `-inf`).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::logical1::tables::is_infinite>,
    }),
     &unary_call<&ops::logical1::is_infinite>,
     array_method("is_infinite", {},
            "Tests whether each element is infinite. See [`quv.is_infinite()`][quv.is_infinite].")},
    {Section::ClassTests, describe({
    "is_nan",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Tests whether each element is `NaN` (not a number).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::logical1::tables::is_nan>,
    }),
     &unary_call<&ops::logical1::is_nan>,
     array_method("is_nan", {},
            "Tests whether each element is `NaN`. See [`quv.is_nan()`][quv.is_nan].")},
    {Section::Parts, describe({
    "imag",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Extracts the imaginary part of each complex element.

$dtypes Real inputs give zeros. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::complex::tables::imag>,
    }),
     &unary_call<&ops::complex::imag>},
    {Section::Parts, describe({
    "real",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Extracts the real part of each complex element.

$dtypes Real inputs are returned as they are. The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::complex::tables::real>,
    }),
     &unary_call<&ops::complex::real>},
};

}  // namespace

// Returns the whole table as a span over the static array. It has 21 rows: 16 in Math, 3 in
// ClassTests and 2 in Parts, each section sorted by name. The absolute row registers its method
// under the name abs. The imag and real rows give no array_method, unlike all the others. Each
// row's dtypes come from supported_dtypes_of on the same table its call dispatches over, so
// editing a table in unary_math.cpp, predicates.cpp or complex_parts.cpp also changes what that
// row reports.
std::span<const Operation> unary_operations() { return OPERATIONS; }

}  // namespace quv::py
