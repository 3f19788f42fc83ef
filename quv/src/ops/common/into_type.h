// The typed view of a type-erased node: an `ArrayStorageAny` whose dtype has
// been checked once to be the plain scalar dtype of an element type T, so
// that typed operation nodes can be generic over their element types and
// read their inputs as typed pipeline leaves.
#pragma once

#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/element_type.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "eval/elementwise_pipeline.h"

namespace quv {

// The zero-sized marker of an element type; its one property is T's static
// dtype (natural item size and alignment, no sub-array shape, no fields).
template <Element T>
struct Ty {
    using type = T;
    static const Dtype& dtype() { return elementwise::static_dtype<T>(); }
};

// The standard typed pipeline entry of a type-erased node: check that its
// dtype is T's (at every read: the handle may come from anywhere), read the
// region through the handle (which moves a read deeper than the stack to a
// helper thread) with no output buffer, so that a leaf may lend its own
// memory, and wrap the buffer as a leaf. Throws UnsupportedDtype "expected dtype {} but
// got {}" before reading, or the read's error.
template <Element T>
elementwise::OperandTyped<T> read_as_elementwise_pipeline(const ArrayStorageAny& any, std::span<const Range> index,
                                                          ReadContext& ctx) {
    check_dtype(any.cached_dtype(), Ty<T>::dtype());
    StridedBuf buf = any.read_data(index, ctx, nullptr);
    return elementwise::OperandTyped<T>(elementwise::Operand::new_input(std::move(buf), any.cached_dtype()));
}

template <Element T>
class IntoType final : public ArrayStorage {
public:
    using Elem = T;

    // Accepts the handle only when its dtype is T's; otherwise the handle is
    // released and UnsupportedDtype "expected dtype {} but got {}" thrown
    // (T's dtype first).
    static IntoType create(ArrayStorageAny any) { return take(std::move(any)); }
    // The same, for a handle the caller gives up: moved once, into the view
    // (kept for the caller on refusal).
    static IntoType take(ArrayStorageAny&& any) {
        check_dtype(any.cached_dtype(), Ty<T>::dtype());
        return IntoType(std::move(any));
    }

    IntoType(const IntoType&) = default;
    IntoType(IntoType&&) noexcept = default;
    IntoType& operator=(const IntoType&) = delete;
    IntoType& operator=(IntoType&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        return any_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return any_.cached_shape().span(); }
    const Dtype& dtype() const override { return Ty<T>::dtype(); }
    ArraySpec spec() const override { return any_.cached_spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("IntoType", {&any_}, NodeKind::PassThrough); }

    elementwise::OperandTyped<T> read_as_elementwise_pipeline(std::span<const Range> index, ReadContext& ctx) const {
        return quv::read_as_elementwise_pipeline<T>(any_, index, ctx);
    }

    const ArrayStorageAny& any() const noexcept { return any_; }

private:
    explicit IntoType(ArrayStorageAny&& any) noexcept : any_(std::move(any)) {}

    ArrayStorageAny any_;
};

}  // namespace quv
