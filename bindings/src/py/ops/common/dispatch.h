// Operation dispatch: an operation's table of accepted element types, and the
// search that matches the operands of one call against it.
//
// A table is constant data: per row, a cast kind and an element type per
// input, and a pointer to the entry (one template instance per row) that
// builds the operation's lazy node over exactly those element types. The
// first row whose cast kinds admit every operand wins; each operand is then
// turned into a core array, cast lazily to the row's element type and handed
// to the entry. Together with `CastKind` this is the whole of dtype
// promotion: the row order decides between candidates.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "py/array/array_object.h"
#include "base/element_type.h"
#include "py/ops/common/dtype_promote.h"
#include "py/ops/common/operand.h"
#include "ops/common/into_type.h"
#include "py/bind/py_errors.h"

namespace quv::py {

// The extra argument of an operation that has none.
struct NoArgs {};

// One input of a row: how strictly it admits an operand, and the element
// type the operand is cast to.
struct OpFnInputDescriptor {
    CastKind cast;
    ScalarKind kind;
};

// A row's entry: the inputs, already cast to the row's element types and of
// one shape, in operand order, and the operation's extra argument; returns
// the new lazy core array or throws (PyErr, or quv::Error for a node refused
// by its constructor).
template <std::size_t N, class Args>
using OpEntry = CoreArray (*)(std::array<CoreArray, N>&& inputs, const Args& args);

template <std::size_t N, class Args = NoArgs>
struct OpFnDescriptor {
    std::array<OpFnInputDescriptor, N> inputs;
    OpEntry<N, Args> entry;
};

// An operation: its Python name (quoted by the refusal message) and its rows
// in the order in which they are tried.
template <std::size_t N, class Args = NoArgs>
struct OpDescriptor {
    std::string_view name;
    std::span<const OpFnDescriptor<N, Args>> rows;
};

// ---- Row constructors ---------------------------------------------------------

// A row over element types T... (one per input) with the given cast kinds.
template <class Args, Element... T>
constexpr OpFnDescriptor<sizeof...(T), Args> make_row(std::array<CastKind, sizeof...(T)> casts,
                                                      OpEntry<sizeof...(T), Args> entry) {
    OpFnDescriptor<sizeof...(T), Args> row{};
    constexpr std::array<ScalarKind, sizeof...(T)> kinds{scalar_kind_of<T>...};
    for (std::size_t i = 0; i < sizeof...(T); ++i) row.inputs[i] = OpFnInputDescriptor{casts[i], kinds[i]};
    row.entry = entry;
    return row;
}

template <Element T>
constexpr OpFnDescriptor<1> new1(CastKind cast, OpEntry<1, NoArgs> entry) {
    return make_row<NoArgs, T>({cast}, entry);
}
template <class Args, Element T>
constexpr OpFnDescriptor<1, Args> new1_args(CastKind cast, OpEntry<1, Args> entry) {
    return make_row<Args, T>({cast}, entry);
}
template <Element A, Element B>
constexpr OpFnDescriptor<2> new2(CastKind cast_a, CastKind cast_b, OpEntry<2, NoArgs> entry) {
    return make_row<NoArgs, A, B>({cast_a, cast_b}, entry);
}
template <class Args, Element A, Element B>
constexpr OpFnDescriptor<2, Args> new2_args(CastKind cast_a, CastKind cast_b, OpEntry<2, Args> entry) {
    return make_row<Args, A, B>({cast_a, cast_b}, entry);
}

inline constexpr CastKind EXACT{CastKind::Exact};
inline constexpr CastKind SAFE{CastKind::Safe};
inline constexpr CastKind UNSAFE{CastKind::Unsafe};

// ---- Search -------------------------------------------------------------------

// The rank and precision codes of one operand.
using RankPrecision = std::pair<uint8_t, uint8_t>;

// The first row whose every input admits its operand, after the weak
// widening (N = 1: a weak operand other than a bool counts as 64-bit; N = 2:
// the same, but only when both operands are weak). Null when an operand has
// no plain element type or no row admits the operands. Pure.
template <std::size_t N, class Args>
const OpFnDescriptor<N, Args>* select_row(const OpDescriptor<N, Args>& table, std::array<RankPrecision, N> codes) {
    for (const RankPrecision& c : codes) {
        if (c.first == RANK_NONE) return nullptr;
    }
    bool widen = true;
    for (const RankPrecision& c : codes) widen = widen && c.second == PRECISION_WEAK;
    if (widen) {
        for (RankPrecision& c : codes) {
            if (c.first != RANK_BOOL) c.second = 3;
        }
    }
    for (const OpFnDescriptor<N, Args>& row : table.rows) {
        bool taken = true;
        for (std::size_t i = 0; i < N && taken; ++i) {
            taken = row.inputs[i].cast.is_cast_allowed(codes[i].first, codes[i].second, row.inputs[i].kind);
        }
        if (taken) return &row;
    }
    return nullptr;
}

// select_row with the thread's last answer kept: a loop of small calls asks
// the same table about the same codes again and again. Tables are constant
// data for the life of the process, so their rows' address names them.
template <std::size_t N, class Args>
const OpFnDescriptor<N, Args>* select_row_cached(const OpDescriptor<N, Args>& table,
                                                 const std::array<RankPrecision, N>& codes) {
    struct Last {
        const OpFnDescriptor<N, Args>* rows = nullptr;
        std::size_t count = 0;
        std::array<RankPrecision, N> codes{};
        const OpFnDescriptor<N, Args>* row = nullptr;
    };
    thread_local Last last;
    if (last.rows == table.rows.data() && last.count == table.rows.size() && last.codes == codes) return last.row;
    const OpFnDescriptor<N, Args>* row = select_row(table, codes);
    last = Last{table.rows.data(), table.rows.size(), codes, row};
    return row;
}

// ---- Documentation --------------------------------------------------------------

// For each element kind (by its code), the element type of the first row
// whose first input admits an array of that kind, the other inputs being
// of the row's own types (an exponent, a shift count); empty when no row
// admits it.
using RowKinds = std::array<std::optional<ScalarKind>, SCALAR_KIND_COUNT>;

template <std::size_t N, class Args>
RowKinds row_kinds(const OpDescriptor<N, Args>& table) {
    RowKinds out{};
    for (std::size_t k = 0; k < SCALAR_KIND_COUNT; ++k) {
        const auto kind = static_cast<ScalarKind>(k);
        for (const OpFnDescriptor<N, Args>& row : table.rows) {
            if (row.inputs[0].cast.is_cast_allowed(rank_of(kind), precision_of(kind), row.inputs[0].kind)) {
                out[k] = row.inputs[0].kind;
                break;
            }
        }
    }
    return out;
}

// "Supported dtypes: ...": the element types computed as they are, then
// those cast to another row's type first, each beside its own target:
// "Supported dtypes: integer types; bool inputs are cast to u8 first.", or
// "Supported dtypes: integer types, f32 and f64; cast first: f16 inputs to
// f32; bool inputs to u8."
std::string supported_dtypes_sentence(const RowKinds& kinds);

// The sentence of one table, for `FunctionSpec::supported_dtypes`.
template <const auto& Table>
std::string supported_dtypes_of() {
    return supported_dtypes_sentence(row_kinds(Table));
}

// The name an operand goes by in the refusal message: a typed operand by its
// dtype's display text, a scalar by its own precision ("int" for a Python
// int, "i64" for a NumPy int64 scalar).
std::string operand_display_name(const operand::Operand& op);

// "Op {} does not support operands with dtypes [{}]" (a lazy RuntimeError).
[[noreturn]] void throw_unsupported_operands(std::string_view op_name, std::span<const operand::Operand> operands);

// The operand as a core array of element type `kind`: Operand::into_array,
// then a lazy cast unless the dtype is already the plain dtype of `kind`.
// A Python int (a weak integer scalar) whose value `kind` cannot hold raises
// OverflowError "Python integer {} out of bounds for {}" instead of
// wrapping. Lock held.
CoreArray operand_to_kind(operand::Operand&& op, ScalarKind kind);

// Matches the operands against the table, converts them to the selected
// row's element types and calls its entry. Operands of a two-input table
// must already have one shape (broadcast_operands). Throws the refusal, the
// conversion's error, or the entry's error (a core error as RuntimeError).
// Lock held.
template <std::size_t N, class Args>
CoreArray dispatch_args(const OpDescriptor<N, Args>& table, std::array<operand::Operand, N>&& operands,
                        const Args& args) {
    std::array<RankPrecision, N> codes;
    for (std::size_t i = 0; i < N; ++i) codes[i] = operands[i].rank_precision();
    const OpFnDescriptor<N, Args>* row = select_row_cached(table, codes);
    if (row == nullptr) throw_unsupported_operands(table.name, operands);

    // Converted in operand order (a braced list runs left to right), each
    // straight into its place; the first failure releases the rest.
    std::array<CoreArray, N> inputs = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<CoreArray, N>{operand_to_kind(std::move(operands[I]), row->inputs[I].kind)...};
    }(std::make_index_sequence<N>{});
    return into_py_result([&] { return row->entry(std::move(inputs), args); });
}

