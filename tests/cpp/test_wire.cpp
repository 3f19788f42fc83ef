#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/schema/wire.h"

namespace quv::archive::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs `f` and returns the decoder's full text, or "" when it succeeds.
template <class F>
std::string decode_error(F&& f) {
    try {
        f();
    } catch (const DecodeError& e) {
        return e.message();
    }
    return "";
}

std::string reason(const std::string& full) {
    const std::string prefix = "failed to decode Protobuf message: ";
    EXPECT_EQ(full.substr(0, prefix.size()), prefix);
    return full.substr(prefix.size());
}

TEST(WireVarint, EncodesSevenBitGroupsLeastSignificantFirst) {
    const std::pair<uint64_t, Bytes> table[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {0x50000, {0x80, 0x80, 0x14}},
        {uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& [value, bytes] : table) {
        Bytes out;
        put_varint(out, value);
        EXPECT_EQ(out, bytes) << value;
        EXPECT_EQ(varint_len(value), bytes.size()) << value;
        WireReader r(bytes);
        EXPECT_EQ(r.varint(), value);
        EXPECT_TRUE(r.empty());
    }
}

TEST(WireVarint, NegativeEnumTakesTenBytes) {
    Bytes out;
    put_varint(out, enum_to_varint(-1));
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(WireVarint, MalformedIsInvalidVarint) {
    const Bytes table[] = {
        {},                                                              // nothing left
        {0x80},                                                          // ends inside
        {0xFF, 0xFF, 0xFF},                                              // ends inside
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // eleven bytes
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},   // bits above 64
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F},   // bits above 64
    };
    for (const Bytes& b : table) {
        WireReader r(b);
        EXPECT_EQ(reason(decode_error([&] { r.varint(); })), "invalid varint") << b.size();
    }
}

TEST(WireKey, SplitsFieldAndWireType) {
    const Bytes b = {0x08, 0x12, 0x3A, 0xF8, 0xFF, 0xFF, 0xFF, 0x0F};
    WireReader r(b);
    EXPECT_EQ(r.key(), std::make_pair(uint32_t{1}, WireType::Varint));
    EXPECT_EQ(r.key(), std::make_pair(uint32_t{2}, WireType::LengthDelimited));
    EXPECT_EQ(r.key(), std::make_pair(uint32_t{7}, WireType::LengthDelimited));
    EXPECT_EQ(r.key(), std::make_pair(uint32_t{0x1FFFFFFF}, WireType::Varint));
    EXPECT_TRUE(r.empty());
}

TEST(WireKey, RefusalsInTheirOrder) {
    const std::pair<Bytes, std::string> table[] = {
        {{0x80, 0x80, 0x80, 0x80, 0x10}, "invalid key value: 4294967296"},
        // A key too large wins over its wire type of 7.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, "invalid key value: 8589934591"},
        {{0x0E}, "invalid wire type value: 6"},
        {{0x0F}, "invalid wire type value: 7"},
        // Field 0 with a bad wire type reports the wire type.
        {{0x06}, "invalid wire type value: 6"},
        {{0x00}, "invalid tag value: 0"},
        {{0x02}, "invalid tag value: 0"},
        {{0x80}, "invalid varint"},
    };
    for (const auto& [bytes, expected] : table) {
        WireReader r(bytes);
        EXPECT_EQ(reason(decode_error([&] { r.key(); })), expected);
    }
}

TEST(WireErrors, WireTypeMismatchNamesBothTypes) {
    const std::tuple<WireType, WireType, std::string> table[] = {
        {WireType::Varint, WireType::LengthDelimited, "invalid wire type: LengthDelimited (expected Varint)"},
        {WireType::LengthDelimited, WireType::Varint, "invalid wire type: Varint (expected LengthDelimited)"},
        {WireType::Varint, WireType::SixtyFourBit, "invalid wire type: SixtyFourBit (expected Varint)"},
        {WireType::Varint, WireType::StartGroup, "invalid wire type: StartGroup (expected Varint)"},
        {WireType::Varint, WireType::EndGroup, "invalid wire type: EndGroup (expected Varint)"},
        {WireType::Varint, WireType::ThirtyTwoBit, "invalid wire type: ThirtyTwoBit (expected Varint)"},
    };
    for (const auto& [expected, actual, text] : table) {
        EXPECT_EQ(reason(decode_error([&] { check_wire_type(expected, actual); })), text);
    }
    EXPECT_EQ(decode_error([] { check_wire_type(WireType::Varint, WireType::Varint); }), "");
}

