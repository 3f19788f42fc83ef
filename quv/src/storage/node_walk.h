// The small containers of the walks over a node graph that run before a
// read: the count of arrivals per node and the nodes still to visit. Every
// read may walk its graph, so both stay inline (no allocation) while the
// graph is small and spill to the heap beyond.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "storage/core_trait.h"

namespace quv {

// Arrivals per node: a short list searched in place while the graph is small,
// a hash map beyond. A node not met yet counts 0.
class ArrivalCount {
public:
    int& operator[](const ArrayStorage* node) {
        if (map_.empty()) {
            for (std::size_t i = 0; i < len_; ++i)
                if (keys_[i] == node) return counts_[i];
            if (len_ < LIST_MAX) {
                keys_[len_] = node;
                counts_[len_] = 0;
                return counts_[len_++];
            }
            for (std::size_t i = 0; i < len_; ++i) map_.emplace(keys_[i], counts_[i]);
        }
        return map_[node];
    }

private:
    static constexpr std::size_t LIST_MAX = 64;
    // Left uninitialized past len_: filled as nodes arrive.
    const ArrayStorage* keys_[LIST_MAX];
    int counts_[LIST_MAX];
    std::size_t len_ = 0;
    std::unordered_map<const ArrayStorage*, int> map_;
};

// The nodes still to visit: inline while few, spilled to the heap beyond.
class NodeStack {
public:
    bool empty() const noexcept { return len_ == 0 && spill_.empty(); }
    void push(const ArrayStorage* node) {
        if (len_ < INLINE_MAX) {
            inline_[len_++] = node;
        } else {
            spill_.push_back(node);
        }
    }
    const ArrayStorage* pop() {
        if (!spill_.empty()) {
            const ArrayStorage* node = spill_.back();
            spill_.pop_back();
            return node;
        }
        return inline_[--len_];
    }

private:
    static constexpr std::size_t INLINE_MAX = 32;
    const ArrayStorage* inline_[INLINE_MAX];  // uninitialized past len_
    std::size_t len_ = 0;
    std::vector<const ArrayStorage*> spill_;
};

}  // namespace quv
