/*
 * Builds and reads the view of one named field of a structured array. create finds the field in
 * the input's struct dtype and keeps its dtype and byte offset. read_data reads the input's
 * records for the region. Without an out buffer it returns those records re-based at the offset,
 * copying nothing. With one, it copies the field bytes into it, stepping by the record strides,
 * and stages through a pooled temporary when the two memories overlap.
 */
#include "ops/select/sub_dtype.h"

#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

SubDtype SubDtype::create(ArrayStorageAny input, std::string_view name) {
    const Dtype& d = input.cached_dtype();
    // A dtype with a sub-array shape is rejected before any field lookup.
    if (!d.shape().empty()) [[unlikely]] {
        throw Error(
            format("Can only take sub-field of a struct dtype with non-custom shape, but got dtype {}", d),
            ErrorKind::UnsupportedDtype);
    }
    const DtypeField* found = nullptr;
    // A linear scan where the first match wins, so a repeated name always resolves to its earliest
    // field.
    for (const DtypeField& field : d.fields()) {  // none for a plain scalar
        if (field.name == name) {
            found = &field;
            break;
        }
    }
    if (found == nullptr) [[unlikely]] {
        throw Error(format("dtype {} does not have a field named '{}'", d, name), ErrorKind::UnsupportedDtype);
    }
    // A zero-byte field is refused here, so every element of the view has at least one byte.
    check_dtype_size_nonzero(found->dtype);
    Dtype field_dtype = found->dtype;
    const uint16_t offset = found->offset;
    return SubDtype(std::move(input), std::move(field_dtype), offset);
}

ArraySpec SubDtype::spec() const {
    ArraySpec s = input_.cached_spec();
    s.storage_tag = STORAGE_TAG_COMPUTE;
    return s;
}

StridedBuf SubDtype::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    check_get_range(input_.cached_shape().span(), index);
    // The out buffer is checked against the field's item size, not the record's.
    check_out_buf(out, input_.cached_shape().size(), index, dtype_.itemsize());

    const Extents extents = region_extents(index);
    StridedBuf records = input_.read_data(index, ctx, nullptr);
    // An empty region has nothing to select.
    if (has_zero_extent(extents.span())) {
        if (out == nullptr) return records;
        return out->borrow_mut();
    }

    // Non-empty: the buffer holds at least one whole record, which covers
    // the field.
    const std::span<const uint8_t> bytes = records.data();
    QUV_ASSERT(offset_ <= bytes.size());
    // Element i's field bytes lie offset_ past record i, reached through the record strides: for
    // 12-byte records with the field at offset 4, 1-D contiguous, element 2 starts at byte 4 +
    // 2*12 = 28.
    const std::span<const uint8_t> field = bytes.subspan(offset_);

    if (out == nullptr) {
        const Strides strides = records.strides();
        // The strides stay those of the records and only the base moves by offset_, so the view
        // reuses the input's memory.
        return std::move(records).restrided(strides, offset_);
    }

    StridedBuf dst = out->borrow_mut();
    // The caller may pass the very memory the records are lent from.
    if (regions_overlap(field.data(), records.strides().span(), extents.span(), dst.data_mut().data(),
                        dst.strides().span(), extents.span(), dtype_.itemsize())) {
        // The temporary gets the field's item size and alignment, and the copy goes through it in
        // two steps, so no source byte is overwritten before it is read.
        StridedBuf tmp = materialize_out_buf(nullptr, ctx.pool(), extents.span(), dtype_.itemsize(),
                                             dtype_.alignment().value());
        tmp.copy_from(field, records.strides().span(), extents.span(), dtype_);
        const std::span<const uint8_t> staged = tmp.data();
        dst.copy_from(staged, tmp.strides().span(), extents.span(), dtype_);
        return dst;
    }
    dst.copy_from(field, records.strides().span(), extents.span(), dtype_);
    return dst;
}

}  // namespace quv