TEST(WireErrors, PathIsInnermostFirst) {
    DecodeError e("buffer underflow");
    EXPECT_STREQ(e.what(), "failed to decode Protobuf message: buffer underflow");
    e.push("DtypeScalar", "kind");
    e.push("Dtype", "kind");
    EXPECT_EQ(e.message(), "failed to decode Protobuf message: DtypeScalar.kind: Dtype.kind: buffer underflow");
    EXPECT_EQ(e.reason(), "buffer underflow");
}

TEST(WireSkip, EveryWireTypeIsSkippedToItsEnd) {
    const std::pair<Bytes, std::size_t> table[] = {
        // (bytes after the key, bytes the skip consumes); key of field 9
        {{0x48 | 0, 0x96, 0x01, 0xAA}, 3},                                 // varint
        {{0x48 | 1, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA}, 9},                      // fixed 64
        {{0x48 | 5, 1, 2, 3, 4, 0xAA}, 5},                                  // fixed 32
        {{0x48 | 2, 3, 1, 2, 3, 0xAA}, 5},                                  // length-delimited
        {{0x48 | 3, 0x08, 0x01, 0x13, 0x14, 0x4C, 0xAA}, 6},               // group holding a group
        {{0x48 | 3, 0x4C, 0xAA}, 2},                                        // empty group
    };
    for (const auto& [bytes, consumed] : table) {
        WireReader r(bytes);
        auto [tag, wt] = r.key();
        skip_field(wt, tag, r, RECURSION_LIMIT);
        EXPECT_EQ(r.remaining(), bytes.size() - consumed) << static_cast<int>(bytes[0]);
    }
}

