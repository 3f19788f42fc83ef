// The compression settings of one array: the zstd level and the list of
// reversible byte filters run before compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/error.h"
#include "base/format.h"
#include "base/inline_vec.h"

namespace quv {

// One byte, the kind of a block filter; the value is what archives record.
enum class Filter : uint8_t {
    ByteShuffle = 0,
    BitShuffle = 1,
};

// No block runs through more filters than this.
inline constexpr std::size_t FILTERS_MAX = 4;
using FilterList = InlineVec<Filter, FILTERS_MAX>;

class EncoderParams {
public:
    // Level 3 with one byte shuffle: a good ratio for typed numeric data at
    // a speed well above the disk's.
    EncoderParams() : level_(3), filters_{Filter::ByteShuffle} {}

    int8_t level() const noexcept { return level_; }
    const FilterList& filters() const noexcept { return filters_; }

    // Stores a level of -128..=127, passed to zstd unchanged. Throws
    // InvalidArgument "compression level {} is out of the supported range"
    // otherwise, leaving the settings as they were.
    EncoderParams& level(int32_t level) {
        if (level < -128 || level > 127) [[unlikely]]
            throw Error(format("compression level {} is out of the supported range", level),
                        ErrorKind::InvalidArgument);
        level_ = static_cast<int8_t>(level);
        return *this;
    }

    // Replaces the whole filter list (order kept, repeats allowed). Throws
    // InvalidArgument "At most 4 filters are supported" for a longer list,
    // leaving the settings as they were.
    EncoderParams& filters(std::span<const Filter> filters) {
        if (filters.size() > FILTERS_MAX) [[unlikely]]
            throw Error(format("At most {} filters are supported", FILTERS_MAX), ErrorKind::InvalidArgument);
        filters_ = FilterList(filters);
        return *this;
    }
    EncoderParams& filters(std::initializer_list<Filter> filters) {
        return this->filters(std::span<const Filter>(filters.begin(), filters.size()));
    }

    friend bool operator==(const EncoderParams&, const EncoderParams&) = default;

private:
    int8_t level_;
    FilterList filters_;
};

}  // namespace quv
