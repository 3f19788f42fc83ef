/*
 * Converts Python values into operands by one fixed order of tests. A quv.Array stays the object,
 * and Python bools, ints, floats and complexes become weak 0-d scalars. Anything else goes through
 * NumPy into a plain leaf over NumPy memory, copied first when byte order or alignment would keep
 * the core from reading it in place. A 0-d NumPy array of a plain element type becomes a scalar
 * carrying that type's width class instead of a leaf. The NumPy entry points are fetched once and
 * cached in an atomic pointer shared by every caller.
 */
#include "py/ops/common/operand.h"

#include <atomic>
#include <memory>

#include "py/array/object_ref.h"
#include "py/bind/dtype_numpy.h"
#include "py/bind/numpy_api.h"
#include "py/ops/common/dtype_promote.h"
#include "storage/plain.h"
#include "storage/scalar.h"
#include "base/format.h"
#include "py/bind/py_errors.h"

namespace quv::py::operand {

namespace {

// Null until numpy_items first succeeds; written with release and read with acquire, so a reader
// that sees the pointer also sees the filled items.
std::atomic<const NumpyItems*> g_numpy_items{nullptr};

// PRECISION_WEAK lets dispatch fit the value to any width of its kind; the shape starts 0-d and is
// set by broadcasting later.
Operand weak_scalar(Scalar value, const ArrayParams& params) {
    return Operand::from_scalar(ScalarOperand{params, value, DimDyn{}, PRECISION_WEAK});
}

// PyFloat_AsDouble returns -1.0 both as a real value and on failure; only a pending Python error
// tells them apart.
double extract_double(PyObject* obj) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw PyErr::already_set();
    return v;
}

double attribute_double(PyObject* obj, const char* name) {
    PyRef attr = PyRef::checked(PyObject_GetAttrString(obj, name));
    return extract_double(attr.get());
}

// Reads the element of a 0-d array of a plain element type through `item`.
ScalarOperand scalar_from_0d(PyObject* array, ScalarKind kind, const ArrayParams& params) {
    // The element comes back as a Python number; precision starts from the kind's width class and
    // is replaced only for Bool.
    PyRef item = PyRef::checked(PyObject_CallMethod(array, "item", nullptr));
    ScalarOperand out{params, Scalar{}, DimDyn{}, precision_of(kind)};
    switch (kind) {
        case ScalarKind::I8:
        case ScalarKind::I16:
        case ScalarKind::I32:
        case ScalarKind::I64: {
            // The same ambiguity: -1 is a valid element, so only a pending error counts as
            // failure.
            const long long v = PyLong_AsLongLong(item.get());
            if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
            out.value = Scalar::from_int(v);
            break;
        }
        case ScalarKind::U8:
        case ScalarKind::U16:
        case ScalarKind::U32:
        case ScalarKind::U64: {
            const unsigned long long v = PyLong_AsUnsignedLongLong(item.get());
            // The all-ones value is both the largest u64 and the error return; a pending error
            // decides.
            if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErr::already_set();
            out.value = Scalar::from_uint(v);
            break;
        }
        case ScalarKind::F16:
        case ScalarKind::F32:
            // F16 and F32 values are rounded to float here; the precision code still records the
            // array's own width (1 for F16).
            out.value = Scalar::from_float(static_cast<float>(extract_double(item.get())));
            break;
        case ScalarKind::F64: out.value = Scalar::from_float(extract_double(item.get())); break;
        case ScalarKind::ComplexF32:
            out.value = Scalar::from_complex(static_cast<float>(attribute_double(item.get(), "real")),
                                             static_cast<float>(attribute_double(item.get(), "imag")));
            break;
        case ScalarKind::ComplexF64:
            out.value = Scalar::from_complex(attribute_double(item.get(), "real"), attribute_double(item.get(), "imag"));
            break;
        case ScalarKind::Bool: {
            const int truth = PyObject_IsTrue(item.get());
            if (truth < 0) throw PyErr::already_set();
            out.value = Scalar::from_bool(truth != 0);
            // A 0-d bool array is marked weak, like a Python bool made by weak_scalar.
            out.precision = PRECISION_WEAK;
            break;
        }
    }
    return out;
}

bool is_plain_dtype(const Dtype& d) {
    const auto kind = d.scalar_kind();
    // A dtype counts as plain only if it has a scalar kind and is equal to the bare dtype of that
    // kind.
    return kind && d == Dtype::scalar(*kind);
}

// The array itself when its data is in native byte order everywhere (every
// field of a structure included), else a native-order copy. The copy's
// dtype is checked first, so a dtype refused anyway is refused without one.
PyRef in_native_order(PyRef array) {
    PyArray_Descr* d = PyArray_DESCR(reinterpret_cast<PyArrayObject*>(array.get()));
    // The fast path checks only the top-level descriptor: no fields, no sub-array and native byte
    // order keep the array as it is.
    if (!PyDataType_HASFIELDS(d) && !PyDataType_HASSUBARRAY(d) && PyArray_ISNBO(d->byteorder)) return array;
    PyRef native = PyRef::checked(reinterpret_cast<PyObject*>(PyArray_DescrNewByteorder(d, NPY_NATIVE)));
    // When the native-order descriptor is equivalent to the current one, there is nothing to
    // reorder, so no copy is made.
    if (PyArray_EquivTypes(d, reinterpret_cast<PyArray_Descr*>(native.get()))) return array;
    (void)dtype_from_numpy(native.get());
    // PyArray_CastToType steals the descriptor reference, hence release(); the 0 asks for a
    // C-ordered result.
    return PyRef::checked(PyArray_CastToType(reinterpret_cast<PyArrayObject*>(array.get()),
                                             reinterpret_cast<PyArray_Descr*>(native.release()), 0));
}

// Whether typed code could read the memory as it is: the first element and
// every step between elements aligned for the dtype.
bool is_aligned_for(PyArrayObject* array, const Dtype& dtype) {
    const uint16_t alignment = dtype.alignment().value();
    // With no element to read, an unaligned data pointer cannot matter.
    if (alignment <= 1 || PyArray_SIZE(array) == 0) return true;
    if (reinterpret_cast<uintptr_t>(PyArray_DATA(array)) % alignment != 0) return false;
    for (int d = 0; d < PyArray_NDIM(array); ++d) {
        // A dimension of length 0 or 1 never steps, so its stride is ignored. For example,
        // alignment 8 with shape (1, 3) and strides (5, 8) is still aligned.
        if (PyArray_DIM(array, d) > 1 && PyArray_STRIDE(array, d) % alignment != 0) return false;
    }
    return true;
}

Operand from_numpy(PyObject* value, const ArrayParams& params) {
    const NumpyItems& np = numpy_items();
    PyRef array;
    if (PyArray_Check(value)) {
        array = PyRef::borrow(value);
    } else {
        // Anything that is not an ndarray, a quv.Array or a Python number reaches here (lists,
        // NumPy scalars and so on); a result that is not an ndarray, or a subclass of one, is a
        // TypeError.
        array = PyRef::checked(PyObject_CallOneArg(np.asarray, value));
        if (!PyArray_Check(array.get())) {
            throw PyErr::type_error(
                format("numpy.asarray returned a '{}' object instead of an array", Py_TYPE(array.get())->tp_name));
        }
    }
    // Byte order is settled before the dtype is read, so the dtype describes the memory the leaf
    // will actually see.
    array = in_native_order(std::move(array));
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    Dtype dtype = dtype_from_numpy(reinterpret_cast<PyObject*>(PyArray_DESCR(arr)));

    const int ndim = PyArray_NDIM(arr);
    if (ndim > static_cast<int>(NDIM_MAX)) {
        throw PyErr::value_error(format("Number of dimensions {} exceeds the maximum supported {}", ndim, NDIM_MAX));
    }
    // A 0-d array of a non-plain dtype, such as a structure, stays a leaf.
    if (ndim == 0 && is_plain_dtype(dtype)) {
        return Operand::from_scalar(scalar_from_0d(array.get(), *dtype.scalar_kind(), params));
    }
    for (int d = 0; d < ndim; ++d) {
        // Negative strides are refused before the alignment copy is considered.
        if (PyArray_STRIDE(arr, d) < 0) throw PyErr::overflow_error("Negative strides are not supported");
    }
    if (!is_aligned_for(arr, dtype)) {
        // The C-order copy replaces the original, whose reference the assignment releases.
        array = PyRef::checked(PyArray_NewCopy(arr, NPY_CORDER));
        arr = reinterpret_cast<PyArrayObject*>(array.get());
    }

    DimDyn shape;
    Strides strides;
    for (int d = 0; d < ndim; ++d) {
        shape.push_back(static_cast<uint64_t>(PyArray_DIM(arr, d)));
        // Strides are kept in bytes, as NumPy gives them.
        strides.push_back(static_cast<int64_t>(PyArray_STRIDE(arr, d)));
    }
    // The data pointer is read while `array` still owns the reference, before release() hands it
    // to the leaf.
    const void* data = PyArray_DATA(arr);
    // The plain leaf takes over the reference (and releases it if it fails).
    // Built in place in its shared block: the leaf is never moved.
    std::shared_ptr<const Plain> plain = into_py_result([&] {
        // The object reference ties the NumPy array's lifetime to the leaf, keeping `data` valid.
        return Plain::create_shared(make_array_object_ref(array.release()), data, shape.span(), strides.span(),
                                    std::move(dtype), params);
    });
    return Operand::from_core(CoreArray(ArrayStorageAny(std::move(plain))));
}

template <Element T>
CoreArray create_scalar_array(T value, const ScalarOperand& s) {
    // The constant storage takes the operand's current shape, which is 0-d or the broadcast shape.
    return quv::Array<quv::Scalar<T>>(quv::Scalar<T>::create(value, s.shape.span(), s.params)).into_any();
}

// The C++ type comes from the kind and the precision code. Int at precision 1 gives int16_t, and
// weak (255) falls to the 64-bit default. Complex at 2 gives Complex<float>, anything else
// Complex<double>. Bool ignores precision.
CoreArray scalar_into_array(const ScalarOperand& s) {
    const Scalar& v = s.value;
    const uint8_t p = s.precision;
    switch (v.kind) {
        case Scalar::Kind::Bool: return create_scalar_array<bool>(v.b, s);
        case Scalar::Kind::UInt:
            switch (p) {
                case 0: return create_scalar_array(static_cast<uint8_t>(v.u), s);
                case 1: return create_scalar_array(static_cast<uint16_t>(v.u), s);
                case 2: return create_scalar_array(static_cast<uint32_t>(v.u), s);
                default: return create_scalar_array<uint64_t>(v.u, s);
            }
        case Scalar::Kind::Int:
            switch (p) {
                case 0: return create_scalar_array(static_cast<int8_t>(v.i), s);
                case 1: return create_scalar_array(static_cast<int16_t>(v.i), s);
                case 2: return create_scalar_array(static_cast<int32_t>(v.i), s);
                default: return create_scalar_array<int64_t>(v.i, s);
            }
        case Scalar::Kind::Float:
            switch (p) {
                case 1: return create_scalar_array(f64_to_f16(v.re), s);
                case 2: return create_scalar_array(static_cast<float>(v.re), s);
                default: return create_scalar_array<double>(v.re, s);
            }
        case Scalar::Kind::Complex:
            if (p == 2) {
                return create_scalar_array(Complex<float>{static_cast<float>(v.re), static_cast<float>(v.im)}, s);
            }
            return create_scalar_array(Complex<double>{v.re, v.im}, s);
    }
    panic("invalid scalar kind");
}

}  // namespace

