/*
 * Turns the Python `params` dictionary into `ArrayParams` in three passes. `entries_of` copies the
 * dictionary into a map ordered by key. `convert_entries` then removes each known key from that
 * map, converts its value into `RawParams`, and refuses any key left over. `params_from` checks
 * the converted values and sets them on a fresh `ArrayParams`. Every conversion runs through
 * `convert_value`, which rewrites a failure into a TypeError naming the key and the expected type,
 * with `describe_failure` supplying the text of the original exception.
 */
#include "py/params.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "py/bind/arg_convert.h"
#include "base/format.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

// "TypeError: message" for the failure being handled, which is consumed.
std::string describe_failure(const PyErr& e) {
    // The failure is carried by `e` itself rather than by the interpreter, so the text is built
    // from `e` and nothing is left to clear.
    if (!e.is_already_set()) {
        const char* name = reinterpret_cast<PyTypeObject*>(e.type())->tp_name;
        return std::string(name) + ": " + e.message();
    }
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Fetching moves the pending exception out of the interpreter. Normalizing makes `value` an
    // exception instance, so `PyObject_Str` gives its message. The stolen refs release all three
    // references on return.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef type_ref = PyRef::steal(type), value_ref = PyRef::steal(value), tb_ref = PyRef::steal(tb);
    std::string out = "Exception";
    // When there is no type or no readable qualified name, the text falls back to "Exception".
    if (type != nullptr && PyType_Check(type)) {
        if (PyObject* qualname = PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type))) {
            if (const char* utf8 = PyUnicode_AsUTF8(qualname)) out = utf8;
            Py_DECREF(qualname);
        }
    }
    out += ": ";
    if (value != nullptr) {
        if (PyObject* text = PyObject_Str(value)) {
            if (const char* utf8 = PyUnicode_AsUTF8(text)) out += utf8;
            Py_DECREF(text);
        }
    }
    // Clears any error raised by `PyType_GetQualName`, `PyObject_Str` or `PyUnicode_AsUTF8` above,
    // so the caller's TypeError is the only exception left pending.
    PyErr_Clear();
    return out;
}

// Converts one value; a failure becomes TypeError "{key} must be of type
// {type}: {the failure}".
template <class F>
auto convert_value(const char* key, const char* type, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const PyErr& e) {
        // For example, a failing `block_size` becomes "block_size must be of type u64: <type>:
        // <message>", where the last two parts come from the original exception.
        throw PyErr::type_error(format("{} must be of type {}: {}", key, type, describe_failure(e)));
    }
}

uint32_t extract_u32(PyObject* obj) {
    const uint64_t v = extract_u64(obj);
    // Values up to 4294967295 pass. 2**32 is accepted by `extract_u64` but refused here with
    // OverflowError.
    if (v > UINT32_MAX) throw PyErr::overflow_error("Python int too large to convert to C unsigned int");
    return static_cast<uint32_t>(v);
}


// Values that have been converted but not yet checked. An empty optional means the key was absent
// or its value was None.
struct RawParams {
    std::optional<SequenceItems<uint32_t>> block_shape;
    std::optional<SequenceItems<bool>> fixed_dims;
    std::optional<uint64_t> block_size;
    std::optional<ItemOrSequence<uint64_t>> read_size;
    std::optional<std::string> codec;
    std::optional<int32_t> level;
    std::optional<std::vector<std::string>> filters;
};

// Takes `key` out of the map; its value when present and not None.
PyObject* take(std::map<std::string, PyRef>& entries, const char* key, PyRef& holder) {
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    // `holder` owns the value after the map entry is erased. Each later `take` replaces it, so a
    // returned pointer is only used inside its own `if` block.
    holder = std::move(it->second);
    entries.erase(it);
    return holder.get() == Py_None ? nullptr : holder.get();
}

Filter filter_from_name(const std::string& name) {
    if (name == "byte-shuffle") return Filter::ByteShuffle;
    if (name == "bit-shuffle") return Filter::BitShuffle;
    throw PyErr::value_error(format("Unsupported filter: {}", name));
}

// A copy of the dictionary ordered by key, taken before any value is
// converted: a conversion may run Python code that changes the dictionary.
std::map<std::string, PyRef> entries_of(PyObject* dict) {
    std::map<std::string, PyRef> entries;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    std::vector<std::pair<PyRef, PyRef>> items;
    while (PyDict_Next(dict, &pos, &key, &value)) items.emplace_back(PyRef::borrow(key), PyRef::borrow(value));
    // A key that is not a str makes `extract_str` throw. Because the map sorts its keys, the
    // leftover names reported below come out in alphabetical order.
    for (auto& [k, v] : items) entries[extract_str(k.get())] = std::move(v);
    return entries;
}

