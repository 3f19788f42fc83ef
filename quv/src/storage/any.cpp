#include "storage/any.h"

#include <utility>

namespace quv {

// Shape, dtype, spec: each asked exactly once, in this order.
ArrayStorageAny::Queried ArrayStorageAny::query(const ArrayStorage* node) {
    QUV_ASSERT(node != nullptr);
    // A braced list runs left to right; each answer goes straight into place.
    return Queried{assert_dim<DimDyn>(node->shape()), node->dtype(), node->spec()};
}

// The reference is taken by rvalue reference so that it is moved only after
// the queries ran; a panicking query leaves it with the caller's parameter,
// which releases it while unwinding.
ArrayStorageAny::ArrayStorageAny(std::shared_ptr<const ArrayStorage> storage)
    : ArrayStorageAny(query(storage.get()), std::move(storage)) {}

ArrayStorageAny::ArrayStorageAny(Queried&& q, std::shared_ptr<const ArrayStorage>&& storage) noexcept
    : dtype_(std::move(q.dtype)),
      storage_(std::move(storage)),
      shape_(q.shape),
      static_part_(q.spec.static_part),
      dynamic_part_(q.spec.dynamic_part->clone()),
      storage_tag_(q.spec.storage_tag) {}

}  // namespace quv
