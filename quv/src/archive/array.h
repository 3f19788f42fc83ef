// Writing any array into an archive, and the shared read of one archive
// into a compact storage.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/block.h"
#include "archive/io.h"
#include "storage/array.h"
#include "storage/buf.h"
#include "storage/compact.h"
#include "storage/params.h"

namespace quv::archive {

// Streams `source` into a new archive that starts where `sink` stands, then
// flushes the sink (its buffer and the sink itself). Parameters the caller
// left unset are inherited from the source's spec and the rest is tuned;
// the source is read region by region with `ctx` (every source, a compact
// one included, is decoded and encoded afresh) and each block is appended
// as soon as it is compressed. The location table and the section
// descriptor are written at the end by seeking back.
//
// Errors: the sink's failures (Io); those of tuning, of the source's reads
// and of the encoder, unchanged; CodecError for a compressed block the
// 32-bit length field cannot record. A failed write is not undone: what was
// written stays in the sink with a zero descriptor.
void write_to_with(const Array<ArrayStorageAny>& source, BufWriter& sink, ArrayParams params, ReadContext& ctx);

// The whole read of one archive from `reader`, which stands at the
// archive's first byte, bounded by `len` when known: magic, file metadata,
// array header, block table (through `sections`) and every consistency
// check, then the compact storage over the table with the archive's block
// shape in place of any the caller's `params` give. Nothing is
// decompressed. Errors: InvalidArchive refusals, Io failures of the source
// or of message decoding, TooManyDimensions, and the dtype conversion's and
// storage constructor's own errors.
template <BlockTableStorageRead R>
ArrayBlockTableStorageBase<typename R::Backing> read_array(BufReader& reader, std::optional<uint64_t> len,
                                                           ArrayParams params, bool strict, const R& sections);

}  // namespace quv::archive