const NumpyItems& numpy_items() {
    // Fast path once another call has published the items.
    if (const NumpyItems* items = g_numpy_items.load(std::memory_order_acquire)) return *items;
    // Taken from `numpy` itself: its submodule layout differs between
    // major versions.
    PyRef numpy = PyRef::checked(PyImport_ImportModule("numpy"));
    PyRef generic = PyRef::checked(PyObject_GetAttrString(numpy.get(), "generic"));
    PyRef asarray = PyRef::checked(PyObject_GetAttrString(numpy.get(), "asarray"));
    ensure_numpy_api();
    // These are still the PyRefs' pointers; their references are handed over only if this thread
    // wins the exchange.
    auto* made = new NumpyItems{generic.get(), asarray.get()};
    const NumpyItems* expected = nullptr;
    if (!g_numpy_items.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        // On failure `expected` holds the winner's pointer; the local PyRefs drop their references
        // on return.
        delete made;  // another thread filled it while the import let it run
        return *expected;
    }
    (void)generic.release();  // both kept for the life of the process
    (void)asarray.release();
    return *made;
}

Operand Operand::from_any_with_params(PyObject* value, const ArrayParams& params, bool scalar_only) {
    // With scalar_only, arrays skip these shortcuts and end in the TypeError below, since neither
    // a quv.Array nor an ndarray is a NumPy `generic`.
    if (!scalar_only && is_array_object(value)) return Operand(PyRef::borrow(value));
    const NumpyItems& np = numpy_items();
    // An ndarray is never a NumPy scalar: straight to the leaf, without the
    // instance check against `generic`.
    if (!scalar_only && PyArray_Check(value)) return from_numpy(value, params);
    // A NumPy scalar skips the Python-number branch and goes to from_numpy, which turns it into a
    // 0-d array and so a scalar with a fixed width class.
    const int is_numpy_scalar = PyObject_IsInstance(value, np.generic);
    if (is_numpy_scalar < 0) throw PyErr::already_set();
    if (is_numpy_scalar == 0) {
        // Checked by exact type before PyLong_Check, because bool is a subclass of int.
        if (Py_IS_TYPE(value, &PyBool_Type)) return weak_scalar(Scalar::from_bool(value == Py_True), params);
        if (PyLong_Check(value)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
            if (overflow == 0) return weak_scalar(Scalar::from_int(v), params);
            // Positive overflow is retried as unsigned, so 2**63 through 2**64-1 become UInt
            // scalars. Below -2**63 or from 2**64 upward, the value raises OverflowError.
            if (overflow > 0) {
                const unsigned long long u = PyLong_AsUnsignedLongLong(value);
                if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                    return weak_scalar(Scalar::from_uint(u), params);
                }
                // The unsigned attempt's own OverflowError is cleared before raising this one.
                PyErr_Clear();
            }
            throw PyErr::overflow_error("Integer value is too large to fit in 64 bits");
        }
        if (PyFloat_Check(value)) return weak_scalar(Scalar::from_float(PyFloat_AS_DOUBLE(value)), params);
        if (PyComplex_Check(value)) {
            return weak_scalar(Scalar::from_complex(PyComplex_RealAsDouble(value), PyComplex_ImagAsDouble(value)),
                               params);
        }
        // Without scalar_only, other objects go to NumPy's asarray.
        if (scalar_only) throw PyErr::type_error("expected a scalar value");
    }
    return from_numpy(value, params);
}

