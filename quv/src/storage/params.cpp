#include "storage/params.h"

#include <algorithm>
#include <bit>

#include "base/dimension.h"
#include "base/error.h"
#include "base/format.h"

namespace quv {

namespace {

constexpr uint64_t MAX_BLOCK_EXTENT = uint64_t{1} << 30;
constexpr uint64_t MAX_STEP_FACTOR = uint64_t{1} << 20;

[[gnu::cold, gnu::noinline]] Error invalid_argument(std::string message) {
    return Error(std::move(message), ErrorKind::InvalidArgument);
}

// Products of extents that may exceed u64 saturate: they only serve as a
// budget divisor, and any value past the target element count acts alike.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Whether `v`-sized blocks waste at most an eighth of `extent` in the last
// block; computed without forming ceil(extent / v) * v, which may overflow.
bool waste_ok(uint64_t extent, uint64_t v) {
    const uint64_t rem = extent % v;
    const uint64_t waste = rem == 0 ? 0 : v - rem;
    return waste <= extent / 8;
}

uint64_t scale_one(uint64_t cur, uint64_t target, uint64_t product, uint64_t extent) {
    // A zero product only comes from a zero block extent that a caller fixed;
    // tune refuses that block shape right after, so any extent will do here.
    const uint64_t q = target / std::max<uint64_t>(product, 1);
    const uint64_t m = std::min({q, extent, MAX_BLOCK_EXTENT});
    uint64_t r = m / cur * cur;
    if (r == 0) r = 1;
    if (r == extent) return extent;
    uint64_t step = std::min(r, cur);
    if (r >= 16 * step) {
        const uint64_t k = r / (16 * step);
        // The smallest power of two greater than k, capped.
        const uint64_t factor = std::min(uint64_t{1} << std::bit_width(k), MAX_STEP_FACTOR);
        step *= factor;
    }
    for (uint64_t c = r / step; c >= 2; --c) {
        const uint64_t v = c * step;
        if (waste_ok(extent, v)) return v;
    }
    return step;
}

}  // namespace

BlockShape scale_block_shape(std::span<const uint32_t> current, std::span<const bool> scalable, uint64_t target,
                             std::span<const uint64_t> array_shape) {
    const std::size_t n = array_shape.size();
    QUV_ASSERT(n <= NDIM_MAX);
    QUV_ASSERT(current.size() >= n && scalable.size() >= n);
    QUV_ASSERT(current.size() <= NDIM_MAX);

    // Working copy of all current extents; the running product is recomputed
    // from it, which equals dividing out the old extent and multiplying in
    // the new one whenever that is exact.
    uint64_t work[NDIM_MAX];
    for (std::size_t i = 0; i < current.size(); ++i) work[i] = current[i];
    auto product = [&] {
        uint64_t p = 1;
        for (std::size_t i = 0; i < current.size(); ++i) p = saturating_mul(p, work[i]);
        return p;
    };

    BlockShape out = BlockShape::filled(n, 0);
    for (std::size_t d = n; d-- > 0;) {
        const uint64_t cur = current[d];
        uint64_t next;
        if (!scalable[d]) {
            next = cur;
        } else if (array_shape[d] <= 1) {
            next = 1;
        } else {
            QUV_ASSERT(cur != 0);
            next = scale_one(cur, target, product(), array_shape[d]);
        }
        // Fits: a fixed extent came in as u32, a scaled one is at most 2^30.
        out[d] = static_cast<uint32_t>(next);
        work[d] = next;
    }
    return out;
}

ArrayParams& ArrayParams::block_shape(std::span<const uint32_t> shape) {
    check_ndim(shape.size());
    block_shape_ = BlockShape(shape);
    return *this;
}

ArrayParams& ArrayParams::block_shape_fixed_dims(std::span<const bool> fixed) {
    check_ndim(fixed.size());
    block_shape_fixed_dims_ = DimBitmap::from_bools(fixed);
    return *this;
}

ArrayParams& ArrayParams::read_size(uint64_t min, uint64_t max) {
    const uint64_t lo = std::max<uint64_t>(min, 1);
    read_size_ = ReadSize{lo, std::max(max, lo)};
    return *this;
}

ArrayParams& ArrayParams::codec() {
    if (!encoder_) encoder_ = EncoderParams();
    return *this;
}

ArrayParams& ArrayParams::level(int32_t level) {
    codec();
    encoder_->level(level);
    return *this;
}

ArrayParams& ArrayParams::filters(std::span<const Filter> filters) {
    codec();
    encoder_->filters(filters);
    return *this;
}

void ArrayParams::tune(std::span<const uint64_t> shape, const Dtype& dtype) { tune(shape, dtype, cache_sizes()); }

namespace {

// The fixed axes: those given, else all when a block shape is given, else
// none. Refuses fixed axes without a block shape and a count other than ndim.
DimBitmap fixed_dims(const std::optional<DimBitmap>& given, bool has_block_shape, std::size_t ndim) {
    if (given && !has_block_shape)
        throw invalid_argument("block_shape_fixed_dims is specified but block_shape is not specified");
    DimBitmap fixed;
    if (given) {
        fixed = *given;
    } else if (has_block_shape) {
        fixed = DimBitmap::all(ndim);
    } else {
        fixed = DimBitmap::none(ndim);
    }
    if (fixed.len != ndim)
        throw invalid_argument(format("ndim does not match block_shape_fixed_dims length: expected {}, got {}", ndim,
                                      static_cast<unsigned>(fixed.len)));
    return fixed;
}

// The block shape: the given one (else one grown from ones over every axis),
// with each free axis regrown from 1 towards `target_items` items per block.
BlockShape tuned_block_shape(const std::optional<BlockShape>& given, const DimBitmap& fixed,
                             std::optional<uint64_t> target_items, std::span<const uint64_t> shape) {
    const std::size_t ndim = shape.size();
    BlockShape out;
    if (given) {
        out = *given;
    } else {
        const BlockShape ones = BlockShape::filled(ndim, 1);
        const bool every[NDIM_MAX] = {true, true, true, true, true, true, true, true};
        out = scale_block_shape(ones.span(), std::span<const bool>(every, ndim), *target_items, shape);
    }
    if (out.size() != ndim)
        throw invalid_argument(format("ndim does not match block_shape length: expected {}, got {}", ndim, out.size()));
    if (fixed.all_set()) return out;

    // A free dimension's given extent is discarded and regrown from 1.
    bool scalable[NDIM_MAX];
    for (std::size_t d = 0; d < ndim; ++d) scalable[d] = !fixed.get(d);
    BlockShape start = out;
    for (std::size_t d = 0; d < ndim; ++d)
        if (scalable[d]) start[d] = 1;
    return scale_block_shape(start.span(), std::span<const bool>(scalable, ndim), *target_items, shape);
}

// Each block extent lies in [1, max(extent, 1)].
void check_block_shape(const BlockShape& block_shape, std::span<const uint64_t> shape) {
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (block_shape[d] < 1 || block_shape[d] > std::max<uint64_t>(shape[d], 1))
            throw invalid_argument(format("block_shape {} is invalid for array shape {}",
                                          format_list(block_shape.span()), format_list(shape)));
    }
}

// The byte size of an all-fixed block shape from the caller, whose extents
// may multiply past u64: refused rather than stored wrapped.
uint64_t block_shape_bytes(const BlockShape& block_shape, const Dtype& dtype) {
    DimDyn extents;
    for (uint32_t b : block_shape) extents.push_back(b);
    return check_shape_overflow(extents.span(), dtype.itemsize());
}

ReadSize tuned_read_size(const std::optional<ReadSize>& given, uint64_t block_bytes, const CacheSizes& caches) {
    if (given) return *given;
    const uint64_t l1d = caches.l1d;
    const uint64_t l2 = caches.l2;
    ReadSize read_size;
    read_size.min = std::max({block_bytes, l1d / 2, l2 / 16});
    read_size.max = std::max(l2 / 2, read_size.min);
    return read_size;
}

}  // namespace

