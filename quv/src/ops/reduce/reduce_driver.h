// The one routine that evaluates every reduction node, whatever its element
// type and kernel: it checks the request, takes the output and state
// buffers, plans tiles of the input within the input's read budget, reads
// the input tile by tile and hands each tile to the node's tile callback,
// then lets the finalize callback turn the states into output values.
//
// The driver knows elements only by their sizes and the kernel only through
// the two callbacks, so it exists once for all reduction nodes; the typed
// work (tile folding, finishing) happens inside the callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/inline_vec.h"
#include "storage/array_spec.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

// One flag per input axis, true for a reduced axis.
using ReducedAxes = InlineVec<bool, NDIM_MAX>;
using WordExtents = InlineVec<std::size_t, NDIM_MAX>;
using ByteStrides = InlineVec<std::ptrdiff_t, NDIM_MAX>;

// What the driver hands the tile callback for one tile. The callee owns the
// record (and with it the tile's input buffer) for the call.
struct ReduceTileArgs {
    // The tile's input elements as the input's read returned them, one byte
    // stride per input axis.
    StridedBuf tile;
    // The tile's extents, one per input axis, kept and reduced.
    WordExtents tile_shape;
    // The state buffer from the cell of the tile's first element to its end.
    std::span<uint8_t> states;
    // Per input axis: the state stride of the output axis a kept axis
    // becomes; 0 on a reduced axis.
    ByteStrides cell_strides;
    // Per input axis: the step of the reduced position (the C-order index
    // among the reduced axes of the input box); 0 on a kept axis.
    WordExtents reduced_strides;
    // The reduced position of the tile's first element.
    uint64_t reduced_pos = 0;
};

// What the driver hands the finalize callback once per read.
struct FinalizeStateArgs {
    // The extents of the requested output region.
    WordExtents shape;
    ByteStrides state_strides;
    ByteStrides out_strides;
    // The state and the output element of region element (0, ..., 0).
    const uint8_t* states = nullptr;
    uint8_t* out = nullptr;
    // Input elements folded into every state: the product of the reduced
    // extents (1 with no reduced axis, 0 when a reduced axis is empty).
    uint64_t reduced_count = 0;
};

// A borrowed callable taking one record by value. The driver calls the tile
// callback any number of times and the finalize callback once.
template <class Arg>
class ReduceCallback {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, ReduceCallback>)
    explicit ReduceCallback(const F& f) noexcept
        : obj_(static_cast<const void*>(&f)), call_([](const void* o, Arg&& a) { (*static_cast<const F*>(o))(std::move(a)); }) {}

    void operator()(Arg&& a) const { call_(obj_, std::move(a)); }

private:
    const void* obj_;
    void (*call_)(const void*, Arg&&);
};

using ReduceTileFn = ReduceCallback<ReduceTileArgs>;
using FinalizeFn = ReduceCallback<FinalizeStateArgs>;

// Evaluates the region `ranges` of a reduction node. `input` is the node's
// input, `out_shape` its kept extents (input order), `out_dtype` its output
// dtype, state_size/state_align the layout of one accumulator state.
// Refuses a bad index (InvalidIndex) and an unusable out buffer
// (InvalidArgument) before anything is read; an input read error passes on
// unchanged. Returns the output buffer: a writable view of `out`, or an
// owned C-order pool buffer.
StridedBuf read_data_impl(const ArrayStorage& input, std::span<const uint64_t> out_shape, const Dtype& out_dtype,
                          std::size_t state_size, std::size_t state_align, const ReducedAxes& reduced_axes,
                          const ReduceTileFn& reduce_tile, const FinalizeFn& finalize, std::span<const Range> ranges,
                          ReadContext& ctx, StridedBuf* out);

// The tile shape for an input box: the input's block shape scaled into the
// input's read budget (in elements of `itemsize` bytes), growing the
// reduced axes first (last to first), then the kept ones (last to first).
// An extent that covers the box's whole range of an axis becomes the whole
// input axis.
DimDyn reduction_tile_shape(std::span<const uint64_t> box_extents, std::span<const uint64_t> input_shape,
                            const ReducedAxes& reduced_axes, const ArraySpec& spec, std::size_t itemsize);

}  // namespace quv
