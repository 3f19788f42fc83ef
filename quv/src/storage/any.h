// The shared, type-erased handle through which nodes hold their inputs and
// through which every node built for a caller is kept. It caches the node's
// shape, dtype and spec so those queries never reach the node.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "mem/stack.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/region_memo.h"
#include "storage/array_spec.h"

namespace quv {

class ArrayStorageAny final : public ArrayStorage {
public:
    // Takes over one counted reference to a node and queries its shape,
    // dtype and spec once each, in that order. A node reporting more than
    // NDIM_MAX dimensions is a broken invariant and panics ("Too many
    // dimensions: {} (max={})"); the reference is released on the way out.
    explicit ArrayStorageAny(std::shared_ptr<const ArrayStorage> storage);

    // Cloning adds one to the node's count and copies the cached fields
    // (the dtype's field list is immutable and shared, so that copy is a
    // count increment too); dropping subtracts one, and the last handle
    // disposes of the node. Nested destructors dispose of a chain while the
    // stack has room; below that, node by node in a loop (a chain built in a
    // loop can be deeper than any thread's stack). Assigning over a handle
    // drops its old node alike.
    ArrayStorageAny(const ArrayStorageAny&) = default;
    ArrayStorageAny(ArrayStorageAny&&) noexcept = default;
    ArrayStorageAny& operator=(const ArrayStorageAny& other);
    ArrayStorageAny& operator=(ArrayStorageAny&& other) noexcept;
    ~ArrayStorageAny() override;

    // Forwarded (the node makes every check) through the context's region
    // memo when it keeps the node's regions; on this thread while its stack
    // has room, past that on a helper thread with a large stack (a chain
    // deeper than the stack recurses through here once per node).
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        if (stack_is_low()) [[unlikely]] return read_on_helper_stack(index, ctx, out);
        return read_input(*storage_, index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return dtype_; }
    ArraySpec spec() const override { return ArraySpec{static_part_, &dynamic_part_, storage_tag_}; }
    // "Any", with the node as its one input.
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Any", {storage_.get()}, NodeKind::PassThrough); }

    // The cached answers without a virtual call.
    const DimDyn& cached_shape() const noexcept { return shape_; }
    const Dtype& cached_dtype() const noexcept { return dtype_; }
    ArraySpec cached_spec() const noexcept { return ArraySpec{static_part_, &dynamic_part_, storage_tag_}; }

    // The node itself. Its inputs are read through read_data above, never
    // through storage().read_data, which would skip the stack check.
    const ArrayStorage& storage() const noexcept { return *storage_; }
    const std::shared_ptr<const ArrayStorage>& shared_storage() const noexcept { return storage_; }

private:
    struct Queried {
        DimDyn shape;
        Dtype dtype;
        ArraySpec spec;
    };
    static Queried query(const ArrayStorage* node);
    StridedBuf read_on_helper_stack(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const;
    ArrayStorageAny(Queried&& q, std::shared_ptr<const ArrayStorage>&& storage) noexcept;

    Dtype dtype_;
    std::shared_ptr<const ArrayStorage> storage_;
    DimDyn shape_;
    // Held by reference: valid as long as the node, which this handle keeps.
    const ArraySpecStatic* static_part_;
    ArraySpecDynamic dynamic_part_;
    uint8_t storage_tag_;
};

}  // namespace quv
