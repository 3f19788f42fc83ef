#include "archive/array.h"

#include <span>
#include <string>
#include <utility>

#include "archive/common.h"
#include "storage/block_encode.h"
#include "base/format.h"

namespace quv::archive {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void refuse(std::string message) {
    throw Error(std::move(message), ErrorKind::InvalidArchive);
}

}  // namespace

void write_to_with(const Array<ArrayStorageAny>& source, BufWriter& sink, ArrayParams params, ReadContext& ctx) {
    const ArrayStorageAny& src = source.storage();
    const DimDyn& shape = src.cached_shape();

    // 1. The magic and the file metadata go out before anything is checked.
    ArchiveWriter writer(sink, schema::ArchiveType::ArrayV1);

    // 2. Parameters: the caller's, the source's for what is unset, tuned.
    params.override_from_storage(src.cached_spec());
    params.tune(shape.span(), src.cached_dtype());
    QUV_ASSERT(params.block_shape().has_value());
    const BlockShape b = *params.block_shape();
    QUV_ASSERT(b.size() == shape.size());

    // 3. Block grid, encoder and read plan.
    BlockEncodeWalk walk(src, b, params.encoder() ? *params.encoder() : EncoderParams());

    // 4. Headers, zero descriptor, padding; the sink then stands at the
    // data section.
    {
        schema::ArrayHeader header;
        header.shape.assign(shape.begin(), shape.end());
        header.block_shape.assign(b.begin(), b.end());
        writer.write_message(header);
    }
    BlockArchiveWriter blocks = BlockArchiveWriter::start(writer, walk.nblocks(), walk.block_items(),
                                                          walk.codec_config());

    // 5. Each block is appended as soon as it is compressed.
    walk.run(ctx, [&](uint64_t index, std::span<const uint8_t> frame) { blocks.append(index, frame); });

    // 6. The table and the descriptor, then the sink's own flush.
    std::move(blocks).finalize();
    sink.flush();
}

template <BlockTableStorageRead R>
ArrayBlockTableStorageBase<typename R::Backing> read_array(BufReader& source, std::optional<uint64_t> len,
                                                           ArrayParams params, bool strict, const R& sections) {
    ArchiveReader reader(source, len);

    const schema::FileMetadata meta = reader.read_file_meta();
    if (meta.archive_type != static_cast<int32_t>(schema::ArchiveType::ArrayV1)) {
        refuse(format("unexpected quv file type: expected ArrayV1, actual {}",
                      schema::archive_type_debug(meta.archive_type)));
    }

    const schema::ArrayHeader header = reader.read_message<schema::ArrayHeader>();
    const ArrayGeometry g = check_array_geometry(header.shape, header.block_shape);

    BlockTable<typename R::Backing> table = read_block_table_content(reader, strict, sections);

    if (table.block_size() != g.block_items) {
        refuse(format("array blocks have block size {} that does not match expected {} from block shape {}",
                      table.block_size(), g.block_items, format_list(g.block_shape.span())));
    }
    if (table.nitems() != g.padded_items)
        refuse(format("array blocks nitems {} does not match shape product {}", table.nitems(), g.padded_items));
    if (table.nblocks() != g.nblocks) {
        refuse(format("array blocks nblocks {} does not match expected {} from shape and block_shape",
                      table.nblocks(), g.nblocks));
    }

    // The blocks were cut with the archive's block shape: that one replaces
    // the caller's. Free dimensions would let tuning regrow it, so when the
    // caller's fixed-dimension flags fit the array, every dimension is fixed
    // (flags of another length are left for the constructor to refuse).
    params.block_shape(g.block_shape.span());
    if (params.block_shape_fixed_dims() && params.block_shape_fixed_dims()->len == g.shape.size()) {
        const bool all[NDIM_MAX] = {true, true, true, true, true, true, true, true};
        params.block_shape_fixed_dims(std::span<const bool>(all, g.shape.size()));
    }
    return ArrayBlockTableStorageBase<typename R::Backing>::create(std::move(table), g.shape, params);
}

template Compact read_array(BufReader&, std::optional<uint64_t>, ArrayParams, bool, const OwnedSectionReader&);
template CompactMmap read_array(BufReader&, std::optional<uint64_t>, ArrayParams, bool, const MmapSectionReader&);

}  // namespace quv::archive
