#include "eval/read_work.h"

#include <algorithm>
#include <array>
#include <limits>
#include <typeinfo>

#include "storage/compact.h"
#include "storage/plain.h"

namespace quv {

namespace {

constexpr uint64_t SATURATED = std::numeric_limits<uint64_t>::max();
// Node visits (per path, shared subgraphs counted again) before giving up:
// a graph that large is long work anyway.
constexpr std::size_t VISITS_MAX = 256;
constexpr std::size_t STACK_MAX = 64;
// Computing nodes remembered to tell a second arrival; past them any further
// computing node counts as a repeat (the answer may only err towards one).
constexpr std::size_t COMPUTING_SEEN_MAX = 16;

uint64_t add_sat(uint64_t a, uint64_t b) noexcept {
    uint64_t s;
    return __builtin_add_overflow(a, b, &s) ? SATURATED : s;
}

uint64_t mul_sat(uint64_t a, uint64_t b) noexcept {
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? SATURATED : p;
}

bool same_shape(std::span<const uint64_t> a, std::span<const uint64_t> b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Bytes of the whole blocks of `block_shape` that `region` overlaps; the
// whole array's blocks when `region` is empty (unknown).
uint64_t overlapped_block_bytes(std::span<const uint64_t> shape, std::span<const uint32_t> block_shape,
                                std::span<const Range> region, uint64_t itemsize) {
    uint64_t bytes = itemsize;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const uint64_t b = d < block_shape.size() && block_shape[d] > 0 ? block_shape[d] : 1;
        const uint64_t lo = region.empty() ? 0 : region[d].begin;
        const uint64_t hi = region.empty() ? shape[d] : region[d].end;
        if (hi <= lo) return 0;
        bytes = mul_sat(bytes, ((hi - 1) / b - lo / b + 1) * b);
    }
    return bytes;
}

uint64_t region_bytes(std::span<const uint64_t> shape, std::span<const Range> region, uint64_t itemsize) {
    uint64_t bytes = itemsize;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        bytes = mul_sat(bytes, region.empty() ? shape[d] : region[d].end - region[d].begin);
    }
    return bytes;
}

template <class B>
bool add_compact(const ArrayStorage& node, std::span<const Range> region, ReadWork& work) {
    const auto* compact = dynamic_cast<const ArrayBlockTableStorageBase<B>*>(&node);
    if (compact == nullptr) return false;
    work.decodes = true;
    const auto block_shape = compact->block_shape();
    work.leaf_bytes = add_sat(work.leaf_bytes, overlapped_block_bytes(compact->shape(), block_shape.span(), region,
                                                                      compact->dtype().itemsize()));
    return true;
}

}  // namespace

ReadWork estimate_read_work(const ArrayStorage& root, std::span<const Range> region) {
    ReadWork work;
    const std::span<const uint64_t> root_shape = root.shape();
    // A fixed stack: the walk runs before every short read, so it allocates
    // nothing; a graph too wide for it is long work anyway.
    std::array<const ArrayStorage*, STACK_MAX> stack;
    std::size_t depth = 0;
    stack[depth++] = &root;
    std::size_t visits = 0;
    std::array<const ArrayStorage*, COMPUTING_SEEN_MAX> computing_seen;
    std::size_t computing_count = 0;
    while (depth > 0) {
        const ArrayStorage* node = stack[--depth];
        const ArrayStorageInfo info = node->info();
        if (++visits > VISITS_MAX || info.inputs().size() > STACK_MAX - depth) {
            work.leaf_bytes = SATURATED;
            work.may_repeat_regions = true;
            break;
        }
        const bool computing = is_computing(info.kind());
        if (computing && !work.may_repeat_regions) {
            const auto seen_end = computing_seen.begin() + computing_count;
            if (info.kind() == NodeKind::Reduce || computing_count == COMPUTING_SEEN_MAX ||
                std::find(computing_seen.begin(), seen_end, node) != seen_end) {
                work.may_repeat_regions = true;
            } else {
                computing_seen[computing_count++] = node;
            }
        }
        if (!info.inputs().empty()) {
            // A computing node of another shape than the root's (the input of
            // a reduction, a broadcast below one) computes a region that the
            // graph alone does not tell: counted whole, like such a leaf. A
            // reduction over a broadcast reads almost nothing, yet may
            // compute for minutes.
            if (computing && !same_shape(node->shape(), root_shape)) {
                work.leaf_bytes =
                    add_sat(work.leaf_bytes, region_bytes(node->shape(), {}, node->dtype().itemsize()));
            }
            // The first input stored on its own: most nodes have just the
            // one (handles, typed views), which then costs no block copy.
            const std::span<const ArrayStorage* const> inputs = info.inputs();
            stack[depth++] = inputs[0];
            for (std::size_t i = 1; i < inputs.size(); ++i) stack[depth++] = inputs[i];
            continue;
        }
        // A leaf: its read region is the root's when it has the root's shape.
        const std::span<const Range> leaf_region =
            same_shape(node->shape(), root_shape) ? region : std::span<const Range>();
        // Plain is final: the exact type test finds it without a cast down
        // the class tree, and a scalar leaf is no block-compressed one.
        if (typeid(*node) == typeid(Plain)) {
            const auto* plain = static_cast<const Plain*>(node);
            work.leaf_bytes =
                add_sat(work.leaf_bytes, region_bytes(plain->shape(), leaf_region, plain->dtype().itemsize()));
            continue;
        }
        if (info.kind() != NodeKind::Scalar) {
            if (add_compact<Owned>(*node, leaf_region, work)) continue;
            if (add_compact<Mmap>(*node, leaf_region, work)) {
                work.maps_file = true;
                continue;
            }
        }
        // A scalar leaf hands over one repeated value; anything else is unknown.
        if (!is_in_memory_tag(node->spec().storage_tag)) work.leaf_bytes = SATURATED;
    }
    return work;
}

}  // namespace quv
