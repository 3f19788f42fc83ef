/*
 * Encodes varints and decodes the wire primitives that message decoders call field by field: key()
 * first, then a merge_* function or skip_field. Each of those checks the wire type before reading.
 * Every refusal goes through fail, which throws DecodeError with the exact reason text.
 * DecodeError rebuilds its full text on each push, so what() always shows the path gathered so
 * far.
 */
#include "archive/schema/wire.h"

#include "base/format.h"

namespace quv::archive::wire {

std::string_view wire_type_name(WireType t) {
    switch (t) {
        case WireType::Varint: return "Varint";
        case WireType::SixtyFourBit: return "SixtyFourBit";
        case WireType::LengthDelimited: return "LengthDelimited";
        case WireType::StartGroup: return "StartGroup";
        case WireType::EndGroup: return "EndGroup";
        case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    // Reached only for a value outside the six enumerators; each named one returns inside the
    // switch.
    return "Unknown";
}

// ---- Encoding -------------------------------------------------------------

std::size_t varint_len(uint64_t v) noexcept {
    // Counts seven bits per byte: 300 shifts once to 2, giving 2 bytes, and zero still takes 1.
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
    // Low seven bits first, with the continuation bit on every byte but the last: 300 becomes 0xAC
    // 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// ---- Errors ---------------------------------------------------------------

DecodeError::DecodeError(std::string reason) : reason_(std::move(reason)) { rebuild(); }

void DecodeError::push(std::string_view message, std::string_view field) {
    stack_.emplace_back(message, field);
    rebuild();
}

void DecodeError::rebuild() {
    // Rebuilt from scratch each time, with path entries in push order, innermost first, ahead of
    // the reason.
    text_ = "failed to decode Protobuf message: ";
    for (const auto& [message, field] : stack_) {
        text_ += message;
        text_ += '.';
        text_ += field;
        text_ += ": ";
    }
    text_ += reason_;
}

void fail(std::string reason) { throw DecodeError(std::move(reason)); }

// ---- Reader ---------------------------------------------------------------

uint64_t WireReader::varint() {
    // Capping at remaining() keeps reads inside the buffer; empty input or running out without a
    // terminating byte falls through to fail.
    const std::size_t n = remaining() < MAX_VARINT_LEN ? remaining() : MAX_VARINT_LEN;
    uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t byte = pos_[i];
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            // The tenth byte holds only the top bit of a 64-bit value.
            if (i == MAX_VARINT_LEN - 1 && byte >= 0x02) break;
            pos_ += i + 1;
            return value;
        }
    }
    fail("invalid varint");
}

std::pair<uint32_t, WireType> WireReader::key() {
    const uint64_t key = varint();
    // Checked before splitting, so the tag taken below always fits in 29 bits.
    if (key > UINT32_MAX) fail(format("invalid key value: {}", key));
    const uint64_t wt = key & 0x07;
    if (wt > 5) fail(format("invalid wire type value: {}", wt));
    const auto tag = static_cast<uint32_t>(key >> 3);
    if (tag == 0) fail("invalid tag value: 0");
    return {tag, static_cast<WireType>(wt)};
}

std::size_t WireReader::length() {
    const uint64_t len = varint();
    // Compared in 64 bits, so no prefix can wrap when narrowed.
    if (len > remaining()) fail("buffer underflow");
    return static_cast<std::size_t>(len);
}

void check_wire_type(WireType expected, WireType actual) {
    if (expected != actual) {
        fail(format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected)));
    }
}

void skip_field(WireType t, uint32_t tag, WireReader& r, uint32_t budget) {
    // Each nested group level passes budget - 1, so groups nested deeper than the starting budget
    // fail.
    if (budget == 0) fail("recursion limit reached");
    uint64_t len = 0;
    switch (t) {
        case WireType::Varint: r.varint(); break;
        case WireType::ThirtyTwoBit: len = 4; break;
        case WireType::SixtyFourBit: len = 8; break;
        // Read as a raw varint rather than through length(), so the 64-bit comparison at the end
        // applies to it as well.
        case WireType::LengthDelimited: len = r.varint(); break;
        case WireType::StartGroup:
            for (;;) {
                auto [inner_tag, inner_wt] = r.key();
                if (inner_wt == WireType::EndGroup) {
                    if (inner_tag != tag) fail("unexpected end group tag");
                    break;
                }
                skip_field(inner_wt, inner_tag, r, budget - 1);
            }
            break;
        case WireType::EndGroup: fail("unexpected end group tag");
    }
    // This shared check covers the fixed and delimited cases; the varint and group cases leave len
    // at 0 and take nothing.
    if (len > r.remaining()) fail("buffer underflow");
    r.take(static_cast<std::size_t>(len));
}

void merge_uint64(WireType t, WireReader& r, uint64_t& value) {
    check_wire_type(WireType::Varint, t);
    value = r.varint();
}

void merge_uint32(WireType t, WireReader& r, uint32_t& value) {
    check_wire_type(WireType::Varint, t);
    // Truncates: a varint of 2^32 + 5 stores 5.
    value = static_cast<uint32_t>(r.varint());
}

void merge_enum(WireType t, WireReader& r, int32_t& value) {
    check_wire_type(WireType::Varint, t);
    // Going through uint32_t makes 0xFFFFFFFF and its ten-byte sign-extended form both decode to
    // -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(r.varint()));
}

void merge_string(WireType t, WireReader& r, std::string& value) {
    check_wire_type(WireType::LengthDelimited, t);
    const auto bytes = r.take(r.length());
    if (!is_valid_utf8(bytes)) {
        // The field is left empty instead of keeping an earlier occurrence's value while the error
        // unwinds.
        value.clear();
        fail("invalid string value: data is not UTF-8 encoded");
    }
    value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

// Packed entries live inside a length-delimited payload; each takes at least
// one byte, so the payload length bounds the growth of the list.
template <class T>
void merge_repeated_varint(WireType t, WireReader& r, std::vector<T>& values) {
    if (t == WireType::LengthDelimited) {
        const std::size_t len = r.length();
        // length() has already ensured len <= remaining(), so this cannot wrap; limit is the
        // remaining count at which the payload ends.
        const std::size_t limit = r.remaining() - len;
        while (r.remaining() > limit) values.push_back(static_cast<T>(r.varint()));
        // A varint that straddles the payload's end overshoots limit and is caught here, after it
        // has been read.
        if (r.remaining() != limit) fail("delimited length exceeded");
    } else {
        check_wire_type(WireType::Varint, t);
        values.push_back(static_cast<T>(r.varint()));
    }
}

}  // namespace

void merge_repeated_uint64(WireType t, WireReader& r, std::vector<uint64_t>& values) {
    merge_repeated_varint(t, r, values);
}

void merge_repeated_uint32(WireType t, WireReader& r, std::vector<uint32_t>& values) {
    merge_repeated_varint(t, r, values);
}

bool is_valid_utf8(std::span<const uint8_t> bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const uint8_t b0 = bytes[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
        // 0xC0 and 0xC1 could only start overlong forms; continuation bytes and 0xF5 and above are
        // refused as lead bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;  // overlong
            if (b0 == 0xED) hi = 0x9F;  // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;  // overlong
            if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid.
        if (n - i < len) return false;
        if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace quv::archive::wire
