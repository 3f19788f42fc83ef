// The table of the binary arithmetic functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/arith/binary_arith.h"

namespace quv::py {

namespace {

// Used only by the power row, whose Array method is named pow, not power; the method lists one
// parameter because the array it is called on supplies the other operand of binary_call. The
// module function keeps the name power, and module.cpp adds pow only as a module-level alias for
// it.
constexpr ParamSpec METHOD_PARAMS_EXPONENT[] = {
    {"exponent", POS, ArgType::Object},
};
// Shared by the add, divide, multiply and subtract methods. The floor_divide row passes no
// array_method, so this table gives quv.Array no floor_divide method. The method descriptions
// carry only a short line with a cross-reference, so the full documentation lives in each row's
// describe entry.
constexpr ParamSpec METHOD_PARAMS_OTHER[] = {
    {"other", POS, ArgType::Object},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Arithmetic, describe({
    "add",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise addition of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::add>,
    }),
     &binary_call<&ops::op2::add>,
     array_method("add", METHOD_PARAMS_OTHER,
            "Element-wise addition of two arrays. See [`quv.add()`][quv.add].")},
    {Section::Arithmetic, describe({
    "divide",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise (true) division of two arrays (`a / b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::divide>,
    }),
     &binary_call<&ops::op2::divide>,
     array_method("divide", METHOD_PARAMS_OTHER,
            "Element-wise division of two arrays. See [`quv.divide()`][quv.divide].")},
    {Section::Arithmetic, describe({
    "floor_divide",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise integer division of two arrays (`a // b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::floor_divide>,
    }),
     &binary_call<&ops::op2::floor_divide>},
    {Section::Arithmetic, describe({
    "multiply",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise multiplication of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::multiply>,
    }),
     &binary_call<&ops::op2::multiply>,
     array_method("multiply", METHOD_PARAMS_OTHER,
            "Element-wise multiplication of two arrays. See [`quv.multiply()`][quv.multiply].")},
    {Section::Arithmetic, describe({
    "power",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise exponentiation (`a` raised to the power `b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::power>,
    }),
     &binary_call<&ops::op2::power>,
     array_method("pow", METHOD_PARAMS_EXPONENT,
            "Element-wise exponentiation (`a ** b`). See [`quv.power()`][quv.power].")},
    {Section::Arithmetic, describe({
    "subtract",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise subtraction of two arrays (`a - b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::op2::tables::subtract>,
    }),
     &binary_call<&ops::op2::subtract>,
     array_method("subtract", METHOD_PARAMS_OTHER,
            "Element-wise subtraction of two arrays. See [`quv.subtract()`][quv.subtract].")},
};

}  // namespace

// Returns a view of the six constant rows. OPERATIONS has static storage duration, so the span
// stays valid for the life of the program and callers may keep it. The array is internal to this
// file, so this function is the only way other files reach these rows. Each row's description is
// built by its own describe call from a copy of the text that arith_docs.cpp also describes, so
// the two copies must be edited separately.
std::span<const Operation> arithmetic_operations() { return OPERATIONS; }

}  // namespace quv::py
