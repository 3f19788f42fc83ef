// NumPy basic indexing: integers, step-1 slices and at most one ellipsis,
// resolved against an array's shape into one selection per axis. Shared by
// subscripts, `numpy(index)`, `plain` and the module function `slice`.
// Bounds are tested, never clamped.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/inline_vec.h"

namespace quv::py {

// One index item as collected from Python, before it meets the shape.
struct RawIdxItem {
    enum class Kind : uint8_t { Int, Slice, Ellipsis };
    Kind kind = Kind::Ellipsis;
    int64_t value = 0;          // Int
    PyObject* slice = nullptr;  // Slice: borrowed from the index object
};

struct BasicIndex {
    // One [begin, end) per axis of the array, 0 <= begin <= end <= extent.
    RangeDyn selections;
    // Per axis: selected by an integer, so the axis leaves the result shape.
    InlineVec<bool, NDIM_MAX> dropped;
};

// Parses `index` (null for none: the whole array) against `shape`. Throws
// PyErr: IndexError for bad indices and counts, TypeError for items that
// are not integers, slices or `...`, ValueError for a step other than 1, or
// what CPython's slice unpacking raises.
BasicIndex parse_basic_index(PyObject* index, std::span<const uint64_t> shape);

}  // namespace quv::py
