#include "py/ops/bitcount/bit_counting.h"

#include <cstdint>

#include "ops/bitcount/bitcount.h"
#include "py/functions.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::bitwise {

namespace {

// Unsigned before signed at each width. Every row is Exact, so at most one
// row admits an operand and the order decides nothing; a Python int is taken
// as 64-bit and reaches the i64 row (u64 above the signed range).
using BitCountTypes = TypeList<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t>;

// The entry of a row over T: the typed view of the cast input, the node, a
// new shared handle. Nothing is read.
template <template <class> class Node, Element T>
CoreArray bitcount_entry(std::array<CoreArray, 1>&& in, const NoArgs&) {
    IntoType<T> input = typed_input<T>(std::move(in[0]));
    using N = Node<IntoType<T>>;
    return quv::Array<N>(N::create(std::move(input))).into_any();
}

template <template <class> class Node, class... T>
constexpr std::array<OpFnDescriptor<1>, sizeof...(T)> bitcount_rows(TypeList<T...>) {
    return {new1<T>(EXACT, &bitcount_entry<Node, T>)...};
}

constexpr auto COUNT_ONES_ROWS = bitcount_rows<CountOnes>(BitCountTypes{});
constexpr auto COUNT_ZEROS_ROWS = bitcount_rows<CountZeros>(BitCountTypes{});
constexpr auto LEADING_ZEROS_ROWS = bitcount_rows<LeadingZeros>(BitCountTypes{});
constexpr auto TRAILING_ZEROS_ROWS = bitcount_rows<TrailingZeros>(BitCountTypes{});
constexpr auto REVERSE_BITS_ROWS = bitcount_rows<ReverseBits>(BitCountTypes{});
constexpr auto SWAP_BYTES_ROWS = bitcount_rows<SwapBytes>(BitCountTypes{});

}  // namespace

namespace tables {
constexpr OpDescriptor<1> count_ones{"count_ones", COUNT_ONES_ROWS};
constexpr OpDescriptor<1> count_zeros{"count_zeros", COUNT_ZEROS_ROWS};
constexpr OpDescriptor<1> leading_zeros{"leading_zeros", LEADING_ZEROS_ROWS};
constexpr OpDescriptor<1> trailing_zeros{"trailing_zeros", TRAILING_ZEROS_ROWS};
constexpr OpDescriptor<1> reverse_bits{"reverse_bits", REVERSE_BITS_ROWS};
constexpr OpDescriptor<1> swap_bytes{"swap_bytes", SWAP_BYTES_ROWS};
}  // namespace tables

CoreArray count_ones(PyObject* array) { return unary_op(tables::count_ones, array); }
CoreArray count_zeros(PyObject* array) { return unary_op(tables::count_zeros, array); }
CoreArray leading_zeros(PyObject* array) { return unary_op(tables::leading_zeros, array); }
CoreArray trailing_zeros(PyObject* array) { return unary_op(tables::trailing_zeros, array); }
CoreArray reverse_bits(PyObject* array) { return unary_op(tables::reverse_bits, array); }
CoreArray swap_bytes(PyObject* array) { return unary_op(tables::swap_bytes, array); }

}  // namespace quv::py::ops::bitwise

QUV_UNARY_FUNCTION(bitwise, count_ones)
QUV_UNARY_FUNCTION(bitwise, count_zeros)
QUV_UNARY_FUNCTION(bitwise, leading_zeros)
QUV_UNARY_FUNCTION(bitwise, trailing_zeros)
QUV_UNARY_FUNCTION(bitwise, reverse_bits)
QUV_UNARY_FUNCTION(bitwise, swap_bytes)
