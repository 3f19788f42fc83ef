// The protocol-buffers wire format, as far as the archive's messages need
// it: varints, keys, length-delimited values and the skipping of unknown
// fields. Decoding errors carry the path of message and field names from the
// innermost level outward, and their exact reasons reach the user, which is
// why the codec is our own.
//
// Decoding reads through a `WireReader` over one whole top-level message.
// Every length is compared with the bytes that remain before anything is
// consumed, so no input can make the decoder read outside its buffer or
// reserve more memory than the input itself could fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quv::archive::wire {

enum class WireType : uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", ...: the names that decoding errors print.
std::string_view wire_type_name(WireType t);

// Nesting budget of a top-level message; each nested message costs one.
inline constexpr uint32_t RECURSION_LIMIT = 100;

// The longest varint: ten bytes carry 64 bits.
inline constexpr std::size_t MAX_VARINT_LEN = 10;

// ---- Encoding -------------------------------------------------------------

std::size_t varint_len(uint64_t v) noexcept;
void put_varint(std::vector<uint8_t>& out, uint64_t v);

constexpr uint64_t make_key(uint32_t field, WireType t) noexcept {
    return (static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(t);
}
inline std::size_t key_len(uint32_t field) noexcept { return varint_len(make_key(field, WireType::Varint)); }
inline void put_key(std::vector<uint8_t>& out, uint32_t field, WireType t) { put_varint(out, make_key(field, t)); }

// An enum value is a signed 32-bit number sign-extended to 64 bits, so a
// negative value takes ten bytes.
constexpr uint64_t enum_to_varint(int32_t v) noexcept { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// ---- Decoding errors ------------------------------------------------------

// A refusal of the decoder: the reason and the path of (message, field)
// names pushed while unwinding, innermost first. what() is the full text,
// "failed to decode Protobuf message: Msg.field: ... reason".
class DecodeError : public std::exception {
public:
    explicit DecodeError(std::string reason);

    // Called by each message level that the error passes through; the names
    // are string literals and are kept by reference.
    void push(std::string_view message, std::string_view field);

    const std::string& reason() const noexcept { return reason_; }
    const std::string& message() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    void rebuild();

    std::string reason_;
    std::vector<std::pair<std::string_view, std::string_view>> stack_;
    std::string text_;
};

[[noreturn]] void fail(std::string reason);

// ---- Decoding -------------------------------------------------------------

// A cursor over the bytes of one top-level message. A nested message is read
// from the same cursor up to a limit measured in remaining bytes; a value
// that runs over that limit is noticed when the nested message ends.
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> bytes) noexcept
        : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
    bool empty() const noexcept { return pos_ == end_; }

    // "invalid varint": no bytes left, the input ends inside the varint, an
    // eleventh byte would be needed, or the tenth byte carries bits above 64.
    uint64_t varint();

    // A field key. "invalid key value: {}" above 32 bits, then
    // "invalid wire type value: {}" for 6 and 7, then "invalid tag value: 0".
    std::pair<uint32_t, WireType> key();

    // Length prefix of a length-delimited value; "buffer underflow" when it
    // exceeds the remaining bytes.
    std::size_t length();

    // The next n bytes (n must not exceed remaining()).
    std::span<const uint8_t> take(std::size_t n) noexcept {
        std::span<const uint8_t> out(pos_, n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* pos_;
    const uint8_t* end_;
};

// "invalid wire type: {actual} (expected {expected})".
void check_wire_type(WireType expected, WireType actual);

// Skips the value of an unknown field; groups are skipped to their matching
// end, each level costing one unit of the budget.
void skip_field(WireType t, uint32_t tag, WireReader& r, uint32_t budget);

// Scalar fields. A second occurrence overwrites the first.
void merge_uint64(WireType t, WireReader& r, uint64_t& value);
// Keeps the low 32 bits of the varint.
void merge_uint32(WireType t, WireReader& r, uint32_t& value);
// Enums: the low 32 bits of the varint read as a signed number.
void merge_enum(WireType t, WireReader& r, int32_t& value);
// Replaces the string; "invalid string value: data is not UTF-8 encoded".
void merge_string(WireType t, WireReader& r, std::string& value);

// Repeated integers, packed or not (mixed forms append in order).
void merge_repeated_uint64(WireType t, WireReader& r, std::vector<uint64_t>& values);
void merge_repeated_uint32(WireType t, WireReader& r, std::vector<uint32_t>& values);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const uint8_t> bytes) noexcept;

// Reads the body of a nested message: `budget` is that of the enclosing
// message; `merge_field(tag, wire_type, reader, budget)` receives the nested
// message's own budget.
template <class MergeField>
void merge_message(WireType t, WireReader& r, uint32_t budget, MergeField&& merge_field) {
    check_wire_type(WireType::LengthDelimited, t);
    if (budget == 0) fail("recursion limit reached");
    const std::size_t len = r.length();
    const std::size_t limit = r.remaining() - len;
    while (r.remaining() > limit) {
        auto [tag, wt] = r.key();
        merge_field(tag, wt, r, budget - 1);
    }
    if (r.remaining() != limit) fail("delimited length exceeded");
}

// Reads a whole top-level message.
template <class MergeField>
void merge_top_level(std::span<const uint8_t> bytes, MergeField&& merge_field) {
    WireReader r(bytes);
    while (!r.empty()) {
        auto [tag, wt] = r.key();
        merge_field(tag, wt, r, RECURSION_LIMIT);
    }
}

}  // namespace quv::archive::wire