void ArrayParams::tune(std::span<const uint64_t> shape, const Dtype& dtype, const CacheSizes& caches) {
    const std::size_t ndim = shape.size();
    check_ndim(ndim);
    check_dtype_size_nonzero(dtype);
    const DimBitmap fixed = fixed_dims(block_shape_fixed_dims_, block_shape_.has_value(), ndim);

    // Unset while an all-fixed, given block shape leaves it to the extents.
    std::optional<uint64_t> block_size = block_size_;
    if (!block_size && !(fixed.all_set() && block_shape_)) block_size = uint64_t{caches.l1d};
    std::optional<uint64_t> target_items;
    if (block_size) target_items = *block_size / dtype.itemsize();

    const BlockShape shape_out = tuned_block_shape(block_shape_, fixed, target_items, shape);
    check_block_shape(shape_out, shape);
    // Only an all-fixed block shape from the caller has no block size here.
    if (!block_size) block_size = block_shape_bytes(shape_out, dtype);
    const uint64_t block_bytes = std::max<uint64_t>(*block_size, 1);
    const ReadSize read_size = tuned_read_size(read_size_, block_bytes, caches);

    // Every check has passed: commit.
    block_shape_ = shape_out;
    block_shape_fixed_dims_ = fixed;
    block_size_ = block_bytes;
    read_size_ = read_size;
}

