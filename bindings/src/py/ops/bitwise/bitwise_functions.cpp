#include "py/ops/bitwise/bitwise_functions.h"

#include <array>
#include <cstdint>
#include <utility>

#include "ops/bitwise/bitwise.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::bitwise {

namespace {

// The integer sets list unsigned before signed at each width, so that an
// unsigned pair keeps its type and a mixed pair (or a Python int beside an
// unsigned array) reaches the next wider signed row. Logic rows start with
// bool; shifts have no bool row: two bool operands shift as u8.
using LogicTypes = type_list_cat_t<TypeList<bool>, IntTypes>;
// Rotations: signed before unsigned at each width, so that a bool value (or
// a Python number beside a count array) rotates as i8. The count is u32.
using RotateTypes = TypeList<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;

// The rows (T, u32) for each value type T of a list.
template <template <class, class> class Node, class... T>
constexpr std::array<OpFnDescriptor<2>, sizeof...(T)> rotate_rows(TypeList<T...>) {
    return {node2_row<Node, T, uint32_t>(SAFE, SAFE)...};
}

constexpr auto AND_ROWS = same_type_rows2<And>(LogicTypes{}, SAFE);
constexpr auto OR_ROWS = same_type_rows2<Or>(LogicTypes{}, SAFE);
constexpr auto XOR_ROWS = same_type_rows2<Xor>(LogicTypes{}, SAFE);
constexpr auto NOT_ROWS = same_type_rows1<Not>(LogicTypes{}, EXACT);
constexpr auto SHIFT_LEFT_ROWS = same_type_rows2<BitwiseShiftLeft>(IntTypes{}, SAFE);
constexpr auto SHIFT_RIGHT_ROWS = same_type_rows2<BitwiseShiftRight>(IntTypes{}, SAFE);
constexpr auto ROTATE_LEFT_ROWS = rotate_rows<BitwiseRotateLeft>(RotateTypes{});
constexpr auto ROTATE_RIGHT_ROWS = rotate_rows<BitwiseRotateRight>(RotateTypes{});

// The logical operations cast every operand to bool and run the bool row of
// their bitwise counterpart: the same entry, building the same node.
constexpr OpFnDescriptor<2> LOGICAL_AND_ROWS[] = {node2_row<And, bool, bool>(UNSAFE, UNSAFE)};
constexpr OpFnDescriptor<2> LOGICAL_OR_ROWS[] = {node2_row<Or, bool, bool>(UNSAFE, UNSAFE)};
constexpr OpFnDescriptor<2> LOGICAL_XOR_ROWS[] = {node2_row<Xor, bool, bool>(UNSAFE, UNSAFE)};
constexpr OpFnDescriptor<1> LOGICAL_NOT_ROWS[] = {node1_row<Not, bool>(UNSAFE)};

static_assert(AND_ROWS.size() == 9 && NOT_ROWS.size() == 9 && SHIFT_LEFT_ROWS.size() == 8 &&
              ROTATE_LEFT_ROWS.size() == 8);

}  // namespace

namespace tables {
constexpr OpDescriptor<2> bitwise_and{"bitwise_and", AND_ROWS};
constexpr OpDescriptor<2> bitwise_or{"bitwise_or", OR_ROWS};
constexpr OpDescriptor<2> bitwise_xor{"bitwise_xor", XOR_ROWS};
constexpr OpDescriptor<1> bitwise_not{"bitwise_not", NOT_ROWS};
constexpr OpDescriptor<2> bitwise_left_shift{"bitwise_left_shift", SHIFT_LEFT_ROWS};
constexpr OpDescriptor<2> bitwise_right_shift{"bitwise_right_shift", SHIFT_RIGHT_ROWS};
constexpr OpDescriptor<2> bitwise_rotate_left{"bitwise_rotate_left", ROTATE_LEFT_ROWS};
constexpr OpDescriptor<2> bitwise_rotate_right{"bitwise_rotate_right", ROTATE_RIGHT_ROWS};
constexpr OpDescriptor<2> logical_and{"logical_and", LOGICAL_AND_ROWS};
constexpr OpDescriptor<2> logical_or{"logical_or", LOGICAL_OR_ROWS};
constexpr OpDescriptor<2> logical_xor{"logical_xor", LOGICAL_XOR_ROWS};
constexpr OpDescriptor<1> logical_not{"logical_not", LOGICAL_NOT_ROWS};
}  // namespace tables

CoreArray bitwise_and(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_and, a, b); }
CoreArray bitwise_or(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_or, a, b); }
CoreArray bitwise_xor(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_xor, a, b); }
CoreArray bitwise_not(PyObject* array) { return unary_op(tables::bitwise_not, array); }
CoreArray bitwise_left_shift(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_left_shift, a, b); }
CoreArray bitwise_right_shift(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_right_shift, a, b); }
CoreArray bitwise_rotate_left(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_rotate_left, a, b); }
CoreArray bitwise_rotate_right(PyObject* a, PyObject* b) { return binary_op(tables::bitwise_rotate_right, a, b); }
CoreArray logical_and(PyObject* a, PyObject* b) { return binary_op(tables::logical_and, a, b); }
CoreArray logical_or(PyObject* a, PyObject* b) { return binary_op(tables::logical_or, a, b); }
CoreArray logical_xor(PyObject* a, PyObject* b) { return binary_op(tables::logical_xor, a, b); }
CoreArray logical_not(PyObject* array) { return unary_op(tables::logical_not, array); }

}  // namespace quv::py::ops::bitwise

