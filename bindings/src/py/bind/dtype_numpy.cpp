/*
 * Converts element descriptions between NumPy dtype objects and the core Dtype. dtype_from_numpy
 * checks the descriptor's itemsize, alignment and sub-array shape. It then either walks a
 * structured base field by field, calling itself for each field's type, or maps the base's kind
 * and size to a scalar kind. dtype_to_numpy builds a scalar descriptor or a fields dict, wraps it
 * with the sub-array extents, and checks that NumPy's size and alignment match the core's. Both
 * directions call ensure_numpy_api first and hold one RecursionGuard per nesting level.
 */
#include "py/bind/dtype_numpy.h"

#include <limits>
#include <string>
#include <vector>

#include "py/bind/numpy_api.h"
#include "base/format.h"

namespace quv::py {

namespace {

// Itemsize, field offsets and sub-array extents end up in uint16_t, so values above 65535 are
// refused here rather than truncated by the casts below.
constexpr npy_intp U16_LIMIT = std::numeric_limits<uint16_t>::max();  // 65535
// The largest power of two that fits uint16_t; alignments up to it are accepted.
constexpr npy_intp ALIGNMENT_LIMIT = 32768;

// Used only to build error messages; a failing repr or UTF-8 encoding leaves its own Python error
// set and is thrown as already set.
std::string repr_of(PyObject* obj) {
    PyRef r = PyRef::checked(PyObject_Repr(obj));
    const char* utf8 = PyUnicode_AsUTF8(r.get());
    if (utf8 == nullptr) throw PyErr::already_set();
    return utf8;
}

// PyNumber_Index accepts any object with __index__, NumPy integers included, and raises TypeError
// for floats. Because -1 is also a valid result, PyErr_Occurred tells a real -1 apart from an
// overflow.
Py_ssize_t extract_ssize(PyObject* obj) {
    PyRef index = PyRef::checked(PyNumber_Index(obj));
    const Py_ssize_t v = PyLong_AsSsize_t(index.get());
    if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
    return v;
}

// Nested structures recurse; Python's recursion limit keeps a hostile
// nesting depth from exhausting the C stack.
class RecursionGuard {
public:
    // A constructor that throws runs no destructor, so Py_LeaveRecursiveCall is paired only with
    // an enter that succeeded.
    RecursionGuard() {
        if (Py_EnterRecursiveCall(" while converting a NumPy dtype") != 0) throw PyErr::already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    // Copies are deleted so that each enter has exactly one leave.
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Returns an empty shape for a descriptor without a sub-array. NumPy may store the shape as a
// plain int or as a tuple, and an int is packed into a one-element tuple so both take the same
// loop. For example, 3 gives the extents [3] and (2, 3) gives 2 then 3.
DtypeShape read_subarray_shape(PyArray_Descr* d) {
    DtypeShape shape;
    if (!PyDataType_HASSUBARRAY(d)) return shape;
    PyObject* raw = PyDataType_SUBARRAY(d)->shape;
    PyRef tuple = PyLong_Check(raw) ? PyRef::checked(PyTuple_Pack(1, raw)) : PyRef::checked(PySequence_Tuple(raw));
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
    // The count is checked before any push_back, so the shape never holds more than DTYPE_NDIM_MAX
    // extents.
    if (static_cast<std::size_t>(n) > DTYPE_NDIM_MAX) {
        throw PyErr::value_error(format("Unsupported dtype: too many dimensions: {}", n));
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_ssize_t extent = extract_ssize(PyTuple_GET_ITEM(tuple.get(), i));
        // Negative extents are refused; zero passes.
        if (extent < 0 || extent > U16_LIMIT) {
            throw PyErr::value_error(format("Unsupported dtype: sub-array dimension {} exceeds the maximum supported {}",
                                            extent, U16_LIMIT));
        }
        shape.push_back(static_cast<uint16_t>(extent));
    }
    return shape;
}

// Names give the field order, and the fields dict maps each name to a tuple of (dtype, offset,
// ...); items after the offset are not read. The itemsize and alignment are those of the outer
// descriptor, so for a sub-array of structs they cover the whole sub-array.
Dtype struct_from_numpy(PyArray_Descr* base, const DtypeShape& shape, uint16_t itemsize, uint16_t alignment) {
    PyObject* names = PyDataType_NAMES(base);
    PyObject* fields = PyDataType_FIELDS(base);
    if (names == nullptr || !PyTuple_Check(names) || fields == nullptr || !PyDict_Check(fields)) {
        throw PyErr::value_error(format("Unsupported struct dtype: {}", repr_of(reinterpret_cast<PyObject*>(base))));
    }
    std::vector<DtypeField> out;
    const Py_ssize_t n = PyTuple_GET_SIZE(names);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, i);
        // A missing key returns null without an error, so a KeyError naming the field is set; the
        // thrown already_set then always has an exception behind it.
        PyObject* entry = PyDict_GetItemWithError(fields, name);
        if (entry == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
            throw PyErr::already_set();
        }
        if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) < 2) {
            throw PyErr::value_error(format("Unsupported struct dtype: {}", repr_of(reinterpret_cast<PyObject*>(base))));
        }
        PyRef name_ref = PyRef::borrow(name);
        PyRef entry_ref = PyRef::borrow(entry);  // the dict may be changed by the calls below
        std::string field_name;
        {
            // Only str names are accepted. The UTF-8 bytes are copied with their length, so a name
            // containing NUL keeps its full text.
            if (!PyUnicode_Check(name)) {
                throw PyErr::value_error(format("Unsupported struct dtype: {}", repr_of(reinterpret_cast<PyObject*>(base))));
            }
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
            if (utf8 == nullptr) throw PyErr::already_set();
            field_name.assign(utf8, static_cast<std::size_t>(size));
        }
        // Offsets are only range-checked here; the layout as a whole is left to Dtype::new_struct,
        // whose quv::Error becomes a ValueError below.
        const Py_ssize_t offset = extract_ssize(PyTuple_GET_ITEM(entry, 1));
        if (offset < 0 || offset > U16_LIMIT) {
            throw PyErr::value_error(format("Unsupported struct dtype: field '{}' offset {} exceeds the maximum supported {}",
                                            field_name, offset, U16_LIMIT));
        }
        // Recurses for nested structs, so each level enters its own RecursionGuard.
        Dtype field_dtype = dtype_from_numpy(PyTuple_GET_ITEM(entry, 0));
        out.push_back(DtypeField{std::move(field_name), static_cast<uint16_t>(offset), std::move(field_dtype)});
    }
    try {
        return Dtype::new_struct(std::move(out), shape.span(), itemsize, alignment);
    } catch (const quv::Error& e) {
        throw PyErr::value_error(format("Unsupported struct dtype: {}", e.message()));
    }
}

