// The records that hold a spec: the block layout a node prefers, the byte
// budget of one read and the codec settings used when it is compressed.
//
// The static part is built once per leaf and shared by pointer through every
// node above it; the dynamic part (layout and read hint) is copied into each
// node, which adjusts its copy. A leaf owns both as an `ArraySpecOwned`;
// `ArraySpec` is the borrowed view that a storage's `spec` returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/codec_params.h"
#include "base/dimension.h"
#include "base/bitmap.h"
#include "base/inline_vec.h"

namespace quv {

// Block extents per dimension, in elements.
using BlockShape = InlineVec<uint32_t, NDIM_MAX>;
// Dimension indices in the order in which a read shape is scaled.
using ScaleOrder = InlineVec<uint8_t, NDIM_MAX>;

// Target byte range of one read region: scaling a read shape down is bounded
// by `max`, scaling it up by `min`.
struct ReadSize {
    uint64_t min = 0;
    uint64_t max = 0;
    friend bool operator==(const ReadSize&, const ReadSize&) = default;
};

struct ArraySpecStatic {
    ReadSize read_size;       // min >= 1, max >= min
    uint64_t block_size = 1;  // bytes per block, >= 1
    EncoderParams encoder;    // default-built: level 3, [ByteShuffle]
};

struct ArraySpecDynamic {
    BlockShape block_shape;
    DimBitmap block_shape_fixed_dims;
    float read_cost = 1.0f;
    ScaleOrder read_shape_scale_order;

    // A plain field-by-field copy; nodes copy their input's record and adjust it.
    ArraySpecDynamic clone() const { return *this; }
};

// The borrowed view of a spec. Valid while the node that lent it lives.
struct ArraySpec {
    const ArraySpecStatic* static_part = nullptr;
    const ArraySpecDynamic* dynamic_part = nullptr;
    uint8_t storage_tag = 0;

    const BlockShape& block_shape() const noexcept { return dynamic_part->block_shape; }
    uint64_t block_size() const noexcept { return static_part->block_size; }
    const ReadSize& read_size() const noexcept { return static_part->read_size; }

    // The read (tile) shape for a region of the given extents: the array spec's
    // block shape scaled into [min_elems, max_elems] elements, innermost
    // dimension first; an extent that covers the whole region extent becomes
    // the array extent. Defined with the read-shape scaler (layout_hints).
    DimDyn read_shape_scale_dims(std::span<const uint64_t> region, std::span<const uint64_t> array_shape,
                                 uint64_t min_elems, uint64_t max_elems) const;
};

// The array spec a leaf owns. The static record sits behind its own pointer so that
// views stay valid when the owning storage is moved into its shared block; it
// is immutable, so leaves tuned alike may share one.
struct ArraySpecOwned {
    std::shared_ptr<const ArraySpecStatic> static_part;
    ArraySpecDynamic dynamic_part;
    // 1: block-compressed leaf, 2: in-memory leaf (plain or scalar).
    uint8_t storage_tag = 0;

    ArraySpec spec() const noexcept { return ArraySpec{static_part.get(), &dynamic_part, storage_tag}; }
};

}  // namespace quv
