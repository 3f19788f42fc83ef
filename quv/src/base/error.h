// The one error value of the core library, the panic for broken invariants,
// the arithmetic stop of an integer division, and the small family of
// validating checks with their fixed messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quv {

enum class ErrorKind : uint8_t {
    InvalidIndex = 0,
    InvalidBufferSize = 1,
    TooManyDimensions = 2,
    InvalidShapeOperation = 3,
    UnsupportedDtype = 4,
    InvalidArgument = 5,
    Io = 6,
    InvalidArchive = 7,
    CodecError = 8,
};

// Name of the kind exactly as it is spelled in the enumeration.
std::string_view error_kind_name(ErrorKind kind);

// A fallible core operation throws `Error`; what() is the message alone.
class Error : public std::exception {
public:
    Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

    // "IO error: {}" with the operating system's text for the error.
    static Error io(const std::error_code& ec);
    static Error io_errno(int err);

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Error { kind: TooManyDimensions, message: "..." }
    std::string debug() const;

private:
    std::string message_;
    ErrorKind kind_;
};

// A broken internal invariant. Never caught by core code; the binding layer
// turns it into its own exception after printing the message.
class Panic : public std::exception {
public:
    explicit Panic(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// An integer division that has no value: a zero divisor, or the most
// negative value over -1. It is a property of the data read, not a broken
// invariant, so it is neither an `Error` (no core caller re-reports it in
// its own terms) nor a `Panic`: the module raises it as Python's own
// arithmetic exceptions. Kernels stop with it mid-loop, hence no allocation.
enum class ArithmeticFault : uint8_t {
    DivideByZero,    // "attempt to divide by zero"
    DivideOverflow,  // "attempt to divide with overflow"
};

class ArithmeticError : public std::exception {
public:
    explicit ArithmeticError(ArithmeticFault fault) noexcept : fault_(fault) {}
    ArithmeticFault fault() const noexcept { return fault_; }
    const char* what() const noexcept override;

private:
    ArithmeticFault fault_;
};

// Throws ArithmeticError(fault). Out of line and cold, so that the loops that
// test for the fault carry only the comparisons.
[[noreturn, gnu::cold, gnu::noinline]] void arithmetic_fault(ArithmeticFault fault);

// Display of an error: the message alone (a stream width applies to it).
inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message(); }
// Debug of a kind: its name.
inline std::ostream& operator<<(std::ostream& os, ErrorKind kind) { return os << error_kind_name(kind); }

[[noreturn]] void panic(std::string message);

// Quote a string with escapes, as the debug forms print strings.
std::string debug_quote(std::string_view s);

// ---- Checks ------------------------------------------------------------
// Each check is an inline comparison; its failure builder is out of line and
// cold so that hot paths (every read checks its ranges) carry no formatting.
// The checks on shapes and ranges (check_ndim, assert_dim, check_get_range)
// live in dimension.h, those on dtypes in dtype.h.

// "Too many dimensions: {} (max={})" (TooManyDimensions).
[[gnu::cold, gnu::noinline]] Error check_dim_fail(std::size_t ndim);
// The same text as a panic, where a longer shape is a broken invariant.
[[noreturn, gnu::cold, gnu::noinline]] void assert_dim_fail(std::size_t ndim);
// "ndim {} does not match expected {} for this dimension type".
[[noreturn, gnu::cold, gnu::noinline]] void assert_dim_fail(std::size_t ndim, std::size_t expected);
// "Index has different number of dimensions {} than shape {}" (InvalidIndex).
[[gnu::cold, gnu::noinline]] Error get_range_fail_ndim(std::size_t index_ndim, std::size_t shape_ndim);
// "Index range {begin}..{end} out of bounds for shape dimension {} with size {}" (InvalidIndex).
[[gnu::cold, gnu::noinline]] Error check_range_fail(uint64_t begin, uint64_t end, std::size_t dim, uint64_t size);
// "shape has overflowed u64 product with itemsize {}: {}" (InvalidShapeOperation).
[[gnu::cold, gnu::noinline]] Error shape_overflow_fail(std::span<const uint64_t> shape, uint16_t itemsize);

// The byte size of a shape of `itemsize`-byte elements: the product of the
// extents, then times the item size, both checked against u64 overflow. A
// zero extent gives 0, which never overflows.
inline uint64_t check_shape_overflow(std::span<const uint64_t> shape, uint16_t itemsize) {
    uint64_t product = 1;
    for (uint64_t e : shape) {
        if (__builtin_mul_overflow(product, e, &product)) [[unlikely]] throw shape_overflow_fail(shape, itemsize);
    }
    if (__builtin_mul_overflow(product, uint64_t{itemsize}, &product)) [[unlikely]] {
        throw shape_overflow_fail(shape, itemsize);
    }
    return product;
}

}  // namespace quv

#define QUV_ASSERT(cond)                                                  \
    do {                                                                  \
        if (!(cond)) [[unlikely]] ::quv::panic("assertion failed: " #cond); \
    } while (0)
