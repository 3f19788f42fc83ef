// The element description of an array: one of the fourteen scalar kinds or a
// struct of named fields at fixed offsets, either optionally repeated as a
// sub-array of at most 4 dimensions. Also the checks that compare dtypes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/element_type.h"
#include "base/error.h"
#include "base/inline_vec.h"

namespace quv {

// The largest number of extents of a dtype's sub-array shape.
inline constexpr std::size_t DTYPE_NDIM_MAX = 4;
using DtypeShape = InlineVec<uint16_t, DTYPE_NDIM_MAX>;

// A power of two in bytes. Values given from outside are validated by the
// struct layout rules, which no other value can satisfy.
class Alignment {
public:
    constexpr Alignment() = default;
    constexpr explicit Alignment(uint16_t bytes) : bytes_(bytes) {}
    constexpr uint16_t value() const noexcept { return bytes_; }
    friend constexpr bool operator==(Alignment, Alignment) = default;
    // Decimal, for Display and Debug alike; a stream's std::hex applies.
    friend std::ostream& operator<<(std::ostream& os, Alignment a) { return os << a.bytes_; }

private:
    uint16_t bytes_ = 1;
};

struct DtypeField;

class Dtype {
public:
    enum class Tag : uint8_t { Scalar = 0, OwnedFields = 1, BorrowedFields = 2 };
    // Immutable once built, so copies of a struct dtype share one list.
    using FieldList = std::vector<DtypeField>;
    using FieldListPtr = std::shared_ptr<const FieldList>;

    // The static scalar dtype of a kind: natural size and alignment, no shape.
    static Dtype scalar(ScalarKind kind) {
        return Dtype(Tag::Scalar, static_cast<uint8_t>(kind), scalar_kind_size(kind), DtypeShape{},
                     Alignment(scalar_kind_alignment(kind)), nullptr);
    }
    template <Element T>
    static Dtype of() {
        return scalar(scalar_kind_of<T>);
    }

    // A struct of the given fields. `itemsize` includes the sub-array product;
    // the fields must be in the packed or the aligned layout for the base
    // size itemsize / product(shape). Throws Error (InvalidArgument).
    static Dtype new_struct(std::vector<DtypeField> fields, std::span<const uint16_t> shape, uint16_t itemsize,
                            uint16_t alignment);

    // Replaces the sub-array shape (it does not nest); the item size follows.
    // Throws Error (InvalidArgument) and leaves the dtype unchanged on refusal.
    void set_shape(std::span<const uint16_t> shape);

    // The two layout rules a struct's fields must satisfy, for a base size
    // (item size of one element without the sub-array) and an alignment.
    static bool is_packed_struct(std::span<const DtypeField> fields, uint16_t base_size, uint16_t alignment);
    static bool is_aligned_struct(std::span<const DtypeField> fields, uint16_t base_size, uint16_t alignment);

    // A copy that refers to this dtype's field list instead of owning one;
    // for a scalar, a plain copy.
    Dtype as_borrowed() const;

    Tag tag() const noexcept { return tag_; }
    bool is_scalar() const noexcept { return tag_ == Tag::Scalar; }
    bool is_struct() const noexcept { return tag_ != Tag::Scalar; }
    // The kind of a scalar dtype; nothing for a struct.
    std::optional<ScalarKind> scalar_kind() const noexcept {
        if (tag_ != Tag::Scalar) return std::nullopt;
        return static_cast<ScalarKind>(aux_);
    }
    // For a struct: its fields satisfy the aligned rule. False for a scalar.
    bool aligned_layout() const noexcept { return tag_ != Tag::Scalar && aux_ != 0; }
    uint16_t itemsize() const noexcept { return itemsize_; }
    const DtypeShape& shape() const noexcept { return shape_; }
    Alignment alignment() const noexcept { return alignment_; }
    // The fields of a struct; empty for a scalar.
    std::span<const DtypeField> fields() const noexcept;
    // The shared field list of a struct; null for a scalar.
    const FieldListPtr& field_list() const noexcept { return fields_; }

    // "f32" for a plain scalar of natural layout, the debug form otherwise.
    std::string display() const;
    // Dtype { scalar: F32, shape: [2, 3], itemsize: 24, alignment: 4 }
    std::string debug() const;

    // Structural: size, alignment, shape, then kind or fields in order. The
    // tag (owned or borrowed) and the aligned flag take no part.
    friend bool operator==(const Dtype& a, const Dtype& b) {
        // Two scalars without a sub-array (every typed check of a small
        // call): decided here, without the call.
        if (a.tag_ == Tag::Scalar && b.tag_ == Tag::Scalar && a.shape_.empty() && b.shape_.empty()) {
            return a.aux_ == b.aux_ && a.itemsize_ == b.itemsize_ && a.alignment_ == b.alignment_;
        }
        return equal_structure(a, b);
    }

    // The Display form.
    friend std::ostream& operator<<(std::ostream& os, const Dtype& d) { return os << d.display(); }

private:
    static bool equal_structure(const Dtype& a, const Dtype& b);

    Dtype(Tag tag, uint8_t aux, uint16_t itemsize, DtypeShape shape, Alignment alignment, FieldListPtr fields)
        : tag_(tag), aux_(aux), itemsize_(itemsize), shape_(shape), alignment_(alignment), fields_(std::move(fields)) {}

    Tag tag_;
    uint8_t aux_;  // scalar: the ScalarKind; struct: the aligned-layout flag
    uint16_t itemsize_;
    DtypeShape shape_;
    Alignment alignment_;
    FieldListPtr fields_;
};

struct DtypeField {
    std::string name;
    uint16_t offset = 0;  // byte offset inside one base element
    Dtype dtype;

    friend bool operator==(const DtypeField&, const DtypeField&) = default;
};

inline std::span<const DtypeField> Dtype::fields() const noexcept {
    if (!fields_) return {};
    return {fields_->data(), fields_->size()};
}

// The static scalar dtype of a kind.
inline Dtype dtype_of(ScalarKind kind) { return Dtype::scalar(kind); }

// ---- Checks ------------------------------------------------------------

// "expected dtype {} but got {}" (UnsupportedDtype), both in Display form.
[[gnu::cold, gnu::noinline]] Error fail_check_dtype(const Dtype& expected, const Dtype& actual);
// "arrays of a zero-sized dtype are not supported: {}" (UnsupportedDtype).
[[gnu::cold, gnu::noinline]] Error fail_check_dtype_size_nonzero(const Dtype& dtype);

// A node's dtype must be the one the caller requires.
inline void check_dtype(const Dtype& actual, const Dtype& expected) {
    if (!(actual == expected)) [[unlikely]] throw fail_check_dtype(expected, actual);
}

inline void check_dtype_size_nonzero(const Dtype& dtype) {
    if (dtype.itemsize() == 0) [[unlikely]] throw fail_check_dtype_size_nonzero(dtype);
}

}  // namespace quv
