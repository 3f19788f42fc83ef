/*
 * Checks the archive schema layer from several sides. Hand-built Protobuf messages are encoded and
 * compared with fixed byte sequences, then decoded back, merged, mixed with unknown fields,
 * truncated and corrupted, and their decode errors are checked for the field path they name. Small
 * helpers build message values directly (scalar, struct and nested dtypes, and a sample
 * block-table header); encode_body gives a bare body, and decode_error turns a DecodeError into
 * its text. The dtype tests push Dtype values through to_proto, the wire and from_proto, then list
 * from_proto's refusals in the order its checks run. The last group checks the fixed byte records,
 * padding, section bounds and array geometry helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/common.h"
#include "archive/schema/conversions.h"
#include "archive/schema/messages.h"
#include "archive/schema/wire.h"
#include "base/dtype.h"

namespace quv::archive {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pb = schema;

// Every DecodeError text checked below starts with this, so expected strings are written without
// it and the prefix is added when comparing.
const std::string PREFIX = "failed to decode Protobuf message: ";

// Encodes a body with no length prefix, which is the form decode<M> reads back; expect_round_trip
// compares its size with encoded_len.
template <class M>
Bytes encode_body(const M& m) {
    Bytes out;
    pb::encode(m, out);
    return out;
}

// Returns the decode error text for input that should be refused, or an empty string when
// decode<M> succeeds. Only wire::DecodeError is caught, so any other exception still fails the
// calling test.
template <class M>
std::string decode_error(const Bytes& bytes) {
    try {
        pb::decode<M>(bytes);
    } catch (const wire::DecodeError& e) {
        return e.message();
    }
    return "";
}

// Joins byte pieces in order; used with ld to assemble nested messages by hand.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Prefixes a body with its one-byte length (the samples are short).
Bytes ld(uint8_t key, const Bytes& body) {
    // The key byte comes already combined from field number and wire type, so callers write, for
    // example, 0x0A for field 1 length-delimited ((1 << 3) | 2). A single length byte follows it.
    Bytes out = {key, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds a scalar dtype message directly with no checks, so the refusal tests can feed from_proto
// inconsistent values. Endianness defaults to 1, which every accepted scalar below carries; 2 is
// refused as big-endian.
pb::Dtype scalar_proto(int32_t kind, uint32_t itemsize, uint32_t alignment, int32_t endianness = 1,
                       std::vector<uint32_t> shape = {}) {
    pb::Dtype m;
    m.kind = pb::DtypeScalar{kind, endianness};
    m.shape = std::move(shape);
    m.itemsize = itemsize;
    m.alignment = alignment;
    return m;
}

// The field dtype is optional so tests can build a field whose dtype is absent, which from_proto
// refuses.
pb::DtypeStruct::Field field_proto(std::string name, uint32_t offset, std::optional<pb::Dtype> dtype) {
    return pb::DtypeStruct::Field{std::move(name), offset, std::move(dtype)};
}

// Struct counterpart of scalar_proto: itemsize and alignment are taken as given, not computed from
// the fields.
pb::Dtype struct_proto(std::vector<pb::DtypeStruct::Field> fields, uint32_t itemsize, uint32_t alignment,
                       std::vector<uint32_t> shape = {}) {
    pb::Dtype m;
    m.kind = pb::DtypeStruct{std::move(fields)};
    m.shape = std::move(shape);
    m.itemsize = itemsize;
    m.alignment = alignment;
    return m;
}

// A dtype nested `depth` structs deep around a u8.
pb::Dtype nested_proto(int depth) {
    pb::Dtype m = scalar_proto(5, 1, 1);
    // Each pass wraps the previous dtype as the sole field "f" at offset 0 with itemsize 1 and
    // alignment 1, so depth 2 is a struct of a struct of the u8. The nesting tests count these
    // levels against the decoder's recursion budget.
    for (int i = 0; i < depth; ++i) m = struct_proto({field_proto("f", 0, m)}, 1, 1);
    return m;
}

// Its dtype touches most of the schema: an i8 at 0, an F64 at 8 whose name has bytes above 0x7F,
// and an unnamed struct at 16 holding an F32 with a 2×3 sub-array (4 · 6 = 24 bytes). That struct
// ends at 40 with alignment 8. Two filters give a repeated field with more than one entry.
pb::BlockTableHeader sample_header() {
    pb::BlockTableHeader h;
    h.dtype = struct_proto({field_proto("a", 0, scalar_proto(1, 1, 1)),
                            field_proto("\xC3\xA9t\xC3\xA9", 8, scalar_proto(11, 8, 8, 1, {})),
                            field_proto("", 16, struct_proto({field_proto("x", 0, scalar_proto(10, 24, 4, 1, {2, 3}))},
                                                             24, 4))},
                           40, 8);
    h.nitems = 300;
    h.block_size = 100;
    h.codec = pb::Codec{pb::Zstd{}};
    h.filters = {pb::Filter{pb::ByteShuffle{}}, pb::Filter{pb::BitShuffle{}}};
    h.body_description = pb::SectionsV1{};
    return h;
}

// ---- Messages: golden bytes ------------------------------------------------

TEST(SchemaMessages, ExampleArchiveHeadersMatchTheirBytes) {
    // A 1-d f32 array of 10 elements in blocks of 4, default codec settings.
    Bytes out(MAGIC.begin(), MAGIC.end());
    // After the magic, each of the three headers is written with encode_length_delimited, so each
    // carries its own length in front.
    pb::encode_length_delimited(
        pb::FileMetadata{static_cast<int32_t>(pb::ArchiveType::ArrayV1), LIB_VERSION_SEMVER}, out);
    pb::encode_length_delimited(pb::ArrayHeader{{10}, {4}}, out);
    pb::BlockTableHeader h;
    h.dtype = pb::to_proto(Dtype::scalar(ScalarKind::F32));
    // nitems is the padded count, not the array's 10: three blocks of 4 cover the 10 elements as
    // 12 items, as in the {10},{4} row of GeometryOfValidArchives.
    h.nitems = 12;
    h.block_size = 4;
    h.codec = pb::Codec{pb::Zstd{}};
    h.filters = {pb::Filter{pb::ByteShuffle{}}};
    h.body_description = pb::SectionsV1{};
    pb::encode_length_delimited(h, out);
    const Bytes expected = {
        0x71, 0x75, 0x76, 0x31,                                            // magic
        0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x14,                          // file metadata
        0x06, 0x0A, 0x01, 0x0A, 0x12, 0x01, 0x04,                          // array header
        0x1A, 0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04,  // block-table header
        0x28, 0x04, 0x10, 0x0C, 0x18, 0x04, 0x22, 0x02, 0x0A, 0x00, 0x2A,
        0x02, 0x0A, 0x00, 0x3A, 0x00,
    };
    EXPECT_EQ(out, expected);
    // The headers end after 45 bytes, and PaddingRecordsAndSlots places the section descriptor at
    // that offset.
    EXPECT_EQ(out.size(), 0x2Du);
}

TEST(SchemaMessages, SmallMessagesMatchTheirBytes) {
    // Each pair is an encoded body and the bytes it must equal; the row index is printed on
    // failure. In the ArrayHeader row, 300 becomes the varint 0xAC 0x02: its low seven bits 0x2C
    // with the continuation bit set, then 300 >> 7 = 2.
    const std::pair<Bytes, Bytes> table[] = {
        // An empty array header (0-d array) and an empty file metadata.
        {encode_body(pb::ArrayHeader{}), {}},
        {encode_body(pb::FileMetadata{}), {}},
        // A negative enum is sign-extended to ten bytes.
        {encode_body(pb::FileMetadata{-1, 0}),
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        // Multi-byte packed values; an empty list is left out.
        {encode_body(pb::ArrayHeader{{0, 300}, {}}), {0x0A, 0x03, 0x00, 0xAC, 0x02}},
        {encode_body(pb::Codec{pb::Zstd{}}), {0x0A, 0x00}},
        {encode_body(pb::Codec{}), {}},
        {encode_body(pb::Filter{pb::ByteShuffle{}}), {0x0A, 0x00}},
        {encode_body(pb::Filter{pb::BitShuffle{}}), {0x12, 0x00}},
        // A struct without fields is still written as a set member.
        {encode_body(struct_proto({}, 0, 1)), {0x12, 0x00, 0x28, 0x01}},
        {encode_body(scalar_proto(10, 24, 4, 1, {2, 3})),
         {0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x1A, 0x02, 0x02, 0x03, 0x20, 0x18, 0x28, 0x04}},
        // A field at offset 0 with an empty name writes only its dtype.
        {encode_body(field_proto("", 0, scalar_proto(5, 1, 1))),
         {0x1A, 0x0A, 0x0A, 0x04, 0x08, 0x05, 0x10, 0x01, 0x20, 0x01, 0x28, 0x01}},
        {encode_body(field_proto("a", 8, std::nullopt)), {0x0A, 0x01, 0x61, 0x10, 0x08}},
        {encode_body(pb::BlockTableHeader{}), {}},
    };
    for (std::size_t i = 0; i < std::size(table); ++i) EXPECT_EQ(table[i].first, table[i].second) << i;
}

// ---- Messages: round trips -------------------------------------------------

template <class M>
void expect_round_trip(const M& m) {
    // Checks one message four ways: the encoded size agrees with encoded_len, decoding gives back
    // an equal value, and a WireReader over the framed bytes reports both length() and remaining()
    // equal to the body size.
    const Bytes body = encode_body(m);
    EXPECT_EQ(body.size(), pb::encoded_len(m));
    EXPECT_EQ(pb::decode<M>(body), m);
    Bytes framed;
    pb::encode_length_delimited(m, framed);
    wire::WireReader r(framed);
    EXPECT_EQ(r.length(), body.size());
    EXPECT_EQ(r.remaining(), body.size());
}

TEST(SchemaMessages, EveryMessageRoundTrips) {
    expect_round_trip(pb::FileMetadata{});
    expect_round_trip(pb::FileMetadata{2, 0x50000});
    // Extremes of each field type: negative enums and UINT64_MAX take ten-byte varints, and
    // 4294967295 in the uint32 block shape takes five.
    expect_round_trip(pb::FileMetadata{-7, UINT64_MAX});
    expect_round_trip(pb::ArrayHeader{});
    expect_round_trip(pb::ArrayHeader{{0, 1, UINT64_MAX}, {1, 1, 4294967295}});
    expect_round_trip(pb::Codec{});
    expect_round_trip(pb::Codec{pb::Zstd{}});
    expect_round_trip(pb::Filter{});
    expect_round_trip(pb::Filter{pb::ByteShuffle{}});
    expect_round_trip(pb::Filter{pb::BitShuffle{}});
    expect_round_trip(pb::DtypeScalar{14, 1});
    // INT32_MIN and -1 are both negative enum values and must come back unchanged.
    expect_round_trip(pb::DtypeScalar{INT32_MIN, -1});
    expect_round_trip(pb::DtypeStruct{});
    // 65535 is the largest offset from_proto accepts; the message itself carries any uint32.
    expect_round_trip(field_proto("name", 65535, scalar_proto(1, 1, 1)));
    expect_round_trip(pb::Dtype{});
    expect_round_trip(scalar_proto(13, 16 * 6, 8, 1, {2, 3}));
    expect_round_trip(struct_proto({}, 0, 1));
    expect_round_trip(nested_proto(33));  // the deepest a top-level dtype can be
    expect_round_trip(pb::BlockTableHeader{});
    expect_round_trip(sample_header());
}

// ---- Messages: merging -----------------------------------------------------

TEST(SchemaMessages, DecodingMergesLikeTheWireFormatSays) {
    // The last value of a singular field wins.
    EXPECT_EQ(pb::decode<pb::FileMetadata>(Bytes{0x08, 0x01, 0x10, 0x05, 0x08, 0x02}),
              (pb::FileMetadata{2, 5}));
    // Packed and unpacked entries mix, in order.
    EXPECT_EQ(pb::decode<pb::ArrayHeader>(Bytes{0x0A, 0x02, 0x01, 0x02, 0x08, 0x03, 0x12, 0x01, 0x09, 0x0A, 0x01, 0x04}),
              (pb::ArrayHeader{{1, 2, 3, 4}, {9}}));
    // A message field seen twice is merged.
    auto h = pb::decode<pb::BlockTableHeader>(Bytes{0x0A, 0x02, 0x20, 0x04, 0x0A, 0x02, 0x28, 0x08});
    // Each of the two dtype entries sets one field. Merging keeps itemsize 4 from the first and
    // alignment 8 from the second; replacing would have lost the itemsize.
    ASSERT_TRUE(h.dtype);
    EXPECT_EQ(h.dtype->itemsize, 4u);
    EXPECT_EQ(h.dtype->alignment, 8u);
    // A oneof member seen again merges; a different member replaces it.
    auto d = pb::decode<pb::Dtype>(Bytes{0x0A, 0x02, 0x08, 0x0A, 0x0A, 0x02, 0x10, 0x01});
    // Both entries are DtypeScalar, so kind 10 and endianness 1 combine.
    EXPECT_EQ(d.kind, (decltype(d.kind){pb::DtypeScalar{10, 1}}));
    // A DtypeStruct after a scalar replaces it.
    d = pb::decode<pb::Dtype>(Bytes{0x0A, 0x02, 0x08, 0x0A, 0x12, 0x00});
    EXPECT_TRUE(std::holds_alternative<pb::DtypeStruct>(d.kind));
    // In the reverse order a fresh scalar replaces the struct. Only its kind was written, so
    // endianness is the message default 0, not the 1 that scalar_proto uses.
    d = pb::decode<pb::Dtype>(Bytes{0x12, 0x00, 0x0A, 0x02, 0x08, 0x0A});
    EXPECT_EQ(d.kind, (decltype(d.kind){pb::DtypeScalar{10, 0}}));
    // Filter members behave the same way: the later BitShuffle replaces ByteShuffle.
    EXPECT_EQ(pb::decode<pb::Filter>(Bytes{0x0A, 0x00, 0x12, 0x00}).kind,
              (decltype(pb::Filter::kind){pb::BitShuffle{}}));
    // Repeated messages append, an empty entry included.
    h = pb::decode<pb::BlockTableHeader>(Bytes{0x2A, 0x02, 0x0A, 0x00, 0x2A, 0x02, 0x12, 0x00, 0x2A, 0x00});
    // The third entry has length 0 and decodes to a Filter with no member set.
    EXPECT_EQ(h.filters, (std::vector<pb::Filter>{{pb::ByteShuffle{}}, {pb::BitShuffle{}}, {}}));
    // uint32 fields keep the low 32 bits; enums keep values outside the enum.
    d = pb::decode<pb::Dtype>(Bytes{0x20, 0x84, 0x80, 0x80, 0x80, 0x10, 0x0A, 0x02, 0x08, 0x63});
    EXPECT_EQ(d.itemsize, 4u);
    EXPECT_EQ(d.kind, (decltype(d.kind){pb::DtypeScalar{99, 0}}));
    // Absent fields keep their defaults.
    EXPECT_EQ(pb::decode<pb::BlockTableHeader>(Bytes{}), pb::BlockTableHeader{});
}

TEST(SchemaMessages, UnknownFieldsAreSkippedAtEveryLevel) {
    // Field 6 (unused in the block-table header) in every wire type, and a
    // group holding a field.
    const Bytes unknown = {0x30, 0x96, 0x01, 0x32, 0x02, 0xAA, 0xBB, 0x35, 1, 2, 3, 4,
                           0x31, 1, 2, 3, 4, 5, 6, 7, 8, 0x33, 0x08, 0x01, 0x34};
    // The sample is re-encoded with the unknown block in front of every field and after each one,
    // and it must decode to the same header.
    const pb::BlockTableHeader h = sample_header();
    // Unknown fields before and after every top-level field.
    const Bytes body = encode_body(h);
    Bytes mixed = unknown;
    wire::WireReader r(body);
    while (!r.empty()) {
        // Offset of the field about to be read, measured from the body start through remaining().
        const std::size_t start = body.size() - r.remaining();
        auto [tag, wt] = r.key();
        // skip_field consumes the whole value, so the bytes from start to the reader's new
        // position are exactly one encoded field, copied unchanged.
        wire::skip_field(wt, tag, r, wire::RECURSION_LIMIT);
        mixed.insert(mixed.end(), body.begin() + start, body.end() - r.remaining());
        mixed.insert(mixed.end(), unknown.begin(), unknown.end());
    }
    // The header must come back equal, so no unknown entry, the group included, leaked into a
    // known field.
    EXPECT_EQ(pb::decode<pb::BlockTableHeader>(mixed), h);

    // And inside nested messages: the codec's empty member, a filter's member,
    // a scalar, a struct field.
    const Bytes nested = cat({
        ld(0x0A, cat({ld(0x0A, cat({{0x08, 0x0A}, unknown, {0x10, 0x01}})), unknown, {0x20, 0x04, 0x28, 0x04}})),
        ld(0x22, ld(0x0A, unknown)),
        ld(0x2A, ld(0x12, unknown)),
        ld(0x3A, unknown),
    });
    // Each unknown block sits inside a message with its own length, so skipping must stop at that
    // message's end. The dtype is a scalar of kind 10, endianness 1, itemsize and alignment 4,
    // with its fields split around unknown bytes at two levels.
    const auto n = pb::decode<pb::BlockTableHeader>(nested);
    EXPECT_EQ(n.dtype, scalar_proto(10, 4, 4));
    // Codec and filter bodies that held only unknown bytes still select their member.
    EXPECT_EQ(n.codec, pb::Codec{pb::Zstd{}});
    EXPECT_EQ(n.filters, std::vector<pb::Filter>{pb::Filter{pb::BitShuffle{}}});
    // body_description held nothing but unknown bytes, yet still selects SectionsV1.
    EXPECT_TRUE(std::holds_alternative<pb::SectionsV1>(n.body_description));
}

// ---- Messages: refusals ----------------------------------------------------

TEST(SchemaMessages, RefusalsNameTheFieldPath) {
    // One row per malformed input: a label for failure output, the actual error text, and the
    // expected text without PREFIX.
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // A Field whose name is the single byte 0xFF, which never occurs in valid UTF-8.
    const Bytes bad_name_field = ld(0x0A, {0x0A, 0x01, 0xFF});
    // A path lists the innermost field first and each enclosing field after it, as Message.field
    // and a colon. The scalar kind inside BlockTableHeader.dtype, for example, reads
    // DtypeScalar.kind, then Dtype.kind, then BlockTableHeader.dtype. A fault in a key or an
    // unknown field adds no entry of its own, but still gets the enclosing ones, as the last row
    // shows.
    const Case cases[] = {
        {"archive_type as bytes", decode_error<pb::FileMetadata>({0x0A, 0x00}),
         "FileMetadata.archive_type: invalid wire type: LengthDelimited (expected Varint)"},
        {"truncated version", decode_error<pb::FileMetadata>({0x10, 0x80}),
         "FileMetadata.lib_version_semver: invalid varint"},
        {"missing value", decode_error<pb::FileMetadata>({0x08}), "FileMetadata.archive_type: invalid varint"},
        {"packed past the end", decode_error<pb::ArrayHeader>({0x0A, 0x05, 0x01}),
         "ArrayHeader.shape: buffer underflow"},
        {"packed entry past its payload", decode_error<pb::ArrayHeader>({0x12, 0x01, 0x80, 0x01}),
         "ArrayHeader.block_shape: delimited length exceeded"},
        {"shape as fixed32", decode_error<pb::ArrayHeader>({0x0D, 0, 0, 0, 0}),
         "ArrayHeader.shape: invalid wire type: ThirtyTwoBit (expected Varint)"},
        {"scalar kind as bytes", decode_error<pb::BlockTableHeader>(ld(0x0A, ld(0x0A, {0x0A, 0x00}))),
         "DtypeScalar.kind: Dtype.kind: BlockTableHeader.dtype: invalid wire type: LengthDelimited (expected Varint)"},
        {"endianness truncated", decode_error<pb::Dtype>(ld(0x0A, {0x10})),
         "DtypeScalar.endianness: Dtype.kind: invalid varint"},
        {"name not UTF-8", decode_error<pb::BlockTableHeader>(ld(0x0A, ld(0x12, bad_name_field))),
         "Field.name: DtypeStruct.fields: Dtype.kind: BlockTableHeader.dtype: "
         "invalid string value: data is not UTF-8 encoded"},
        {"offset as bytes", decode_error<pb::DtypeStruct::Field>({0x12, 0x00}),
         "Field.offset: invalid wire type: LengthDelimited (expected Varint)"},
        {"field dtype as varint", decode_error<pb::DtypeStruct::Field>({0x18, 0x00}),
         "Field.dtype: invalid wire type: Varint (expected LengthDelimited)"},
        {"fields as varint", decode_error<pb::DtypeStruct>({0x08, 0x00}),
         "DtypeStruct.fields: invalid wire type: Varint (expected LengthDelimited)"},
        {"dtype shape as group", decode_error<pb::Dtype>({0x1B}),
         "Dtype.shape: invalid wire type: StartGroup (expected Varint)"},
        {"itemsize as fixed64", decode_error<pb::Dtype>({0x21, 0, 0, 0, 0, 0, 0, 0, 0}),
         "Dtype.itemsize: invalid wire type: SixtyFourBit (expected Varint)"},
        {"alignment truncated", decode_error<pb::Dtype>({0x28, 0xFF}), "Dtype.alignment: invalid varint"},
        {"zstd body past the codec", decode_error<pb::BlockTableHeader>({0x22, 0x02, 0x0A, 0x01}),
         "Codec.kind: BlockTableHeader.codec: buffer underflow"},
        {"filter member past the filter", decode_error<pb::BlockTableHeader>({0x2A, 0x02, 0x12, 0x05}),
         "Filter.kind: BlockTableHeader.filters: buffer underflow"},
        {"body description as varint", decode_error<pb::BlockTableHeader>({0x38, 0x00}),
         "BlockTableHeader.body_description: invalid wire type: Varint (expected LengthDelimited)"},
        {"nitems as end group", decode_error<pb::BlockTableHeader>({0x14}),
         "BlockTableHeader.nitems: invalid wire type: EndGroup (expected Varint)"},
        {"nested field past its message", decode_error<pb::BlockTableHeader>({0x0A, 0x02, 0x20, 0x80, 0x01}),
         "BlockTableHeader.dtype: delimited length exceeded"},
        {"nested length past the buffer", decode_error<pb::BlockTableHeader>({0x0A, 0x7F, 0x20}),
         "BlockTableHeader.dtype: buffer underflow"},
        {"huge nested length", decode_error<pb::BlockTableHeader>({0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         "BlockTableHeader.filters: buffer underflow"},
        // Keys and unknown fields are not inside a known field: no path.
        {"field 0", decode_error<pb::ArrayHeader>({0x00}), "invalid tag value: 0"},
        {"wire type 7", decode_error<pb::FileMetadata>({0x0F}), "invalid wire type value: 7"},
        {"key above 32 bits", decode_error<pb::FileMetadata>({0x80, 0x80, 0x80, 0x80, 0x20}),
         "invalid key value: 8589934592"},
        {"varint over ten bytes", decode_error<pb::FileMetadata>(Bytes(11, 0x80)), "invalid varint"},
        {"stray end group", decode_error<pb::BlockTableHeader>({0x34}), "unexpected end group tag"},
        {"unknown bytes past the end", decode_error<pb::BlockTableHeader>({0x32, 0x05, 0x00}), "buffer underflow"},
        {"key inside a nested message", decode_error<pb::Dtype>(ld(0x0A, {0x00})),
         "Dtype.kind: invalid tag value: 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, PREFIX + c.expected) << c.what;
}

// Thirty-two struct levels inside a header decode and thirty-three are refused.
// EveryMessageRoundTrips decodes nested_proto(33) as a top-level Dtype, so the same dtype fits one
// level deeper when it is decoded on its own.
TEST(SchemaMessages, NestingBudgetAllowsThirtyTwoStructLevels) {
    pb::BlockTableHeader h;
    h.dtype = nested_proto(32);
    const Bytes ok = encode_body(h);
    EXPECT_EQ(pb::decode<pb::BlockTableHeader>(ok), h);

    h.dtype = nested_proto(33);
    const std::string text = decode_error<pb::BlockTableHeader>(encode_body(h));
    std::string path;
    // Every level adds the same three entries, so prepending gives the same text as appending. The
    // extra leading Dtype.kind is the innermost dtype, where the limit is hit, and
    // BlockTableHeader.dtype comes last as the outermost.
    for (int i = 0; i < 33; ++i) path = "Field.dtype: DtypeStruct.fields: Dtype.kind: " + path;
    EXPECT_EQ(text, PREFIX + "Dtype.kind: " + path + "BlockTableHeader.dtype: recursion limit reached");
}

TEST(SchemaMessages, TruncationAtEveryByteIsRefusedOrEndsAtAField) {
    // Cutting the body at every length from 0 to its full size must either decode or raise
    // DecodeError.
    const Bytes body = encode_body(sample_header());
    // The prefixes that end between top-level fields are whole messages.
    std::vector<std::size_t> boundaries = {0};
    wire::WireReader r(body);
    while (!r.empty()) {
        auto [tag, wt] = r.key();
        wire::skip_field(wt, tag, r, wire::RECURSION_LIMIT);
        boundaries.push_back(body.size() - r.remaining());
    }
    ASSERT_EQ(boundaries.size(), 8u);  // dtype, nitems, block_size, codec, 2 filters, body
    for (std::size_t n = 0; n <= body.size(); ++n) {
        // A copy of exactly n bytes, so that a read past it is a sanitizer fault.
        const Bytes prefix(body.begin(), body.begin() + n);
        // A cut at a boundary is a complete shorter message, since every field is optional. Any
        // other cut lands inside a key or value and must be refused.
        const bool whole = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
        const std::string text = decode_error<pb::BlockTableHeader>(prefix);
        if (whole) {
            EXPECT_EQ(text, "") << n;
        } else {
            // Only the prefix is compared, since the exact reason depends on where the cut falls.
            EXPECT_EQ(text.substr(0, PREFIX.size()), PREFIX) << n;
        }
    }
    // The empty-text check at full length shows only that decoding succeeded; this compares the
    // result with the sample.
    EXPECT_EQ(pb::decode<pb::BlockTableHeader>(body), sample_header());
}

TEST(SchemaMessages, CorruptedBytesAreRefusedNeverMisread) {
    // Every byte of a sample replaced by a few telling values: the decoder
    // either refuses or yields a message, and the dtype conversion either
    // accepts or refuses; nothing else escapes (no panic, no stray read).
    const Bytes body = encode_body(sample_header());
    // 0x80 and 0xFF keep a varint's continuation bit set, 0x00, 0x01 and 0x7F are small
    // single-byte values, and 0x0A and 0x12 are keys of length-delimited fields 1 and 2. Mutations
    // therefore hit lengths, keys and values alike.
    const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0A, 0x12};
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        for (uint8_t v : values) {
            Bytes mutated = body;
            mutated[i] = v;
            std::optional<pb::BlockTableHeader> h;
            try {
                h = pb::decode<pb::BlockTableHeader>(mutated);
            } catch (const wire::DecodeError&) {
                // A refused decode is an accepted outcome; only other exception types would escape
                // and fail the test.
                continue;
            }
            ++decoded;
            if (!h->dtype) continue;
            try {
                // from_proto may refuse with Error, which is swallowed, because only the absence
                // of any other failure is tested.
                pb::from_proto(*h->dtype);
            } catch (const Error&) {
            }
        }
    }
    // At least one mutant must decode, so the conversion branch actually ran.
    EXPECT_GT(decoded, 0u);
}

TEST(SchemaMessages, ArchiveTypeDebugForms) {
    // Known values print as Ok with the enum name; anything else, negatives included, prints as
    // Err with the raw number.
    EXPECT_EQ(pb::archive_type_debug(0), "Ok(Unspecified)");
    EXPECT_EQ(pb::archive_type_debug(1), "Ok(BlockTable)");
    EXPECT_EQ(pb::archive_type_debug(2), "Ok(ArrayV1)");
    EXPECT_EQ(pb::archive_type_debug(7), "Err(UnknownEnumValue(7))");
    EXPECT_EQ(pb::archive_type_debug(-3), "Err(UnknownEnumValue(-3))");
}

// ---- Dtype conversion ------------------------------------------------------

Dtype through_the_wire(const Dtype& d) {
    // The full path a stored dtype takes: to message, to bytes, back to message, back to Dtype.
    return pb::from_proto(pb::decode<pb::Dtype>(encode_body(pb::to_proto(d))));
}

TEST(DtypeSchema, EveryScalarRoundTripsWithAndWithoutSubArray) {
    // Covers every scalar code below SCALAR_KIND_COUNT. The message kind is the code plus one, so
    // message kind 0 is never produced, and from_proto refuses it as unspecified.
    for (uint8_t code = 0; code < SCALAR_KIND_COUNT; ++code) {
        const auto kind = static_cast<ScalarKind>(code);
        const Dtype plain = Dtype::scalar(kind);
        const pb::Dtype m = pb::to_proto(plain);
        // The message's itemsize and alignment come from scalar_kind_size and
        // scalar_kind_alignment.
        EXPECT_EQ(m, scalar_proto(code + 1, scalar_kind_size(kind), scalar_kind_alignment(kind)));
        EXPECT_EQ(pb::from_proto(m), plain);
        EXPECT_EQ(through_the_wire(plain), plain);

        Dtype shaped = Dtype::scalar(kind);
        const uint16_t shape[] = {2, 3};
        // With a 2×3 sub-array, the round trip must keep the shape as well as compare equal.
        shaped.set_shape(shape);
        const Dtype back = through_the_wire(shaped);
        EXPECT_EQ(back, shaped);
        EXPECT_EQ(back.shape(), (DtypeShape{2, 3}));
    }
    Dtype f32 = Dtype::scalar(ScalarKind::F32);
    const uint16_t shape[] = {2, 3};
    f32.set_shape(shape);
    // F32 is message kind 10; the sub-array makes itemsize 4 · 6 = 24 while alignment stays 4.
    EXPECT_EQ(pb::to_proto(f32), scalar_proto(10, 24, 4, 1, {2, 3}));
}

TEST(DtypeSchema, StructsRoundTripAndFindTheirLayoutAgain) {
    const Dtype i8 = Dtype::scalar(ScalarKind::I8);
    const Dtype f64 = Dtype::scalar(ScalarKind::F64);
    // aligned places the f64 at 8 with itemsize 16 and alignment 8; packed puts it right after the
    // i8 at 1, giving itemsize 9 and alignment 1.
    const Dtype aligned = Dtype::new_struct({{"a", 0, i8}, {"b", 8, f64}}, {}, 16, 8);
    const Dtype packed = Dtype::new_struct({{"a", 0, i8}, {"b", 1, f64}}, {}, 9, 1);
    const uint16_t sub[] = {2};
    // nested uses an empty name and a repeated name "p". Its element ends at 26 (the 9 packed
    // bytes from 16, then an i8 at 25). 26 rounded up to a multiple of 8 is 32, and the sub-array
    // of 2 gives 64.
    const Dtype nested = Dtype::new_struct({{"", 0, aligned}, {"p", 16, packed}, {"p", 25, i8}}, sub, 64, 8);
    const Dtype empty = Dtype::new_struct({}, {}, 0, 1);
    for (const Dtype& d : {aligned, packed, nested, empty}) {
        const Dtype back = through_the_wire(d);
        EXPECT_EQ(back, d) << d.debug();
        // The layout classification must survive the trip too, not only equality.
        EXPECT_EQ(back.aligned_layout(), d.aligned_layout()) << d.debug();
    }
    EXPECT_TRUE(through_the_wire(aligned).aligned_layout());
    EXPECT_FALSE(through_the_wire(packed).aligned_layout());
    EXPECT_EQ(pb::to_proto(aligned),
              struct_proto({field_proto("a", 0, scalar_proto(1, 1, 1)), field_proto("b", 8, scalar_proto(11, 8, 8))},
                           16, 8));
    // The deepest nesting a decoded archive can hold converts too.
    EXPECT_EQ(pb::to_proto(pb::from_proto(nested_proto(32))), nested_proto(32));
}

// A from_proto input that must be refused, with the ErrorKind and the full message it must raise.
struct Refusal {
    const char* what;
    pb::Dtype message;
    ErrorKind kind;
    std::string text;
};

TEST(DtypeSchema, ChecksRunInOrderWithTheirMessages) {
    // Each row breaks the check named in its group while earlier checks pass, or breaks several
    // checks at once to show which runs first. The numbered comments in the table give that order.
    constexpr auto IA = ErrorKind::InvalidArchive;
    // Nine entries exceed the rank limit of 8. nine_big also has entries above 65535, to show that
    // rank is checked before entry size.
    const std::vector<uint32_t> nine(9, 1);
    const std::vector<uint32_t> nine_big(9, 70000);
    const pb::Dtype i8 = scalar_proto(1, 1, 1);
    const pb::Dtype f64 = scalar_proto(11, 8, 8);
    pb::Dtype no_kind;
    no_kind.itemsize = 4;
    no_kind.alignment = 4;
    // A dtype with no kind, so a row that passes every shape check ends at the missing-kind error.
    auto without_kind = [](uint32_t itemsize, uint32_t alignment, std::vector<uint32_t> shape) {
        pb::Dtype m;
        m.itemsize = itemsize;
        m.alignment = alignment;
        m.shape = std::move(shape);
        return m;
    };
    // Alignment must be a power of two no greater than 32768. 3·5·17·257 = 65535 is the largest
    // shape product accepted. A 0 entry makes the product 0, which passes this stage and is
    // refused later for scalars as zero elements. For scalars, itemsize must equal the kind's size
    // times the product, so the {0} sub-array needs itemsize 0.
    const Refusal table[] = {
        // 1. alignment first, whatever else is wrong
        {"alignment 0", without_kind(70000, 0, nine_big), IA, "invalid dtype alignment: 0"},
        {"alignment 3", scalar_proto(10, 4, 3), IA, "invalid dtype alignment: 3"},
        {"alignment 65536", scalar_proto(10, 4, 65536), IA, "invalid dtype alignment: 65536"},
        {"alignment 2^31", scalar_proto(10, 4, 0x80000000u), IA, "invalid dtype alignment: 2147483648"},
        // 2. item size; alignment 32768 passes step 1
        {"itemsize 65536", without_kind(65536, 32768, nine_big), IA,
         "dtype itemsize exceeds maximum supported itemsize: 65536"},
        // 3. rank, before the entries are looked at
        {"nine entries", without_kind(4, 4, nine_big), ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {"nine ones", scalar_proto(10, 4, 4, 1, nine), ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        // 4. and 5. entries, then their product in 16 bits
        {"entry 70000", without_kind(4, 4, {0, 70000}), IA, "dtype shape has too many elements (size overflow)"},
        {"product 65536", without_kind(4, 4, {256, 256}), IA, "dtype shape has too many elements (size overflow)"},
        {"product 65535 then kind", without_kind(4, 4, {3, 5, 17, 257}), IA,
         "dtype kind is missing (not a scalar or struct)"},
        {"zero entry is not refused here", without_kind(4, 4, {0, 256, 256}), IA,
         "dtype kind is missing (not a scalar or struct)"},
        // 6. kind
        {"no kind", no_kind, IA, "dtype kind is missing (not a scalar or struct)"},
        // 7. scalar: kind before endianness
        {"kind 0, big-endian", scalar_proto(0, 4, 4, 2), IA, "unknown dtype scalar kind (unspecified)"},
        {"kind 15", scalar_proto(15, 4, 4), IA, "unknown dtype scalar kind (unspecified)"},
        {"kind -1", scalar_proto(-1, 4, 4), IA, "unknown dtype scalar kind (unspecified)"},
        {"big-endian", scalar_proto(10, 4, 4, 2), IA, "big-endian dtypes are not supported"},
        {"endianness 0", scalar_proto(10, 4, 4, 0), IA, "unknown dtype endianness (not little or big)"},
        {"endianness 3", scalar_proto(10, 4, 4, 3), IA, "unknown dtype endianness (not little or big)"},
        {"endianness before alignment", scalar_proto(10, 7, 8, -1), IA,
         "unknown dtype endianness (not little or big)"},
        {"alignment mismatch", scalar_proto(10, 4, 8), IA,
         "dtype alignment 8 does not match expected alignment 4 for scalar kind F32"},
        {"complex alignment", scalar_proto(12, 8, 8), IA,
         "dtype alignment 8 does not match expected alignment 4 for scalar kind ComplexF32"},
        {"itemsize mismatch", scalar_proto(10, 8, 4), IA,
         "dtype itemsize 8 does not match expected itemsize 4 for scalar kind F32 with shape size 1"},
        {"itemsize ignores the sub-array", scalar_proto(10, 4, 4, 1, {2, 3}), IA,
         "dtype itemsize 4 does not match expected itemsize 24 for scalar kind F32 with shape size 6"},
        {"zero sub-array with itemsize", scalar_proto(10, 4, 4, 1, {0}), IA,
         "dtype itemsize 4 does not match expected itemsize 0 for scalar kind F32 with shape size 0"},
        {"zero sub-array", scalar_proto(10, 0, 4, 1, {0}), IA, "invalid dtype shape: Dtype shape has zero elements"},
        {"five dimensions", scalar_proto(10, 8, 4, 1, {1, 1, 1, 1, 2}), IA,
         "invalid dtype shape: Dtype shape length exceeds the maximum supported dim number 4"},
        // 8. struct fields, in order; offset before dtype
        {"offset 65536", struct_proto({field_proto("a", 65536, std::nullopt)}, 1, 1), IA,
         "dtype struct field offset exceeds maximum supported offset"},
        {"missing field dtype", struct_proto({field_proto("a", 0, std::nullopt)}, 1, 1), IA,
         "dtype struct field is missing dtype"},
        {"first bad field wins",
         struct_proto({field_proto("a", 0, scalar_proto(10, 4, 4, 2)), field_proto("b", 70000, std::nullopt)}, 1, 1),
         IA, "big-endian dtypes are not supported"},
        {"field error passes through unwrapped",
         struct_proto({field_proto("a", 0, i8), field_proto("b", 1, scalar_proto(10, 4, 4, 1, nine))}, 5, 1),
         ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {"nested struct field error",
         struct_proto({field_proto("s", 0, struct_proto({field_proto("x", 0, std::nullopt)}, 1, 1))}, 1, 1), IA,
         "dtype struct field is missing dtype"},
        {"fields before the layout",
         struct_proto({field_proto("a", 3, i8), field_proto("b", 0, std::nullopt)}, 1, 1), IA,
         "dtype struct field is missing dtype"},
        // then the struct constructor, wrapped
        {"bad layout", struct_proto({field_proto("a", 0, i8), field_proto("b", 4, f64)}, 16, 8), IA,
         "invalid dtype: field offsets are not in a valid packed or aligned layout"},
        {"packed needs alignment 1", struct_proto({field_proto("a", 0, i8), field_proto("b", 1, f64)}, 9, 8), IA,
         "invalid dtype: field offsets are not in a valid packed or aligned layout"},
        {"struct five dimensions", struct_proto({field_proto("a", 0, i8)}, 2, 1, {1, 1, 1, 1, 2}), IA,
         "invalid dtype: Dtype shape length exceeds the maximum supported dim number 4"},
        {"struct zero sub-array", struct_proto({field_proto("a", 0, i8)}, 1, 1, {0}), IA,
         "invalid dtype: Dtype shape has zero elements"},
        {"struct itemsize not a multiple", struct_proto({field_proto("a", 0, i8)}, 4, 1, {3}), IA,
         "invalid dtype: Dtype itemsize is not a multiple of the shape product"},
    };
    // Every row must throw Error. Acceptance is reported with the row label, and both message and
    // kind are compared.
    for (const Refusal& c : table) {
        try {
            pb::from_proto(c.message);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.text) << c.what;
            EXPECT_EQ(e.kind(), c.kind) << c.what;
        }
    }
}

// Neither field name is checked: the two empty names are accepted side by side.
TEST(DtypeSchema, ValuesAtTheLimitsAreAccepted) {
    // Duplicate and empty names are fine.
    const Dtype d =
        pb::from_proto(struct_proto({field_proto("", 0, scalar_proto(5, 1, 1)), field_proto("", 1, scalar_proto(5, 1, 1))},
                                    2, 1));
    EXPECT_EQ(d.fields().size(), 2u);
    // A sub-array of exactly 65535 items.
    const Dtype big = pb::from_proto(scalar_proto(5, 65535, 1, 1, {3, 5, 17, 257}));
    EXPECT_EQ(big.itemsize(), 65535);
}

// ---- Byte layout -------------------------------------------------------------

TEST(ArchiveLayout, SectionDescriptorIsFourLittleEndianWords) {
    // Four uint64 fields, each written as 8 little-endian bytes, so 0x0102030405060708 appears as
    // 8, 7, …, 1.
    const SectionDescriptor d{80, 48, 128, 0x0102030405060708};
    std::array<uint8_t, SECTION_DESCRIPTOR_SIZE> bytes{};
    d.encode(bytes);
    const std::array<uint8_t, 32> expected = {80, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0,
                                              128, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(SectionDescriptor::decode(bytes), d);
    // Extreme values in every position must survive encode then decode.
    const SectionDescriptor max{UINT64_MAX, 0, UINT64_MAX - 1, 1};
    max.encode(bytes);
    EXPECT_EQ(SectionDescriptor::decode(bytes), max);
}

TEST(ArchiveLayout, LocationRecordIsTwoOffsetsThenTwoLengths) {
    // Both offsets come first as 8-byte little-endian words, then both lengths as 4-byte words, 24
    // bytes in all.
    const uint64_t offset[2] = {0x1122334455667788, 5};
    const uint32_t len[2] = {0xAABBCCDD, 0};
    std::array<uint8_t, LOCATION_RECORD_SIZE> bytes{};
    encode_location_record(bytes, offset, len);
    const std::array<uint8_t, 24> expected = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0,
                                              0,    0,    0,    0,    0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    uint64_t o[2];
    uint32_t l[2];
    decode_location_record(bytes, o, l);
    EXPECT_EQ(o[0], offset[0]);
    EXPECT_EQ(o[1], offset[1]);
    EXPECT_EQ(l[0], len[0]);
    EXPECT_EQ(l[1], len[1]);
}

TEST(ArchiveLayout, PaddingRecordsAndSlots) {
    const uint64_t pads[] = {0, 3, 2, 1, 0, 3, 2, 1};
    // Padding is the distance to the next multiple of 4: p mod 4 of 1, 2, 3 needs 3, 2, 1 bytes.
    // UINT64_MAX is 3 mod 4, so it needs 1.
    for (uint64_t p = 0; p < 8; ++p) EXPECT_EQ(table_padding(p), pads[p]) << p;
    EXPECT_EQ(table_padding(UINT64_MAX), 1u);
    // The example archive: descriptor at 0x2D, table at 80; started at 1, the
    // descriptor sits at 46 and two bytes pad it to 80.
    EXPECT_EQ(0x2D + SECTION_DESCRIPTOR_SIZE + table_padding(0x2D + SECTION_DESCRIPTOR_SIZE), 80u);
    // With a 32-byte descriptor, 0x2D + 32 = 77 pads by 3 to 80, and 46 + 32 = 78 pads by 2.
    EXPECT_EQ(table_padding(46 + SECTION_DESCRIPTOR_SIZE), 2u);

    // Each record holds two items, so the count rounds n / 2 up; UINT64_MAX gives 2^63 without
    // overflowing.
    EXPECT_EQ(location_record_count(0), 0u);
    EXPECT_EQ(location_record_count(1), 1u);
    EXPECT_EQ(location_record_count(2), 1u);
    EXPECT_EQ(location_record_count(3), 2u);
    EXPECT_EQ(location_record_count(UINT64_MAX), uint64_t{1} << 63);
    // location_slot splits an item index into record index / 2 and slot index mod 2, so 5 gives
    // record 2, slot 1.
    EXPECT_EQ(location_slot(0).record, 0u);
    EXPECT_EQ(location_slot(5).record, 2u);
    EXPECT_EQ(location_slot(5).slot, 1u);
    EXPECT_EQ(location_slot(UINT64_MAX).slot, 1u);
}

TEST(ArchiveLayout, SectionBounds) {
    // Rows are offset, length, archive length, and whether check_section_bounds accepts. A section
    // must end at or before the archive end.
    const uint64_t top = uint64_t{1} << 63;
    const std::tuple<uint64_t, uint64_t, uint64_t, bool> table[] = {
        {0, 0, 0, true},
        {10, 5, 15, true},
        {10, 6, 15, false},
        {15, 0, 15, true},
        {16, 0, 15, false},
        {top - 1, 1, UINT64_MAX, true},
        {top, 0, UINT64_MAX, false},       // offsets from 2^63 are refused
        {top - 1, UINT64_MAX, UINT64_MAX, false},  // the end would wrap
        {1, UINT64_MAX, UINT64_MAX, false},
    };
    // An accepted row must be marked ok; a refused one must fail with InvalidArchive and the fixed
    // message.
    for (const auto& [offset, len, archive_len, ok] : table) {
        try {
            check_section_bounds(offset, len, archive_len);
            EXPECT_TRUE(ok) << offset << " " << len;
        } catch (const Error& e) {
            EXPECT_FALSE(ok) << offset << " " << len;
            EXPECT_EQ(e.message(), "section is out of archive bounds");
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArchive);
        }
    }
}

TEST(ArchiveLayout, GeometryOfValidArchives) {
    // padded is the item count after rounding each extent up to whole blocks, block_items the
    // product of the block shape, and nblocks the number of blocks.
    struct Case {
        std::vector<uint64_t> shape, block;
        uint64_t padded, block_items, nblocks;
    };
    const uint64_t u32max = UINT32_MAX;
    // {10},{4}: three blocks of 4 give 12 padded items. {4,6},{4,4}: 1 × 2 blocks of 16 give 32. A
    // 0-d array counts as one item in one block. Any zero extent makes padded and nblocks 0, even
    // beside extents of 2^32 whose product would otherwise overflow.
    const Case table[] = {
        {{10}, {4}, 12, 4, 3},
        {{}, {}, 1, 1, 1},
        {{0}, {1}, 0, 1, 0},
        {{5, 0, 7}, {2, 1, 7}, 0, 14, 0},
        {{uint64_t{1} << 32, uint64_t{1} << 32, 0}, {1, 1, 1}, 0, 1, 0},
        {{4, 6}, {4, 4}, 32, 16, 2},
        {{u32max}, {u32max}, u32max, u32max, 1},
        {{UINT64_MAX}, {1}, UINT64_MAX, 1, UINT64_MAX},
    };
    for (const Case& c : table) {
        const ArrayGeometry g = check_array_geometry(c.shape, c.block);
        EXPECT_EQ(g.shape.size(), c.shape.size());
        EXPECT_EQ(g.block_shape.size(), c.block.size());
        for (std::size_t d = 0; d < c.block.size(); ++d) EXPECT_EQ(g.block_shape[d], c.block[d]);
        EXPECT_EQ(g.padded_items, c.padded) << format_list(c.shape);
        EXPECT_EQ(g.block_items, c.block_items) << format_list(c.shape);
        EXPECT_EQ(g.nblocks, c.nblocks) << format_list(c.shape);
    }
}

TEST(ArchiveLayout, GeometryRefusals) {
    const uint64_t u32max = UINT32_MAX;
    const uint64_t two32 = uint64_t{1} << 32;
    struct Case {
        std::vector<uint64_t> shape, block;
        ErrorKind kind;
        std::string text;
    };
    constexpr auto IA = ErrorKind::InvalidArchive;
    // Rows follow the check order: rank, matching ndim, each block extent against its array
    // extent, then total items. A zero array extent still rejects block extent 2, while the valid
    // table accepts 1 there. {UINT64_MAX},{2} fails because rounding up to whole blocks needs 2^64
    // items.
    const Case table[] = {
        {std::vector<uint64_t>(9, 1), std::vector<uint64_t>(3, 1), ErrorKind::TooManyDimensions,
         "Too many dimensions: 9 (max=8)"},
        {{1, 2}, {1}, IA, "array block_shape has different ndim 1 than shape 2"},
        {{4}, {5}, IA, "invalid block shape [5] for array shape [4]"},
        {{4}, {0}, IA, "invalid block shape [0] for array shape [4]"},
        {{0}, {2}, IA, "invalid block shape [2] for array shape [0]"},
        // Block extents are 32-bit values.
        {{two32 * 2}, {two32}, IA, "invalid block shape [4294967296] for array shape [8589934592]"},
        {{UINT64_MAX}, {2}, IA, "array shape [18446744073709551615] with block shape [2] has too many items"},
        {{two32, two32}, {1, 1}, IA, "array shape [4294967296, 4294967296] with block shape [1, 1] has too many items"},
        // With an empty grid only the block itself can be too large.
        {{u32max, u32max, u32max, 0}, {u32max, u32max, u32max, 1}, IA,
         "block shape [4294967295, 4294967295, 4294967295, 1] has too many items for a block"},
    };
    // Each row must be refused with exactly its message and kind.
    for (const Case& c : table) {
        try {
            check_array_geometry(c.shape, c.block);
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.text);
            EXPECT_EQ(e.kind(), c.kind) << c.text;
        }
    }
}

}  // namespace
}  // namespace quv::archive
