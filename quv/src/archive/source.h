// The three ways of opening an archive: a section of a file copied onto the
// heap, a memory-mapped file whose blocks are decoded straight from the map,
// and any buffered byte source (the Python file-like adaptor plugs in here
// through ByteSource).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/io.h"
#include "storage/array.h"
#include "storage/compact.h"
#include "storage/params.h"

namespace quv::archive {

// Opens the file at `path`, moves it to `offset` (the archive's start) and
// reads the archive of at most `len` bytes there through an 8192-byte
// buffer, copying the data section and the table onto the heap. The file is
// closed on return, whatever the outcome. A section that the file does not
// hold in full is the Io error of its short read.
Array<Compact> read_from_file_section(const std::string& path, uint64_t offset, uint64_t len, ArrayParams params,
                                      bool strict);

// Maps the whole file at `path` read-only and reads the archive at
// `offset`: the headers through the file, the sections as spans of the map,
// which the storage (and every clone of it) keeps alive after the file is
// closed. A section outside the map is refused before any byte of it is
// touched; the table must lie at a 4-aligned file position.
Array<CompactMmap> read_from_file_mmap(const std::string& path, uint64_t offset, uint64_t len, ArrayParams params,
                                       bool strict);

// Reads the archive that starts where `reader` stands, bounded by `len`
// when known, copying the sections onto the heap. The reader is not moved
// back to the archive's end afterwards.
Compact read_from(BufReader& reader, std::optional<uint64_t> len, ArrayParams params, bool strict);

}  // namespace quv::archive
