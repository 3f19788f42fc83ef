// The optional storage parameters a caller gives when an array is created,
// compacted or written, and their resolution into a spec for one shape and
// element type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "codec/codec_params.h"
#include "base/dtype.h"
#include "storage/array_spec.h"
#include "base/bitmap.h"
#include "mem/cpu_cache.h"

namespace quv {

class ArrayParams {
public:
    ArrayParams() = default;

    // ---- Setters (chainable). Lists longer than NDIM_MAX are refused with
    // TooManyDimensions and leave the parameters unchanged.
    ArrayParams& block_shape(std::span<const uint32_t> shape);
    ArrayParams& block_shape(std::initializer_list<uint32_t> shape) {
        return block_shape(std::span<const uint32_t>(shape.begin(), shape.size()));
    }
    // Bit d = fixed[d], len = fixed.size().
    ArrayParams& block_shape_fixed_dims(std::span<const bool> fixed);
    ArrayParams& block_shape_fixed_dims(std::initializer_list<bool> fixed) {
        return block_shape_fixed_dims(std::span<const bool>(fixed.begin(), fixed.size()));
    }
    ArrayParams& block_size(uint64_t bytes) {
        block_size_ = bytes;
        return *this;
    }
    // min' = max(min, 1), max' = max(max, min').
    ArrayParams& read_size(uint64_t min, uint64_t max);
    // Selects the one codec: default codec settings unless some are set.
    ArrayParams& codec();
    // The codec settings become the default first when unset; a level outside
    // -128..=127 or more than 4 filters fail, the settings otherwise unchanged.
    ArrayParams& level(int32_t level);
    ArrayParams& filters(std::span<const Filter> filters);
    ArrayParams& filters(std::initializer_list<Filter> list) {
        return filters(std::span<const Filter>(list.begin(), list.size()));
    }

    // ---- Fields; every one is optional and starts unset.
    const std::optional<BlockShape>& block_shape() const noexcept { return block_shape_; }
    const std::optional<DimBitmap>& block_shape_fixed_dims() const noexcept { return block_shape_fixed_dims_; }
    const std::optional<uint64_t>& block_size() const noexcept { return block_size_; }
    const std::optional<ReadSize>& read_size() const noexcept { return read_size_; }
    const std::optional<EncoderParams>& encoder() const noexcept { return encoder_; }

    // Resolves every field except the codec settings for one shape and dtype,
    // with the given cache sizes (or the detected ones). Throws the first
    // failing check's Error and then leaves the parameters unchanged.
    void tune(std::span<const uint64_t> shape, const Dtype& dtype, const CacheSizes& caches);
    void tune(std::span<const uint64_t> shape, const Dtype& dtype);

    // Tunes a copy and freezes it into the array spec a leaf owns.
    ArraySpecOwned into_spec(std::span<const uint64_t> shape, const Dtype& dtype, uint8_t storage_tag,
                             const CacheSizes& caches) const;
    ArraySpecOwned into_spec(std::span<const uint64_t> shape, const Dtype& dtype, uint8_t storage_tag) const;

    // Fills the unset fields from an existing storage's spec, so that a
    // re-compressed array keeps its source's layout unless overridden. A set
    // block shape keeps its own fixed dimensions; an unset one takes both.
    void override_from_storage(const ArraySpec& spec);

private:
    std::optional<BlockShape> block_shape_;
    std::optional<DimBitmap> block_shape_fixed_dims_;
    std::optional<uint64_t> block_size_;
    std::optional<ReadSize> read_size_;
    std::optional<EncoderParams> encoder_;
};

// New block extents, one per array dimension (n = array_shape.size()), for a
// target element count: scalable dimensions are grown innermost first into
// the budget left by the others, preferring extents that waste at most an
// eighth of the array extent in the last block. `current` and `scalable`
// hold at least n entries; the product runs over all of `current`.
BlockShape scale_block_shape(std::span<const uint32_t> current, std::span<const bool> scalable, uint64_t target,
                             std::span<const uint64_t> array_shape);

}  // namespace quv
