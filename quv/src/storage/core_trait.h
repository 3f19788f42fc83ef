// The interface every array node implements, leaf or lazy operation: read a
// rectangular region into a strided buffer, and report shape, dtype, layout
// spec (block layout, read budget, codec settings) and a printable description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/buf.h"
#include "storage/array_spec.h"
#include "base/inline_vec.h"

namespace quv {

class ArrayStorage;

// Storage tags: what kind of node a spec comes from. Readers test only the
// in-memory bit, which pass-through wrappers carry up from their input.
inline constexpr uint8_t STORAGE_TAG_COMPUTE = 0;    // every computing node
inline constexpr uint8_t STORAGE_TAG_COMPACT = 1;    // block-compressed leaves
inline constexpr uint8_t STORAGE_TAG_IN_MEMORY = 2;  // plain and scalar leaves

constexpr bool is_in_memory_tag(uint8_t tag) noexcept { return (tag & STORAGE_TAG_IN_MEMORY) != 0; }

// What a walk over the node graph may need to tell apart, without knowing
// the concrete classes: the leaves by what they read from, the wrappers
// that hand their one input on unchanged, and the reductions, each of whose
// elements costs a whole stretch of input. Every other node computes.
enum class NodeKind : uint8_t {
    Compute,      // computes its elements from its inputs (every other operation)
    // Computes its elements in one pass of the elementwise engine, written
    // straight into the caller's buffer, over its direct inputs each read
    // over the node's own region: an input of this kind is fused into the
    // pass (its typed pipeline), any other is read as a buffer. Over inputs
    // that only lend views of their memory the pass holds no buffer sized by
    // the region, so an export may read any region of it in one piece and get
    // the same bytes as tile by tile.
    SinglePass,
    Reduce,       // computes each element from a whole stretch of its input (a reduction)
    PassThrough,  // adapts a handle or a static type; reads its one input as it is
    Plain,        // a leaf over caller memory (storage/plain.h)
    Scalar,       // a leaf of one value
    Compact,      // a block-compressed leaf, heap or file map (storage/compact.h)
};

// Whether nodes of `kind` compute their elements (every operation), as
// opposed to leaves and pass-through adapters.
constexpr bool is_computing(NodeKind kind) noexcept {
    return kind == NodeKind::Compute || kind == NodeKind::SinglePass || kind == NodeKind::Reduce;
}

// What `info` returns: the node's kind, the kind's printed name and the
// node's direct inputs, borrowed from the node. Up to two inputs are held
// inline (form 0); more need the growable list (form 1). The printed name is
// for people; code that must tell nodes apart asks kind().
class ArrayStorageInfo {
public:
    using InlineInputs = InlineVec<const ArrayStorage*, 2>;

    // A leaf: no inputs.
    explicit ArrayStorageInfo(std::string_view name, NodeKind kind = NodeKind::Compute) noexcept
        : name_(name), kind_(kind) {}
    // Up to two inputs, inline.
    ArrayStorageInfo(std::string_view name, std::initializer_list<const ArrayStorage*> inputs,
                     NodeKind kind = NodeKind::Compute)
        : name_(name), kind_(kind), inline_(inputs) {}
    // Any number of inputs.
    ArrayStorageInfo(std::string_view name, std::vector<const ArrayStorage*> inputs,
                     NodeKind kind = NodeKind::Compute)
        : name_(name), kind_(kind), form_(1), list_(std::move(inputs)) {}

    // A static string naming the node kind ("Any", "Plain", "Scalar", ...).
    std::string_view name() const noexcept { return name_; }
    NodeKind kind() const noexcept { return kind_; }
    uint8_t form() const noexcept { return form_; }
    std::span<const ArrayStorage* const> inputs() const noexcept {
        if (form_ == 0) return inline_.span();
        return {list_.data(), list_.size()};
    }

private:
    std::string_view name_;
    NodeKind kind_ = NodeKind::Compute;
    uint8_t form_ = 0;
    InlineInputs inline_;
    std::vector<const ArrayStorage*> list_;
};

// The polymorphic node interface. Nodes are immutable once built and shared
// as std::shared_ptr<const ArrayStorage>; every operation is const and may run
// on several threads at once, each with its own ReadContext and out buffer.
//
// The typed pipeline entry of the elementwise engine is not part of this
// table: it is a non-virtual member template of the concrete node types,
// resolved where the element type is known.
class ArrayStorage {
public:
    virtual ~ArrayStorage() = default;

    // Reads the region `index` (one half-open range per dimension).
    //   - ctx: the caller's context, lent for the call; new buffers come from
    //     its pool, block decoding uses its decompression context.
    //   - out: an optional destination (null for none) with ndim strides,
    //     writable; region element (i0, i1, ...) goes to byte offset
    //     i0 * stride0 + i1 * stride1 + ... from its start.
    // A bad index is refused with the InvalidIndex errors of check_get_range,
    // an unusable out buffer with those of check_out_buf, before any memory is
    // touched. With out, the result is a writable view of out's memory with
    // out's strides; without, a read-only view of memory the node owns or
    // lends, or an owned buffer from ctx's pool, in any layout. The result may
    // borrow from this node, from ctx's pool and from out: release it first.
    virtual StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const = 0;
    // The extents; at most NDIM_MAX of them.
    virtual std::span<const uint64_t> shape() const = 0;
    virtual const Dtype& dtype() const = 0;
    // The array spec, borrowing from this node.
    virtual ArraySpec spec() const = 0;
    // A description for printing, borrowing from this node.
    virtual ArrayStorageInfo info() const = 0;

    std::size_t ndim() const { return shape().size(); }

protected:
    ArrayStorage() = default;
    // Concrete nodes are moved into their shared block once (Array::into_any).
    ArrayStorage(const ArrayStorage&) = default;
    ArrayStorage(ArrayStorage&&) = default;
    ArrayStorage& operator=(const ArrayStorage&) = default;
    ArrayStorage& operator=(ArrayStorage&&) = default;
};

}  // namespace quv
