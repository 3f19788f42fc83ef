#include "storage/plain.h"

#include <array>
#include <memory>

#include "base/format.h"

namespace quv {

ArrayObjectRef ArrayObjectRef::from_shared(std::shared_ptr<const void> owner) {
    auto* holder = new std::shared_ptr<const void>(std::move(owner));
    return ArrayObjectRef(holder, [](void* p) noexcept { delete static_cast<std::shared_ptr<const void>*>(p); });
}

void complete_leaf_params(ArrayParams& params, std::size_t ndim) {
    QUV_ASSERT(ndim <= NDIM_MAX);
    if (params.block_shape_fixed_dims()) return;
    const std::array<bool, NDIM_MAX> none{};
    params.block_shape_fixed_dims(std::span<const bool>(none.data(), ndim));
    if (!params.block_shape()) {
        std::array<uint32_t, NDIM_MAX> ones;
        ones.fill(1);
        params.block_shape(std::span<const uint32_t>(ones.data(), ndim));
    }
}

ScaleOrder memory_scale_order(std::span<const uint64_t> shape, std::span<const int64_t> strides) {
    QUV_ASSERT(shape.size() == strides.size() && shape.size() <= NDIM_MAX);
    struct Key {
        uint8_t rank;  // 0: scalable by stride, 1: extent <= 1 or stride 0
        uint64_t stride;
        bool operator<(const Key& o) const { return rank != o.rank ? rank < o.rank : stride < o.stride; }
    };
    auto key = [&](std::size_t d) {
        if (shape[d] > 1 && strides[d] != 0) return Key{0, static_cast<uint64_t>(strides[d])};
        return Key{1, 0};
    };
    ScaleOrder order;
    // Stable insertion sort: equal keys keep ascending index order.
    for (std::size_t d = 0; d < shape.size(); ++d) {
        std::size_t pos = order.size();
        while (pos > 0 && key(d) < key(order[pos - 1])) --pos;
        order.insert(pos, static_cast<uint8_t>(d));
    }
    return order;
}

namespace {

bool all_unset(const ArrayParams& p) {
    return !p.block_shape() && !p.block_shape_fixed_dims() && !p.block_size() && !p.read_size() && !p.encoder();
}

// The array spec of a leaf built with parameters all unset depends on its shape and
// element size alone (and the cache sizes, fixed for the process). Small
// calls build such leaves one after the other, mostly of one shape: the last
// one tuned is kept per thread and copied instead of tuned again (its
// immutable static record shared, not copied).
struct DefaultSpecMemo {
    bool valid = false;
    DimDyn shape;
    std::size_t itemsize = 0;
    std::shared_ptr<const ArraySpecStatic> static_part;
    ArraySpecDynamic dynamic_part;
    uint8_t storage_tag = 0;
};

// Written straight into the leaf's own record: a copy through a returned
// temporary costs more than the fields themselves on this path.
void fill_leaf_spec(ArraySpecOwned& out, ArrayParams params, const DimDyn& dims, const Dtype& dtype) {
    const bool defaults = all_unset(params);
    thread_local DefaultSpecMemo memo_of_thread;
    DefaultSpecMemo& memo = memo_of_thread;  // the thread-local address looked up once
    if (defaults && memo.valid && memo.itemsize == dtype.itemsize() && memo.shape == dims) {
        out.static_part = memo.static_part;
        out.dynamic_part = memo.dynamic_part;
        out.storage_tag = memo.storage_tag;
        return;
    }
    complete_leaf_params(params, dims.size());
    out = params.into_spec(dims.span(), dtype, STORAGE_TAG_IN_MEMORY);
    if (defaults) {
        memo.valid = false;  // stays so if a copy below throws
        memo.shape = dims;
        memo.itemsize = dtype.itemsize();
        memo.static_part = out.static_part;
        memo.dynamic_part = out.dynamic_part;
        memo.storage_tag = out.storage_tag;
        memo.valid = true;
    }
}

}  // namespace

// The checks in order: the number of extents, the number of strides, the
// spec. On a refusal the caller's reference and dtype are released by their
// owners on the way out (the members built so far, or the caller's values).
Plain::Plain(Token, ArrayObjectRef&& array, const void* data, std::span<const uint64_t> shape,
             std::span<const int64_t> strides, Dtype&& dtype, ArrayParams&& params)
    : spec_(), dtype_(std::move(dtype)), data_(static_cast<const uint8_t*>(data)), shape_(dim_dyn_from_slice(shape)) {
    const std::size_t ndim = shape_.size();
    if (strides.size() != ndim) [[unlikely]]
        throw Error(format("Strides length {} does not match number of dimensions {}", strides.size(), ndim),
                    ErrorKind::InvalidArgument);
    for (int64_t s : strides) {
        // The Python module refuses negative strides before building a Plain;
        // the read-view arithmetic relies on it.
        QUV_ASSERT(s >= 0);
        strides_.push_back(s);
    }
    fill_leaf_spec(spec_, std::move(params), shape_, dtype_);
    spec_.dynamic_part.read_shape_scale_order = memory_scale_order(shape_.span(), strides_.span());
    array_ = std::move(array);
}

Plain Plain::create(ArrayObjectRef array, const void* data, std::span<const uint64_t> shape,
                    std::span<const int64_t> strides, Dtype dtype, ArrayParams params) {
    return Plain(Token{}, std::move(array), data, shape, strides, std::move(dtype), std::move(params));
}

std::shared_ptr<const Plain> Plain::create_shared(ArrayObjectRef array, const void* data,
                                                  std::span<const uint64_t> shape, std::span<const int64_t> strides,
                                                  Dtype dtype, ArrayParams params) {
    return std::make_shared<const Plain>(Token{}, std::move(array), data, shape, strides, std::move(dtype),
                                         std::move(params));
}

StridedBuf Plain::read_data(std::span<const Range> index, ReadContext&, StridedBuf* out) const {
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, dtype_.itemsize());

    const std::size_t ndim = shape_.size();
    InlineVec<std::size_t, NDIM_MAX> extents;
    bool empty = false;
    std::size_t offset = 0;
    std::size_t reach = 0;
    for (std::size_t d = 0; d < ndim; ++d) {
        const std::size_t e = index[d].end - index[d].begin;
        extents.push_back(e);
        empty |= e == 0;
        const auto stride = static_cast<std::size_t>(strides_[d]);
        offset += index[d].begin * stride;
        if (e != 0) reach += (e - 1) * stride;
    }
    // The region's bytes; an empty region (or a zero-sized element) is a
    // view of nothing at the data address.
    std::size_t len = empty ? 0 : reach + dtype_.itemsize();
    const uint8_t* first = len == 0 ? data_ : data_ + offset;

    if (out == nullptr) return StridedBuf::view(first, len, strides_);
    out->copy_from(std::span<const uint8_t>(first, len), strides_.span(), extents.span(), dtype_);
    return out->borrow_mut();
}

}  // namespace quv