TEST(WireSkip, Refusals) {
    const std::pair<Bytes, std::string> table[] = {
        {{0x48 | 1, 1, 2, 3, 4, 5, 6, 7}, "buffer underflow"},
        {{0x48 | 5, 1, 2, 3}, "buffer underflow"},
        {{0x48 | 2, 4, 1, 2, 3}, "buffer underflow"},
        {{0x48 | 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "buffer underflow"},
        {{0x48 | 0, 0x80}, "invalid varint"},
        {{0x48 | 4}, "unexpected end group tag"},
        {{0x48 | 3, 0x54}, "unexpected end group tag"},  // closes field 10, not 9
        {{0x48 | 3, 0x08, 0x01}, "invalid varint"},       // group never closed
        {{0x48 | 3, 0x0E}, "invalid wire type value: 6"},
    };
    for (const auto& [bytes, expected] : table) {
        WireReader r(bytes);
        EXPECT_EQ(reason(decode_error([&] {
                      auto [tag, wt] = r.key();
                      skip_field(wt, tag, r, RECURSION_LIMIT);
                  })),
                  expected)
            << static_cast<int>(bytes[0]) << " " << bytes.size();
    }
}

TEST(WireSkip, GroupsSpendTheBudget) {
    // Field 1 groups nested `depth` deep.
    auto nested_groups = [](std::size_t depth) {
        Bytes b(depth, 0x0B);
        b.insert(b.end(), depth, 0x0C);
        return b;
    };
    for (std::size_t depth : {1u, 50u, 99u, 100u}) {
        const Bytes b = nested_groups(depth);
        WireReader r(b);
        EXPECT_EQ(decode_error([&] {
                      auto [tag, wt] = r.key();
                      skip_field(wt, tag, r, RECURSION_LIMIT);
                  }),
                  "")
            << depth;
    }
    const Bytes b = nested_groups(101);
    WireReader r(b);
    EXPECT_EQ(reason(decode_error([&] {
                  auto [tag, wt] = r.key();
                  skip_field(wt, tag, r, RECURSION_LIMIT);
              })),
              "recursion limit reached");
    // A message with no budget left cannot even skip a varint.
    const Bytes v = {0x08, 0x01};
    WireReader rv(v);
    EXPECT_EQ(reason(decode_error([&] {
                  auto [tag, wt] = rv.key();
                  skip_field(wt, tag, rv, 0);
              })),
              "recursion limit reached");
}

TEST(WireScalars, IntegersKeepLastValueAndLowBits) {
    const Bytes b = {0x96, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    WireReader r(b);
    uint64_t u64 = 7;
    merge_uint64(WireType::Varint, r, u64);
    EXPECT_EQ(u64, 150u);
    uint32_t u32 = 0;
    merge_uint32(WireType::Varint, r, u32);  // 2^33 - 1 keeps its low 32 bits
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    int32_t e = 0;
    merge_enum(WireType::Varint, r, e);  // 0xFFFFFFFE read as signed
    EXPECT_EQ(e, -2);
    merge_enum(WireType::Varint, r, e);  // a sign-extended -1
    EXPECT_EQ(e, -1);
    EXPECT_TRUE(r.empty());

    const Bytes two = {0x02};
    WireReader rt(two);
    EXPECT_EQ(reason(decode_error([&] { merge_uint64(WireType::LengthDelimited, rt, u64); })),
              "invalid wire type: LengthDelimited (expected Varint)");
}

TEST(WireRepeated, PackedAndUnpackedAppendInOrder) {
    // packed [1, 300], then unpacked 5 (wire type checked by the caller's key), then packed [] and [7]
    const Bytes b = {0x03, 0x01, 0xAC, 0x02, 0x05, 0x00, 0x01, 0x07};
    WireReader r(b);
    std::vector<uint64_t> v;
    merge_repeated_uint64(WireType::LengthDelimited, r, v);
    merge_repeated_uint64(WireType::Varint, r, v);
    merge_repeated_uint64(WireType::LengthDelimited, r, v);
    merge_repeated_uint64(WireType::LengthDelimited, r, v);
    EXPECT_EQ(v, (std::vector<uint64_t>{1, 300, 5, 7}));
    EXPECT_TRUE(r.empty());

    const Bytes b32 = {0x02, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10};
    WireReader r32(b32);
    std::vector<uint32_t> v32;
    merge_repeated_uint32(WireType::LengthDelimited, r32, v32);
    merge_repeated_uint32(WireType::Varint, r32, v32);  // 2^32 keeps its low bits: 0
    EXPECT_EQ(v32, (std::vector<uint32_t>{255, 0}));
}

TEST(WireRepeated, Refusals) {
    const std::tuple<WireType, Bytes, std::string> table[] = {
        {WireType::LengthDelimited, {0x03, 0x01, 0x02}, "buffer underflow"},
        // A length near 2^64 is refused before anything is reserved.
        {WireType::LengthDelimited, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "buffer underflow"},
        // The last entry runs past the payload into the following bytes.
        {WireType::LengthDelimited, {0x02, 0x01, 0x80, 0x01}, "delimited length exceeded"},
        {WireType::LengthDelimited, {0x02, 0x01, 0x80}, "invalid varint"},
        {WireType::ThirtyTwoBit, {0x01, 0x02, 0x03, 0x04}, "invalid wire type: ThirtyTwoBit (expected Varint)"},
        {WireType::StartGroup, {}, "invalid wire type: StartGroup (expected Varint)"},
    };
    for (const auto& [wt, bytes, expected] : table) {
        WireReader r(bytes);
        std::vector<uint64_t> v;
        EXPECT_EQ(reason(decode_error([&] { merge_repeated_uint64(wt, r, v); })), expected) << bytes.size();
    }
}

TEST(WireString, ReplacesAndValidatesUtf8) {
    const Bytes b = {0x02, 'h', 'i', 0x03, 0xE2, 0x82, 0xAC, 0x00};
    WireReader r(b);
    std::string s = "old";
    merge_string(WireType::LengthDelimited, r, s);
    EXPECT_EQ(s, "hi");
    merge_string(WireType::LengthDelimited, r, s);
    EXPECT_EQ(s, "\xE2\x82\xAC");
    merge_string(WireType::LengthDelimited, r, s);
    EXPECT_EQ(s, "");

    const Bytes bad = {0x01, 0xFF};
    WireReader rb(bad);
    EXPECT_EQ(reason(decode_error([&] { merge_string(WireType::LengthDelimited, rb, s); })),
              "invalid string value: data is not UTF-8 encoded");
    const Bytes shortb = {0x05, 'a'};
    WireReader rs(shortb);
    EXPECT_EQ(reason(decode_error([&] { merge_string(WireType::LengthDelimited, rs, s); })), "buffer underflow");
}

TEST(WireString, Utf8Validation) {
    const std::pair<Bytes, bool> table[] = {
        {{}, true},
        {{'a', 0x7F}, true},
        {{0xC2, 0x80}, true},                // U+0080
        {{0xDF, 0xBF}, true},                // U+07FF
        {{0xE0, 0xA0, 0x80}, true},          // U+0800
        {{0xED, 0x9F, 0xBF}, true},          // U+D7FF
        {{0xEE, 0x80, 0x80}, true},          // U+E000
        {{0xF0, 0x90, 0x80, 0x80}, true},    // U+10000
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},    // U+10FFFF
        {{0x80}, false},                     // lone continuation
        {{0xC0, 0x80}, false},               // overlong NUL
        {{0xC1, 0xBF}, false},               // overlong
        {{0xE0, 0x9F, 0xBF}, false},         // overlong
        {{0xED, 0xA0, 0x80}, false},         // surrogate
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},   // overlong
        {{0xF4, 0x90, 0x80, 0x80}, false},   // above U+10FFFF
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xFF}, false},
        {{0xE2, 0x82}, false},               // truncated
        {{0xE2, 0x28, 0xA1}, false},         // bad continuation
        {{0xF0, 0x90, 0x80, 'a'}, false},    // bad last continuation
    };
    for (const auto& [bytes, valid] : table) {
        EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes.size() << " " << (bytes.empty() ? 0 : int(bytes[0]));
    }
}

