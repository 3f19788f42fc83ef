/*
 * Converts Python argument objects into C++ integers, floats, strings, flags, dicts and item
 * vectors, and throws PyErr with the binding layer's messages when a value is refused. All integer
 * readers go through the index protocol. Sequences are walked by extract_items, which
 * extract_object_vec and extract_int_vec call. extract_item_or_sequence tries the single-integer
 * form first and then the sequence form; when both fail, catch_error captures each failure so one
 * TypeError can describe both. into_dim_array and the axis normalisers bound the results by
 * NDIM_MAX, and check_arg_type maps each ArgType code onto one of these conversions so
 * check_arg_types can validate parsed arguments.
 */
#include "py/bind/arg_convert.h"

#include <atomic>
#include <climits>
#include <limits>
#include <type_traits>
#include <utility>

#include "py/bind/dtype_numpy.h"
#include "py/bind/numpy_api.h"
#include "base/format.h"

namespace quv::py {

namespace {

// Reading through __index__ means a float or a str is refused with CPython's own TypeError instead
// of being truncated or parsed.
PyRef to_index(PyObject* obj) { return PyRef::checked(PyNumber_Index(obj)); }

// The choice is made at compile time, and the static_assert turns any T other than the three
// instantiated widths into a compile error.
template <class T>
T extract_int(PyObject* obj) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return extract_i32(obj);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return extract_i64(obj);
    } else {
        static_assert(std::is_same_v<T, uint64_t>);
        return extract_u64(obj);
    }
}

// collections.abc.Sequence, looked up once with the lock held and kept.
std::atomic<PyObject*> g_sequence_abc{nullptr};

// The first call imports the module, and later calls read the stored pointer. If two callers both
// miss, the compare-exchange keeps only one object, and the loser drops its own reference when
// `seq` goes out of scope.
PyObject* sequence_abc() {
    PyObject* abc = g_sequence_abc.load(std::memory_order_acquire);
    if (abc != nullptr) return abc;
    PyRef module = PyRef::checked(PyImport_ImportModule("collections.abc"));
    PyRef seq = PyRef::checked(PyObject_GetAttrString(module.get(), "Sequence"));
    PyObject* expected = nullptr;
    if (g_sequence_abc.compare_exchange_strong(expected, seq.get(), std::memory_order_acq_rel)) {
        // The released reference is never decremented, which keeps the stored pointer valid for
        // every later call.
        return seq.release();  // kept for the life of the process
    }
    // After a failed compare-exchange, `expected` holds the pointer the other caller stored, so
    // both callers return the same object.
    return expected;
}

// A Python failure taken out of the interpreter (or out of a lazy PyErr) so
// that it can be described in another exception's message or raised again.
struct CaughtError {
    PyObject* type = nullptr;  // borrowed from `fetched_type` or a static type
    std::string display;       // "TypeError: message"
    PyRef fetched_type, fetched_value, fetched_tb;
    std::optional<PyErr> lazy;

    // PyErr_GivenExceptionMatches also matches subclasses of OverflowError.
    bool is_overflow() const { return PyErr_GivenExceptionMatches(type, PyExc_OverflowError) != 0; }

    // The fetched references are released into PyErr_Restore, so this can raise only once per
    // captured error.
    [[noreturn]] void raise_again() {
        if (lazy) throw *lazy;
        PyErr_Restore(fetched_type.release(), fetched_value.release(), fetched_tb.release());
        throw PyErr::already_set();
    }
};

// Falls back to "Exception" for a non-type or an unreadable name. It clears any error raised while
// reading the name so that the failure being described is not masked.
std::string short_type_name(PyObject* type) {
    if (type != nullptr && PyType_Check(type)) {
        PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type));
        if (name != nullptr) {
            const char* utf8 = PyUnicode_AsUTF8(name);
            std::string out = utf8 != nullptr ? utf8 : "Exception";
            Py_DECREF(name);
            PyErr_Clear();
            return out;
        }
        PyErr_Clear();
    }
    return "Exception";
}

