/*
 * Binds vectorcall-style arguments to the parameter slots of a FunctionSpec, and builds the
 * callable's docstring. parse_fastcall counts the leading positional-or-keyword parameters, places
 * positional values, then matches each keyword name to a slot. Only after that does it report
 * missing required parameters, first the positional ones and then the keyword-only ones. Its
 * TypeError messages follow CPython's wording for Python functions, and each of them names the
 * callable through callable_display_name. A slot left null in ParsedArgs means that argument was
 * not given.
 */
#include "py/bind/arg_parser.h"

#include <string_view>

#include "base/format.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

struct Counts {
    std::size_t positional = 0;           // positional-or-keyword parameters
    std::size_t required_positional = 0;  // how many of them come first without a default
};

// Counting stops at the first parameter of another kind. A parameter counts as required only while
// no defaulted one precedes it: for (a, b=1, c), required_positional is 1 and positional is 3.
Counts count_params(const FunctionSpec& spec) {
    Counts c;
    for (const ParamSpec& p : spec.params) {
        if (p.kind != ParamKind::PositionalOrKeyword) break;
        if (p.default_src == nullptr && c.required_positional == c.positional) ++c.required_positional;
        ++c.positional;
    }
    return c;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_name_list(std::span<const char* const> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

[[noreturn]] void missing_arguments(const FunctionSpec& spec, std::span<const char* const> names,
                                    const char* kind) {
    throw PyErr::type_error(format("{} missing {} required {} {}: {}", callable_display_name(spec), names.size(),
                                   kind, names.size() == 1 ? "argument" : "arguments", quoted_name_list(names)));
}

// For example, with 1 required and 3 positional parameters and 4 given, the message reads "f()
// takes from 1 to 3 positional arguments but 4 were given".
[[noreturn]] void too_many_positional(const FunctionSpec& spec, const Counts& c, Py_ssize_t nargs) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (c.required_positional == c.positional) {
        throw PyErr::type_error(format("{} takes {} positional arguments but {} {} given",
                                       callable_display_name(spec), c.positional, nargs, verb));
    }
    throw PyErr::type_error(format("{} takes from {} to {} positional arguments but {} {} given",
                                   callable_display_name(spec), c.required_positional, c.positional, nargs, verb));
}

// A keyword name is a str (CPython guarantees it for fast calls); one that
// matches no parameter is reported through its own str form so that even
// names with lone surrogates reach the message intact.
[[noreturn]] void unexpected_keyword(const FunctionSpec& spec, PyObject* name) {
    const std::string callable = callable_display_name(spec);
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", callable.c_str(), name);
    throw PyErr::already_set();
}

// A name that is not a str never matches, so it ends up reported as an unexpected keyword.
bool name_equals(PyObject* name, const char* param) {
    if (!PyUnicode_Check(name)) return false;
    return PyUnicode_CompareWithASCIIString(name, param) == 0;
}

}  // namespace

std::string callable_display_name(const FunctionSpec& spec) {
    std::string out;
    if (spec.owner != nullptr) {
        out += spec.owner;
        out += '.';
    }
    out += spec.name;
    out += "()";
    return out;
}

ParsedArgs parse_fastcall(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ParsedArgs out;
    const Counts c = count_params(spec);
    // A negative count would make the later casts wrap, so it is rejected here together with an
    // excess count.
    if (nargs < 0 || static_cast<std::size_t>(nargs) > c.positional) too_many_positional(spec, c, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out.values[static_cast<std::size_t>(i)] = args[i];

    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, k);
            // In the vectorcall convention, keyword values follow the positional ones in `args`,
            // in the same order as `kwnames`.
            PyObject* value = args[nargs + k];
            std::size_t found = spec.params.size();
            for (std::size_t i = 0; i < spec.params.size(); ++i) {
                if (name_equals(name, spec.params[i].name)) {
                    found = i;
                    break;
                }
            }
            if (found == spec.params.size()) unexpected_keyword(spec, name);
            // The slot is already filled either by a positional value or by an earlier keyword of
            // the same name.
            if (out.values[found] != nullptr) {
                throw PyErr::type_error(format("{} got multiple values for argument '{}'",
                                               callable_display_name(spec), spec.params[found].name));
            }
            out.values[found] = value;
        }
    }

    // Missing required positional parameters are all named at once, then the
    // keyword-only ones.
    std::array<const char*, MAX_PARAMS> missing{};
    std::size_t n_missing = 0;
    for (std::size_t i = 0; i < c.required_positional; ++i) {
        if (out.values[i] == nullptr) missing[n_missing++] = spec.params[i].name;
    }
    // The positional report throws, so the keyword-only scan below always starts with an empty
    // list.
    if (n_missing > 0) missing_arguments(spec, {missing.data(), n_missing}, "positional");
    // Only parameters after the positional block are scanned here, so a required parameter that
    // follows a defaulted positional one is never reported as missing.
    for (std::size_t i = c.positional; i < spec.params.size(); ++i) {
        if (spec.params[i].default_src == nullptr && out.values[i] == nullptr) missing[n_missing++] = spec.params[i].name;
    }
    if (n_missing > 0) missing_arguments(spec, {missing.data(), n_missing}, "keyword");
    return out;
}

// For name f with parameters a, b=2 and keyword-only c, and self_marker set, this produces
// "f($self, a, b=2, *, c)". signature_default takes precedence over default_src when it is set.
std::string signature_line(const FunctionSpec& spec, bool self_marker) {
    std::string out = spec.name;
    out += '(';
    bool first = true;
    auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    if (self_marker) {
        sep();
        out += "$self";
    }
    bool keyword_only = false;
    for (const ParamSpec& p : spec.params) {
        if (p.kind == ParamKind::KeywordOnly && !keyword_only) {
            keyword_only = true;
            sep();
            out += '*';
        }
        sep();
        out += p.name;
        if (p.default_src != nullptr) {
            out += '=';
            out += p.signature_default != nullptr ? p.signature_default : p.default_src;
        }
    }
    out += ')';
    return out;
}

std::string documentation(const FunctionSpec& spec) {
    std::string doc = spec.doc_body;
    if (spec.supported_dtypes != nullptr) {
        constexpr std::string_view MARKER = "$dtypes";
        const std::size_t at = doc.find(MARKER);
        // Only the first "$dtypes" marker is replaced.
        if (at != std::string::npos) doc.replace(at, MARKER.size(), spec.supported_dtypes());
    }
    return doc;
}

std::string full_docstring(const FunctionSpec& spec, bool self_marker) {
    // The "\n--\n\n" separator after the signature line is the layout CPython reads to derive
    // __text_signature__.
    return signature_line(spec, self_marker) + "\n--\n\n" + documentation(spec);
}

}  // namespace quv::py
