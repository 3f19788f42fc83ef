// The one error value of the core library, the panic for broken invariants,
// and the small family of validating checks with their fixed messages.
#pragma once

#include <cstdint>
#include <exception>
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

[[noreturn]] void panic(std::string message);

// Quote a string with escapes, as the debug forms print strings.
std::string debug_quote(std::string_view s);

}  // namespace quv

#define QUV_ASSERT(cond)                                                  \
    do {                                                                  \
        if (!(cond)) [[unlikely]] ::quv::panic("assertion failed: " #cond); \
    } while (0)
