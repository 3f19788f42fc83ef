// The `params` dictionary of the Python API (`compact`, `asarray`,
// `read_array`, `write_array`) as the core's `ArrayParams`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "storage/params.h"

namespace quv::py {

// `dict` is null, None or a dict (the caller has checked the type). No
// dictionary gives parameters with every field unset. Keys: block_shape,
// block_shape_fixed_dims, block_size, read_size, codec, compression_level,
// filters; a None value leaves its field unset. Throws PyErr (TypeError for
// wrongly typed values and unknown keys, ValueError for bad values) or the
// core's Error for values the parameters refuse.
ArrayParams resolve_array_params(PyObject* dict);

}  // namespace quv::py