template <std::size_t N>
CoreArray dispatch(const OpDescriptor<N, NoArgs>& table, std::array<operand::Operand, N>&& operands) {
    return dispatch_args(table, std::move(operands), NoArgs{});
}

// ---- Entries ------------------------------------------------------------------

// The typed view of a converted input. The dispatch cast it to T, so a
// refusal is a broken invariant (a panic).
template <Element T>
IntoType<T> typed_input(CoreArray&& array) {
    try {
        return IntoType<T>::take(std::move(array).storage_rvalue());
    } catch (const Error& e) {
        panic(std::string("called `Result::unwrap()` on an `Err` value: ") + e.message());
    }
}

// The entry of a one-input row whose node is Node<IntoType<T>> (Not,
// CountOnes, Sin, ...): the typed view of the input, the node's constructor
// (its Error passes on), a new shared handle. Nothing is read; the row's extra
// argument, if any, is not the node's.
template <template <class> class Node, Element T, class Args = NoArgs>
CoreArray unary_node_entry(std::array<CoreArray, 1>&& in, const Args&) {
    IntoType<T> x = typed_input<T>(std::move(in[0]));
    using N = Node<IntoType<T>>;
    return quv::Array<N>(N::create(std::move(x))).into_any();
}

// A one-input row over T that builds Node.
template <template <class> class Node, Element T, class Args = NoArgs>
constexpr OpFnDescriptor<1, Args> node1_row(CastKind cast) {
    return new1_args<Args, T>(cast, &unary_node_entry<Node, T, Args>);
}