// Converts every known entry, in this order, and refuses the keys left over.
RawParams convert_entries(std::map<std::string, PyRef>& entries) {
    RawParams raw;
    PyRef holder;
    // The order of these blocks decides which bad value is reported when several are wrong.
    if (PyObject* v = take(entries, "block_shape", holder)) {
        raw.block_shape = convert_value("block_shape", "Vec<u32>",
                                        [&] { return extract_items<uint32_t>(v, NDIM_MAX, extract_u32); });
    }
    if (PyObject* v = take(entries, "block_shape_fixed_dims", holder)) {
        raw.fixed_dims = convert_value("block_shape_fixed_dims", "Vec<bool>", [&] {
            return extract_items<bool>(v, NDIM_MAX, [](PyObject* item) {
                // Only True and False are accepted; the ints 0 and 1 are refused.
                if (!PyBool_Check(item)) throw_not_instance(item, "bool");
                return item == Py_True;
            });
        });
    }
    if (PyObject* v = take(entries, "block_size", holder)) {
        raw.block_size = convert_value("block_size", "u64", [&] { return extract_u64(v); });
    }
    if (PyObject* v = take(entries, "read_size", holder)) {
        raw.read_size = convert_value("read_size", "ItemOrSequence<u64>",
                                      [&] { return extract_item_or_sequence<uint64_t>(v, 2); });
    }
    if (PyObject* v = take(entries, "codec", holder)) {
        raw.codec = convert_value("codec", "String", [&] { return extract_str(v); });
    }
    if (PyObject* v = take(entries, "compression_level", holder)) {
        raw.level = convert_value("compression_level", "i32", [&] { return extract_i32(v); });
    }
    if (PyObject* v = take(entries, "filters", holder)) {
        raw.filters = convert_value("filters", "Vec<String>",
                                    [&] { return extract_items<std::string>(v, SIZE_MAX, extract_str).items; });
    }
    // Any key still in the map is unknown, even when its value is None. For example, {"foo": 1,
    // "bar": None} gives "Unexpected array params kwargs: bar, foo".
    if (!entries.empty()) {
        std::string names;
        for (const auto& [name, unused] : entries) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        throw PyErr::type_error(format("Unexpected array params kwargs: {}", names));
    }
    return raw;
}

// The parameters the converted entries set, each value checked in turn.
ArrayParams params_from(const RawParams& raw) {
    ArrayParams params;
    if (raw.block_shape) {
        check_ndim(raw.block_shape->len);
        params.block_shape(std::span<const uint32_t>(raw.block_shape->items));
    }
    if (raw.fixed_dims) {
        check_ndim(raw.fixed_dims->len);
        const std::vector<bool>& bits = raw.fixed_dims->items;
        std::unique_ptr<bool[]> flags(new bool[bits.size() + 1]);
        // `std::vector<bool>` has no contiguous bool storage, so the flags are copied into a plain
        // array before a span is taken over them.
        for (std::size_t i = 0; i < bits.size(); ++i) flags[i] = bits[i];
        params.block_shape_fixed_dims(std::span<const bool>(flags.get(), bits.size()));
    }
    if (raw.block_size) params.block_size(*raw.block_size);
    if (raw.read_size) {
        const ItemOrSequence<uint64_t>& rs = *raw.read_size;
        // A scalar always passes this check; a sequence must have exactly one or two elements.
        if (!rs.is_item && rs.count() != 1 && rs.count() != 2) {
            throw PyErr::value_error(
                format("read_size must be a scalar or a 2-element sequence, got {} elements", rs.count()));
        }
        const auto values = into_dim_array(rs);
        // A scalar or a one-element sequence sets both values the same, so 64 gives (64, 64),
        // while [32, 128] gives (32, 128).
        params.read_size(values[0], values.size() == 2 ? values[1] : values[0]);
    }
    if (raw.codec) {
        // "zstd" is the only codec name accepted; `codec()` takes no argument.
        if (*raw.codec != "zstd") throw PyErr::value_error(format("Unsupported codec: {}", *raw.codec));
        params.codec();
    }
    if (raw.level) params.level(*raw.level);
    if (raw.filters) {
        std::vector<Filter> filters;
        // Names are mapped in order. The first unknown name raises ValueError before any filter is
        // set.
        for (const std::string& name : *raw.filters) filters.push_back(filter_from_name(name));
        params.filters(std::span<const Filter>(filters));
    }
    return params;
}

}  // namespace

ArrayParams resolve_array_params(PyObject* dict) {
    if (dict == nullptr || dict == Py_None) return ArrayParams{};
    std::map<std::string, PyRef> entries = entries_of(dict);
    return params_from(convert_entries(entries));
}

}  // namespace quv::py
