/*
 * Keeps the values of repeated reads during one evaluation. region_memo_nodes picks the nodes
 * worth keeping and tables_below_reductions the Compact tables under the reductions among them.
 * RegionMemoScope installs fresh memos for these in the read context and restores the previous
 * ones when it ends. read_kept serves a request from RegionMemo::find when it can; otherwise it
 * reads the node and stores a C-order copy with RegionMemo::keep, which evicts least recently used
 * entries to stay within its byte budget and entry cap.
 */
#include "storage/region_memo.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/inline_vec.h"
#include "storage/compact.h"
#include "storage/node_walk.h"

namespace quv {

namespace {

// Whether a node computes its elements (rather than lending memory or
// decoding blocks): the tag that in-memory leaves, compressed leaves and
// the views of them do not carry.
bool computes(const ArrayStorage& node) { return node.spec().storage_tag == STORAGE_TAG_COMPUTE; }

// Strides are equal only when they have the same length and the same element at every position.
bool same_strides(const Strides& a, const Strides& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::vector<const ArrayStorage*> region_memo_nodes(const ArrayStorage& root) {
    // The evaluated node itself, past its adapters: the evaluation reads each
    // of its regions once.
    const ArrayStorage* top = &root;
    // Follows single-input PassThrough adapters down to the node that does the work; the walk
    // below still starts from root.
    for (;;) {
        const ArrayStorageInfo info = top->info();
        if (info.kind() != NodeKind::PassThrough || info.inputs().size() != 1) break;
        top = info.inputs()[0];
    }

    // Each node is expanded once, on its first arrival; its second arrival
    // shows a second consumer.
    std::vector<const ArrayStorage*> kept;
    NodeStack stack;
    ArrivalCount uses;
    stack.push(&root);
    while (!stack.empty()) {
        const ArrayStorage* node = stack.pop();
        // The info owns the input list: keep it alive through the loop.
        const ArrayStorageInfo info = node->info();
        // The top node is excluded because the evaluation reads each of its regions only once.
        if (info.kind() == NodeKind::Reduce && node != top) kept.push_back(node);
        for (const ArrayStorage* input : info.inputs()) {
            // Arrivals count edges, not consumers, so one node that lists the same input twice (b
            // + b) gives that input n == 2 and keeps it.
            const int n = ++uses[input];
            if (n == 1) stack.push(input);
            if (n == 2 && computes(*input)) kept.push_back(input);
        }
    }
    // A Reduce node that is also a computing input with two uses is pushed twice; sorting and then
    // removing duplicates leaves one entry per node, in address order.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

std::vector<const void*> tables_below_reductions(std::span<const ArrayStorage* const> nodes) {
    std::vector<const void*> tables;
    NodeStack stack;
    ArrivalCount seen;
    for (const ArrayStorage* node : nodes) {
        // The seen count pushes each reduction once, even if it appears several times in nodes.
        if (node->info().kind() == NodeKind::Reduce && seen[node]++ == 0) stack.push(node);
    }
    while (!stack.empty()) {
        const ArrayStorage* node = stack.pop();
        const ArrayStorageInfo info = node->info();
        if (info.kind() == NodeKind::Compact) {
            if (const void* table = compact_table(*node)) tables.push_back(table);
        }
        for (const ArrayStorage* input : info.inputs())
            if (seen[input]++ == 0) stack.push(input);
    }
    return tables;
}

// A linear scan. An entry stored without out matches only a request without out, and one stored
// with out matches only a request whose out has identical strides. A hit refreshes last_use for
// the LRU order.
const uint8_t* RegionMemo::find(const ArrayStorage* node, std::span<const Range> index,
                                const Strides* layout) noexcept {
    for (Entry& e : entries_) {
        if (e.node != node || e.with_out != (layout != nullptr)) continue;
        if (!std::equal(index.begin(), index.end(), e.region.begin(), e.region.end())) continue;
        if (layout != nullptr && !same_strides(*layout, e.out_strides)) continue;
        e.last_use = ++clock_;
        return e.bytes.data();
    }
    return nullptr;
}

void RegionMemo::keep(const ArrayStorage* node, std::span<const Range> index, const Strides* layout,
                      const StridedBuf& values, std::span<const std::size_t> extents, const Dtype& dtype,
                      std::size_t bytes) noexcept {
    // A region larger than the whole budget would empty the memo and still not fit.
    if (bytes > budget_) return;
    // The least recently used entries go first; their memory is freed, so
    // that what the memo holds never passes the budget.
    while (!entries_.empty() && (kept_bytes_ + bytes > budget_ || entries_.size() >= ENTRIES_MAX)) {
        // The evicted entry is overwritten by the last one and then popped, which is constant
        // time; entry order does not matter, because find scans every entry and eviction ranks by
        // last_use.
        auto lru = std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& x, const Entry& y) { return x.last_use < y.last_use; });
        kept_bytes_ -= lru->bytes.size();
        if (lru != entries_.end() - 1) *lru = std::move(entries_.back());
        entries_.pop_back();
    }
    const std::size_t align = std::max<std::size_t>(POOL_DEFAULT_ALIGNMENT, dtype.alignment().value());
    try {
        Entry e{node, RangeDyn(index), layout != nullptr, layout != nullptr ? *layout : Strides{}, ++clock_,
                AlignedBytes::with_capacity(bytes, RuntimeAlign(align))};
        e.bytes.resize(bytes);
        // Bytes are always stored in C order, whatever the strides of values; out_strides is used
        // only for matching in find.
        StridedBuf dst = StridedBuf::view_mut(e.bytes.data(), bytes, c_order_strides(extents, dtype.itemsize()));
        dst.copy_from(values.data(), values.strides().span(), extents, dtype);
        entries_.push_back(std::move(e));
        kept_bytes_ += bytes;
    } catch (const std::bad_alloc&) {
        // Not kept: asked again, the region is computed again.
    }
}

RegionMemoScope::RegionMemoScope(ReadContext& ctx, const ArrayStorage& root, std::size_t budget_bytes)
    : ctx_(ctx) {
    std::vector<const ArrayStorage*> nodes = region_memo_nodes(root);
    std::vector<const void*> tables = tables_below_reductions(nodes);
    // The block memo is swapped only when some reduction has Compact tables below it. The
    // swapped-in memo names those tables plus the ones the outer memo already named, and gets the
    // larger of the two budgets.
    if (!tables.empty()) {
        BlockMemo& blocks = ctx.block_memo();
        tables.insert(tables.end(), blocks.tables_.begin(), blocks.tables_.end());
        const std::size_t budget = std::max(blocks.budget_, reduced_blocks_budget());
        outer_blocks_.emplace(std::move(blocks));
        // The moved-from memo is reset explicitly, so the scope starts with no decoded blocks.
        blocks = BlockMemo{};
        blocks.tables_ = std::move(tables);
        blocks.budget_ = budget;
    }
    RegionMemo& memo = ctx.region_memo();
    outer_ = std::move(memo);
    memo = RegionMemo{};
    memo.nodes_ = std::move(nodes);
    memo.budget_ = budget_bytes;
}

RegionMemoScope::~RegionMemoScope() {
    // Restoring the outer memos frees every region and block kept during the scope.
    ctx_.region_memo() = std::move(outer_);
    if (outer_blocks_) ctx_.block_memo() = std::move(*outer_blocks_);
}

StridedBuf read_kept(const ArrayStorage& node, std::span<const Range> index, ReadContext& ctx, StridedBuf* out) {
    RegionMemo& memo = ctx.region_memo();
    const std::span<const uint64_t> shape = node.shape();
    const Dtype& dtype = node.dtype();
    const std::size_t itemsize = dtype.itemsize();

    // A request the node refuses, an empty region and one past the budget
    // go to the node as they are.
    bool keepable = index.size() == shape.size() && (out == nullptr || out->ndim() == shape.size());
    InlineVec<std::size_t, NDIM_MAX> extents;
    std::size_t bytes = itemsize;
    for (std::size_t d = 0; keepable && d < index.size(); ++d) {
        const Range r = index[d];
        // Example: index [0,4)×[2,5) with itemsize 8 gives bytes = 8·4·3 = 96. An empty range or
        // an overflowing product sends the request straight to the node.
        keepable = r.begin < r.end && r.end <= shape[d] && !__builtin_mul_overflow(bytes, r.end - r.begin, &bytes);
        extents.push_back(static_cast<std::size_t>(r.end - r.begin));
    }
    // bytes is 0 only when the itemsize is 0.
    if (!keepable || bytes == 0 || bytes > memo.budget()) return node.read_data(index, ctx, out);

    const Strides* layout = out != nullptr ? &out->strides() : nullptr;
    if (const uint8_t* kept = memo.find(&node, index, layout)) {
        // On a hit the node's own checks are bypassed, so out is validated here before anything is
        // copied into it.
        check_out_buf(out, shape.size(), index, itemsize);
        StridedBuf dst = materialize_out_buf(out, ctx.pool(), extents.span(), dtype.itemsize(),
                                             dtype.alignment().value());
        dst.copy_from(std::span<const uint8_t>(kept, bytes), c_order_strides(extents.span(), itemsize).span(),
                      extents.span(), dtype);
        return dst;
    }
    StridedBuf result = node.read_data(index, ctx, out);
    memo.keep(&node, index, layout, result, extents.span(), dtype, bytes);
    return result;
}

}  // namespace quv