// There are two cases. A lazy PyErr not yet raised is kept as it is, while an error already set in
// the interpreter is fetched and normalised so its value is an instance whose str() gives the
// message.
CaughtError catch_error(const PyErr& e) {
    CaughtError c;
    if (!e.is_already_set()) {
        c.type = e.type();
        c.display = short_type_name(e.type()) + ": " + e.message();
        c.lazy = e;
        return c;
    }
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    c.fetched_type = PyRef::steal(t);
    c.fetched_value = PyRef::steal(v);
    c.fetched_tb = PyRef::steal(tb);
    // SystemError stands in when nothing was fetched, so `type` is never null for is_overflow.
    c.type = t != nullptr ? t : PyExc_SystemError;
    std::string text;
    if (v != nullptr) {
        PyObject* s = PyObject_Str(v);
        const char* utf8 = s != nullptr ? PyUnicode_AsUTF8(s) : nullptr;
        if (utf8 != nullptr) text = utf8;
        Py_XDECREF(s);
        // A failing str() only leaves the message empty; its error is cleared so it does not
        // escape.
        PyErr_Clear();
    }
    c.display = short_type_name(c.type) + ": " + text;
    return c;
}

}  // namespace

std::string type_name(PyObject* obj) {
    std::string out = short_type_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    return out;
}

void throw_not_instance(PyObject* obj, const char* required) {
    if (obj == Py_None) throw PyErr::type_error(format("'None' is not an instance of '{}'", required));
    throw PyErr::type_error(format("'{}' object is not an instance of '{}'", type_name(obj), required));
}

bool extract_flag(PyObject* obj) {
    if (PyBool_Check(obj)) return obj == Py_True;
    // A NumPy bool scalar can only exist once NumPy is imported; do not
    // import it just to refuse an int.
    PyRef name = PyRef::checked(PyUnicode_FromString("numpy"));
    // PyImport_GetModule returns null without an error when NumPy was never imported, so no import
    // is triggered here.
    PyRef loaded = PyRef::steal(PyImport_GetModule(name.get()));
    if (!loaded) {
        if (PyErr_Occurred()) throw PyErr::already_set();
    } else {
        // The NumPy C API table must be loaded before PyBoolArrType_Type can be referenced.
        ensure_numpy_api();
        if (PyObject_TypeCheck(obj, &PyBoolArrType_Type)) {
            const int truth = PyObject_IsTrue(obj);
            if (truth < 0) throw PyErr::already_set();
            return truth != 0;
        }
    }
    // Python ints, None and every other non-bool reach this point and are refused.
    throw_not_instance(obj, "bool");
}

int32_t extract_i32(PyObject* obj) {
    PyRef index = to_index(obj);
    const long v = PyLong_AsLong(index.get());
    // A result of -1 is a valid value, so it counts as a failure only when an error is pending.
    if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
    // `long` can be wider than 32 bits. For example, 2**31 = 2147483648 passes PyLong_AsLong but
    // exceeds INT32_MAX and is refused here.
    if (v < INT32_MIN || v > INT32_MAX) throw PyErr::overflow_error("Python int too large to convert to C int");
    return static_cast<int32_t>(v);
}

int64_t extract_i64(PyObject* obj) {
    PyRef index = to_index(obj);
    const long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
    return static_cast<int64_t>(v);
}

uint64_t extract_u64(PyObject* obj) {
    PyRef index = to_index(obj);
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // ULLONG_MAX is also a legitimate result, so the pending-error test decides. Negative ints
    // make PyLong_AsUnsignedLongLong raise OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErr::already_set();
    return static_cast<uint64_t>(v);
}

std::size_t extract_usize(PyObject* obj) {
    // The cast is lossless only because size_t is checked to be 64 bits wide.
    static_assert(sizeof(std::size_t) == sizeof(uint64_t));
    return static_cast<std::size_t>(extract_u64(obj));
}

double extract_f64(PyObject* obj) {
    // Besides floats, anything with __float__ (and ints) is accepted; -1.0 is ambiguous in the
    // same way as -1 for the integer readers.
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw PyErr::already_set();
    return v;
}

std::string extract_str(PyObject* obj) {
    if (!PyUnicode_Check(obj)) throw_not_instance(obj, "str");
    Py_ssize_t size = 0;
    // The explicit size keeps embedded NUL characters, which a plain C-string copy would cut off.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) throw PyErr::already_set();
    return std::string(utf8, static_cast<std::size_t>(size));
}

PyObject* extract_dict(PyObject* obj) {
    if (!PyDict_Check(obj)) throw_not_instance(obj, "dict");
    return obj;
}