// The rows over each T of a type list, in list order, all with one cast
// kind.
template <template <class> class Node, class Args = NoArgs, class... T>
constexpr std::array<OpFnDescriptor<1, Args>, sizeof...(T)> same_type_rows1(TypeList<T...>, CastKind cast) {
    return {node1_row<Node, T, Args>(cast)...};
}

// The entry of a two-input row whose node is Node<IntoType<A>, IntoType<B>>
// (Add, Sub, ... of ops/arith.h): typed views of both inputs, the node's
// constructor (its Error passes on), a new shared handle.
template <template <class, class> class Node, Element A, Element B>
CoreArray binary_node_entry(std::array<CoreArray, 2>&& in, const NoArgs&) {
    IntoType<A> a = typed_input<A>(std::move(in[0]));
    IntoType<B> b = typed_input<B>(std::move(in[1]));
    using N = Node<IntoType<A>, IntoType<B>>;
    // Built in place in its shared block: the inputs are moved once, into it.
    return CoreArray(ArrayStorageAny(std::make_shared<const N>(std::move(a), std::move(b))));
}

// A two-input row over (A, B) that builds Node.
template <template <class, class> class Node, Element A, Element B>
constexpr OpFnDescriptor<2> node2_row(CastKind cast_a, CastKind cast_b) {
    return new2<A, B>(cast_a, cast_b, &binary_node_entry<Node, A, B>);
}

// The rows (T, T) for each T of a type list, in list order, all with one
// cast kind.
template <template <class, class> class Node, class... T>
constexpr std::array<OpFnDescriptor<2>, sizeof...(T)> same_type_rows2(TypeList<T...>, CastKind cast) {
    return {node2_row<Node, T, T>(cast, cast)...};
}

}  // namespace quv::py
