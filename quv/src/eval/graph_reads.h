// What one read of an expression graph touches, found in one walk before the
// read: the caller memory its in-memory leaves read, and the
// block-compressed leaves it reads more than once. The export uses the first
// to tell whether its destination would be overwritten while still being
// read, the second to name the tables whose decoded blocks the evaluation
// keeps (see BlockMemoScope).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "storage/core_trait.h"

namespace quv {

// [lo, hi) of the bytes an n-d layout addresses; empty when an extent is 0.
struct ByteRange {
    uintptr_t lo = 0;
    uintptr_t hi = 0;
    bool empty() const noexcept { return hi <= lo; }
    bool overlaps(const ByteRange& o) const noexcept { return !empty() && !o.empty() && lo < o.hi && o.lo < hi; }
};

// The bytes that `extents` elements of `itemsize` bytes at `data` with
// byte `strides` address. Strides here are never negative (a plain leaf
// refuses them, and a caller's destination strides are checked or replaced
// first).
ByteRange byte_range(const void* data, std::span<const uint64_t> extents, std::span<const int64_t> strides,
                     std::size_t itemsize);

// The findings of scan_graph:
//   - whether any plain leaf reads memory inside the range asked about;
//   - the tables (named as the block memo names them) of the
//     block-compressed leaves read more than once: those reached along two
//     or more paths, as an input used twice, or any leaf below a node that
//     is. Nodes are not fused, so each path reads the leaf anew.
struct GraphReads {
    bool reads_range = false;
    std::vector<const void*> repeated_tables;
};

// Walks the graph below `root` once, telling nodes apart by their kind
// (ArrayStorageInfo::kind). `range` (null: none) is the memory asked about.
// Walked with an explicit stack (chains can be long); a node is expanded at
// most twice, which is all that deciding "more than once" needs, so shared
// subgraphs are not walked once per path.
GraphReads scan_graph(const ArrayStorage& root, const ByteRange* range);

}  // namespace quv
