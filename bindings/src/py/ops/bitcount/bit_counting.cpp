#include "py/ops/bitcount/bit_counting.h"

#include <cstdint>

#include "ops/bitcount/bitcount.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::bitwise {

namespace {

// Every row is Exact, so at most one row admits an operand and the order
// of the integer set decides nothing; a Python int is taken as 64-bit and
// reaches the i64 row (u64 above the signed range).
constexpr auto COUNT_ONES_ROWS = same_type_rows1<CountOnes>(IntTypes{}, EXACT);
constexpr auto COUNT_ZEROS_ROWS = same_type_rows1<CountZeros>(IntTypes{}, EXACT);
constexpr auto LEADING_ZEROS_ROWS = same_type_rows1<LeadingZeros>(IntTypes{}, EXACT);
constexpr auto TRAILING_ZEROS_ROWS = same_type_rows1<TrailingZeros>(IntTypes{}, EXACT);
constexpr auto REVERSE_BITS_ROWS = same_type_rows1<ReverseBits>(IntTypes{}, EXACT);
constexpr auto SWAP_BYTES_ROWS = same_type_rows1<SwapBytes>(IntTypes{}, EXACT);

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

