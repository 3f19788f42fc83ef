// The leaf storage over a NumPy array's memory: how a NumPy array enters the
// graph without a copy. Read without an out buffer it lends a view of that
// memory with the array's own strides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/params.h"
#include "storage/array_spec.h"

namespace quv {

// One counted reference to the object that owns an array's memory (for a
// NumPy array, the array object). Holding it keeps the memory alive. The
// release is supplied by whoever made the reference (the Python module
// decrements the object's count, or defers that to a thread holding the
// interpreter lock), so the core needs no Python header. Move-only; released
// exactly once, and the release never fails.
class ArrayObjectRef {
public:
    using ReleaseFn = void (*)(void* object) noexcept;

    ArrayObjectRef() noexcept = default;
    // Takes over one reference to `object`, given back with `release`.
    ArrayObjectRef(void* object, ReleaseFn release) noexcept : object_(object), release_(release) {}
    // Any C++ owner: the reference holds one share of it.
    static ArrayObjectRef from_shared(std::shared_ptr<const void> owner);

    ArrayObjectRef(ArrayObjectRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), release_(std::exchange(other.release_, nullptr)) {}
    ArrayObjectRef& operator=(ArrayObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            release_ = std::exchange(other.release_, nullptr);
        }
        return *this;
    }
    ArrayObjectRef(const ArrayObjectRef&) = delete;
    ArrayObjectRef& operator=(const ArrayObjectRef&) = delete;
    ~ArrayObjectRef() { reset(); }

    void* object() const noexcept { return object_; }

private:
    void reset() noexcept {
        if (object_ != nullptr && release_ != nullptr) release_(object_);
        object_ = nullptr;
        release_ = nullptr;
    }

    void* object_ = nullptr;
    ReleaseFn release_ = nullptr;
};

class Plain final : public ArrayStorage {
    // Admits the building constructor to create and create_shared alone.
    struct Token {
        explicit Token() = default;
    };

public:
    // Wraps the memory at `data` with the given extents and byte strides
    // (never negative: the caller refuses those) and resolves the layout spec
    // from `params`. Throws TooManyDimensions for more than 8 extents,
    // InvalidArgument "Strides length {} does not match number of dimensions
    // {}", or an error of ArrayParams::into_spec; the reference and the dtype
    // are released in every such case.
    static Plain create(ArrayObjectRef array, const void* data, std::span<const uint64_t> shape,
                        std::span<const int64_t> strides, Dtype dtype, ArrayParams params);
    // The same, built in place in its shared block (never moved).
    static std::shared_ptr<const Plain> create_shared(ArrayObjectRef array, const void* data,
                                                      std::span<const uint64_t> shape,
                                                      std::span<const int64_t> strides, Dtype dtype,
                                                      ArrayParams params);
    // What both run; public for make_shared only (the token is private).
    Plain(Token, ArrayObjectRef&& array, const void* data, std::span<const uint64_t> shape,
          std::span<const int64_t> strides, Dtype&& dtype, ArrayParams&& params);

    Plain(Plain&&) noexcept = default;
    Plain& operator=(Plain&&) = delete;

    // Without out: a read-only view of the region in the array's memory with
    // the array's strides, nothing copied. With out: the region copied into
    // out. The index is checked first, then out.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return dtype_; }
    ArraySpec spec() const override { return spec_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Plain", NodeKind::Plain); }

    const uint8_t* data() const noexcept { return data_; }
    const Strides& strides() const noexcept { return strides_; }
    const ArrayObjectRef& array_object() const noexcept { return array_; }

private:
    // Declared so that destruction releases the array reference first, then
    // the dtype, then the array spec.
    ArraySpecOwned spec_;
    Dtype dtype_;
    const uint8_t* data_;
    DimDyn shape_;
    Strides strides_;
    ArrayObjectRef array_;
};

// The read-shape scale order of an array's memory: dimensions of extent > 1
// and non-zero stride by ascending stride (as unsigned), then the others, in
// index order among equals.
ScaleOrder memory_scale_order(std::span<const uint64_t> shape, std::span<const int64_t> strides);

// Leaves fix no block dimension unless the caller does: an unset fixed-dims
// bitmap becomes "none of ndim", and an unset block shape then all ones.
void complete_leaf_params(ArrayParams& params, std::size_t ndim);

}  // namespace quv