// Keys on NumPy's kind character and the base's byte size. For example, 'f' with size 2 gives F16
// and 'c' with size 16 gives ComplexF64. Any other kind character, or a size not listed, is
// refused.
ScalarKind scalar_kind_from_numpy(PyArray_Descr* base, npy_intp size) {
    switch (base->kind) {
        case 'b':
            if (size == 1) return ScalarKind::Bool;
            throw PyErr::value_error(format("Unsupported bool itemsize: {}", size));
        case 'i':
            switch (size) {
                case 1: return ScalarKind::I8;
                case 2: return ScalarKind::I16;
                case 4: return ScalarKind::I32;
                case 8: return ScalarKind::I64;
            }
            throw PyErr::value_error(format("Unsupported signed integer itemsize: {}", size));
        case 'u':
            switch (size) {
                case 1: return ScalarKind::U8;
                case 2: return ScalarKind::U16;
                case 4: return ScalarKind::U32;
                case 8: return ScalarKind::U64;
            }
            throw PyErr::value_error(format("Unsupported unsigned integer itemsize: {}", size));
        case 'f':
            switch (size) {
                case 2: return ScalarKind::F16;
                case 4: return ScalarKind::F32;
                case 8: return ScalarKind::F64;
            }
            throw PyErr::value_error(format("Unsupported float itemsize: {}", size));
        case 'c':
            switch (size) {
                case 8: return ScalarKind::ComplexF32;
                case 16: return ScalarKind::ComplexF64;
            }
            throw PyErr::value_error(format("Unsupported complex itemsize: {}", size));
        default:
            throw PyErr::value_error(format("Unsupported dtype: {}", repr_of(reinterpret_cast<PyObject*>(base))));
    }
}

// NumPy names complex types by total bits, so ComplexF32, which holds two 32-bit floats, maps to
// NPY_COMPLEX64. The panic is reached only for a value outside the enumerators.
int numpy_type_number(ScalarKind kind) {
    switch (kind) {
        case ScalarKind::I8: return NPY_INT8;
        case ScalarKind::I16: return NPY_INT16;
        case ScalarKind::I32: return NPY_INT32;
        case ScalarKind::I64: return NPY_INT64;
        case ScalarKind::U8: return NPY_UINT8;
        case ScalarKind::U16: return NPY_UINT16;
        case ScalarKind::U32: return NPY_UINT32;
        case ScalarKind::U64: return NPY_UINT64;
        case ScalarKind::F16: return NPY_FLOAT16;
        case ScalarKind::F32: return NPY_FLOAT32;
        case ScalarKind::F64: return NPY_FLOAT64;
        case ScalarKind::ComplexF32: return NPY_COMPLEX64;
        case ScalarKind::ComplexF64: return NPY_COMPLEX128;
        case ScalarKind::Bool: return NPY_BOOL;
    }
    panic("invalid scalar kind code");
}