void check_sequence_arg(PyObject* obj) {
    // A str is itself a sequence of characters, so it has to be refused before the sequence tests
    // accept it.
    if (PyUnicode_Check(obj)) throw PyErr::type_error("Can't extract `str` to `Vec`");
    if (PySequence_Check(obj)) return;
    // Classes that are registered with or inherit from the Sequence ABC but do not fill CPython's
    // sequence slots are still accepted through this check.
    const int is_seq = PyObject_IsInstance(obj, sequence_abc());
    if (is_seq < 0) throw PyErr::already_set();
    if (is_seq == 0) throw_not_instance(obj, "Sequence");
}

std::vector<PyRef> extract_object_vec(PyObject* obj) {
    // SIZE_MAX admits any length, so extract_items stops only at the end of the iteration.
    return extract_items<PyRef>(obj, SIZE_MAX, [](PyObject* item) { return PyRef::borrow(item); }).items;
}

std::size_t length_if_known(PyObject* obj) {
    const Py_ssize_t n = PyObject_Size(obj);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Only Exception subclasses mean "no length". KeyboardInterrupt, SystemExit and other
    // BaseException failures propagate.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErr::already_set();
    PyErr_Clear();
    return 0;
}

template <class T>
SequenceItems<T> extract_int_vec(PyObject* obj, std::size_t max_len) {
    return extract_items<T>(obj, max_len, [](PyObject* item) { return extract_int<T>(item); });
}

// The template is defined in this file, so only these three widths can be linked from other files.
template SequenceItems<int32_t> extract_int_vec<int32_t>(PyObject*, std::size_t);
template SequenceItems<int64_t> extract_int_vec<int64_t>(PyObject*, std::size_t);
template SequenceItems<uint64_t> extract_int_vec<uint64_t>(PyObject*, std::size_t);

// For example, `[1, 2]` fails the item form with a TypeError and is then read as a sequence. With
// T = int64_t, `2**70` fails with OverflowError and is re-raised at once.
template <class T>
ItemOrSequence<T> extract_item_or_sequence(PyObject* obj, std::size_t max_len) {
    ItemOrSequence<T> out;
    CaughtError item_error;
    try {
        out.item = extract_int<T>(obj);
        out.is_item = true;
        return out;
    } catch (const PyErr& e) {
        item_error = catch_error(e);
    }
    // An integer that does not fit is no sequence either: its own
    // OverflowError says more than the list of refused variants.
    if (item_error.is_overflow()) item_error.raise_again();
    CaughtError seq_error;
    try {
        SequenceItems<T> read = extract_int_vec<T>(obj, max_len);
        out.sequence = std::move(read.items);
        out.len = read.len;
        out.is_item = false;
        return out;
    } catch (const PyErr& e) {
        seq_error = catch_error(e);
    }
    // Here the overflow came from one element of the sequence, and it is likewise kept in
    // preference to the combined message.
    if (seq_error.is_overflow()) seq_error.raise_again();
    throw PyErr::type_error(format(
        "failed to extract enum ItemOrSequence ('Item | Sequence')"
        "\n- variant Item (Item): TypeError: failed to extract field ItemOrSequence::Item.0, caused by {}"
        "\n- variant Sequence (Sequence): TypeError: failed to extract field ItemOrSequence::Sequence.0, caused by {}",
        item_error.display, seq_error.display));
}

template ItemOrSequence<int32_t> extract_item_or_sequence<int32_t>(PyObject*, std::size_t);
template ItemOrSequence<int64_t> extract_item_or_sequence<int64_t>(PyObject*, std::size_t);
template ItemOrSequence<uint64_t> extract_item_or_sequence<uint64_t>(PyObject*, std::size_t);

template <class T>
InlineVec<T, NDIM_MAX> into_dim_array(ItemOrSequence<T> value) {
    InlineVec<T, NDIM_MAX> out;
    if (value.is_item) {
        out.push_back(value.item);
        return out;
    }
    if (value.count() > NDIM_MAX) {
        throw PyErr::value_error(
            format("Number of dimensions {} exceeds the maximum supported {}", value.count(), NDIM_MAX));
    }
    out.extend(value.sequence.begin(), value.sequence.end());
    return out;
}

