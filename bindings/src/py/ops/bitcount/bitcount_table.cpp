// The table of the bit-counting and reversal functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/ops/bitcount/bit_counting.h"

namespace quv::py {

namespace {

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Bitwise, describe({
    "count_ones",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Counts the number of set bits (`1`s) in each element (population count).

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::count_ones>,
    }),
     &unary_call<&ops::bitwise::count_ones>},
    {Section::Bitwise, describe({
    "count_zeros",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Counts the number of unset bits (`0`s) in each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::count_zeros>,
    }),
     &unary_call<&ops::bitwise::count_zeros>},
    {Section::Bitwise, describe({
    "leading_zeros",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Counts the number of leading zero bits in each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::leading_zeros>,
    }),
     &unary_call<&ops::bitwise::leading_zeros>},
    {Section::Bitwise, describe({
    "trailing_zeros",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Counts the number of trailing zero bits in each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::trailing_zeros>,
    }),
     &unary_call<&ops::bitwise::trailing_zeros>},
    {Section::Bitwise, describe({
    "reverse_bits",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Reverses the bit order of each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::reverse_bits>,
    }),
     &unary_call<&ops::bitwise::reverse_bits>},
    {Section::Bitwise, describe({
    "swap_bytes",
    nullptr,
    PARAMS_ARRAY,
    R"doc(Reverses the byte order of each element.

$dtypes The input is converted to an array first (Python numbers, NumPy arrays and scalars, and [`quv.Array`][quv.Array] objects are accepted). The result is a lazy view: nothing is computed until it is read.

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
    &supported_dtypes_of<ops::bitwise::tables::swap_bytes>,
    }),
     &unary_call<&ops::bitwise::swap_bytes>},
};

}  // namespace

// Returns a span over OPERATIONS, a constexpr array with static storage, so the span stays valid
// for the program's life and no rows are copied. All six rows sit in Section::Bitwise, take the
// shared PARAMS_ARRAY, and run through unary_call on the matching ops::bitwise function. Their
// descriptions point supported_dtypes_of at the same dispatch tables as bitcount_docs.cpp. The
// docstring texts, however, are separate copies of that file's texts, so editing one copy leaves
// the other as it was.
std::span<const Operation> bitcount_operations() { return OPERATIONS; }

}  // namespace quv::py
