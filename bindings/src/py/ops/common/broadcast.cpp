#include "py/ops/common/broadcast.h"

#include <algorithm>
#include <optional>

#include "py/array/array_object.h"
#include "base/dimension.h"
#include "base/error.h"
#include "ops/shape/broadcast.h"
#include "ops/shape/insert_axis.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

using operand::Operand;

// An operand's current shape. A core-array operand is moved out into `core`
// (there is no other way to look at it) and put back by the caller.
DimDyn shape_of(Operand& op, std::optional<CoreArray>& core) {
    if (op.is_scalar()) return op.scalar().shape;
    if (op.is_py_array()) return as_array_object(op.py_array())->storage().cached_shape();
    core.emplace(std::move(op).into_array());
    return core->storage().cached_shape();
}

bool same_shape(std::span<const uint64_t> a, std::span<const uint64_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

[[noreturn]] void broadcast_fail() {
    throw Error("operands could not be broadcast together", ErrorKind::InvalidShapeOperation);
}

// NumPy's rule, from the last axis: equal extents, or one of them 1.
DimDyn merge_shapes(const DimDyn& s, const DimDyn& t) {
    const std::size_t n = std::max(s.size(), t.size());
    QUV_ASSERT(n <= NDIM_MAX);
    DimDyn out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(1);
    for (std::size_t k = 0; k < n; ++k) {
        const uint64_t a = k < s.size() ? s[s.size() - 1 - k] : 1;
        const uint64_t b = k < t.size() ? t[t.size() - 1 - k] : 1;
        uint64_t e;
        if (a == b || b == 1) {
            e = a;
        } else if (a == 1) {
            e = b;
        } else {
            broadcast_fail();
        }
        out[n - 1 - k] = e;
    }
    return out;
}

CoreArray broadcast_core(CoreArray array, std::span<const uint64_t> target) {
    const DimDyn& shape = array.storage().cached_shape();
    const std::size_t n = shape.size(), m = target.size();
    if (m > n) {
        // Leading axes: m - n gaps, all before axis 0. Cannot fail (m <= 8).
        InlineVec<std::size_t, NDIM_MAX> gaps;
        for (std::size_t i = n; i < m; ++i) gaps.push_back(0);
        std::optional<InsertAxis> inserted;
        try {
            inserted.emplace(InsertAxis::create(std::move(array).into_storage(), gaps.span()));
        } catch (const Error& e) {
            panic(std::string("called `Result::unwrap()` on an `Err` value: ") + e.message());
        }
        if (same_shape(inserted->shape(), target)) return quv::Array<InsertAxis>(std::move(*inserted)).into_any();
        return quv::Array<Broadcast<InsertAxis>>(Broadcast<InsertAxis>::create(std::move(*inserted), target)).into_any();
    }
    if (same_shape(shape, target)) return array;
    return quv::Array<Broadcast<ArrayStorageAny>>(
               Broadcast<ArrayStorageAny>::create(std::move(array).into_storage(), target))
        .into_any();
}

}  // namespace

Operand broadcast_operand(Operand op, std::span<const uint64_t> shape) {
    QUV_ASSERT(shape.size() <= NDIM_MAX);
    std::optional<CoreArray> core;
    const DimDyn current = shape_of(op, core);
    if (same_shape(current.span(), shape)) return core ? Operand::from_core(std::move(*core)) : std::move(op);
    if (op.is_scalar()) {
        operand::ScalarOperand s = op.scalar();
        s.shape = DimDyn(shape);
        return Operand::from_scalar(std::move(s));
    }
    // A Python Array gives up its object for a new handle to its node.
    CoreArray array = core ? std::move(*core) : std::move(op).into_array();
    return Operand::from_core(broadcast_core(std::move(array), shape));
}

std::vector<Operand> broadcast_operands_dyn(std::vector<Operand> operands) {
    if (operands.size() < 2) return operands;
    // Shapes first; core arrays moved out for the look are put back at once.
    std::optional<DimDyn> common;
    for (Operand& op : operands) {
        std::optional<CoreArray> core;
        DimDyn s = shape_of(op, core);
        if (core) op = Operand::from_core(std::move(*core));
        common = common ? merge_shapes(*common, s) : s;
    }
    std::vector<Operand> out;
    out.reserve(operands.size());
    for (Operand& op : operands) out.push_back(broadcast_operand(std::move(op), common->span()));
    return out;
}

std::pair<Operand, Operand> broadcast_operands(Operand a, Operand b) {
    // Operands of one shape already (the common case) stay as they are,
    // which is what broadcasting them would give.
    if (same_shape(a.shape(), b.shape())) return {std::move(a), std::move(b)};
    std::vector<Operand> list;
    list.reserve(2);
    list.push_back(std::move(a));
    list.push_back(std::move(b));
    list = into_py_result([&] { return broadcast_operands_dyn(std::move(list)); });
    if (list.size() != 2) panic("internal error: entered unreachable code");
    return {std::move(list[0]), std::move(list[1])};
}

}  // namespace quv::py
