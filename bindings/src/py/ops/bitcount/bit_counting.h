// Bit counting and bit and byte reversal: count_ones, count_zeros,
// leading_zeros, trailing_zeros (u32 results), reverse_bits and swap_bytes
// (the input's type). Each op function converts its argument and dispatches
// over the operation's constant table, whose rows admit the eight integer
// types exactly; the Array class has no method or operator for them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::bitwise {

CoreArray count_ones(PyObject* array);
CoreArray count_zeros(PyObject* array);
CoreArray leading_zeros(PyObject* array);
CoreArray trailing_zeros(PyObject* array);
CoreArray reverse_bits(PyObject* array);
CoreArray swap_bytes(PyObject* array);

namespace tables {
extern const OpDescriptor<1> count_ones;
extern const OpDescriptor<1> count_zeros;
extern const OpDescriptor<1> leading_zeros;
extern const OpDescriptor<1> trailing_zeros;
extern const OpDescriptor<1> reverse_bits;
extern const OpDescriptor<1> swap_bytes;
}  // namespace tables

}  // namespace quv::py::ops::bitwise

namespace quv::py {

// The bit counting operations: the family's table (one row per operation).
std::span<const Operation> bitcount_operations();

}  // namespace quv::py
