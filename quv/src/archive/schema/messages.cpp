/*
 * Hand-written protobuf encoding and decoding for the archive schema messages, built on the wire
 * helpers. Every message has an encoded_len that must count exactly the bytes its encode writes,
 * since a parent's encoded_len adds the child's counts. The two functions therefore change
 * together. Varint fields at 0 and empty repeated fields are not written. Decoding passes each
 * field of a message to that message's merge_field overload. Nested messages and oneofs go through
 * merge_nested, and in_field labels any decode error with the message and field name on its way
 * out.
 */
#include "archive/schema/messages.h"

#include "base/format.h"

namespace quv::archive::schema {

using wire::WireReader;
using wire::WireType;

// Listed values print as Ok(name), and any other number n as Err(UnknownEnumValue(n)), so an
// unlisted value can still be shown.
std::string archive_type_debug(int32_t value) {
    switch (value) {
        case static_cast<int32_t>(ArchiveType::Unspecified): return "Ok(Unspecified)";
        case static_cast<int32_t>(ArchiveType::BlockTable): return "Ok(BlockTable)";
        case static_cast<int32_t>(ArchiveType::ArrayV1): return "Ok(ArrayV1)";
        default: return format("Err(UnknownEnumValue({}))", value);
    }
}

// ---- Encoding -------------------------------------------------------------

namespace {

// A zero value takes no bytes. Otherwise it costs the key plus the varint: field 2 holding 300 is
// 1 + 2 = 3 bytes.
std::size_t varint_field_len(uint32_t field, uint64_t v) {
    return v == 0 ? 0 : wire::key_len(field) + wire::varint_len(v);
}

void put_varint_field(std::vector<uint8_t>& out, uint32_t field, uint64_t v) {
    if (v == 0) return;
    wire::put_key(out, field, WireType::Varint);
    wire::put_varint(out, v);
}

template <class T>
std::size_t packed_payload_len(const std::vector<T>& values) {
    std::size_t n = 0;
    for (T v : values) n += wire::varint_len(v);
    return n;
}

template <class T>
std::size_t packed_field_len(uint32_t field, const std::vector<T>& values) {
    if (values.empty()) return 0;
    const std::size_t payload = packed_payload_len(values);
    return wire::key_len(field) + wire::varint_len(payload) + payload;
}

template <class T>
void put_packed_field(std::vector<uint8_t>& out, uint32_t field, const std::vector<T>& values) {
    if (values.empty()) return;
    wire::put_key(out, field, WireType::LengthDelimited);
    wire::put_varint(out, packed_payload_len(values));
    for (T v : values) wire::put_varint(out, v);
}

// Unlike a varint field, a nested field is counted even with an empty body, since put_nested_field
// and put_empty_field always write its key and length.
std::size_t nested_field_len(uint32_t field, std::size_t body_len) {
    return wire::key_len(field) + wire::varint_len(body_len) + body_len;
}

template <class M>
void put_nested_field(std::vector<uint8_t>& out, uint32_t field, const M& m) {
    wire::put_key(out, field, WireType::LengthDelimited);
    encode_length_delimited(m, out);
}

// An empty message written as a set member: its key and a zero length.
void put_empty_field(std::vector<uint8_t>& out, uint32_t field) {
    wire::put_key(out, field, WireType::LengthDelimited);
    // This single 0 byte is the varint length of the empty body.
    out.push_back(0);
}

}  // namespace

// Both fields are left out at zero, so a default FileMetadata encodes to no bytes.
std::size_t encoded_len(const FileMetadata& m) {
    return varint_field_len(1, wire::enum_to_varint(m.archive_type)) + varint_field_len(2, m.lib_version_semver);
}

void encode(const FileMetadata& m, std::vector<uint8_t>& out) {
    // Fields are written in field-number order, the same order encoded_len adds them.
    put_varint_field(out, 1, wire::enum_to_varint(m.archive_type));
    put_varint_field(out, 2, m.lib_version_semver);
}

std::size_t encoded_len(const ArrayHeader& m) {
    // Each non-empty list is one packed field, so the size does not depend on the number of
    // entries, only on their varint sizes.
    return packed_field_len(1, m.shape) + packed_field_len(2, m.block_shape);
}

void encode(const ArrayHeader& m, std::vector<uint8_t>& out) {
    put_packed_field(out, 1, m.shape);
    put_packed_field(out, 2, m.block_shape);
}

std::size_t encoded_len(const Codec& m) {
    // Only Zstd is counted; in any other state the codec encodes to nothing, matching encode
    // below.
    return std::holds_alternative<Zstd>(m.kind) ? nested_field_len(1, 0) : 0;
}

void encode(const Codec& m, std::vector<uint8_t>& out) {
    if (std::holds_alternative<Zstd>(m.kind)) put_empty_field(out, 1);
}

std::size_t encoded_len(const Filter& m) {
    // Either shuffle is a key plus a zero length, and fields 1 and 2 have keys of the same size,
    // so one count covers both.
    return std::holds_alternative<std::monostate>(m.kind) ? 0 : nested_field_len(1, 0);
}

void encode(const Filter& m, std::vector<uint8_t>& out) {
    // ByteShuffle is field 1 and BitShuffle field 2; the variant holds at most one of them.
    if (std::holds_alternative<ByteShuffle>(m.kind)) put_empty_field(out, 1);
    if (std::holds_alternative<BitShuffle>(m.kind)) put_empty_field(out, 2);
}

std::size_t encoded_len(const DtypeScalar& m) {
    // Both enums go through enum_to_varint and are left out at 0, so a default DtypeScalar encodes
    // to nothing.
    return varint_field_len(1, wire::enum_to_varint(m.kind)) + varint_field_len(2, wire::enum_to_varint(m.endianness));
}

void encode(const DtypeScalar& m, std::vector<uint8_t>& out) {
    put_varint_field(out, 1, wire::enum_to_varint(m.kind));
    put_varint_field(out, 2, wire::enum_to_varint(m.endianness));
}

std::size_t encoded_len(const DtypeStruct& m) {
    std::size_t n = 0;
    // Each struct field is its own field-1 entry, in order, so the list round-trips with its order
    // kept.
    for (const auto& f : m.fields) n += nested_field_len(1, encoded_len(f));
    return n;
}

void encode(const DtypeStruct& m, std::vector<uint8_t>& out) {
    for (const auto& f : m.fields) put_nested_field(out, 1, f);
}

std::size_t encoded_len(const DtypeStruct::Field& m) {
    std::size_t n = 0;
    // An empty name is left out, matching encode below. The name is counted by its byte length
    // because a string is length-delimited.
    if (!m.name.empty()) n += nested_field_len(1, m.name.size());
    n += varint_field_len(2, m.offset);
    if (m.dtype) n += nested_field_len(3, encoded_len(*m.dtype));
    return n;
}

void encode(const DtypeStruct::Field& m, std::vector<uint8_t>& out) {
    if (!m.name.empty()) {
        // The name is written inline: key, byte count, then the raw bytes with no terminator.
        wire::put_key(out, 1, WireType::LengthDelimited);
        wire::put_varint(out, m.name.size());
        out.insert(out.end(), m.name.begin(), m.name.end());
    }
    put_varint_field(out, 2, m.offset);
    // A field's dtype is a whole Dtype message, so struct dtypes nest through Dtype, DtypeStruct,
    // Field and Dtype again.
    if (m.dtype) put_nested_field(out, 3, *m.dtype);
}

std::size_t encoded_len(const Dtype& m) {
    std::size_t n = 0;
    // At most one of fields 1 and 2 is present; a kind that is neither writes nothing for it.
    if (const auto* s = std::get_if<DtypeScalar>(&m.kind)) n += nested_field_len(1, encoded_len(*s));
    if (const auto* s = std::get_if<DtypeStruct>(&m.kind)) n += nested_field_len(2, encoded_len(*s));
    n += packed_field_len(3, m.shape);
    n += varint_field_len(4, m.itemsize);
    n += varint_field_len(5, m.alignment);
    return n;
}

void encode(const Dtype& m, std::vector<uint8_t>& out) {
    if (const auto* s = std::get_if<DtypeScalar>(&m.kind)) put_nested_field(out, 1, *s);
    if (const auto* s = std::get_if<DtypeStruct>(&m.kind)) put_nested_field(out, 2, *s);
    put_packed_field(out, 3, m.shape);
    put_varint_field(out, 4, m.itemsize);
    put_varint_field(out, 5, m.alignment);
}

std::size_t encoded_len(const BlockTableHeader& m) {
    // Each branch here counts exactly one write in encode below, in the same order; changing one
    // side alone breaks the lengths written into nested messages.
    std::size_t n = 0;
    if (m.dtype) n += nested_field_len(1, encoded_len(*m.dtype));
    n += varint_field_len(2, m.nitems);
    n += varint_field_len(3, m.block_size);
    if (m.codec) n += nested_field_len(4, encoded_len(*m.codec));
    for (const auto& f : m.filters) n += nested_field_len(5, encoded_len(f));
    if (std::holds_alternative<SectionsV1>(m.body_description)) n += nested_field_len(7, 0);
    return n;
}

void encode(const BlockTableHeader& m, std::vector<uint8_t>& out) {
    if (m.dtype) put_nested_field(out, 1, *m.dtype);
    put_varint_field(out, 2, m.nitems);
    put_varint_field(out, 3, m.block_size);
    if (m.codec) put_nested_field(out, 4, *m.codec);
    // One field-5 entry per filter, keeping the filter order.
    for (const auto& f : m.filters) put_nested_field(out, 5, f);
    // SectionsV1 has no content, so it is written as field 7 with length 0.
    if (std::holds_alternative<SectionsV1>(m.body_description)) put_empty_field(out, 7);
}

// ---- Decoding -------------------------------------------------------------

namespace {

// Each message's field dispatcher: known numbers are merged with their own
// wire type checked, anything else is skipped.
void merge_field(FileMetadata& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(ArrayHeader& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(Zstd& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(ByteShuffle& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(BitShuffle& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(SectionsV1& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(Codec& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(Filter& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(DtypeScalar& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(DtypeStruct& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(DtypeStruct::Field& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(Dtype& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);
void merge_field(BlockTableHeader& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget);

// Runs one field's merge and names the field on an error passing through.
template <class F>
void in_field(std::string_view message, std::string_view field, F&& merge) {
    // Only wire::DecodeError is annotated; any other exception passes through untouched. Each
    // enclosing in_field adds its own message and field name as the error unwinds.
    try {
        merge();
    } catch (wire::DecodeError& e) {
        e.push(message, field);
        throw;
    }
}

template <class M>
void merge_nested(WireType t, WireReader& r, uint32_t budget, M& m) {
    wire::merge_message(t, r, budget, [&m](uint32_t tag, WireType wt, WireReader& rr, uint32_t b) {
        merge_field(m, tag, wt, rr, b);
    });
}

// A oneof member seen again merges into the value already there; a
// different member replaces it, and only once it has decoded.
template <class Member, class Variant>
void merge_oneof(WireType t, WireReader& r, uint32_t budget, Variant& v) {
    // A second DtypeScalar entry in one Dtype merges into the first, as protobuf does, while a
    // DtypeScalar after a DtypeStruct replaces it.
    if (auto* existing = std::get_if<Member>(&v)) {
        merge_nested(t, r, budget, *existing);
        return;
    }
    // The fresh member is decoded first, so a failure part way through leaves the variant as it
    // was.
    Member fresh{};
    merge_nested(t, r, budget, fresh);
    v = std::move(fresh);
}

template <class M>
void merge_optional(WireType t, WireReader& r, uint32_t budget, std::optional<M>& o) {
    // A repeated occurrence of an optional message merges into the value already there rather than
    // replacing it.
    if (!o) o.emplace();
    merge_nested(t, r, budget, *o);
}

template <class M>
void merge_repeated(WireType t, WireReader& r, uint32_t budget, std::vector<M>& list) {
    // The wire type is checked before anything is decoded, so a wrong type adds no element. Each
    // occurrence appends a new element and never merges.
    wire::check_wire_type(WireType::LengthDelimited, t);
    M m{};
    merge_nested(t, r, budget, m);
    list.push_back(std::move(m));
}

// These messages have no known fields, so every field inside them is skipped.
void merge_empty(uint32_t tag, WireType t, WireReader& r, uint32_t budget) { wire::skip_field(t, tag, r, budget); }

void merge_field(Zstd&, uint32_t tag, WireType t, WireReader& r, uint32_t budget) { merge_empty(tag, t, r, budget); }
void merge_field(ByteShuffle&, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    merge_empty(tag, t, r, budget);
}
void merge_field(BitShuffle&, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    merge_empty(tag, t, r, budget);
}
void merge_field(SectionsV1&, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    merge_empty(tag, t, r, budget);
}

void merge_field(FileMetadata& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("FileMetadata", "archive_type", [&] { wire::merge_enum(t, r, m.archive_type); }); break;
        case 2:
            in_field("FileMetadata", "lib_version_semver", [&] { wire::merge_uint64(t, r, m.lib_version_semver); });
            break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(ArrayHeader& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("ArrayHeader", "shape", [&] { wire::merge_repeated_uint64(t, r, m.shape); }); break;
        case 2:
            in_field("ArrayHeader", "block_shape", [&] { wire::merge_repeated_uint64(t, r, m.block_shape); });
            break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(Codec& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        // A second field-1 entry merges into the Zstd already held.
        case 1: in_field("Codec", "kind", [&] { merge_oneof<Zstd>(t, r, budget, m.kind); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(Filter& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("Filter", "kind", [&] { merge_oneof<ByteShuffle>(t, r, budget, m.kind); }); break;
        // Both shuffle tags report as "kind" in errors, being the two members of one oneof.
        case 2: in_field("Filter", "kind", [&] { merge_oneof<BitShuffle>(t, r, budget, m.kind); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(DtypeScalar& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("DtypeScalar", "kind", [&] { wire::merge_enum(t, r, m.kind); }); break;
        case 2: in_field("DtypeScalar", "endianness", [&] { wire::merge_enum(t, r, m.endianness); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(DtypeStruct& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        // Each occurrence of tag 1 adds one struct field, in file order.
        case 1: in_field("DtypeStruct", "fields", [&] { merge_repeated(t, r, budget, m.fields); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(DtypeStruct::Field& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        // Errors name this message "Field", without its enclosing DtypeStruct.
        case 1: in_field("Field", "name", [&] { wire::merge_string(t, r, m.name); }); break;
        case 2: in_field("Field", "offset", [&] { wire::merge_uint32(t, r, m.offset); }); break;
        case 3: in_field("Field", "dtype", [&] { merge_optional(t, r, budget, m.dtype); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(Dtype& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("Dtype", "kind", [&] { merge_oneof<DtypeScalar>(t, r, budget, m.kind); }); break;
        case 2: in_field("Dtype", "kind", [&] { merge_oneof<DtypeStruct>(t, r, budget, m.kind); }); break;
        // Shape entries are read as 32-bit values here; from_proto later refuses any entry above
        // 65535.
        case 3: in_field("Dtype", "shape", [&] { wire::merge_repeated_uint32(t, r, m.shape); }); break;
        case 4: in_field("Dtype", "itemsize", [&] { wire::merge_uint32(t, r, m.itemsize); }); break;
        case 5: in_field("Dtype", "alignment", [&] { wire::merge_uint32(t, r, m.alignment); }); break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

void merge_field(BlockTableHeader& m, uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
    switch (tag) {
        case 1: in_field("BlockTableHeader", "dtype", [&] { merge_optional(t, r, budget, m.dtype); }); break;
        case 2: in_field("BlockTableHeader", "nitems", [&] { wire::merge_uint64(t, r, m.nitems); }); break;
        case 3: in_field("BlockTableHeader", "block_size", [&] { wire::merge_uint64(t, r, m.block_size); }); break;
        case 4: in_field("BlockTableHeader", "codec", [&] { merge_optional(t, r, budget, m.codec); }); break;
        case 5: in_field("BlockTableHeader", "filters", [&] { merge_repeated(t, r, budget, m.filters); }); break;
        // Tag 6 has no case of its own and is skipped like any unknown tag.
        case 7:
            in_field("BlockTableHeader", "body_description",
                     [&] { merge_oneof<SectionsV1>(t, r, budget, m.body_description); });
            break;
        default: wire::skip_field(t, tag, r, budget);
    }
}

}  // namespace

template <class M>
M decode(std::span<const uint8_t> bytes) {
    // Starts from a value-initialised message, so any field the bytes leave out keeps its zero
    // default. merge_top_level walks the bytes and passes each field to the message's dispatcher.
    M m{};
    wire::merge_top_level(bytes, [&m](uint32_t tag, WireType t, WireReader& r, uint32_t budget) {
        merge_field(m, tag, t, r, budget);
    });
    return m;
}

// decode is defined only in this file, so a message type can be decoded elsewhere only if it is
// instantiated here; any other type fails at link time.
template FileMetadata decode<FileMetadata>(std::span<const uint8_t>);
template ArrayHeader decode<ArrayHeader>(std::span<const uint8_t>);
template Codec decode<Codec>(std::span<const uint8_t>);
template Filter decode<Filter>(std::span<const uint8_t>);
template DtypeScalar decode<DtypeScalar>(std::span<const uint8_t>);
template DtypeStruct decode<DtypeStruct>(std::span<const uint8_t>);
template DtypeStruct::Field decode<DtypeStruct::Field>(std::span<const uint8_t>);
template Dtype decode<Dtype>(std::span<const uint8_t>);
template BlockTableHeader decode<BlockTableHeader>(std::span<const uint8_t>);

}  // namespace quv::archive::schema
