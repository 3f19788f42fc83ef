/*
 * Opens an archive from a path or from a reader that is already positioned. Each entry point moves
 * a BufReader to the archive's start and hands it to read_array with a section reader. The section
 * reader either copies sections onto the heap or takes them from a memory map of the whole file.
 */
#include "archive/source.h"

#include <cerrno>
#include <limits>

#include "archive/array.h"
#include "archive/block.h"
#include "mem/mmap.h"

namespace quv::archive {

namespace {

void move_to_start(BufReader& reader, uint64_t offset) {
    // seek takes a signed 64-bit offset, so an offset above INT64_MAX would turn negative in the
    // cast; it is refused as an Io error with EINVAL instead.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw Error::io_errno(EINVAL);
    reader.seek(static_cast<int64_t>(offset), Whence::Start);
}

}  // namespace

Array<Compact> read_from_file_section(const std::string& path, uint64_t offset, uint64_t len, ArrayParams params,
                                      bool strict) {
    File file = File::open_read(path);
    BufReader reader(file);
    move_to_start(reader, offset);
    return Array<Compact>(read_array(reader, len, std::move(params), strict, OwnedSectionReader{}));
}

Array<CompactMmap> read_from_file_mmap(const std::string& path, uint64_t offset, uint64_t len, ArrayParams params,
                                       bool strict) {
    File file = File::open_read(path);
    // The whole file is mapped before the reader moves, and the section reader is given the
    // archive's start offset so that sections can be located inside the map.
    SharedMemoryMap map = MemoryMap::map_file(file.fd());
    BufReader reader(file);
    move_to_start(reader, offset);
    const MmapSectionReader sections(std::move(map), offset);
    return Array<CompactMmap>(read_array(reader, len, std::move(params), strict, sections));
}

Compact read_from(BufReader& reader, std::optional<uint64_t> len, ArrayParams params, bool strict) {
    return read_array(reader, len, std::move(params), strict, OwnedSectionReader{});
}

}  // namespace quv::archive
