// The typed array: a wrapper of exactly one storage. The type-erased array,
// which the Python Array class holds, is Array<ArrayStorageAny>.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "storage/any.h"
#include "storage/core_trait.h"

namespace quv {

template <class S>
class Array {
    static_assert(std::is_base_of_v<ArrayStorage, S>, "an Array wraps one storage node");

public:
    explicit Array(S storage) : storage_(std::move(storage)) {}

    const S& storage() const noexcept { return storage_; }
    S into_storage() && { return std::move(storage_); }
    // The storage to move from in place, without the intermediate value of
    // into_storage; the array is left moved-from.
    S&& storage_rvalue() && noexcept { return std::move(storage_); }

    // Moves the node into a new shared block (count 1) and wraps it in a
    // handle. Failure to allocate ends in std::bad_alloc, never a half-built
    // handle. The type-erased array converts to itself.
    Array<ArrayStorageAny> into_any() && {
        if constexpr (std::is_same_v<S, ArrayStorageAny>) {
            return std::move(*this);
        } else {
            return Array<ArrayStorageAny>(
                ArrayStorageAny(std::make_shared<const S>(std::move(storage_))));
        }
    }

private:
    S storage_;
};

}  // namespace quv
