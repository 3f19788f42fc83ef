// Bringing the operands of a two-input operation to one shape by NumPy's
// broadcasting rules, before their element types are looked at (so a shape
// mismatch is reported before a dtype mismatch, and every dispatch entry
// gets inputs of one shape). Nothing is read or copied: a scalar operand
// only records the shape, an array operand gets at most an InsertAxis view
// (leading length-1 axes) under a Broadcast view.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "py/ops/common/operand.h"

namespace quv::py {

// Both operands at their common shape, in the order given. Throws the
// RuntimeError "operands could not be broadcast together", or the Broadcast
// node's own refusal (an element-byte count beyond 64 bits). Lock held.
std::pair<operand::Operand, operand::Operand> broadcast_operands(operand::Operand a, operand::Operand b);

// The list form: every operand at the common shape of all, same order.
// Throws quv::Error (InvalidShapeOperation).
std::vector<operand::Operand> broadcast_operands_dyn(std::vector<operand::Operand> operands);

// One operand at `shape` (which it must broadcast to). An operand already of
// that shape comes back unchanged (a Python Array stays that object).
operand::Operand broadcast_operand(operand::Operand op, std::span<const uint64_t> shape);

}  // namespace quv::py
