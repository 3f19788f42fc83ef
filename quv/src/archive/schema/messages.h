// The metadata messages of an archive (package quv.v1): plain structs with
// an encoder that writes fields in number order and leaves zero integers,
// empty lists and empty strings out, and a decoder that merges fields in any
// order, skips unknown ones and refuses malformed input with a
// `wire::DecodeError` whose path names the message and field at each level.
//
// Integer and enum fields keep whatever the input said: judging the values
// is left to the reader and the dtype conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "archive/schema/wire.h"

namespace quv::archive::schema {

// quv.v1.ArchiveType
enum class ArchiveType : int32_t { Unspecified = 0, BlockTable = 1, ArrayV1 = 2 };

// "Ok(Unspecified)", "Ok(BlockTable)", "Ok(ArrayV1)", or
// "Err(UnknownEnumValue(7))" for a number outside the enum.
std::string archive_type_debug(int32_t value);

// quv.v1.Endianness
inline constexpr int32_t ENDIANNESS_UNSPECIFIED = 0;
inline constexpr int32_t ENDIANNESS_LITTLE = 1;
inline constexpr int32_t ENDIANNESS_BIG = 2;

// quv.v1.ScalarKind: the in-memory kind code plus 1; 0 is "unspecified".
inline constexpr int32_t SCALAR_KIND_UNSPECIFIED = 0;

struct FileMetadata {
    int32_t archive_type = 0;  // quv.v1.ArchiveType
    uint64_t lib_version_semver = 0;

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

struct ArrayHeader {
    std::vector<uint64_t> shape;
    std::vector<uint64_t> block_shape;

    friend bool operator==(const ArrayHeader&, const ArrayHeader&) = default;
};

// The empty members of the oneofs.
struct Zstd {
    friend bool operator==(const Zstd&, const Zstd&) = default;
};
struct ByteShuffle {
    friend bool operator==(const ByteShuffle&, const ByteShuffle&) = default;
};
struct BitShuffle {
    friend bool operator==(const BitShuffle&, const BitShuffle&) = default;
};
struct SectionsV1 {
    friend bool operator==(const SectionsV1&, const SectionsV1&) = default;
};

// quv.v1.Codec: oneof kind { zstd = 1 }
struct Codec {
    std::variant<std::monostate, Zstd> kind;

    friend bool operator==(const Codec&, const Codec&) = default;
};

// quv.v1.Filter: oneof kind { byte_shuffle = 1, bit_shuffle = 2 }
struct Filter {
    std::variant<std::monostate, ByteShuffle, BitShuffle> kind;

    friend bool operator==(const Filter&, const Filter&) = default;
};

struct DtypeScalar {
    int32_t kind = 0;        // quv.v1.ScalarKind
    int32_t endianness = 0;  // quv.v1.Endianness

    friend bool operator==(const DtypeScalar&, const DtypeScalar&) = default;
};

struct DtypeStruct {
    struct Field;
    std::vector<Field> fields;

    friend bool operator==(const DtypeStruct&, const DtypeStruct&);
};

// quv.v1.Dtype: oneof kind { scalar = 1, struct = 2 }, shape, itemsize, alignment
struct Dtype {
    std::variant<std::monostate, DtypeScalar, DtypeStruct> kind;
    std::vector<uint32_t> shape;
    uint32_t itemsize = 0;
    uint32_t alignment = 0;

    friend bool operator==(const Dtype&, const Dtype&);
};

struct DtypeStruct::Field {
    std::string name;
    uint32_t offset = 0;
    std::optional<Dtype> dtype;

    friend bool operator==(const Field&, const Field&) = default;
};

inline bool operator==(const DtypeStruct& a, const DtypeStruct& b) { return a.fields == b.fields; }
inline bool operator==(const Dtype& a, const Dtype& b) {
    return a.kind == b.kind && a.shape == b.shape && a.itemsize == b.itemsize && a.alignment == b.alignment;
}

struct BlockTableHeader {
    std::optional<Dtype> dtype;                                  // 1
    uint64_t nitems = 0;                                         // 2
    uint64_t block_size = 0;                                     // 3
    std::optional<Codec> codec;                                  // 4
    std::vector<Filter> filters;                                 // 5
    std::variant<std::monostate, SectionsV1> body_description;  // 7 (oneof member sections_v1)

    friend bool operator==(const BlockTableHeader&, const BlockTableHeader&) = default;
};

// ---- Encoding -------------------------------------------------------------
// encoded_len is the byte length of the message body (without its own
// length prefix); encode appends the body.

std::size_t encoded_len(const FileMetadata& m);
std::size_t encoded_len(const ArrayHeader& m);
std::size_t encoded_len(const Codec& m);
std::size_t encoded_len(const Filter& m);
std::size_t encoded_len(const DtypeScalar& m);
std::size_t encoded_len(const DtypeStruct& m);
std::size_t encoded_len(const DtypeStruct::Field& m);
std::size_t encoded_len(const Dtype& m);
std::size_t encoded_len(const BlockTableHeader& m);

void encode(const FileMetadata& m, std::vector<uint8_t>& out);
void encode(const ArrayHeader& m, std::vector<uint8_t>& out);
void encode(const Codec& m, std::vector<uint8_t>& out);
void encode(const Filter& m, std::vector<uint8_t>& out);
void encode(const DtypeScalar& m, std::vector<uint8_t>& out);
void encode(const DtypeStruct& m, std::vector<uint8_t>& out);
void encode(const DtypeStruct::Field& m, std::vector<uint8_t>& out);
void encode(const Dtype& m, std::vector<uint8_t>& out);
void encode(const BlockTableHeader& m, std::vector<uint8_t>& out);

// The varint length of the body, then the body, appended to `out`.
template <class M>
void encode_length_delimited(const M& m, std::vector<uint8_t>& out) {
    wire::put_varint(out, encoded_len(m));
    encode(m, out);
}

// ---- Decoding -------------------------------------------------------------

// Decodes one message from exactly these bytes (the body, without a length
// prefix). Throws wire::DecodeError. Instantiated for every message above.
template <class M>
M decode(std::span<const uint8_t> bytes);

}  // namespace quv::archive::schema
