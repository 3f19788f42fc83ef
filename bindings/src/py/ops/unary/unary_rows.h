// Dispatch rows of the one-input operations whose entry builds a named unary
// node (ops/unary/unary.h) over the typed view of the cast input.
#pragma once

#include <array>
#include <utility>

#include "ops/unary/unary.h"
#include "py/ops/common/dispatch.h"

namespace quv::py {

// The entry of a row over T whose node is Node<IntoType<T>>: the typed view
// (a refusal is a broken invariant, the dispatch cast the input), the node,
// a new shared handle. The extra argument is ignored.
template <template <class> class Node, Element T, class Args>
CoreArray unary_node_entry(std::array<CoreArray, 1>&& in, const Args&) {
    IntoType<T> a = typed_input<T>(std::move(in[0]));
    using N = Node<IntoType<T>>;
    return quv::Array<N>(N::create(std::move(a))).into_any();
}

// The rows over each T of a list, in list order, all with one cast kind.
template <template <class> class Node, class Args = NoArgs, class... T>
constexpr std::array<OpFnDescriptor<1, Args>, sizeof...(T)> node_rows1(TypeList<T...>, CastKind cast) {
    return {new1_args<Args, T>(cast, &unary_node_entry<Node, T, Args>)...};
}

}  // namespace quv::py