std::pair<uint8_t, uint8_t> Operand::rank_precision() const {
    // A scalar reports its kind as rank, with precision either weak or the width class from a 0-d
    // NumPy array.
    if (const auto* s = std::get_if<ScalarOperand>(&value_)) return {s->value.rank(), s->precision};
    const Dtype& dtype = std::holds_alternative<PyRef>(value_)
                             ? as_array_object(std::get<PyRef>(value_).get())->storage().cached_dtype()
                             : std::get<CoreArray>(value_).storage().cached_dtype();
    // A non-plain dtype reports RANK_NONE with weak precision.
    if (!is_plain_dtype(dtype)) return {RANK_NONE, PRECISION_WEAK};
    const ScalarKind kind = *dtype.scalar_kind();
    return {rank_of(kind), precision_of(kind)};
}

std::span<const uint64_t> Operand::shape() const {
    // The span points into the operand or its storage, so it lasts only as long as they do.
    if (const auto* s = std::get_if<ScalarOperand>(&value_)) return s->shape.span();
    if (const auto* obj = std::get_if<PyRef>(&value_)) return as_array_object(obj->get())->storage().cached_shape().span();
    return std::get<CoreArray>(value_).storage().cached_shape().span();
}

CoreArray Operand::into_array() && {
    if (auto* s = std::get_if<ScalarOperand>(&value_)) return scalar_into_array(*s);
    if (auto* obj = std::get_if<PyRef>(&value_)) {
        CoreArray out = as_array_object(obj->get())->array();
        // The Python reference is dropped at once, leaving an empty PyRef in the operand.
        obj->reset();
        return out;
    }
    return std::move(std::get<CoreArray>(value_));
}

PyRef Operand::into_py_array() && {
    if (auto* obj = std::get_if<PyRef>(&value_)) return std::move(*obj);
    // Scalars and core arrays get a new Array object.
    return wrap_array(std::move(*this).into_array());
}

Scalar Scalar::from_any(PyObject* value) {
    Operand op = Operand::from_any_with_params(value, ArrayParams{}, /*scalar_only=*/true);
    // This catches a NumPy scalar whose array form is not plain, which from_numpy leaves as a
    // leaf; the precision of an accepted value is dropped.
    if (!op.is_scalar()) throw PyErr::type_error("expected a scalar value");
    return op.scalar().value;
}

}  // namespace quv::py::operand
