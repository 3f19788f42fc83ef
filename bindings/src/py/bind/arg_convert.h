// Conversion of Python argument values into C++ values, with the binding
// layer's refusal messages, and the axis and shape arguments shared by the
// module's functions: `ItemOrSequence`, `into_dim_array`, `normalize_axes`
// and `normalize_axis_optional`.
//
// Every conversion runs with the interpreter lock held and throws PyErr; a
// callable wraps each one in `with_note` so that a failure names the
// parameter. The normalisers make no Python call and throw lazy errors only,
// so they also run with the lock released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/dimension.h"
#include "py/bind/arg_parser.h"
#include "base/inline_vec.h"
#include "py/bind/py_handle.h"

namespace quv::py {

// `type(obj).__name__` as UTF-8.
std::string type_name(PyObject* obj);

// TypeError "'{}' object is not an instance of '{}'", or
// "'None' is not an instance of '{}'" for None.
[[noreturn]] void throw_not_instance(PyObject* obj, const char* required);

// Exactly a Python bool or a NumPy bool scalar (not 0, 1 or None).
bool extract_flag(PyObject* obj);

// Integers through the index protocol (int, bool, NumPy integer scalars,
// anything with __index__); CPython's TypeError for other types and
// OverflowError for values out of range.
int32_t extract_i32(PyObject* obj);
int64_t extract_i64(PyObject* obj);
uint64_t extract_u64(PyObject* obj);
std::size_t extract_usize(PyObject* obj);
// A real number as CPython's float conversion reads it.
double extract_f64(PyObject* obj);
// A str, as UTF-8.
std::string extract_str(PyObject* obj);
// A dict (or a subclass); returns the object itself, borrowed.
PyObject* extract_dict(PyObject* obj);

// True for the objects a sequence argument accepts: CPython's sequence
// check or an instance of collections.abc.Sequence. A str is refused first
// with "Can't extract `str` to `Vec`"; any other non-sequence with the
// not-an-instance TypeError naming 'Sequence'.
void check_sequence_arg(PyObject* obj);
// The items of a sequence argument, in order.
std::vector<PyRef> extract_object_vec(PyObject* obj);

// The items of a sequence argument that admits at most some number of them.
// Reading stops at the first item past that number, so a huge or endless
// sequence is refused at once: `items` then holds one item more than
// admitted, and `len` is the sequence's length (its len() where it has one,
// else the items read) for the refusal's message.
template <class T>
struct SequenceItems {
    std::vector<T> items;
    std::size_t len = 0;
};

// The length a sequence reports, or 0 when it has none (an ordinary failure
// of len() is dropped; any other exception, such as KeyboardInterrupt, is
// raised).
std::size_t length_if_known(PyObject* obj);

// Reads a sequence argument's items through `convert` (one borrowed item
// to a T), no further than the first item past `max_len`.
template <class T, class F>
SequenceItems<T> extract_items(PyObject* obj, std::size_t max_len, F&& convert) {
    check_sequence_arg(obj);
    SequenceItems<T> out;
    PyRef it = PyRef::checked(PyObject_GetIter(obj));
    while (out.items.size() <= max_len) {
        PyObject* raw = PyIter_Next(it.get());
        if (raw == nullptr) {
            if (PyErr_Occurred()) throw PyErr::already_set();
            out.len = out.items.size();
            return out;
        }
        PyRef item = PyRef::steal(raw);
        out.items.push_back(convert(item.get()));
    }
    out.len = std::max(length_if_known(obj), out.items.size());
    return out;
}

// extract_items for integers read through the index protocol.
template <class T>
SequenceItems<T> extract_int_vec(PyObject* obj, std::size_t max_len);

// One integer or a sequence of integers. The integer form is tried first, so
// an object that is both is read as one value.
template <class T>
struct ItemOrSequence {
    bool is_item = true;
    T item{};
    std::vector<T> sequence;
    // The sequence's length: sequence.size(), unless reading stopped past
    // the admitted count (see SequenceItems).
    std::size_t len = 0;

    // The number of values given: 1 for an item, else the sequence's length.
    std::size_t count() const noexcept { return is_item ? 1 : std::max(len, sequence.size()); }
};

// Instances for T = int32_t (axes), int64_t (shapes), uint64_t (read sizes).
// A sequence is read no further than one item past `max_len`.
// TypeError "failed to extract enum ItemOrSequence ('Item | Sequence')" with
// one line per refused variant; an integer out of T's range keeps its
// OverflowError.
template <class T>
ItemOrSequence<T> extract_item_or_sequence(PyObject* obj, std::size_t max_len = NDIM_MAX);

// The values in the caller's order; more than NDIM_MAX is the ValueError
// "Number of dimensions {} exceeds the maximum supported {}".
template <class T>
InlineVec<T, NDIM_MAX> into_dim_array(ItemOrSequence<T> value);

using AxisList = InlineVec<std::size_t, NDIM_MAX>;

// Each axis in -ndim..ndim-1, negatives counted from the end; duplicates are
// kept. ValueError "Number of dimensions {} exceeds the maximum supported {}"
// for ndim > 8, "axis {} is out of bounds for array of dimension {}".
AxisList normalize_axes(std::span<const int32_t> axes, std::size_t ndim);

// One axis as in normalize_axes (no test of ndim against 8); no axis means
// axis 0 of a one-dimensional array, otherwise the ValueError
// "axis must be specified for arrays with ndim != 1".
std::size_t normalize_axis_optional(std::optional<int32_t> axis, std::size_t ndim);

// Applies the conversion that `p.type` names to one given argument and drops
// the result. Used where a callable only needs its arguments checked.
void check_arg_type(const ParamSpec& p, PyObject* obj);

// check_arg_type for every given argument, in parameter order, each failure
// with the note naming its parameter.
void check_arg_types(const FunctionSpec& spec, const ParsedArgs& args);

}  // namespace quv::py
