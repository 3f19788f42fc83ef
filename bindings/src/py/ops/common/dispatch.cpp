#include "py/ops/common/dispatch.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "py/ops/common/astype_core.h"
#include "base/format.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

using operand::Operand;

// Scalar names by rank, looked up at precision code + 1 (mod 256), so that
// the weak code 255 picks the first entry.
constexpr std::string_view SCALAR_NAMES[5][5] = {
    {"bool", "bool", "bool", "bool", "bool"},
    {"uint", "u8", "u16", "u32", "u64"},
    {"int", "i8", "i16", "i32", "i64"},
    {"float", "float<?>", "f16", "f32", "f64"},
    {"Complex", "Complex<?>", "Complex<?>", "Complex<f32>", "Complex<f64>"},
};

bool is_integer_kind(ScalarKind k) {
    const uint8_t rank = rank_of(k);
    return rank == RANK_SIGNED || rank == RANK_UNSIGNED;
}

// Whether an integer kind holds `v` (given as its sign and magnitude form:
// `negative` with the i64 value, or the u64 value).
bool fits(ScalarKind k, bool is_signed_value, int64_t i, uint64_t u) {
    int64_t lo = 0;
    uint64_t hi = 0;
    visit_scalar_kind(k, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (is_int_element_v<T>) {
            lo = static_cast<int64_t>(std::numeric_limits<T>::min());
            hi = static_cast<uint64_t>(std::numeric_limits<T>::max());
        }
    });
    if (is_signed_value) return i < 0 ? i >= lo : static_cast<uint64_t>(i) <= hi;
    return u <= hi;
}

// A Python int never wraps into a row's integer type: its value must fit.
void check_python_int_fits(const Operand& op, ScalarKind kind) {
    if (!op.is_scalar() || !is_integer_kind(kind)) return;
    const operand::ScalarOperand& s = op.scalar();
    if (s.precision != PRECISION_WEAK) return;
    using Kind = operand::Scalar::Kind;
    if (s.value.kind == Kind::Int && !fits(kind, true, s.value.i, 0)) {
        throw PyErr::overflow_error(format("Python integer {} out of bounds for {}", s.value.i, scalar_kind_name(kind)));
    }
    if (s.value.kind == Kind::UInt && !fits(kind, false, 0, s.value.u)) {
        throw PyErr::overflow_error(format("Python integer {} out of bounds for {}", s.value.u, scalar_kind_name(kind)));
    }
}

// ---- Documentation ----------------------------------------------------------

using KindSet = std::array<bool, SCALAR_KIND_COUNT>;

constexpr std::string_view KIND_NAMES[SCALAR_KIND_COUNT] = {
    "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f16", "f32", "f64", "Complex<f32>", "Complex<f64>", "bool",
};

// "a", "a and b", "a, b and c".
std::string join_and(std::span<const std::string> parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

// The kinds of `set` in words: each whole group by its name ("integer",
// "floating", ...), the others by their own names. With `all_in_noun` every
// name comes before `noun` ("f16 and bool inputs"); otherwise only the
// groups' ("integer types, f32 and bool").
std::string kinds_phrase(const KindSet& set, std::string_view noun, bool all_in_noun) {
    const auto has_all = [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k <= last; ++k) {
            if (!set[k]) return false;
        }
        return true;
    };
    bool all_types = true;
    for (bool b : set) all_types = all_types && b;
    if (all_types) return "all " + std::string(noun);

    const bool all_signed = has_all(0, 3), all_unsigned = has_all(4, 7);
    const bool all_floating = has_all(8, 10), all_complex = has_all(11, 12);
    std::vector<std::string> groups;
    if (all_signed && all_unsigned) groups.emplace_back("integer");
    else if (all_signed) groups.emplace_back("signed integer");
    else if (all_unsigned) groups.emplace_back("unsigned integer");
    if (all_floating) groups.emplace_back("floating");
    if (all_complex) groups.emplace_back("complex");
    const auto whole = [&](std::size_t k) {
        if (k <= 3) return all_signed;
        if (k <= 7) return all_unsigned;
        if (k <= 10) return all_floating;
        return all_complex;
    };
    std::vector<std::string> single;
    for (std::size_t k = 0; k < SCALAR_KIND_COUNT - 1; ++k) {
        if (set[k] && !whole(k)) single.emplace_back(KIND_NAMES[k]);
    }
    if (set[static_cast<std::size_t>(ScalarKind::Bool)]) single.emplace_back("bool");

    if (all_in_noun) {
        groups.insert(groups.end(), single.begin(), single.end());
        return join_and(groups) + " " + std::string(noun);
    }
    std::vector<std::string> parts;
    if (!groups.empty()) parts.push_back(join_and(groups) + " " + std::string(noun));
    parts.insert(parts.end(), single.begin(), single.end());
    return join_and(parts);
}

}  // namespace

