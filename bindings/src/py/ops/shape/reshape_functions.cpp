// `quv.reshape`, `quv.flatten` and `quv.broadcast`: new extents for the same
// elements, as lazy Reshape and Broadcast views.
#include <algorithm>

#include "py/ops/common/frame.h"
#include "ops/shape/broadcast.h"
#include "ops/shape/reshape.h"
#include "py/ops/shape/shape_common.h"
#include "py/ops/shape/shape_functions.h"
#include "base/format.h"

namespace quv::py {

namespace ops::shape_ops {

namespace {

// The four-iterator std::equal also compares lengths, so shapes of different rank never match.
bool same_shape(std::span<const uint64_t> a, std::span<const uint64_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Both functions end here: the input itself when the shape is unchanged.
PyRef reshape_to(PyRef input, std::span<const uint64_t> shape) {
    const CoreArray& source = core_of(input);
    // A request for the input's own shape returns the same Array object, not a new view.
    if (same_shape(shape, source.storage().cached_shape().span())) return input;
    CoreArray view = build_view([&] { return Reshape::create(source.storage(), shape); });
    return view_result(input.get(), std::move(view));
}

}  // namespace

PyRef reshape(PyObject* array, const ItemOrSequence<int64_t>& shape) {
    PyRef input = input_object(array);
    const InlineVec<int64_t, NDIM_MAX> values = into_dim_array(shape);

    // The product of the known extents wraps: a product beyond 64 bits is
    // caught by the node's own overflow-checked count, or makes an inferred
    // extent impossible anyway.
    uint64_t known = 1;
    std::optional<std::size_t> inferred;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const int64_t v = values[k];
        // The -1 position is remembered and left out of known, the product of the other extents.
        if (v == -1) {
            if (inferred) throw PyErr::value_error("Only one dimension can be inferred (-1)");
            inferred = k;
        } else if (v < 0) {
            throw PyErr::value_error("shape must be non negative or -1");
        } else {
            known *= static_cast<uint64_t>(v);
        }
    }

    DimDyn target;
    // The -1 entry is cast here only as a placeholder and is overwritten below whenever inferred
    // is set.
    for (int64_t v : values) target.push_back(static_cast<uint64_t>(v));
    if (inferred) {
        uint64_t count = 1;
        for (uint64_t e : core_of(input).storage().cached_shape()) count *= e;
        // Inference is refused when either product is 0 or the division leaves a remainder. For
        // example, 12 elements with (-1, 4) give 3, while 10 elements fail because 10 % 4 = 2.
        if (count == 0 || known == 0 || count % known != 0) throw PyErr::value_error("Cannot infer dimension size");
        target[*inferred] = count / known;
    }
    // Whether the element counts match is not checked here; Reshape::create refuses a mismatch,
    // and its error comes through build_view.
    return reshape_to(std::move(input), target.span());
}

PyRef flatten(PyObject* array) {
    PyRef input = input_object(array);
    // The element count of an existing array: its byte size fits 64 bits.
    uint64_t count = 1;
    for (uint64_t e : core_of(input).storage().cached_shape()) count *= e;
    // A 0-d input has count 1 and so flattens to shape (1,). A 1-d input already of that length
    // returns itself through reshape_to.
    const uint64_t shape[1] = {count};
    return reshape_to(std::move(input), shape);
}

PyRef broadcast(PyObject* array, const ItemOrSequence<int64_t>& shape) {
    PyRef input = input_object(array);
    const CoreArray& source = core_of(input);
    const DimDyn& in_shape = source.storage().cached_shape();
    const InlineVec<int64_t, NDIM_MAX> values = into_dim_array(shape);
    // The rank must match exactly; no leading axes are added, unlike NumPy broadcasting.
    if (values.size() != in_shape.size()) {
        throw PyErr::value_error(
            format("Cannot broadcast array of shape {} to shape {}: different number of dimensions",
                   format_list(in_shape.span()), format_list(values.span())));
    }
    DimDyn target;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const int64_t t = values[k];
        // Only -1 and non-negative extents pass. On input shape (2, 1), the target (-1, 3) becomes
        // (2, 3).
        if (t < -1) {
            throw PyErr::value_error(
                format("Invalid broadcast shape dimension: expected non-negative or -1, got {}", t));
        }
        target.push_back(t == -1 ? in_shape[k] : static_cast<uint64_t>(t));
    }
    // A target of all -1, or one equal to the input's extents, returns the input object itself.
    if (same_shape(target.span(), in_shape.span())) return input;
    // Whether every changed extent was 1 is left to the node to check.
    CoreArray view = build_view([&] { return Broadcast<ArrayStorageAny>::create(source.storage(), target.span()); });
    return view_result(input.get(), std::move(view));
}

}  // namespace ops::shape_ops

namespace {

// reshape and broadcast share this helper, so a conversion error in either carries the note shape.
ItemOrSequence<int64_t> shape_arg(PyObject* obj) {
    return with_note("shape", [&] { return extract_item_or_sequence<int64_t>(obj); });
}

}  // namespace

PyObject* call::reshape(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::reshape(p[0], shape_arg(p[1])));
}

PyObject* call::flatten(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::flatten(p[0]));
}

PyObject* call::broadcast(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::broadcast(p[0], shape_arg(p[1])));
}

}  // namespace quv::py
