// Setting up the region memo of a read context for one evaluation: which
// nodes it keeps regions of, and the read of such a node through it.
//
// The memo keeps the regions of two kinds of node below the evaluated root
// (past its adapters):
//   - a computing node that feeds several others (two inputs, of one node or
//     of several, name it): nodes are not fused across handles, so without
//     the memo each consumer computes it again, and a chain that updates an
//     array from itself doubles its cost at every step;
//   - a reduction: a tile of the chain above it that differs from another
//     only along the reduced axes asks it for the same region, and it
//     reduces the whole axis each time.
// Nodes that hand over views (in-memory leaves and views of them) and
// block-compressed leaves (which the block memo serves) are not kept: there
// is nothing to save. Entries live until the evaluation ends or the budget
// needs their room (see RegionMemo).
//
// A reduction's regions are computed as they are asked for, never cut out of
// a larger one (its rounding follows the request), so the chain's tiles
// decide its regions; those cut across the blocks of a compressed input
// along the kept axes, and each region would decode again the blocks it
// shares with its neighbours over the whole reduced axis. So the decoded
// blocks of the compressed leaves below a kept reduction are kept too, in the
// block memo, with a budget that holds such a stretch.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/dimension.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

// The nodes below `root` whose regions an evaluation of `root` keeps, sorted
// by address. The graph is walked once, with an explicit stack.
std::vector<const ArrayStorage*> region_memo_nodes(const ArrayStorage& root);

// The block memo names (see compact_table) of the compressed leaves below
// the reductions among `nodes`, each once.
std::vector<const void*> tables_below_reductions(std::span<const ArrayStorage* const> nodes);

// For its life, keeps regions of region_memo_nodes(root) in the context's
// region memo, up to `budget_bytes` (by default region_memo_budget()), and
// the decoded blocks of the tables below its reductions in the context's
// block memo (besides the tables it names already), up to the larger of its
// budget and reduced_blocks_budget(). At the end the kept regions and blocks
// are freed and the memos the context had before are restored, so that no
// entry outlives the evaluation that made it.
class RegionMemoScope {
public:
    RegionMemoScope(ReadContext& ctx, const ArrayStorage& root, std::size_t budget_bytes = region_memo_budget());
    ~RegionMemoScope();
    RegionMemoScope(const RegionMemoScope&) = delete;
    RegionMemoScope& operator=(const RegionMemoScope&) = delete;

    // 64 MiB: a reduction's whole output of several million elements, or
    // dozens of read-sized regions of the nodes a chain shares.
    static constexpr std::size_t region_memo_budget() noexcept { return std::size_t{64} << 20; }
    // 64 MiB: the blocks that a region of a reduction overlaps over its
    // whole reduced axis (365 blocks of the default 48 KiB take 17 MiB).
    static constexpr std::size_t reduced_blocks_budget() noexcept { return std::size_t{64} << 20; }

private:
    ReadContext& ctx_;
    RegionMemo outer_;
    std::optional<BlockMemo> outer_blocks_;
};

// Reads region `index` of `node`, a node the context's region memo keeps,
// with the node's own contract (see ArrayStorage::read_data): a region kept
// for the same request is copied into `out` or into a new C-order pool buffer;
// any other request is computed by the node, and its values kept.
StridedBuf read_kept(const ArrayStorage& node, std::span<const Range> index, ReadContext& ctx, StridedBuf* out);

// The read of an input through the context's region memo: every node reads
// the nodes it holds through this (ArrayStorageAny::read_data).
inline StridedBuf read_input(const ArrayStorage& node, std::span<const Range> index, ReadContext& ctx,
                             StridedBuf* out) {
    if (ctx.region_memo().keeps(&node)) [[unlikely]] return read_kept(node, index, ctx, out);
    return node.read_data(index, ctx, out);
}

}  // namespace quv