TEST(WireMessage, NestedBodyMustEndAtItsLength) {
    auto skip_all = [](uint32_t tag, WireType t, WireReader& r, uint32_t b) { skip_field(t, tag, r, b); };
    // A body of 2 bytes holding field 1 = 5, then a trailing byte of the parent.
    const Bytes ok = {0x02, 0x08, 0x05, 0xAA};
    WireReader r(ok);
    merge_message(WireType::LengthDelimited, r, RECURSION_LIMIT, skip_all);
    EXPECT_EQ(r.remaining(), 1u);

    const std::tuple<WireType, Bytes, uint32_t, std::string> table[] = {
        // The varint of the field runs one byte past the body.
        {WireType::LengthDelimited, {0x02, 0x08, 0x80, 0x01}, RECURSION_LIMIT, "delimited length exceeded"},
        {WireType::LengthDelimited, {0x03, 0x08, 0x05}, RECURSION_LIMIT, "buffer underflow"},
        {WireType::LengthDelimited, {0x80}, RECURSION_LIMIT, "invalid varint"},
        {WireType::Varint, {0x00}, RECURSION_LIMIT, "invalid wire type: Varint (expected LengthDelimited)"},
        {WireType::LengthDelimited, {0x00}, 0, "recursion limit reached"},
    };
    for (const auto& [wt, bytes, budget, expected] : table) {
        WireReader rr(bytes);
        EXPECT_EQ(reason(decode_error([&] { merge_message(wt, rr, budget, skip_all); })), expected) << expected;
    }
}

TEST(WireMessage, NestedMessageReceivesOneLessBudget) {
    const Bytes body = {0x00};
    WireReader r(body);
    // An empty body calls nothing; a non-empty one sees budget - 1.
    merge_message(WireType::LengthDelimited, r, 1, [](uint32_t, WireType, WireReader&, uint32_t) { FAIL(); });
    const Bytes one = {0x02, 0x08, 0x01};
    WireReader r1(one);
    uint32_t seen = 99;
    merge_message(WireType::LengthDelimited, r1, 7, [&](uint32_t tag, WireType t, WireReader& rr, uint32_t b) {
        seen = b;
        skip_field(t, tag, rr, b);
    });
    EXPECT_EQ(seen, 6u);
}

}  // namespace
}  // namespace quv::archive::wire
