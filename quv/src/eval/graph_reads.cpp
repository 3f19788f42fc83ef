/*
 * Walks the expression graph once with an explicit stack, counting arrivals per node. Each plain
 * leaf's addressed bytes, from byte_range, are tested against the asked range on first arrival,
 * and each compact leaf's table is recorded on its second arrival.
 */
#include "eval/graph_reads.h"

#include <utility>

#include "storage/compact.h"
#include "storage/node_walk.h"
#include "storage/plain.h"

namespace quv {

namespace {

bool plain_reads(const ArrayStorage& node, const ByteRange& range) {
    const auto* plain = dynamic_cast<const Plain*>(&node);
    if (plain == nullptr) return false;
    const std::size_t itemsize = plain->dtype().itemsize();
    return byte_range(plain->data(), plain->shape(), plain->strides().span(), itemsize).overlaps(range);
}

}  // namespace

ByteRange byte_range(const void* data, std::span<const uint64_t> extents, std::span<const int64_t> strides,
                     std::size_t itemsize) {
    uint64_t reach = 0;
    for (std::size_t d = 0; d < extents.size(); ++d) {
        if (extents[d] == 0) return {};
        // For extents {3,4}, strides {32,8} and itemsize 8, reach is 2*32+3*8=88, giving [lo,
        // lo+96).
        const uint64_t step = (extents[d] - 1) * static_cast<uint64_t>(strides[d]);
        reach += step;
    }
    const auto lo = reinterpret_cast<uintptr_t>(data);
    return ByteRange{lo, lo + static_cast<uintptr_t>(reach + itemsize)};
}

GraphReads scan_graph(const ArrayStorage& root, const ByteRange* range) {
    GraphReads found;
    NodeStack stack;
    stack.push(&root);
    ArrivalCount arrivals;
    while (!stack.empty()) {
        const ArrayStorage* node = stack.pop();
        int& n = arrivals[node];
        // A third arrival changes nothing: the second already decided "more than once".
        if (n == 2) continue;
        ++n;
        const ArrayStorageInfo info = node->info();
        switch (info.kind()) {
            case NodeKind::Plain:
                if (range != nullptr && n == 1) found.reads_range |= plain_reads(*node, *range);
                continue;
            case NodeKind::Compact:
                // Recorded once, on the second arrival, so a table appears at most once.
                if (n == 2) {
                    if (const void* table = compact_table(*node)) found.repeated_tables.push_back(table);
                }
                continue;
            default:
                // A node expanded twice pushes its inputs twice, so leaves below a shared node
                // also arrive twice.
                for (const ArrayStorage* input : info.inputs()) stack.push(input);
        }
    }
    return found;
}

}  // namespace quv
