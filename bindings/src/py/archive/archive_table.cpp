// The table of the archive files functions: one row per operation with its description
// (name, parameters, docstring, return type, the dtypes its dispatch rows
// admit), its call and, for a method of `quv.Array`, the method's own
// description. The module's functions, the class's methods and the
// type-stub records are all made from these rows.
#include "py/ops/common/operation.h"
#include "py/archive/archive_functions.h"

namespace quv::py {

namespace {

constexpr ParamSpec PARAMS_READ_ARRAY[] = {
    {"path_or_reader", POS, ArgType::Object},
    {"params", KW, ArgType::OptDict, "None"},
    {"offset", KW, ArgType::OptU64, "None"},
    {"len", KW, ArgType::OptU64, "None"},
    {"mmap", KW, ArgType::Flag, "False"},
    {"validation", KW, ArgType::OptValidation, "None"},
};
constexpr ParamSpec PARAMS_WRITE_ARRAY[] = {
    {"array", POS, ArgType::Object},
    {"path_or_writer", POS, ArgType::Object},
    {"append", KW, ArgType::Flag, "False"},
    {"params", KW, ArgType::OptDict, "None"},
};

// In the order of their names within each section.
constexpr Operation OPERATIONS[] = {
    {Section::Storage, describe({
    "read_array",
    nullptr,
    PARAMS_READ_ARRAY,
    R"doc(Reads an array from a `.quv` archive.

The source is a path (a `str` or an `os.PathLike`) or a binary file-like object with `read`, `seek` and
`tell`. With a path the file work runs with the interpreter lock released; with `mmap=True` the blocks stay in
a memory map and are decoded on demand.

Args:
    path_or_reader: A path or a readable binary file-like object, read from its current position.
    params: Storage parameters for the array that is read (see [`quv.compact()`][quv.compact]).
    offset: Byte offset of the archive inside the file (paths only).
    len: Byte length of the archive; by default the rest of the file.
    mmap: Memory-maps the file instead of reading it (paths only).
    validation: "strict" (the default) or "minimal".

Returns:
    A compressed [`quv.Array`][quv.Array].

Raises:
    RuntimeError: When the archive is invalid.
    OSError: When the file cannot be opened or read.
)doc",
    "quv.Array",
    }),
     &call::read_array},
    {Section::Storage, describe({
    "write_array",
    nullptr,
    PARAMS_WRITE_ARRAY,
    R"doc(Writes an array to a `.quv` archive.

Any array-like value is accepted; lazy chains are evaluated region by region and streamed to the archive, so
they never need to fit in memory. The destination is a path or a binary file-like object with `write`,
`seek` and `tell`.

Args:
    array: The array to write.
    path_or_writer: A path, or a writable binary file-like object written at its current position.
    append: Appends the archive to an existing file instead of creating a new one (paths only).
    params: Storage parameters used to compress arrays that are not compressed yet (see
        [`quv.compact()`][quv.compact]).

Raises:
    RuntimeError: When the array cannot be read or encoded.
    OSError: When the file cannot be created or written.
)doc",
    "None",
    }),
     &call::write_array},
};

}  // namespace

std::span<const Operation> archive_operations() { return OPERATIONS; }

}  // namespace quv::py
