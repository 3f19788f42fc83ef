/*
 * Builds the library's error values and messages: kind names, arithmetic and IO errors, a
 * debug-quoted string, and the formatted failures of the dimension and range checks. The functions
 * named with "fail" that return an Error leave the throwing to the caller. panic and
 * assert_dim_fail throw Panic themselves, so a broken invariant reaches callers as a different
 * exception type from a refused input.
 */
#include "base/error.h"

#include <cstdio>

#include "base/dimension.h"
#include "base/format.h"

namespace quv {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidIndex: return "InvalidIndex";
        case ErrorKind::InvalidBufferSize: return "InvalidBufferSize";
        case ErrorKind::TooManyDimensions: return "TooManyDimensions";
        case ErrorKind::InvalidShapeOperation: return "InvalidShapeOperation";
        case ErrorKind::UnsupportedDtype: return "UnsupportedDtype";
        case ErrorKind::InvalidArgument: return "InvalidArgument";
        case ErrorKind::Io: return "Io";
        case ErrorKind::InvalidArchive: return "InvalidArchive";
        case ErrorKind::CodecError: return "CodecError";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown";
}

const char* ArithmeticError::what() const noexcept {
    switch (fault_) {
        case ArithmeticFault::DivideByZero: return "attempt to divide by zero";
        case ArithmeticFault::DivideOverflow: return "attempt to divide with overflow";
    }
    return "arithmetic error";
}

void arithmetic_fault(ArithmeticFault fault) { throw ArithmeticError(fault); }

Error Error::io(const std::error_code& ec) {
    return Error("IO error: " + ec.message(), ErrorKind::Io);
}

// The errno value is wrapped in the generic category, so its message is the standard text for that
// code.
Error Error::io_errno(int err) { return io(std::error_code(err, std::generic_category())); }

std::string debug_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    // Bytes are read as unsigned so that values of 0x80 and up compare as large and pass through
    // unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string Error::debug() const {
    // For example: Error { kind: Io, message: "IO error: ..." }.
    std::string out = "Error { kind: ";
    out += error_kind_name(kind_);
    out += ", message: ";
    out += debug_quote(message_);
    out += " }";
    return out;
}

void panic(std::string message) { throw Panic(std::move(message)); }

namespace {
std::string too_many_dimensions(std::size_t ndim) {
    // For example, ndim 9 gives "Too many dimensions: 9 (max=8)".
    return format("Too many dimensions: {} (max={})", ndim, NDIM_MAX);
}
}  // namespace

Error check_dim_fail(std::size_t ndim) { return Error(too_many_dimensions(ndim), ErrorKind::TooManyDimensions); }

// A dynamic shape longer than NDIM_MAX reached here as a broken invariant, not as a refused input.
void assert_dim_fail(std::size_t ndim) { panic(too_many_dimensions(ndim)); }

// A shape whose length differs from the fixed rank N requested by assert_dim.
void assert_dim_fail(std::size_t ndim, std::size_t expected) {
    panic(format("ndim {} does not match expected {} for this dimension type", ndim, expected));
}

Error get_range_fail_ndim(std::size_t index_ndim, std::size_t shape_ndim) {
    return Error(format("Index has different number of dimensions {} than shape {}", index_ndim, shape_ndim),
                 ErrorKind::InvalidIndex);
}

Error check_range_fail(uint64_t begin, uint64_t end, std::size_t dim, uint64_t size) {
    // The range is printed half-open as begin..end, the form check_get_range tests against the
    // extent.
    return Error(format("Index range {}..{} out of bounds for shape dimension {} with size {}", begin, end, dim, size),
                 ErrorKind::InvalidIndex);
}

Error shape_overflow_fail(std::span<const uint64_t> shape, uint16_t itemsize) {
    return Error(format("shape has overflowed u64 product with itemsize {}: {}", itemsize, format_list(shape)),
                 ErrorKind::InvalidShapeOperation);
}

}  // namespace quv
