#include "storage/any.h"

#include <optional>
#include <utility>
#include <vector>

namespace quv {

namespace {

using NodeRef = std::shared_ptr<const ArrayStorage>;

// The references that the disposal running on this thread has yet to drop,
// or null when none runs.
// In the static TLS block, as the stack floor is: every drop of a node reads it.
[[gnu::tls_model("initial-exec")]] thread_local std::vector<NodeRef>* t_pending_drops = nullptr;

// Drops one reference to a node. When it is the last, the node's destructor
// drops its inputs' handles, which come back here and are dropped in turn,
// nested, while the stack has room. Where it runs low they only join the
// list of the outermost call, which drops them one by one once the nested
// calls have returned: the stack stays bounded however deep the chain, and a
// short chain is dropped without the list (no allocation).
void drop_node(NodeRef&& node) noexcept {
    if (!node) return;
    if (t_pending_drops != nullptr) {
        if (stack_is_low()) [[unlikely]] {
            try {
                t_pending_drops->push_back(std::move(node));
                return;
            } catch (...) {
                // No memory for the list: drop it in place (nested).
            }
        }
        node.reset();
        return;
    }
    std::vector<NodeRef> pending;
    t_pending_drops = &pending;
    node.reset();
    while (!pending.empty()) {
        NodeRef next = std::move(pending.back());
        pending.pop_back();
        next.reset();
    }
    t_pending_drops = nullptr;
}

}  // namespace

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

ArrayStorageAny::~ArrayStorageAny() { drop_node(std::move(storage_)); }

ArrayStorageAny& ArrayStorageAny::operator=(ArrayStorageAny&& other) noexcept {
    if (this == &other) return *this;
    NodeRef old = std::move(storage_);
    dtype_ = std::move(other.dtype_);
    storage_ = std::move(other.storage_);
    shape_ = other.shape_;
    static_part_ = other.static_part_;
    dynamic_part_ = std::move(other.dynamic_part_);
    storage_tag_ = other.storage_tag_;
    drop_node(std::move(old));
    return *this;
}

ArrayStorageAny& ArrayStorageAny::operator=(const ArrayStorageAny& other) {
    if (this != &other) *this = ArrayStorageAny(other);
    return *this;
}

StridedBuf ArrayStorageAny::read_on_helper_stack(std::span<const Range> index, ReadContext& ctx,
                                                 StridedBuf* out) const {
    // The caller waits while the helper reads, so the context and the out
    // buffer are still used by one thread at a time.
    std::optional<StridedBuf> result;
    auto read = [&] { result.emplace(read_input(*storage_, index, ctx, out)); };
    run_on_helper_stack(read);
    return std::move(*result);
}

}  // namespace quv