ArraySpecOwned ArrayParams::into_spec(std::span<const uint64_t> shape, const Dtype& dtype, uint8_t storage_tag) const {
    return into_spec(shape, dtype, storage_tag, cache_sizes());
}

ArraySpecOwned ArrayParams::into_spec(std::span<const uint64_t> shape, const Dtype& dtype, uint8_t storage_tag,
                                      const CacheSizes& caches) const {
    ArrayParams tuned = *this;
    tuned.tune(shape, dtype, caches);
    const std::size_t ndim = shape.size();

    auto stat = std::make_shared<ArraySpecStatic>();
    stat->read_size = *tuned.read_size_;
    stat->block_size = *tuned.block_size_;
    stat->encoder = tuned.encoder_ ? *tuned.encoder_ : EncoderParams();

    ArraySpecOwned out;
    out.dynamic_part.block_shape = *tuned.block_shape_;
    out.dynamic_part.block_shape_fixed_dims = *tuned.block_shape_fixed_dims_;
    out.dynamic_part.read_cost = 1.0f;
    for (std::size_t d = ndim; d-- > 0;) out.dynamic_part.read_shape_scale_order.push_back(static_cast<uint8_t>(d));
    out.storage_tag = storage_tag;

    // What tune guarantees; a violation is a fault here, not the caller's.
    const ArraySpecDynamic& dyn = out.dynamic_part;
    QUV_ASSERT(dyn.block_shape.size() == ndim);
    for (std::size_t d = 0; d < ndim; ++d)
        QUV_ASSERT(dyn.block_shape[d] >= 1 && dyn.block_shape[d] <= std::max<uint64_t>(shape[d], 1));
    QUV_ASSERT(dyn.block_shape_fixed_dims.len == ndim);
    QUV_ASSERT(stat->block_size >= 1);
    QUV_ASSERT(stat->read_size.min >= 1 && stat->read_size.max >= stat->read_size.min);

    out.static_part = std::move(stat);
    return out;
}

void ArrayParams::override_from_storage(const ArraySpec& spec) {
    const ArraySpecStatic& stat = *spec.static_part;
    const ArraySpecDynamic& dyn = *spec.dynamic_part;
    if (!encoder_) encoder_ = stat.encoder;
    if (!block_shape_) {
        block_shape_ = dyn.block_shape;
        block_shape_fixed_dims_ = dyn.block_shape_fixed_dims;
    }
    if (!block_size_) block_size_ = stat.block_size;
    if (!read_size_) read_size_ = stat.read_size;
}

}  // namespace quv
