/*
 * Parses a Python index into one half-open range per axis, plus a flag marking the axes an integer
 * removes. Every item is first converted into a RawIdxItem, then the ellipsis and count rules are
 * checked, and only then is each item resolved against its axis's extent. Because of that order, a
 * TypeError from a later item wins over a bounds error from an earlier one. The ellipsis, and any
 * axes after the last item, take full ranges.
 */
#include "py/ops/shape/basic_index.h"

#include "base/format.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py {

namespace {

// Used both for the early tuple-length test and for the later count of non-ellipsis items, so both
// report the same IndexError wording.
[[noreturn]] void too_many_indices(std::size_t ndim, std::size_t count) {
    throw PyErr::index_error(
        format("too many indices for array: array is {}-dimensional, but {} were indexed", ndim, count));
}

// The slice test compares the exact type, so a slice subclass is not taken as a slice and falls
// through to the integer conversion. Objects with __index__, such as bool or NumPy integer
// scalars, pass as integers.
RawIdxItem convert_item(PyObject* item) {
    RawIdxItem out;
    if (item == Py_Ellipsis) {
        out.kind = RawIdxItem::Kind::Ellipsis;
        return out;
    }
    if (Py_TYPE(item) == &PySlice_Type) {
        out.kind = RawIdxItem::Kind::Slice;
        out.slice = item;
        return out;
    }
    PyObject* index = PyNumber_Index(item);
    long long v = -1;
    if (index != nullptr) {
        v = PyLong_AsLongLong(index);
        Py_DECREF(index);
    }
    // PyLong_AsLongLong signals failure with -1 plus a set exception, so both tests are needed: a
    // plain -1 is a valid index meaning the last element.
    if (index == nullptr || (v == -1 && PyErr_Occurred())) {
        // Whatever the conversion said (a float, None, a list, an int beyond
        // 64 bits), the user needs to hear what an index may be.
        PyErr_Clear();
        throw PyErr::type_error("only integers, slices (`:`), and ellipsis (`...`) are valid indices");
    }
    out.kind = RawIdxItem::Kind::Int;
    out.value = static_cast<int64_t>(v);
    return out;
}

// v, or v + n for a negative v, when that lies in 0..=n; false otherwise.
// Computed in unsigned arithmetic so that no value of v or n can overflow.
bool resolve_position(int64_t v, uint64_t n, uint64_t& out) {
    if (v >= 0) {
        out = static_cast<uint64_t>(v);
        return out <= n;
    }
    // Negating in unsigned arithmetic avoids the signed overflow that -v would cause for
    // INT64_MIN. For example, v = -3 with n = 5 gives magnitude 3 and out = 2.
    const uint64_t magnitude = uint64_t{0} - static_cast<uint64_t>(v);
    if (magnitude > n) return false;
    out = n - magnitude;
    return true;
}

Range resolve_int(int64_t v, std::size_t axis, uint64_t n) {
    uint64_t pos = 0;
    // resolve_position admits pos == n, which is valid as a slice end, so an integer also needs
    // pos < n. With n = 4, v = 4 and v = -5 fail, while v = -4 gives 0.
    if (!resolve_position(v, n, pos) || pos >= n) {
        throw PyErr::index_error(format("index {} is out of bounds for axis {} with size {}", v, axis, n));
    }
    // A one-element range; the axis is removed through the dropped flag the caller sets, not here.
    return Range{pos, pos + 1};
}

Range resolve_slice(PyObject* slice, std::size_t axis, uint64_t n) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    // A failed unpack, for instance a step of 0 or a non-integer bound, leaves the Python
    // exception set, and it is rethrown as it is.
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) throw PyErr::already_set();
    if (step != 1) throw PyErr::value_error("slice step must be 1");
    uint64_t begin = 0;
    // An omitted start unpacks to 0. A start equal to n is allowed and yields an empty range: with
    // n = 3, -1 gives begin 2, 3 gives begin 3, and 5 raises.
    if (!resolve_position(start, n, begin)) {
        throw PyErr::index_error(format("slice start {} is out of bounds for axis {} with size {}", start, axis, n));
    }
    uint64_t end = n;  // an omitted stop, or one beyond the index type, unpacks to the maximum
    if (stop != PY_SSIZE_T_MAX && !resolve_position(stop, n, end)) {
        throw PyErr::index_error(format("slice stop {} is out of bounds for axis {} with size {}", stop, axis, n));
    }
    // A reversed pair such as 3:1 raises here rather than giving an empty selection.
    if (end < begin) {
        throw PyErr::index_error(format("slice start {} must be <= stop {} for axis {}", start, stop, axis));
    }
    return Range{begin, end};
}

}  // namespace

BasicIndex parse_basic_index(PyObject* index, std::span<const uint64_t> shape) {
    QUV_ASSERT(shape.size() <= NDIM_MAX);
    const std::size_t ndim = shape.size();

    InlineVec<RawIdxItem, NDIM_MAX> items;
    if (index != nullptr) {
        // PyTuple_Check also accepts tuple subclasses; a list is a single item and is refused in
        // convert_item with the TypeError.
        if (PyTuple_Check(index)) {
            const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(index));
            // Tested before conversion so the fixed-capacity items vector never overflows. At this
            // point the count still includes any ellipsis.
            if (count > NDIM_MAX) too_many_indices(ndim, count);
            for (std::size_t i = 0; i < count; ++i) {
                items.push_back(convert_item(PyTuple_GET_ITEM(index, static_cast<Py_ssize_t>(i))));
            }
        } else {
            items.push_back(convert_item(index));
        }
    }

    std::size_t ellipses = 0;
    for (const RawIdxItem& item : items) ellipses += item.kind == RawIdxItem::Kind::Ellipsis ? 1 : 0;
    if (ellipses > 1) throw PyErr::index_error("an index can only have a single ellipsis ('...')");
    const std::size_t specified = items.size() - ellipses;
    // This guarantees that every shape[axis] read below is in range and that ndim - specified
    // cannot underflow.
    if (specified > ndim) too_many_indices(ndim, specified);

    BasicIndex out;
    std::size_t axis = 0;
    for (const RawIdxItem& item : items) {
        switch (item.kind) {
            case RawIdxItem::Kind::Int:
                out.selections.push_back(resolve_int(item.value, axis, shape[axis]));
                out.dropped.push_back(true);
                ++axis;
                break;
            case RawIdxItem::Kind::Slice:
                out.selections.push_back(resolve_slice(item.slice, axis, shape[axis]));
                out.dropped.push_back(false);
                ++axis;
                break;
            case RawIdxItem::Kind::Ellipsis:
                // With ndim 4 and the index (1, ..., 0:2), specified is 2, so axes 1 and 2 get
                // full ranges and the slice falls on axis 3.
                for (std::size_t k = 0; k < ndim - specified; ++k) {
                    out.selections.push_back(Range{0, shape[axis]});
                    out.dropped.push_back(false);
                    ++axis;
                }
                break;
        }
    }
    // Axes after the last item keep their full extent. A null index or an empty tuple reaches this
    // loop with axis 0, so it selects the whole array.
    for (; axis < ndim; ++axis) {
        out.selections.push_back(Range{0, shape[axis]});
        out.dropped.push_back(false);
    }
    return out;
}

}  // namespace quv::py
