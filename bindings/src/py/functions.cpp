// The module's function table, made from the families' tables: each row
// goes to its section, and within a section the functions follow their
// names. Nothing here names a function.
#include "py/functions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "py/archive/archive_functions.h"
#include "py/bind/py_errors.h"
#include "py/ops/arith/binary_arith.h"
#include "py/ops/bitcount/bit_counting.h"
#include "py/ops/bitwise/bitwise_functions.h"
#include "py/ops/compare/compare_functions.h"
#include "py/ops/convert/as_array.h"
#include "py/ops/reduce/reductions.h"
#include "py/ops/select/select.h"
#include "py/ops/shape/shape_functions.h"
#include "py/ops/unary/unary_math.h"

namespace quv::py {

namespace {

// Places for module functions: one entry is compiled per place, and every
// function takes one.
constexpr std::size_t ENTRY_PLACES = 128;

std::vector<Operation> collect_operations() {
    std::vector<Operation> all;
    for (const std::span<const Operation> family :
         {archive_operations(), conversion_operations(), arithmetic_operations(), bitwise_operations(),
          bitcount_operations(), selection_operations(), comparison_operations(), shape_operations(),
          unary_operations(), reduction_operations()}) {
        all.insert(all.end(), family.begin(), family.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const Operation& a, const Operation& b) {
        if (a.section != b.section) return a.section < b.section;
        return std::strcmp(a.function.name, b.function.name) < 0;
    });
    QUV_ASSERT(all.size() <= ENTRY_PLACES);
    return all;
}

template <std::size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Operation& op = module_operations()[I];
    return boundary([&] { return op.call(parse_fastcall(op.function, args, nargs, kwnames)); });
}

template <std::size_t... I>
constexpr std::array<FastCallEntry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&entry<I>...};
}

constexpr std::array<FastCallEntry, ENTRY_PLACES> ENTRIES = make_entries(std::make_index_sequence<ENTRY_PLACES>{});

}  // namespace

std::span<const Operation> module_operations() {
    static const std::vector<Operation> operations = collect_operations();
    return operations;
}

FastCallEntry module_entry(std::size_t i) { return ENTRIES[i]; }

}  // namespace quv::py