// PyArray_DescrConverter2 succeeds with no descriptor for None, so callers pass non-None specs.
// The new reference it returns is taken over by the PyRef.
PyRef descr_convert(PyObject* spec) {
    PyArray_Descr* out = nullptr;
    if (PyArray_DescrConverter2(spec, &out) != NPY_SUCCEED) throw PyErr::already_set();
    if (out == nullptr) panic("dtype conversion returned no dtype");
    return PyRef::steal(reinterpret_cast<PyObject*>(out));
}

// Builds the {'names', 'offsets', 'formats', 'itemsize'} dict that NumPy accepts for structured
// dtypes, making each field's format recursively through dtype_to_numpy.
PyRef struct_to_numpy(const Dtype& t) {
    const auto fields = t.fields();
    PyRef names = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    PyRef offsets = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    PyRef formats = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto idx = static_cast<Py_ssize_t>(i);
        const DtypeField& f = fields[i];
        PyRef name = PyRef::checked(
            PyUnicode_DecodeUTF8(f.name.data(), static_cast<Py_ssize_t>(f.name.size()), "strict"));
        // PyList_SET_ITEM steals the reference, so release hands ownership to the list. Slots of a
        // new list start null, so a throw midway leaves a list that can still be freed.
        PyList_SET_ITEM(names.get(), idx, name.release());
        PyRef offset = PyRef::checked(PyLong_FromUnsignedLong(f.offset));
        PyList_SET_ITEM(offsets.get(), idx, offset.release());
        PyRef format = dtype_to_numpy(f.dtype);
        PyList_SET_ITEM(formats.get(), idx, format.release());
    }
    // t.itemsize() covers the whole sub-array, while the dict describes one element. For example,
    // itemsize 24 with shape (2, 3) gives 24 / 6 = 4 bytes. A zero extent makes the product 0, and
    // the element size becomes 0 instead of dividing by zero.
    uint64_t product = 1;
    for (uint16_t e : t.shape()) product *= e;
    const uint64_t element_size = product == 0 ? 0 : t.itemsize() / product;

    PyRef spec = PyRef::checked(PyDict_New());
    PyRef itemsize = PyRef::checked(PyLong_FromUnsignedLongLong(element_size));
    if (PyDict_SetItemString(spec.get(), "names", names.get()) < 0 ||
        PyDict_SetItemString(spec.get(), "offsets", offsets.get()) < 0 ||
        PyDict_SetItemString(spec.get(), "formats", formats.get()) < 0 ||
        PyDict_SetItemString(spec.get(), "itemsize", itemsize.get()) < 0) {
        throw PyErr::already_set();
    }
    // A packed layout goes through the plain converter; an aligned one is built by calling
    // numpy.dtype(spec, align=True).
    if (!t.aligned_layout()) return descr_convert(spec.get());

    PyRef numpy = PyRef::checked(PyImport_ImportModule("numpy"));
    PyRef dtype_type = PyRef::checked(PyObject_GetAttrString(numpy.get(), "dtype"));
    PyRef args = PyRef::checked(PyTuple_Pack(1, spec.get()));
    PyRef kwargs = PyRef::checked(PyDict_New());
    if (PyDict_SetItemString(kwargs.get(), "align", Py_True) < 0) throw PyErr::already_set();
    return PyRef::checked(PyObject_Call(dtype_type.get(), args.get(), kwargs.get()));
}

}  // namespace