std::string supported_dtypes_sentence(const RowKinds& kinds) {
    // The inputs cast to each target, the targets in the order of their
    // first input, so that every input is named beside its own target:
    // "bool inputs are cast to u8 first", or with several targets "cast
    // first: f16 inputs to f32; bool inputs to u8" (lists of kinds hold
    // commas, so the pairs are parted by semicolons).
    struct CastGroup {
        std::size_t target;
        KindSet sources{};
    };
    KindSet direct{};
    std::vector<CastGroup> groups;
    for (std::size_t k = 0; k < SCALAR_KIND_COUNT; ++k) {
        if (!kinds[k]) continue;
        const auto row = static_cast<std::size_t>(*kinds[k]);
        if (row == k) {
            direct[k] = true;
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const CastGroup& g) { return g.target == row; });
        if (group == groups.end()) group = groups.insert(groups.end(), CastGroup{row});
        group->sources[k] = true;
    }
    // "f16 inputs" + `link` + "f32".
    const auto pair = [](const CastGroup& g, std::string_view link) {
        return kinds_phrase(g.sources, "inputs", true) + std::string(link) + std::string(KIND_NAMES[g.target]);
    };
    std::string out = "Supported dtypes: " + kinds_phrase(direct, "types", false);
    if (groups.size() == 1) {
        out += "; " + pair(groups[0], " are cast to ") + " first";
    } else if (!groups.empty()) {
        out += "; cast first: ";
        for (std::size_t i = 0; i < groups.size(); ++i) out += (i > 0 ? "; " : "") + pair(groups[i], " to ");
    }
    return out + ".";
}

std::string operand_display_name(const Operand& op) {
    if (op.is_scalar()) {
        const operand::ScalarOperand& s = op.scalar();
        const std::size_t rank = s.value.rank();
        const std::size_t col = static_cast<uint8_t>(s.precision + 1);
        QUV_ASSERT(rank < 5 && col < 5);
        return std::string(SCALAR_NAMES[rank][col]);
    }
    if (op.is_py_array()) return as_array_object(op.py_array())->storage().cached_dtype().display();
    // A core array operand: looked at through a copy of its handle.
    return Operand(op).into_array().storage().cached_dtype().display();
}

void throw_unsupported_operands(std::string_view op_name, std::span<const Operand> operands) {
    std::string names;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i > 0) names += ", ";
        names += operand_display_name(operands[i]);
    }
    const Error error(format("Op {} does not support operands with dtypes [{}]", op_name, names),
                      ErrorKind::UnsupportedDtype);
    throw PyErr::runtime_error(error.message());
}

CoreArray operand_to_kind(Operand&& op, ScalarKind kind) {
    check_python_int_fits(op, kind);
    const Dtype target = Dtype::scalar(kind);
    CoreArray array = std::move(op).into_array();
    // Already of the row's type (the common case): no cast, and no detour
    // through the cast's by-value handle.
    if (array.storage().cached_dtype() == target) return array;
    return astype_impl(std::move(array), target);
}

}  // namespace quv::py
