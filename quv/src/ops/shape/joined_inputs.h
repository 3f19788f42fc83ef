// What the nodes that join several arrays of one dtype (Concatenate along
// an existing axis, Stack along a new one) share: the inputs, shape, layout
// and axis they hold and report alike, the refusals of a mismatched input,
// the layout combined from every input's, and the node description over any
// number of inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/array.h"
#include "base/dimension.h"
#include "base/dtype.h"
#include "base/error.h"
#include "storage/any.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

using JoinedInputs = std::vector<Array<ArrayStorageAny>>;

// The part of a joining node that does not depend on how it joins: the
// output's dtype and static spec are the first input's, its dynamic spec
// the node's own, and it is always a computing node.
class JoinedArrays : public ArrayStorage {
public:
    std::span<const uint64_t> shape() const final { return shape_.span(); }
    const Dtype& dtype() const final { return inputs_.front().storage().cached_dtype(); }
    ArraySpec spec() const final {
        return ArraySpec{inputs_.front().storage().cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }

    std::size_t axis() const noexcept { return axis_; }

protected:
    JoinedArrays(JoinedInputs inputs, const DimDyn& shape, ArraySpecDynamic spec, std::size_t axis) noexcept
        : inputs_(std::move(inputs)), shape_(shape), spec_(std::move(spec)), axis_(static_cast<uint8_t>(axis)) {}

    JoinedInputs inputs_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    uint8_t axis_;
};

// InvalidShapeOperation "cannot stack arrays of different shapes: {} != {}".
[[gnu::cold, gnu::noinline]] Error joined_shape_mismatch(const DimDyn& expected, const DimDyn& got);

// Throws UnsupportedDtype "cannot stack arrays of different dtypes: {} != {}"
// unless `dtype` is the first input's.
void check_joined_dtype(const Dtype& first, const Dtype& dtype);

// The inputs' block layouts and read hints combined as a selection's (see
// combine_block_layout and combine_select_hints), in the inputs' own axes.
ArraySpecDynamic joined_spec(const JoinedInputs& inputs);

// `name` with every input, held inline for one or two.
ArrayStorageInfo joined_info(std::string_view name, const JoinedInputs& inputs);

}  // namespace quv