template InlineVec<int32_t, NDIM_MAX> into_dim_array<int32_t>(ItemOrSequence<int32_t>);
template InlineVec<int64_t, NDIM_MAX> into_dim_array<int64_t>(ItemOrSequence<int64_t>);
template InlineVec<uint64_t, NDIM_MAX> into_dim_array<uint64_t>(ItemOrSequence<uint64_t>);

namespace {

// For ndim 3, axis -1 gives 2 and axis 2 stays 2, while 3 or -4 is refused.
std::size_t normalize_one_axis(int32_t axis, std::size_t ndim) {
    // ndim is at most a few hundred here, but compare in 64 bits anyway so
    // that no value can wrap.
    const int64_t n = static_cast<int64_t>(ndim);
    const int64_t a = axis;
    if (a < -n || a >= n) {
        throw PyErr::value_error(format("axis {} is out of bounds for array of dimension {}", axis, ndim));
    }
    return static_cast<std::size_t>(a < 0 ? a + n : a);
}

}  // namespace

AxisList normalize_axes(std::span<const int32_t> axes, std::size_t ndim) {
    if (ndim > NDIM_MAX) {
        throw PyErr::value_error(format("Number of dimensions {} exceeds the maximum supported {}", ndim, NDIM_MAX));
    }
    // AxisList has fixed capacity NDIM_MAX, so more axes than that would overflow it.
    QUV_ASSERT(axes.size() <= NDIM_MAX);
    AxisList out;
    for (int32_t a : axes) out.push_back(normalize_one_axis(a, ndim));
    return out;
}

// Example: no axis with ndim 1 gives 0, and no axis with ndim 2 raises the ValueError.
std::size_t normalize_axis_optional(std::optional<int32_t> axis, std::size_t ndim) {
    if (axis) return normalize_one_axis(*axis, ndim);
    if (ndim == 1) return 0;
    throw PyErr::value_error("axis must be specified for arrays with ndim != 1");
}

// Each Opt code returns on None and otherwise falls through to the same check as its required
// form; Object and OptObject accept anything.
void check_arg_type(const ParamSpec& p, PyObject* obj) {
    const bool none = obj == Py_None;
    switch (p.type) {
        case ArgType::Object:
        case ArgType::OptObject: return;
        case ArgType::ObjectSeq: (void)extract_object_vec(obj); return;
        case ArgType::Flag: (void)extract_flag(obj); return;
        case ArgType::OptI32:
            if (none) return;
            [[fallthrough]];
        case ArgType::I32: (void)extract_i32(obj); return;
        case ArgType::I64: (void)extract_i64(obj); return;
        case ArgType::OptU64:
            if (none) return;
            [[fallthrough]];
        case ArgType::U64: (void)extract_u64(obj); return;
        case ArgType::OptF64:
            if (none) return;
            [[fallthrough]];
        case ArgType::F64: (void)extract_f64(obj); return;
        case ArgType::OptValidation:
            if (none) return;
            [[fallthrough]];
        case ArgType::Str: (void)extract_str(obj); return;
        case ArgType::OptDict:
            if (!none) (void)extract_dict(obj);
            return;
        case ArgType::OptDtype:
            if (none) return;
            [[fallthrough]];
        case ArgType::Dtype: {
            PyRef descr = numpy_descr_from_any(obj);
            (void)dtype_from_numpy(descr.get());
            return;
        }
        case ArgType::OptAxes:
            if (none) return;
            [[fallthrough]];
        case ArgType::Axes: (void)extract_item_or_sequence<int32_t>(obj); return;
        case ArgType::Shape: (void)extract_item_or_sequence<int64_t>(obj); return;
        case ArgType::OptUsizeList:
            if (!none) (void)extract_int_vec<uint64_t>(obj, NDIM_MAX);
            return;
    }
    // This is reached only for a code outside the enumerators, since every case returns.
    panic("invalid argument type code");
}

void check_arg_types(const FunctionSpec& spec, const ParsedArgs& args) {
    for (std::size_t i = 0; i < spec.params.size(); ++i) {
        // A null slot means the argument was not given, so defaults are never checked here.
        if (args[i] == nullptr) continue;
        with_note(spec.params[i].name, [&] { check_arg_type(spec.params[i], args[i]); });
    }
}

}  // namespace quv::py
