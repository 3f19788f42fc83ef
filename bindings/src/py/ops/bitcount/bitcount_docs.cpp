// The descriptions of the bit-counting and reversal functions: name, parameters, documentation
// and return type. The method definitions, the argument parser and the
// type-stub records are all made from them.
#include "py/functions.h"
#include "py/ops/bitcount/bit_counting.h"

namespace quv::py {

namespace {

constexpr ParamSpec PARAMS_COUNT_ONES[] = {
    {"array", POS, ArgType::Object},
};
// Same single-parameter shape as PARAMS_COUNT_ONES. Each function has its own array, so editing
// one function's parameter list leaves the others unchanged.
constexpr ParamSpec PARAMS_COUNT_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Read only by spec::leading_zeros below, which keeps its parameter list apart from the other
// counters.
constexpr ParamSpec PARAMS_LEADING_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Read only by spec::trailing_zeros below; the parameter name `array` is the one its docstring's
// Args section documents.
constexpr ParamSpec PARAMS_TRAILING_ZEROS[] = {
    {"array", POS, ArgType::Object},
};
// Read only by spec::reverse_bits below; like every list here, it declares one positional Object
// parameter.
constexpr ParamSpec PARAMS_REVERSE_BITS[] = {
    {"array", POS, ArgType::Object},
};
// Read only by spec::swap_bytes below; the name `array` must stay in step with the docstring's
// Args entry.
constexpr ParamSpec PARAMS_SWAP_BYTES[] = {
    {"array", POS, ArgType::Object},
};

}  // namespace

// Passes describe() the name, a null second field, the parameters, the docstring, the return-type
// text and a pointer to supported_dtypes_of for the count_ones dispatch table. The admitted dtypes
// therefore come from that table and are not written into the text. Example: u8 values 1, 2 and 3
// are 0b1, 0b10 and 0b11, giving 1, 1 and 2 set bits, returned as u32.
const FunctionSpec spec::count_ones = describe({
    "count_ones",
    nullptr,
    PARAMS_COUNT_ONES,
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
});

// Zeros are counted within the element's own width. For u8 this is 8 minus the set bits, so 1, 2
// and 3 give 7, 7 and 6. The result is u32 whatever the input width.
const FunctionSpec spec::count_zeros = describe({
    "count_zeros",
    nullptr,
    PARAMS_COUNT_ZEROS,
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
});

// Counted down from the top bit of the element's width. In u8, 1 has its highest set bit at
// position 0, leaving 7 zeros above it; 2 and 3 reach bit 1, leaving 6.
const FunctionSpec spec::leading_zeros = describe({
    "leading_zeros",
    nullptr,
    PARAMS_LEADING_ZEROS,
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
});

// Counted upward from bit 0 to the lowest set bit: 1 gives 0, 2 (0b10) gives 1, and 3 (0b11) gives
// 0.
const FunctionSpec spec::trailing_zeros = describe({
    "trailing_zeros",
    nullptr,
    PARAMS_TRAILING_ZEROS,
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
});

// Unlike the counters, this docstring names no fixed result dtype, and its example keeps u8.
// There, 1 (0b00000001) mirrors to 0b10000000 = 128, and 2 mirrors to 0b01000000 = 64.
const FunctionSpec spec::reverse_bits = describe({
    "reverse_bits",
    nullptr,
    PARAMS_REVERSE_BITS,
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
});

// Traced on u16: 1 is bytes 0x00 0x01, which swap to 0x0100 = 256, and 2 becomes 0x0200 = 512. As
// with reverse_bits, the example's result keeps the input dtype.
const FunctionSpec spec::swap_bytes = describe({
    "swap_bytes",
    nullptr,
    PARAMS_SWAP_BYTES,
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
});

}  // namespace quv::py