Dtype dtype_from_numpy(PyObject* obj) {
    ensure_numpy_api();
    if (!PyArray_DescrCheck(obj)) {
        throw PyErr::type_error(format("'{}' object is not an instance of 'dtype'", Py_TYPE(obj)->tp_name));
    }
    RecursionGuard guard;
    auto* d = reinterpret_cast<PyArray_Descr*>(obj);

    // The shape is read first, so a bad sub-array is reported before any itemsize or alignment
    // problem.
    const DtypeShape shape = read_subarray_shape(d);
    const npy_intp itemsize = PyDataType_ELSIZE(d);
    // This is the size of the whole descriptor, sub-array included.
    if (itemsize < 0 || itemsize > U16_LIMIT) {
        throw PyErr::value_error(
            format("Unsupported dtype: itemsize {} exceeds the maximum supported {}", itemsize, U16_LIMIT));
    }
    const npy_intp alignment = PyDataType_ALIGNMENT(d);
    // x & (x - 1) clears the lowest set bit, so it is zero only for a power of two. For example, 8
    // & 7 = 0 passes, while 12 & 11 = 8 fails.
    if (alignment <= 0 || alignment > ALIGNMENT_LIMIT || (alignment & (alignment - 1)) != 0) {
        throw PyErr::value_error(format("Unsupported dtype: invalid alignment {}", alignment));
    }
    // For a sub-array descriptor, the element type is its base; base_ref keeps it referenced while
    // later steps run Python code.
    PyArray_Descr* base = PyDataType_HASSUBARRAY(d) ? PyDataType_SUBARRAY(d)->base : d;
    PyRef base_ref = PyRef::borrow(reinterpret_cast<PyObject*>(base));

    // A struct takes the outer itemsize and alignment together with the shape; the byte order of
    // its fields is checked by the recursive calls.
    if (PyDataType_HASFIELDS(base)) {
        return struct_from_numpy(base, shape, static_cast<uint16_t>(itemsize), static_cast<uint16_t>(alignment));
    }
    // The base's own size is used, not the outer itemsize: float32 with shape (3,) has an outer
    // itemsize of 12 but a base size of 4, which gives F32.
    const ScalarKind kind = scalar_kind_from_numpy(base, PyDataType_ELSIZE(base));
    // The core reads every element in native order; a swapped dtype would be
    // read as garbage, so it is refused here and converted by whoever owns
    // the data.
    if (!PyArray_ISNBO(base->byteorder)) {
        throw PyErr::value_error(
            format("Unsupported non-native byte order: {}", repr_of(reinterpret_cast<PyObject*>(base))));
    }
    Dtype out = Dtype::scalar(kind);
    if (shape.empty()) return out;  // a plain element: no sub-array to set
    try {
        out.set_shape(shape.span());
    } catch (const quv::Error& e) {
        throw PyErr::value_error(format("Unsupported dtype shape: {}", e.message()));
    }
    return out;
}

PyRef dtype_to_numpy(const Dtype& t) {
    ensure_numpy_api();
    RecursionGuard guard;
    PyRef elem;
    // A scalar comes from its type number, which is always native order; a struct goes through the
    // fields dict.
    if (auto kind = t.scalar_kind()) {
        elem = PyRef::checked(reinterpret_cast<PyObject*>(PyArray_DescrFromType(numpy_type_number(*kind))));
    } else {
        elem = struct_to_numpy(t);
    }
    PyRef result;
    if (t.shape().empty()) {
        result = std::move(elem);
    } else {
        PyRef extents = PyRef::checked(PyTuple_New(static_cast<Py_ssize_t>(t.shape().size())));
        for (std::size_t i = 0; i < t.shape().size(); ++i) {
            PyRef e = PyRef::checked(PyLong_FromUnsignedLong(t.shape()[i]));
            PyTuple_SET_ITEM(extents.get(), static_cast<Py_ssize_t>(i), e.release());
        }
        // The (element, extents) tuple is NumPy's sub-array form, for example (float32, (2, 3)).
        PyRef pair = PyRef::checked(PyTuple_Pack(2, elem.get(), extents.get()));
        result = descr_convert(pair.get());
    }
    if (!PyArray_DescrCheck(result.get())) panic("numpy.dtype returned a non-dtype object");
    auto* d = reinterpret_cast<PyArray_Descr*>(result.get());
    const npy_intp np_size = PyDataType_ELSIZE(d);
    const npy_intp np_align = PyDataType_ALIGNMENT(d);
    // NumPy's itemsize and alignment are compared with the core's, so a descriptor that NumPy
    // would lay out differently is refused rather than returned.
    if (np_size != static_cast<npy_intp>(t.itemsize()) || np_align != static_cast<npy_intp>(t.alignment().value())) {
        throw PyErr::value_error(format("numpy dtype itemsize or alignment mismatch: ({}, {}) != ({}, {})", np_size,
                                        np_align, t.itemsize(), t.alignment().value()));
    }
    return result;
}

PyRef numpy_descr_from_any(PyObject* obj) {
    // None is refused before conversion, because the converter would produce no descriptor for it.
    if (obj == Py_None) throw PyErr::type_error("dtype must be a dtype-like object, not None");
    ensure_numpy_api();
    return descr_convert(obj);
}

}  // namespace quv::py
