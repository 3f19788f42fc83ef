/*
 * Builds and checks struct dtypes and renders dtypes as text. new_struct and set_shape share the
 * shape refusals of checked_shape_product, whose product divides the item size into a base size.
 * new_struct then accepts the fields only if they match the aligned layout or, failing that, the
 * packed one, and records which one in the aligned flag. Equality falls back to equal_structure,
 * which compares size, alignment and shape before kind or fields. display prints a bare kind name
 * for natural scalars and the recursive debug form otherwise.
 */
#include "base/dtype.h"

#include <algorithm>
#include <sstream>

#include "base/format.h"

namespace quv {

namespace {

// Product of the extents in u16; nothing on overflow.
std::optional<uint16_t> shape_product(std::span<const uint16_t> shape) {
    uint16_t product = 1;
    for (uint16_t e : shape) {
        // The builtin stores the wrapped product and reports the overflow: [256, 256] gives 65536,
        // which does not fit in u16, so the result is nothing. An empty shape gives 1.
        if (__builtin_mul_overflow(product, e, &product)) return std::nullopt;
    }
    return product;
}

// The refusals shared by new_struct and set_shape; returns the product.
uint16_t checked_shape_product(std::span<const uint16_t> shape) {
    // Checked in this order: length, then overflow, then zero. Once a zero extent makes the
    // product 0, later extents cannot overflow it, so [0, 300, 300] is refused as having zero
    // elements.
    if (shape.size() > DTYPE_NDIM_MAX) {
        throw Error(format("Dtype shape length exceeds the maximum supported dim number {}", DTYPE_NDIM_MAX),
                    ErrorKind::InvalidArgument);
    }
    auto product = shape_product(shape);
    if (!product) throw Error("Dtype shape overflow", ErrorKind::InvalidArgument);
    if (*product == 0) throw Error("Dtype shape has zero elements", ErrorKind::InvalidArgument);
    return *product;
}

// Rounds up to a multiple of a power of two; running ends are kept in 64 bits
// so that nothing wraps before the comparison with a 16-bit size.
constexpr uint64_t round_up(uint64_t v, uint64_t pow2) { return (v + pow2 - 1) & ~(pow2 - 1); }

// Only a scalar without a sub-array whose size and alignment equal its kind's natural ones
// qualifies; a scalar with a sub-array shape is printed in debug form.
bool is_natural_scalar(const Dtype& d) {
    auto kind = d.scalar_kind();
    return kind && d.shape().empty() && d.itemsize() == scalar_kind_size(*kind) &&
           d.alignment().value() == scalar_kind_alignment(*kind);
}

// Declared ahead because field lists print each field's dtype through it, recursing into nested
// structs.
void write_debug(std::ostream& os, const Dtype& d);

void write_fields_debug(std::ostream& os, std::span<const DtypeField> fields) {
    os << '[';
    bool first = true;
    for (const DtypeField& f : fields) {
        if (!first) os << ", ";
        first = false;
        os << '(' << debug_quote(f.name) << ", " << f.offset << ", ";
        write_debug(os, f.dtype);
        os << ')';
    }
    os << ']';
}

void write_debug(std::ostream& os, const Dtype& d) {
    os << "Dtype { ";
    if (auto kind = d.scalar_kind()) {
        os << "scalar: " << scalar_kind_debug_name(*kind);
    } else {
        os << "fields: ";
        write_fields_debug(os, d.fields());
    }
    os << ", shape: " << d.shape().debug() << ", itemsize: " << d.itemsize() << ", alignment: " << d.alignment()
       << " }";
}

}  // namespace

bool Dtype::is_packed_struct(std::span<const DtypeField> fields, uint16_t base_size, uint16_t alignment) {
    // Fields must follow one another from offset 0 in list order and end exactly at base_size. For
    // example, u8 at 0 and i32 at 1 end at 5, so base_size must be 5.
    if (alignment != 1) return false;
    uint64_t end = 0;
    for (const DtypeField& f : fields) {
        if (f.offset != end) return false;
        end += f.dtype.itemsize();
    }
    return end == base_size;
}

bool Dtype::is_aligned_struct(std::span<const DtypeField> fields, uint16_t base_size, uint16_t alignment) {
    uint16_t largest = 1;
    // The struct alignment must equal the largest field alignment; with no fields that is 1.
    for (const DtypeField& f : fields) largest = std::max(largest, f.dtype.alignment().value());
    if (alignment != largest) return false;
    uint64_t end = 0;
    for (const DtypeField& f : fields) {
        const uint64_t field_align = f.dtype.alignment().value();
        // A field alignment is a power of two by the invariants of its dtype;
        // anything else would make the rounding meaningless.
        if (field_align == 0 || (field_align & (field_align - 1)) != 0) return false;
        // Example: u8 at 0 leaves end 1; an i32 field must then sit at round_up(1, 4) = 4 and ends
        // at 8.
        end = round_up(end, field_align);
        if (f.offset != end) return false;
        end += f.dtype.itemsize();
    }
    // Trailing padding to the struct alignment: end 5 with alignment 4 needs base_size 8.
    return round_up(end, alignment) == base_size;
}

Dtype Dtype::new_struct(std::vector<DtypeField> fields, std::span<const uint16_t> shape, uint16_t itemsize,
                        uint16_t alignment) {
    const uint16_t product = checked_shape_product(shape);
    // Example: itemsize 24 with shape [2, 3] gives base_size 4; itemsize 25 is refused.
    if (itemsize % product != 0) {
        throw Error("Dtype itemsize is not a multiple of the shape product", ErrorKind::InvalidArgument);
    }
    const uint16_t base_size = itemsize / product;
    // Aligned is tried first, so a layout that meets both rules is flagged aligned. An example is
    // u8 fields with alignment 1.
    const bool aligned = is_aligned_struct(fields, base_size, alignment);
    if (!aligned && !is_packed_struct(fields, base_size, alignment)) {
        throw Error("field offsets are not in a valid packed or aligned layout", ErrorKind::InvalidArgument);
    }
    DtypeShape dshape;
    dshape.extend(shape.begin(), shape.end());
    return Dtype(Tag::OwnedFields, aligned ? 1 : 0, itemsize, dshape, Alignment(alignment),
                 std::make_shared<const FieldList>(std::move(fields)));
}

void Dtype::set_shape(std::span<const uint16_t> shape) {
    const uint16_t new_product = checked_shape_product(shape);
    // The current product fits in u16 and is non-zero for every dtype built
    // here, but the check keeps a foreign-built one from dividing by zero.
    const auto current_product = shape_product(shape_.span());
    if (!current_product || *current_product == 0) {
        throw Error(format("Cannot set the shape of a dtype whose current shape has zero elements: {}",
                           shape_.debug()),
                    ErrorKind::InvalidArgument);
    }
    if (itemsize_ % *current_product != 0) {
        panic("assertion failed: self.itemsize().is_multiple_of(current_shape_size)");
    }
    // Example: itemsize 24 with current shape [2, 3] gives base 4; new shape [5] gives itemsize
    // 20.
    const uint16_t base_size = itemsize_ / *current_product;
    uint16_t new_itemsize;
    if (__builtin_mul_overflow(base_size, new_product, &new_itemsize)) {
        throw Error("Dtype shape overflow", ErrorKind::InvalidArgument);
    }
    DtypeShape dshape;
    dshape.extend(shape.begin(), shape.end());
    // Members are assigned only after every check has passed, which is how a refusal leaves the
    // dtype unchanged.
    itemsize_ = new_itemsize;
    shape_ = dshape;
}

Dtype Dtype::as_borrowed() const {
    Dtype out = *this;
    // Only the tag changes; the copied pointer keeps both dtypes on the same field list.
    if (out.tag_ != Tag::Scalar) out.tag_ = Tag::BorrowedFields;
    return out;
}

bool Dtype::equal_structure(const Dtype& a, const Dtype& b) {
    if (a.itemsize_ != b.itemsize_ || a.alignment_ != b.alignment_ || !(a.shape_ == b.shape_)) return false;
    const bool a_scalar = a.tag_ == Dtype::Tag::Scalar;
    const bool b_scalar = b.tag_ == Dtype::Tag::Scalar;
    // A scalar equals only another scalar of the same kind, never a struct.
    if (a_scalar || b_scalar) return a_scalar && b_scalar && a.aux_ == b.aux_;
    // Dtypes sharing one list, such as copies or borrowed views, are equal without walking the
    // fields.
    if (a.fields_ == b.fields_) return true;
    const auto fa = a.fields();
    const auto fb = b.fields();
    if (fa.size() != fb.size()) return false;
    for (std::size_t i = 0; i < fa.size(); ++i) {
        // Field equality compares name, offset and dtype, recursing through nested structs.
        if (!(fa[i] == fb[i])) return false;
    }
    return true;
}

std::string Dtype::display() const {
    // aux_ holds the kind here, because is_natural_scalar accepted only scalars.
    if (is_natural_scalar(*this)) return std::string(scalar_kind_name(static_cast<ScalarKind>(aux_)));
    return debug();
}

std::string Dtype::debug() const {
    std::ostringstream os;
    write_debug(os, *this);
    return os.str();
}

Error fail_check_dtype(const Dtype& expected, const Dtype& actual) {
    return Error(format("expected dtype {} but got {}", expected, actual), ErrorKind::UnsupportedDtype);
}

Error fail_check_dtype_size_nonzero(const Dtype& dtype) {
    return Error(format("arrays of a zero-sized dtype are not supported: {}", dtype), ErrorKind::UnsupportedDtype);
}

}  // namespace quv
