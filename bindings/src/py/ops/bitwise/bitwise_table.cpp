// The table of the bitwise and logical functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/bitwise/bitwise_functions.h"

namespace quv::py {

namespace {

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Bitwise, describe({
    "bitwise_and",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise bitwise AND of two arrays.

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
    r = quv.bitwise_and(a, b)
    r.numpy()  # array([1, 2, 1], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_and>,
    }),
     &binary_call<&ops::bitwise::bitwise_and>},
    {Section::Bitwise, describe({
    "bitwise_left_shift",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise left shift (`a << b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    r.numpy()  # array([8, 8, 6], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_left_shift>,
    }),
     &binary_call<&ops::bitwise::bitwise_left_shift>},
    {Section::Bitwise, describe({
    "bitwise_not",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Element-wise bitwise NOT (one's complement).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::bitwise_not>,
    }),
     &unary_call<&ops::bitwise::bitwise_not>},
    {Section::Bitwise, describe({
    "bitwise_or",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise bitwise OR of two arrays.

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
    r = quv.bitwise_or(a, b)
    r.numpy()  # array([3, 2, 3], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_or>,
    }),
     &binary_call<&ops::bitwise::bitwise_or>},
    {Section::Bitwise, describe({
    "bitwise_right_shift",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise right shift (`a >> b`).

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::bitwise_right_shift>,
    }),
     &binary_call<&ops::bitwise::bitwise_right_shift>},
    {Section::Bitwise, describe({
    "bitwise_rotate_left",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise bitwise left rotation.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Bits shifted out on the left re-enter on the right. The count `b` is taken modulo the bit width of `a`'s dtype, and the result has `a`'s dtype. Counts must convert safely to u32: arrays and NumPy scalars of bool, u8, u16 or u32, or a Python bool; signed or 64-bit counts and Python ints are refused.

Args:
    a: The values to rotate: an array or a number.
    b: The rotation counts: an unsigned array or a Python bool.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.uint32))
    r = quv.bitwise_rotate_left(a, b)
    r.numpy()  # array([8, 8, 6], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_rotate_left>,
    }),
     &binary_call<&ops::bitwise::bitwise_rotate_left>},
    {Section::Bitwise, describe({
    "bitwise_rotate_right",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise bitwise right rotation.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

Bits shifted out on the right re-enter on the left. The count `b` is taken modulo the bit width of `a`'s dtype, and the result has `a`'s dtype. Counts must convert safely to u32: arrays and NumPy scalars of bool, u8, u16 or u32, or a Python bool; signed or 64-bit counts and Python ints are refused.

Args:
    a: The values to rotate: an array or a number.
    b: The rotation counts: an unsigned array or a Python bool.

Returns:
    A lazy [`quv.Array`][quv.Array] view.

Examples:
    ```python
    import numpy as np
    import quv
    a = quv.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = quv.asarray(np.array([3, 2, 1], dtype=np.uint32))
    r = quv.bitwise_rotate_right(a, b)
    r.numpy()  # array([  536870912, -2147483648, -2147483647], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_rotate_right>,
    }),
     &binary_call<&ops::bitwise::bitwise_rotate_right>},
    {Section::Bitwise, describe({
    "bitwise_xor",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise bitwise XOR of two arrays.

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
    r = quv.bitwise_xor(a, b)
    r.numpy()  # array([2, 0, 2], dtype=int32)
    ```
)doc",
    "quv.Array",
    &supported_dtypes_of<ops::bitwise::tables::bitwise_xor>,
    }),
     &binary_call<&ops::bitwise::bitwise_xor>},
    {Section::Bitwise, describe({
    "logical_and",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise logical AND of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::logical_and>,
    }),
     &binary_call<&ops::bitwise::logical_and>},
    {Section::Bitwise, describe({
    "logical_not",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Element-wise logical NOT.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::logical_not>,
    }),
     &unary_call<&ops::bitwise::logical_not>},
    {Section::Bitwise, describe({
    "logical_or",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise logical OR of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::logical_or>,
    }),
     &binary_call<&ops::bitwise::logical_or>},
    {Section::Bitwise, describe({
    "logical_xor",
    nullptr,
    PARAMS_A_B,
    R"doc(Element-wise logical XOR of two arrays.

$dtypes Both inputs are converted to arrays (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted) and broadcast together with NumPy's rules. A Python number adopts the precision of the other operand. The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::logical_xor>,
    }),
     &binary_call<&ops::bitwise::logical_xor>},
};

}  // namespace

// Returns a span over the twelve rows of the static OPERATIONS array, which stays valid for the
// program's life. Ten rows take `a` and `b` through binary_call; bitwise_not and logical_not take
// one `array` through unary_call. The docstrings restate the dispatch tables: rotations admit only
// (T, u32) rows with safe casts, hence the refused counts, and the logical operations hold a
// single bool row reached by unsafe casts. Rotate-right check on i32: 1 by 3 gives 2^29 =
// 536870912; 3 by 1 moves bit 0 to bit 31, giving -2147483647.
std::span<const Operation> bitwise_operations() { return OPERATIONS; }

}  // namespace quv::py
