/*
 * Converts element types between the in-memory dtype and its archive message. Writing stores the
 * scalar kind as its enum value plus one and converts struct fields recursively. Reading first
 * range-checks the alignment, item size and shape, then takes the scalar or struct path. Both
 * paths build only through Dtype's own constructors, and a refusal from those is rethrown as
 * InvalidArchive carrying the original text.
 */
#include "archive/schema/conversions.h"

#include <string>
#include <utility>
#include <vector>

#include "base/dimension.h"
#include "base/error.h"
#include "base/format.h"

namespace quv::archive::schema {

namespace {

[[noreturn]] void refuse(std::string message) { throw Error(std::move(message), ErrorKind::InvalidArchive); }

constexpr int32_t SCALAR_KIND_MIN = 1;
// A message kind must lie from 1 to SCALAR_KIND_COUNT, so kind 0 is refused like any out-of-range
// value.
constexpr int32_t SCALAR_KIND_MAX = static_cast<int32_t>(SCALAR_KIND_COUNT);

// Applies the sub-array shape the way a freshly built dtype takes it; any
// refusal is reported in archive terms and the original kind is dropped.
void apply_shape(quv::Dtype& dtype, std::span<const uint16_t> shape) {
    try {
        dtype.set_shape(shape);
    } catch (const Error& e) {
        refuse(format("invalid dtype shape: {}", e.message()));
    }
}

quv::Dtype scalar_from_proto(const Dtype& m, const DtypeScalar& s, std::span<const uint16_t> shape,
                             uint16_t shape_size) {
    if (s.kind < SCALAR_KIND_MIN || s.kind > SCALAR_KIND_MAX) refuse("unknown dtype scalar kind (unspecified)");
    // Subtracting 1 undoes the plus one in to_proto, so message kind 1 is the first ScalarKind.
    const auto kind = static_cast<ScalarKind>(s.kind - 1);
    // Big-endian gets its own refusal; every other value that is not little-endian is reported as
    // unknown.
    if (s.endianness != ENDIANNESS_LITTLE) {
        if (s.endianness == ENDIANNESS_BIG) refuse("big-endian dtypes are not supported");
        refuse("unknown dtype endianness (not little or big)");
    }
    const uint32_t natural_alignment = scalar_kind_alignment(kind);
    // Only the kind's natural alignment is accepted. A larger power of two that passed from_proto
    // is still refused here.
    if (m.alignment != natural_alignment) {
        refuse(format("dtype alignment {} does not match expected alignment {} for scalar kind {}", m.alignment,
                      natural_alignment, scalar_kind_debug_name(kind)));
    }
    // At most 16 × 65535: no overflow in 32 bits.
    const uint32_t expected_itemsize = static_cast<uint32_t>(scalar_kind_size(kind)) * shape_size;
    // Example: a 4-byte kind with shape [2, 3] has shape_size 6, so the message must state
    // itemsize 24.
    if (m.itemsize != expected_itemsize) {
        refuse(format("dtype itemsize {} does not match expected itemsize {} for scalar kind {} with shape size {}",
                      m.itemsize, expected_itemsize, scalar_kind_debug_name(kind), shape_size));
    }
    quv::Dtype out = quv::Dtype::scalar(kind);
    apply_shape(out, shape);
    return out;
}

quv::Dtype struct_from_proto(const Dtype& m, const DtypeStruct& s, std::span<const uint16_t> shape) {
    std::vector<DtypeField> fields;
    fields.reserve(s.fields.size());
    for (const DtypeStruct::Field& f : s.fields) {
        // Offsets above 65535 are refused before the narrowing cast below.
        if (f.offset > UINT16_MAX) refuse("dtype struct field offset exceeds maximum supported offset");
        if (!f.dtype) refuse("dtype struct field is missing dtype");
        // A nested refusal is already in archive terms: passed on as it is.
        quv::Dtype field_dtype = from_proto(*f.dtype);
        fields.push_back(DtypeField{f.name, static_cast<uint16_t>(f.offset), std::move(field_dtype)});
    }
    // Both fit in 16 bits: the range checks ran first.
    const auto itemsize = static_cast<uint16_t>(m.itemsize);
    const auto alignment = static_cast<uint16_t>(m.alignment);
    // Held in an optional so the dtype can be built inside the try and used after it.
    std::optional<quv::Dtype> out;
    try {
        out.emplace(quv::Dtype::new_struct(std::move(fields), shape, itemsize, alignment));
    } catch (const Error& e) {
        refuse(format("invalid dtype: {}", e.message()));
    }
    apply_shape(*out, shape);
    return std::move(*out);
}

}  // namespace

Dtype to_proto(const quv::Dtype& dtype) {
    Dtype m;
    if (auto kind = dtype.scalar_kind()) {
        // The plus one matches the minus one in scalar_from_proto. A written kind is therefore
        // never 0, which the encoder would leave out.
        m.kind = DtypeScalar{static_cast<int32_t>(*kind) + 1, ENDIANNESS_LITTLE};
    } else {
        DtypeStruct s;
        s.fields.reserve(dtype.fields().size());
        for (const DtypeField& f : dtype.fields()) {
            s.fields.push_back(DtypeStruct::Field{f.name, f.offset, to_proto(f.dtype)});
        }
        m.kind = std::move(s);
    }
    m.shape.assign(dtype.shape().begin(), dtype.shape().end());
    m.itemsize = dtype.itemsize();
    m.alignment = dtype.alignment().value();
    return m;
}

quv::Dtype from_proto(const Dtype& m) {
    // a & (a - 1) clears the lowest set bit, so the result is 0 only for a single power of two: 48
    // & 47 = 32 is refused, 32 & 31 = 0 passes.
    if (m.alignment == 0 || m.alignment > 32768 || (m.alignment & (m.alignment - 1)) != 0) {
        refuse(format("invalid dtype alignment: {}", m.alignment));
    }
    if (m.itemsize > UINT16_MAX) refuse(format("dtype itemsize exceeds maximum supported itemsize: {}", m.itemsize));
    check_ndim(m.shape.size());

    InlineVec<uint16_t, NDIM_MAX> shape;
    for (uint32_t e : m.shape) {
        if (e > UINT16_MAX) refuse("dtype shape has too many elements (size overflow)");
        shape.push_back(static_cast<uint16_t>(e));
    }
    uint16_t shape_size = 1;
    for (uint16_t e : shape) {
        // The product must also fit in 16 bits: shape [256, 256] gives 65536 and is refused,
        // although each entry fits.
        if (__builtin_mul_overflow(shape_size, e, &shape_size)) {
            refuse("dtype shape has too many elements (size overflow)");
        }
    }

    // Only these two alternatives are handled; a message with neither set falls through to the
    // refusal.
    if (const auto* s = std::get_if<DtypeScalar>(&m.kind)) return scalar_from_proto(m, *s, shape.span(), shape_size);
    if (const auto* s = std::get_if<DtypeStruct>(&m.kind)) return struct_from_proto(m, *s, shape.span());
    refuse("dtype kind is missing (not a scalar or struct)");
}

}  // namespace quv::archive::schema
