// Constant descriptions of the Python signatures of the module's functions
// and methods, and the fast-call argument parser they drive.
//
// One `FunctionSpec` per callable is the single source of its name, its
// parameters, its docstring and its return type: the method definition, the
// parser and the type-stub records all read it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>

namespace quv::py {

enum class ParamKind : uint8_t { PositionalOrKeyword, KeywordOnly };

// Short names for the parameter tables.
inline constexpr ParamKind POS = ParamKind::PositionalOrKeyword;
inline constexpr ParamKind KW = ParamKind::KeywordOnly;

// What a parameter accepts. It fixes the conversion the callable applies to
// the argument and the Python type named in the type-stub records.
enum class ArgType : uint8_t {
    Object,         // any object, converted by the callable itself
    OptObject,      // any object; None is the same as absent
    ObjectSeq,      // a sequence (not a str) of objects
    Flag,           // exactly a Python bool or a NumPy bool scalar
    I32,            // an integer (index protocol) within i32
    OptI32,         // the same, or None
    I64,            // an integer within i64
    U64,            // a non-negative integer within u64
    OptU64,         // the same, or None
    F64,            // a real number
    OptF64,         // the same, or None
    Str,            // a str
    OptDict,        // a dict, or None
    Dtype,          // a dtype-like object; None refused
    OptDtype,       // a dtype-like object, or None
    Axes,           // one i32 or a sequence of i32
    OptAxes,        // the same, or None
    Shape,          // one i64 or a sequence of i64
    OptUsizeList,   // a sequence of non-negative integers, or None
    OptValidation,  // a str naming a validation mode, or None
};

struct ParamSpec {
    const char* name;
    ParamKind kind;
    ArgType type;
    // The default as Python source ("None", "False", "0", "0.0"); null for a
    // required parameter.
    const char* default_src = nullptr;
    // The default as the signature line of the docstring writes it, when it
    // differs from `default_src` (for example "...").
    const char* signature_default = nullptr;
};

struct FunctionSpec {
    const char* name;
    // The class name for a method (messages name it "Array.add()"); null for
    // a module function.
    const char* owner;
    std::span<const ParamSpec> params;
    // The documentation that follows the signature line and "--".
    const char* doc_body;
    // The Python return type for the type-stub records.
    const char* return_type;
    // For an operation with a dispatch table: its "Supported dtypes: ..."
    // sentence, made from the table's rows, which takes the place of
    // `$dtypes` in `doc_body`. Null for a body without the marker.
    std::string (*supported_dtypes)() = nullptr;
    // Where the description is defined, for the type-stub records.
    std::source_location where{};
};

// A description with the place of its definition: `describe({...})`.
constexpr FunctionSpec describe(FunctionSpec spec, std::source_location where = std::source_location::current()) {
    spec.where = where;
    return spec;
}

// The documentation as Python shows it: `doc_body` with the marker replaced.
std::string documentation(const FunctionSpec& spec);

inline constexpr std::size_t MAX_PARAMS = 8;

// The arguments of one call in parameter order, borrowed from the caller;
// null for a parameter that was not given.
struct ParsedArgs {
    std::array<PyObject*, MAX_PARAMS> values{};

    PyObject* operator[](std::size_t i) const noexcept { return values[i]; }
    // Given and not None: an optional parameter passed as None counts as absent.
    bool given(std::size_t i) const noexcept { return values[i] != nullptr && values[i] != Py_None; }
};

// Matches the positional arguments and the keyword names of a fast call
// against the description. Throws PyErr with TypeError:
//   "{} takes {} positional arguments but {} {} given"
//   "{} takes from {} to {} positional arguments but {} {} given"
//   "{} got an unexpected keyword argument '{}'"
//   "{} got multiple values for argument '{}'"
//   "{} missing {} required {} {}: {}"
ParsedArgs parse_fastcall(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// "add()" for a module function, "Array.add()" for a method.
std::string callable_display_name(const FunctionSpec& spec);

// "add(a, b)" or "sum(array, axis=None, *, keepdims=False)"; with
// `self_marker` the receiver is written first as "$self".
std::string signature_line(const FunctionSpec& spec, bool self_marker = false);

// The whole docstring: the signature line, "--", an empty line, the body.
std::string full_docstring(const FunctionSpec& spec, bool self_marker = false);

}  // namespace quv::py
