// An estimate of how much work a read of one region does, from the graph
// alone and before anything is read: the bytes its leaves hand over, above
// all the decoded bytes of every block it overlaps. A caller that can let
// other threads run meanwhile (the Python module releasing its interpreter
// lock) does so only when the read is long enough to pay for taking the lock
// back, which costs a thread hand-off when other threads want it.
#pragma once

#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "storage/core_trait.h"

namespace quv {

struct ReadWork {
    // Bytes the leaves produce for the read: every overlapped block of a
    // block-compressed leaf in full, the region of an in-memory leaf; and
    // the whole output of every computing node whose shape is not the
    // root's (its read region is not told by the graph alone). Saturates at
    // UINT64_MAX.
    uint64_t leaf_bytes = 0;
    // Whether a leaf decodes blocks at all.
    bool decodes = false;
    // Whether a leaf reads a memory-mapped file, where a page fault may wait
    // on the disk however few bytes are read.
    bool maps_file = false;
    // Whether the read may ask a computing node for a region twice: a
    // computing node is reached along two paths, or a reduction is met
    // (several tiles may ask it for one region). False only when the whole
    // graph was walked and neither was seen: then the region memo of an
    // export has nothing to keep.
    bool may_repeat_regions = false;
};

// The work of reading `region` (one range per axis of `root`, inside its
// shape). A leaf of the root's shape is taken to be read over the same
// region (elementwise chains); any other leaf, and any computing node of
// another shape, whose read region the graph alone does not tell, in full.
// A leaf of a kind not known here, or a graph of more than a few hundred
// paths or a few dozen inputs pending at once, saturates the estimate.
// Allocates nothing.
ReadWork estimate_read_work(const ArrayStorage& root, std::span<const Range> region);

}  // namespace quv
