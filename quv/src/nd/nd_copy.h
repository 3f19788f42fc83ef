// Copying an n-dimensional region of elements between two strided byte
// buffers. The copier is chosen once per dtype: elements that fit a machine
// word move as that word (a bit pattern, never converted); records made of
// at most four plain fields that tile the record move field by field; all
// else moves as opaque byte strings. The region is walked with
// NdIterUnordered so each inner loop sees the longest runs; a transposed
// pair of dimensions (source contiguous along an outer one, strided along
// the run) is copied in cache-sized square tiles instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dtype.h"
#include "base/inline_vec.h"

namespace quv {

// The copy words with no built-in type: 8 bytes aligned to 4 (complex f32)
// and 16 bytes aligned like a 64-bit integer (complex f64).
struct CopyWordU32x2 {
    uint32_t v[2];
};
struct CopyWordU64x2 {
    uint64_t v[2];
};

// Source bytes, destination bytes, shape, source byte strides, destination
// byte strides, dtype. Strides are words; a negative stride is its two's
// complement. Every addressed element must lie inside both buffers, and the
// buffers must not overlap: the copy does not check.
using NdCopyFn = void (*)(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                          std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                          const Dtype& dtype);

class NdCopier {
public:
    static constexpr std::size_t MAX_FIELDS = 4;

    // The copier for a dtype. Never fails. The struct form refers to field
    // dtypes inside `dtype`, which must outlive the copier.
    explicit NdCopier(const Dtype& dtype);

    // The copier for a dtype without a copy word: field by field when the
    // dtype flattens to at most 4 plain scalar fields that cover every byte
    // of the record, else the untyped copy.
    static NdCopier new_slow(const Dtype& dtype);

    // For every index of `shape`, copies the element at src + sum(index *
    // src_strides) to dst + sum(index * dst_strides).
    void copy(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
              std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
              const Dtype& dtype) const {
        if (tag_ == Tag::Single) {
            single_(src, dst, shape, src_strides, dst_strides, dtype);
        } else {
            copy_struct(src, dst, shape, src_strides, dst_strides, dtype);
        }
    }
    // The same with signed byte strides, as `Strides` holds them.
    void copy(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
              std::span<const int64_t> src_strides, std::span<const int64_t> dst_strides, const Dtype& dtype) const;

    // One pass of word W over the region. Instantiated for the six copy
    // words: uint8_t, uint16_t, uint32_t, CopyWordU32x2, uint64_t,
    // CopyWordU64x2.
    template <class W>
    static void scalar_fn(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                          std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                          const Dtype& dtype);
    // Each element as dtype.itemsize() opaque bytes.
    static void copy_untyped(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                             std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                             const Dtype& dtype);
    // One pass per field, each with the field's word at the field's offset.
    void copy_struct(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                     std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                     const Dtype& dtype) const;

    // The typed copy for an item of this size and alignment, or null when
    // none fits.
    static NdCopyFn typed_copy_fn(uint16_t itemsize, uint16_t alignment) noexcept;

    // Introspection: the single function (null for a struct copier) and the
    // struct entries.
    bool is_struct_copier() const noexcept { return tag_ == Tag::Struct; }
    NdCopyFn single_fn() const noexcept { return tag_ == Tag::Single ? single_ : nullptr; }
    std::span<const NdCopyFn> field_fns() const noexcept { return field_fns_.span(); }
    std::span<const Dtype* const> field_dtypes() const noexcept { return field_dtypes_.span(); }
    std::span<const uint16_t> field_offsets() const noexcept { return field_offsets_.span(); }

private:
    enum class Tag : uint8_t { Single = 0, Struct = 1 };

    NdCopier() = default;
    bool collect_struct_fields(uint16_t base, const Dtype& dtype);

    Tag tag_ = Tag::Single;
    NdCopyFn single_ = nullptr;
    InlineVec<NdCopyFn, MAX_FIELDS> field_fns_;
    InlineVec<const Dtype*, MAX_FIELDS> field_dtypes_;
    InlineVec<uint16_t, MAX_FIELDS> field_offsets_;
};

}  // namespace quv
