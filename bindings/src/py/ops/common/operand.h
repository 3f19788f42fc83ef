// The binding layer's converted argument: any Python value that an entry
// accepts as an array is turned into an `Operand` by one fixed order of
// tests. A quv.Array stays that object; a Python number stays a shapeless
// weak `Scalar` until an operation knows its shape and element type; a NumPy
// array (or what NumPy's asarray makes of anything else) becomes a plain
// leaf that reads the NumPy memory in place.
//
// Distinct from the elementwise engine's operand (a cursor over a buffer),
// hence its own namespace.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "py/array/array_object.h"
#include "base/dimension.h"
#include "storage/params.h"
#include "py/bind/py_handle.h"

namespace quv::py::operand {

// Rank codes (element kind) and the weak precision code; the width classes
// 0..3 are 8, 16, 32 and 64 bits (a complex counts one component).
inline constexpr uint8_t RANK_BOOL = 0;
inline constexpr uint8_t RANK_UINT = 1;
inline constexpr uint8_t RANK_INT = 2;
inline constexpr uint8_t RANK_FLOAT = 3;
inline constexpr uint8_t RANK_COMPLEX = 4;
inline constexpr uint8_t RANK_NONE = 255;
inline constexpr uint8_t PRECISION_WEAK = 255;

// A number without shape; the kind is its rank code.
struct Scalar {
    enum class Kind : uint8_t { Bool = 0, UInt = 1, Int = 2, Float = 3, Complex = 4 };
    Kind kind = Kind::Bool;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double re = 0.0;  // Float, and the real part of Complex
    double im = 0.0;

    static Scalar from_bool(bool v) { return Scalar{Kind::Bool, v, 0, 0, 0.0, 0.0}; }
    static Scalar from_uint(uint64_t v) { return Scalar{Kind::UInt, false, v, 0, 0.0, 0.0}; }
    static Scalar from_int(int64_t v) { return Scalar{Kind::Int, false, 0, v, 0.0, 0.0}; }
    static Scalar from_float(double v) { return Scalar{Kind::Float, false, 0, 0, v, 0.0}; }
    static Scalar from_complex(double re, double im) { return Scalar{Kind::Complex, false, 0, 0, re, im}; }

    uint8_t rank() const noexcept { return static_cast<uint8_t>(kind); }

    // A Python or NumPy scalar, without its precision. TypeError "expected a
    // scalar value" for anything else (arrays included).
    static Scalar from_any(PyObject* value);
};

struct ScalarOperand {
    ArrayParams params;
    Scalar value;
    DimDyn shape;  // 0-d when made; the broadcast shape later
    uint8_t precision = PRECISION_WEAK;
};

class Operand {
public:
    // The conversion (lock held). Throws PyErr: OverflowError "Integer value
    // is too large to fit in 64 bits", TypeError "expected a scalar value"
    // (scalar_only), ValueError "Number of dimensions {} exceeds the maximum
    // supported {}", OverflowError "Negative strides are not supported",
    // the dtype conversion's errors, a RuntimeError of the plain leaf, or
    // whatever NumPy raised.
    //
    // NumPy memory that the core could not read as it is gets copied first:
    // data in non-native byte order is converted to native order, and data
    // not aligned for its dtype (a field view of a packed structure, an
    // offset view) is copied to aligned memory.
    static Operand from_any_with_params(PyObject* value, const ArrayParams& params, bool scalar_only);

    // (rank, precision); rank 255 for a dtype that is not plain.
    std::pair<uint8_t, uint8_t> rank_precision() const;

    // The core array: a clone of a Python Array's handle, the NumPy view, or
    // a constant storage of the scalar's type and shape. Lock held.
    CoreArray into_array() &&;
    // A Python Array: the very object for a Python Array operand, else a new
    // one over into_array(). Lock held.
    PyRef into_py_array() &&;

    // The operand's current shape, looked at in place.
    std::span<const uint64_t> shape() const;

    bool is_scalar() const noexcept { return std::holds_alternative<ScalarOperand>(value_); }
    bool is_py_array() const noexcept { return std::holds_alternative<PyRef>(value_); }
    ScalarOperand& scalar() { return std::get<ScalarOperand>(value_); }
    const ScalarOperand& scalar() const { return std::get<ScalarOperand>(value_); }
    PyObject* py_array() const { return std::get<PyRef>(value_).get(); }

    static Operand from_scalar(ScalarOperand s) { return Operand(std::move(s)); }
    static Operand from_py_array(PyRef obj) { return Operand(std::move(obj)); }
    static Operand from_core(CoreArray a) { return Operand(std::move(a)); }

private:
    explicit Operand(ScalarOperand s) : value_(std::move(s)) {}
    explicit Operand(PyRef obj) : value_(std::move(obj)) {}
    explicit Operand(CoreArray&& a) : value_(std::move(a)) {}

    std::variant<ScalarOperand, PyRef, CoreArray> value_;
};

// NumPy's `generic` and `asarray`, looked up once from the `numpy` module
// itself (borrowed; kept for the life of the process). Lock held.
struct NumpyItems {
    PyObject* generic;
    PyObject* asarray;
};
const NumpyItems& numpy_items();

}  // namespace quv::py::operand
