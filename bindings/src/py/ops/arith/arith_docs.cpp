// The descriptions of the binary arithmetic functions: name, parameters, documentation
// and return type. The method definitions, the argument parser and the
// type-stub records are all made from them.
#include "py/functions.h"
#include "py/ops/arith/binary_arith.h"

namespace quv::py {

namespace {

// Both operands are declared POS with ArgType::Object, so this list does not restrict what may be
// passed; conversion to arrays, broadcasting and the choice of dtype happen later, in
// ops::op2::add.
constexpr ParamSpec PARAMS_ADD[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Equal to PARAMS_ADD but a separate array, so a change here affects divide alone.
constexpr ParamSpec PARAMS_DIVIDE[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Same two Object operands; the integer-only restriction of floor_divide comes from its dispatch
// table, not from this list.
constexpr ParamSpec PARAMS_FLOOR_DIVIDE[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Equal to PARAMS_ADD; changing it affects multiply alone.
constexpr ParamSpec PARAMS_MULTIPLY[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// The second operand is named b here, while the Array method for power names it exponent in
// arith_table.cpp.
constexpr ParamSpec PARAMS_POWER[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
// Equal to PARAMS_ADD; changing it affects subtract alone.
constexpr ParamSpec PARAMS_SUBTRACT[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};

}  // namespace

// The last field points at the dtype list of tables::add, whose rows binary_arith.cpp builds from
// NumericTypes and whose static_assert fixes their count at 13, so the dtypes this description
// reports follow that table and not this text. The add row in arith_table.cpp builds its own
// description from a copy of the same text; editing one copy leaves the other unchanged.
const FunctionSpec spec::add = describe({
    "add",
    nullptr,
    PARAMS_ADD,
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
});

// tables::divide is built from InexactTypes only, 5 rows by the static_assert in binary_arith.cpp,
// so it has no int32 row: the example's int32 operands reach a floating row, which is why the
// shown result 1/3, 2/2, 3/1 carries no int32 dtype.
const FunctionSpec spec::divide = describe({
    "divide",
    nullptr,
    PARAMS_DIVIDE,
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
});

// tables::floor_divide is built from IntTypes only, 8 rows, so every row it offers is an integer
// type; the example's int32 inputs stay int32 and give 1 // 3 = 0, 2 // 2 = 1, 3 // 1 = 3.
const FunctionSpec spec::floor_divide = describe({
    "floor_divide",
    nullptr,
    PARAMS_FLOOR_DIVIDE,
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
});

// tables::multiply uses the same NumericTypes rows as add and subtract; in the example, 1*3, 2*2
// and 3*1 give 3, 4, 3 as int32.
const FunctionSpec spec::multiply = describe({
    "multiply",
    nullptr,
    PARAMS_MULTIPLY,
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
});

// Unlike the other five operations, tables::power lists its 12 rows by hand in binary_arith.cpp,
// pairing each integer base with an unsigned exponent and each floating base with int32 or its own
// type, so the dtype list reported here comes from those pairs.
const FunctionSpec spec::power = describe({
    "power",
    nullptr,
    PARAMS_POWER,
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
});

// In the example, 1-3, 2-2 and 3-1 give -2, 0, 2; the dtype list comes from tables::subtract over
// NumericTypes, the same set that add uses.
const FunctionSpec spec::subtract = describe({
    "subtract",
    nullptr,
    PARAMS_SUBTRACT,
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
});

}  // namespace quv::py
