// The cast node: converts every element of its input to another element type
// when a region is read.
//
// `Cast<From, To>` is a unary node over the typed view of a shared node whose
// element type is From, with the zero-sized kernel `CastKernel<To>`. A read
// reads the same region of the input into a view or a pooled buffer and
// converts it in one pass of the elementwise engine, into the caller's buffer
// when one is given. The node is marked as such a pass: an export may read it
// in one piece, and a cast of a scalar counts as one repeated value beside
// the operand of another pass. There is one node type per supported pair:
// every real type to every type, and a complex type to bool, Complex<f32> and
// Complex<f64> (174 pairs, identities included).
//
// The pairs are listed once below; that list generates the instantiation
// declarations here, the instantiations in cast_to_*.cpp (one file per target
// family, so that no translation unit carries all of them) and the rows of the
// run-time dispatch in cast_dispatch.cpp.
//
// A bool source is read by the engine's element load, which takes the raw
// byte and tests it against 0, in every loop form: a byte other than 0 or 1
// (memory lent from outside may hold one) is true wherever it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "storage/array.h"
#include "base/dimension.h"
#include "base/dtype.h"
#include "base/element_type.h"
#include "base/error.h"
#include "ops/cast/cast_kernels.h"
#include "ops/common/into_type.h"
#include "ops/common/op1.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"
#include "base/complex.h"
#include "base/f16.h"
#include "base/type_sets.h"

namespace quv {

template <Element From, Element To>
class Cast final : public ArrayStorage {
    static_assert(is_cast_pair_v<From, To>, "no cast exists between these element types");

public:
    using Input = IntoType<From>;
    using Kernel = CastKernel<To>;
    using Node = Op1<Input, Kernel>;
    using Out = To;

    // Moves the typed view in; the node's dynamic spec is the input's with
    // the read cost raised by 1.0. Cannot fail.
    static Cast create(Input input) { return Cast(Node::create(std::move(input))); }

    Cast(Cast&&) = default;
    Cast& operator=(Cast&&) = delete;

    // The caller's buffer is checked first, then the input's read checks the
    // index; their errors pass unchanged and nothing else can fail.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return op_.shape(); }
    const Dtype& dtype() const override { return op_.dtype(); }
    ArraySpec spec() const override { return op_.spec(); }
    // "Cast", with the typed view of the input as its one input.
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Cast", {&op_.input()}, NodeKind::SinglePass); }

    const Node& op() const noexcept { return op_; }
    const Input& input() const noexcept { return op_.input(); }

private:
    explicit Cast(Node&& op) : op_(std::move(op)) {}

    Node op_;
};

// Out of line, so that the instantiation declarations below keep the inner
// loops in the one file that instantiates each pair.
template <Element From, Element To>
StridedBuf Cast<From, To>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    return op_.read_data(index, ctx, out);
}

// The typed cast: `cast<float>(array)` over a typed view of any supported
// source type. The view moves into the node; the caller shares the result
// with `into_any`.
template <Element To, Element From>
Array<Cast<From, To>> cast(Array<IntoType<From>> array) {
    return Array<Cast<From, To>>(Cast<From, To>::create(std::move(array).into_storage()));
}

// Whether a cast node exists from `from` to `to`: every real type casts to
// every type, a complex type only to bool, Complex<f32> and Complex<f64>.
constexpr bool is_cast_supported(ScalarKind from, ScalarKind to) noexcept {
    const bool complex_from = from == ScalarKind::ComplexF32 || from == ScalarKind::ComplexF64;
    const bool complex_or_bool_to =
        to == ScalarKind::ComplexF32 || to == ScalarKind::ComplexF64 || to == ScalarKind::Bool;
    return static_cast<std::size_t>(from) < SCALAR_KIND_COUNT && static_cast<std::size_t>(to) < SCALAR_KIND_COUNT &&
           (!complex_from || complex_or_bool_to);
}

// "Unsupported cast from {} to {}" (UnsupportedDtype), both dtypes in their
// display form (the short name of a plain scalar, the debug form otherwise).
[[gnu::cold, gnu::noinline]] Error unsupported_cast_error(const Dtype& from, const Dtype& to);

// The cast of a type-erased array to the element type `target`, chosen at run
// time from the pair table: a new shared handle over a new cast node, which
// holds a new handle to the array's node. Every supported pair builds a node,
// an identity pair too (returning the array unchanged for equal dtypes is the
// caller's choice). A source dtype that is not a plain scalar (a struct, a
// sub-array, another size or alignment), or a pair without a node (a complex
// source to an integer or floating type), is refused with
// `unsupported_cast_error`; nothing is built.
Array<ArrayStorageAny> cast(const Array<ArrayStorageAny>& array, ScalarKind target);

// ---- The pair table ------------------------------------------------------

// X(T, U) for each real source type T and the target U.
#define QUV_CAST_REAL_SOURCES(X, U) QUV_REAL_TYPES(X, U)

// X(T, U) for each of the fourteen source types T and the target U.
#define QUV_CAST_ALL_SOURCES(X, U) QUV_ELEMENT_TYPES(X, U)

// The pairs by target family, one instantiation file each.
#define QUV_CAST_PAIRS_TO_SIGNED(X)     \
    QUV_CAST_REAL_SOURCES(X, int8_t)    \
    QUV_CAST_REAL_SOURCES(X, int16_t)   \
    QUV_CAST_REAL_SOURCES(X, int32_t)   \
    QUV_CAST_REAL_SOURCES(X, int64_t)
#define QUV_CAST_PAIRS_TO_UNSIGNED(X)   \
    QUV_CAST_REAL_SOURCES(X, uint8_t)   \
    QUV_CAST_REAL_SOURCES(X, uint16_t)  \
    QUV_CAST_REAL_SOURCES(X, uint32_t)  \
    QUV_CAST_REAL_SOURCES(X, uint64_t)
#define QUV_CAST_PAIRS_TO_FLOAT(X) \
    QUV_CAST_REAL_SOURCES(X, f16)  \
    QUV_CAST_REAL_SOURCES(X, float) \
    QUV_CAST_REAL_SOURCES(X, double)
#define QUV_CAST_PAIRS_TO_COMPLEX_OR_BOOL(X)     \
    QUV_CAST_ALL_SOURCES(X, Complex<float>)      \
    QUV_CAST_ALL_SOURCES(X, Complex<double>)     \
    QUV_CAST_ALL_SOURCES(X, bool)

// All 174 pairs.
#define QUV_CAST_PAIRS(X)         \
    QUV_CAST_PAIRS_TO_SIGNED(X)   \
    QUV_CAST_PAIRS_TO_UNSIGNED(X) \
    QUV_CAST_PAIRS_TO_FLOAT(X)    \
    QUV_CAST_PAIRS_TO_COMPLEX_OR_BOOL(X)

// The node holds an Op1 (itself a storage), so each pair instantiates both.
#define QUV_CAST_EXTERN(T, U)                               \
    extern template class Op1<IntoType<T>, CastKernel<U>>; \
    extern template class Cast<T, U>;
QUV_CAST_PAIRS(QUV_CAST_EXTERN)
#undef QUV_CAST_EXTERN

}  // namespace quv
