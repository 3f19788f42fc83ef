// The class object of `quv.Array`: its slots, its method and property tables
// (made from the constant tables of array_methods.cpp when the shared object
// is loaded), its printed form, and its type-stub records.
#include "py/array_class/array_type.h"

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "py/archive/archive_functions.h"
#include "py/array_class/array_methods.h"
#include "py/export.h"
#include "py/functions.h"
#include "py/ops/arith/binary_arith.h"
#include "py/ops/bitwise/bitwise_functions.h"
#include "py/ops/compare/compare_functions.h"
#include "py/ops/unary/unary_math.h"
#include "py/stub_records.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

// ---- Printing ---------------------------------------------------------------

// Wrappers that only adapt a handle or a type are left out of the printed
// tree when they have exactly one input. The test is by name, so a node of
// another kind that shares one of these names (the `any` reduction is named
// "Any") is left out as well: the printed text stays the same whatever kind
// a node reports.
bool is_transparent(const ArrayStorageInfo& info) {
    if (info.inputs().size() != 1) return false;
    const std::string_view name = info.name();
    return name == "Any" || name == "View" || name == "IntoDim" || name == "IntoType";
}

// Writes the tree below `node`, at most 8 node names in all; `counter` counts
// the names written so far.
void format_storage(const ArrayStorage& node, std::string& out, std::size_t& counter) {
    const ArrayStorage* current = &node;
    ArrayStorageInfo info = current->info();
    while (is_transparent(info)) {
        current = info.inputs()[0];
        info = current->info();
    }
    out += info.name();
    ++counter;
    const auto inputs = info.inputs();
    if (inputs.empty()) return;
    out += '<';
    if (counter >= 8) {
        out += "...>";
        return;
    }
    format_storage(*inputs[0], out, counter);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        out += ", ";
        if (counter >= 8) {
            out += "...>";
            return;
        }
        format_storage(*inputs[i], out, counter);
    }
    out += '>';
}

std::string array_text(ArrayObject* self) {
    const ArrayStorageAny& storage = self->storage();
    std::string shape;
    for (std::size_t i = 0; i < storage.cached_shape().size(); ++i) {
        if (i > 0) shape += ' ';
        shape += std::to_string(storage.cached_shape()[i]);
        shape += ',';
    }
    std::string tree;
    std::size_t counter = 0;
    format_storage(storage, tree, counter);
    return "Array(shape=(" + shape + "), dtype=" + storage.cached_dtype().display() + ", storage=" + tree + ")";
}

PyObject* array_str(PyObject* self) {
    return boundary([&] {
        const std::string text = array_text(as_array_object(self));
        return PyRef::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())))
            .release();
    });
}

// ---- Operators ------------------------------------------------------------------
//
// Every operator is a thin entry into the module operation behind it and
// returns a new lazy Array. A two-operand slot calls its operation with the
// operands in their written order once either is an Array (so `1 - x`
// subtracts each element from 1), and then never answers NotImplemented:
// an operand the conversion refuses, or a dtype pair the table refuses,
// raises.

// An operation as the slots call it: its result as a new Python object.
using BinaryOp = PyRef (*)(PyObject*, PyObject*);
using UnaryOp = PyRef (*)(PyObject*);

template <CoreArray (*Op)(PyObject*, PyObject*)>
PyRef op_result(PyObject* a, PyObject* b) {
    return wrap_array(Op(a, b));
}
template <CoreArray (*Op)(PyObject*)>
PyRef op_result1(PyObject* a) {
    return wrap_array(Op(a));
}
template <BinaryOp Op>
PyObject* number_binary(PyObject* left, PyObject* right) {
    if (!is_array_object(left) && !is_array_object(right)) Py_RETURN_NOTIMPLEMENTED;
    return boundary([&] { return Op(left, right).release(); });
}

template <UnaryOp Op>
PyObject* number_unary(PyObject* self) {
    return boundary([&] { return Op(self).release(); });
}

PyObject* number_power(PyObject* left, PyObject* right, PyObject* modulo) {
    if (!is_array_object(left) && !is_array_object(right)) Py_RETURN_NOTIMPLEMENTED;
    return boundary([&]() -> PyObject* {
        if (modulo != Py_None) throw PyErr::not_implemented_error("modulo argument to pow() is not supported");
        return wrap_array(ops::op2::power(left, right)).release();
    });
}

PyObject* rich_compare(PyObject* self, PyObject* other, int op) {
    return boundary([&] {
        BinaryOp compare = nullptr;
        switch (op) {
            case Py_LT: compare = &op_result<&ops::cmp::less>; break;
            case Py_LE: compare = &op_result<&ops::cmp::less_equal>; break;
            case Py_EQ: compare = &op_result<&ops::cmp::equal>; break;
            case Py_NE: compare = &op_result<&ops::cmp::not_equal>; break;
            case Py_GT: compare = &op_result<&ops::cmp::greater>; break;
            case Py_GE: compare = &op_result<&ops::cmp::greater_equal>; break;
            default: panic("invalid compareop");
        }
        return compare(self, other).release();
    });
}

Py_ssize_t array_length(PyObject* self) {
    const DimDyn& shape = as_array_object(self)->storage().cached_shape();
    if (shape.empty()) {
        PyErr_SetString(PyExc_ValueError, "zero-dimensional array has no length");
        return -1;
    }
    if (shape[0] > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetNone(PyExc_OverflowError);
        return -1;
    }
    return static_cast<Py_ssize_t>(shape[0]);
}

// The sequence protocol (iteration) through the subscript.
PyObject* array_item(PyObject* self, Py_ssize_t i) {
    PyObject* key = PyLong_FromSsize_t(i);
    if (key == nullptr) return nullptr;
    PyObject* result = array_getitem(self, key);
    Py_DECREF(key);
    return result;
}

// ---- Lifetime -----------------------------------------------------------------

void array_dealloc(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    ArrayPayload& p = as_array_object(obj)->payload();
    // The node graph first (a last plain leaf releases its NumPy array), then
    // the cached dtype, then the cached read context.
    PyObject* dtype = p.cache.dtype;
    p.cache.dtype = nullptr;
    {
        CoreArray array = std::move(p.array);
    }
    Py_XDECREF(dtype);
    p.~ArrayPayload();
    type->tp_free(obj);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// ---- Class object -------------------------------------------------------------

struct ClassTables {
    std::vector<std::string> docs;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    std::vector<PyType_Slot> slots;

    ClassTables() {
        const auto table = array_methods();
        docs.reserve(table.size());
        for (const ArrayMethod& m : table) docs.push_back(full_docstring(*m.spec, /*self_marker=*/true));
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ArrayMethod& m = table[i];
            methods.push_back(PyMethodDef{m.spec->name, m.entry, m.flags, docs[i].c_str()});
        }
        methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
        for (const ArrayProperty& p : array_properties()) {
            getset.push_back(PyGetSetDef{p.name, p.get, nullptr, p.doc, nullptr});
        }
        getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
        slots = {
            {Py_mp_length, reinterpret_cast<void*>(&array_length)},
            {Py_mp_subscript, reinterpret_cast<void*>(&array_getitem)},
            {Py_tp_str, reinterpret_cast<void*>(&array_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&array_str)},
            {Py_nb_negative, reinterpret_cast<void*>(&number_unary<&op_result1<&ops::op1::negative>>)},
            {Py_nb_absolute, reinterpret_cast<void*>(&number_unary<&op_result1<&ops::op1::absolute>>)},
            {Py_nb_invert, reinterpret_cast<void*>(&number_unary<&op_result1<&ops::bitwise::bitwise_not>>)},
            {Py_nb_add, reinterpret_cast<void*>(&number_binary<&op_result<&ops::op2::add>>)},
            {Py_nb_subtract, reinterpret_cast<void*>(&number_binary<&op_result<&ops::op2::subtract>>)},
            {Py_nb_multiply, reinterpret_cast<void*>(&number_binary<&op_result<&ops::op2::multiply>>)},
            {Py_nb_lshift, reinterpret_cast<void*>(&number_binary<&op_result<&ops::bitwise::bitwise_left_shift>>)},
            {Py_nb_and, reinterpret_cast<void*>(&number_binary<&op_result<&ops::bitwise::bitwise_and>>)},
            {Py_nb_or, reinterpret_cast<void*>(&number_binary<&op_result<&ops::bitwise::bitwise_or>>)},
            {Py_nb_xor, reinterpret_cast<void*>(&number_binary<&op_result<&ops::bitwise::bitwise_xor>>)},
            {Py_nb_true_divide, reinterpret_cast<void*>(&number_binary<&op_result<&ops::op2::divide>>)},
            {Py_nb_floor_divide, reinterpret_cast<void*>(&number_binary<&op_result<&ops::op2::floor_divide>>)},
            {Py_nb_power, reinterpret_cast<void*>(&number_power)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&rich_compare)},
            // Not declared a mapping: the subscript also serves the sequence
            // protocol, by position.
            {Py_sq_item, reinterpret_cast<void*>(&array_item)},
            {Py_tp_doc, const_cast<char*>(ARRAY_CLASS_DOC)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&array_dealloc)},
            {Py_tp_methods, methods.data()},
            {Py_tp_getset, getset.data()},
            {0, nullptr},
        };
    }
};

ClassTables& class_tables() {
    static ClassTables tables;
    return tables;
}
[[maybe_unused]] ClassTables& g_class_tables_at_load = class_tables();

std::atomic<PyTypeObject*> g_array_type{nullptr};

// ---- Type-stub records -----------------------------------------------------------
//
// The class's members as a stub generator sees them: the methods of the
// method table and the Python names of the type slots above, in one order,
// each with its parameters after the receiver and its documentation. The
// slots' descriptions exist only here.

constexpr ParamSpec PARAMS_OTHER[] = {
    {"other", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_INDEX[] = {
    {"index", POS, ArgType::Object},
};
constexpr ParamSpec PARAMS_POW[] = {
    {"exponent", POS, ArgType::Object},
    {"modulo", POS, ArgType::OptObject, "None"},
};
constexpr ParamSpec PARAMS_RPOW[] = {
    {"base", POS, ArgType::Object},
    {"modulo", POS, ArgType::OptObject, "None"},
};

const FunctionSpec SLOT_LEN = describe({
    "__len__", "Array", {},
    R"doc(The length of the array along the first axis (axis 0).

Returns:
    The extent of the first axis as an integer.

Raises:
    ValueError: When the array is zero-dimensional.

Examples:
    ```python
    import numpy as np
    import quv
    len(quv.compact(np.zeros((3, 4))))  # 3
    ```
)doc",
    "int",
});
// The subscript is `numpy(index)`: the same documentation.
const FunctionSpec SLOT_GETITEM = describe({
    "__getitem__", "Array", PARAMS_INDEX, method_spec::numpy.doc_body, "numpy.typing.NDArray[typing.Any]",
});
const FunctionSpec SLOT_STR = describe({
    "__str__", "Array", {},
    "Return a string representation of the array as `Array(shape=..., dtype=..., storage=...)`.", "str",
});
const FunctionSpec SLOT_REPR = describe({
    "__repr__", "Array", {},
    "Return a string representation of the array as `Array(shape=..., dtype=..., storage=...)`.", "str",
});
const FunctionSpec SLOT_ADD = describe({
    "__add__", "Array", PARAMS_OTHER,
    "Element-wise addition (`self + other`). See [`quv.add()`][quv.add].", "quv.Array",
});
const FunctionSpec SLOT_RADD = describe({
    "__radd__", "Array", PARAMS_OTHER,
    "Element-wise addition (`other + self`). See [`quv.add()`][quv.add].", "quv.Array",
});
const FunctionSpec SLOT_SUB = describe({
    "__sub__", "Array", PARAMS_OTHER,
    "Element-wise subtraction (`self - other`). See [`quv.subtract()`][quv.subtract].", "quv.Array",
});
const FunctionSpec SLOT_RSUB = describe({
    "__rsub__", "Array", PARAMS_OTHER,
    "Element-wise subtraction (`other - self`). See [`quv.subtract()`][quv.subtract].", "quv.Array",
});
const FunctionSpec SLOT_MUL = describe({
    "__mul__", "Array", PARAMS_OTHER,
    "Element-wise multiplication (`self * other`). See [`quv.multiply()`][quv.multiply].", "quv.Array",
});
const FunctionSpec SLOT_RMUL = describe({
    "__rmul__", "Array", PARAMS_OTHER,
    "Element-wise multiplication (`other * self`). See [`quv.multiply()`][quv.multiply].", "quv.Array",
});
const FunctionSpec SLOT_TRUEDIV = describe({
    "__truediv__", "Array", PARAMS_OTHER,
    "Element-wise division (`self / other`). See [`quv.divide()`][quv.divide].", "quv.Array",
});
const FunctionSpec SLOT_RTRUEDIV = describe({
    "__rtruediv__", "Array", PARAMS_OTHER,
    "Element-wise division (`other / self`). See [`quv.divide()`][quv.divide].", "quv.Array",
});
const FunctionSpec SLOT_FLOORDIV = describe({
    "__floordiv__", "Array", PARAMS_OTHER,
    "Element-wise floor division (`self // other`). See [`quv.floor_divide()`][quv.floor_divide].", "quv.Array",
});
const FunctionSpec SLOT_RFLOORDIV = describe({
    "__rfloordiv__", "Array", PARAMS_OTHER,
    "Element-wise floor division (`other // self`). See [`quv.floor_divide()`][quv.floor_divide].", "quv.Array",
});
const FunctionSpec SLOT_POW = describe({
    "__pow__", "Array", PARAMS_POW,
    "Element-wise exponentiation (`self ** exponent`); `modulo` is not supported. See [`quv.power()`][quv.power].", "quv.Array",
});
const FunctionSpec SLOT_RPOW = describe({
    "__rpow__", "Array", PARAMS_RPOW,
    "Element-wise exponentiation (`base ** self`); `modulo` is not supported. See [`quv.power()`][quv.power].", "quv.Array",
});
const FunctionSpec SLOT_NEG = describe({
    "__neg__", "Array", {},
    "Arithmetic negation applied element-wise (`-self`). See [`quv.negative()`][quv.negative].", "quv.Array",
});
const FunctionSpec SLOT_ABS = describe({
    "__abs__", "Array", {},
    "The absolute value of each element (`abs(self)`). See [`quv.absolute()`][quv.absolute].", "quv.Array",
});
const FunctionSpec SLOT_AND = describe({
    "__and__", "Array", PARAMS_OTHER,
    "Element-wise bitwise AND (`self & other`). See [`quv.bitwise_and()`][quv.bitwise_and].", "quv.Array",
});
const FunctionSpec SLOT_RAND = describe({
    "__rand__", "Array", PARAMS_OTHER,
    "Element-wise bitwise AND (`other & self`). See [`quv.bitwise_and()`][quv.bitwise_and].", "quv.Array",
});
const FunctionSpec SLOT_OR = describe({
    "__or__", "Array", PARAMS_OTHER,
    "Element-wise bitwise OR (`self | other`). See [`quv.bitwise_or()`][quv.bitwise_or].", "quv.Array",
});
const FunctionSpec SLOT_ROR = describe({
    "__ror__", "Array", PARAMS_OTHER,
    "Element-wise bitwise OR (`other | self`). See [`quv.bitwise_or()`][quv.bitwise_or].", "quv.Array",
});
const FunctionSpec SLOT_XOR = describe({
    "__xor__", "Array", PARAMS_OTHER,
    "Element-wise bitwise XOR (`self ^ other`). See [`quv.bitwise_xor()`][quv.bitwise_xor].", "quv.Array",
});
const FunctionSpec SLOT_RXOR = describe({
    "__rxor__", "Array", PARAMS_OTHER,
    "Element-wise bitwise XOR (`other ^ self`). See [`quv.bitwise_xor()`][quv.bitwise_xor].", "quv.Array",
});
const FunctionSpec SLOT_INVERT = describe({
    "__invert__", "Array", {},
    "Element-wise bitwise NOT (`~self`). See [`quv.bitwise_not()`][quv.bitwise_not].", "quv.Array",
});
const FunctionSpec SLOT_LSHIFT = describe({
    "__lshift__", "Array", PARAMS_OTHER,
    "Element-wise left shift (`self << other`). See [`quv.bitwise_left_shift()`][quv.bitwise_left_shift].", "quv.Array",
});
const FunctionSpec SLOT_RLSHIFT = describe({
    "__rlshift__", "Array", PARAMS_OTHER,
    "Element-wise left shift (`other << self`). See [`quv.bitwise_left_shift()`][quv.bitwise_left_shift].", "quv.Array",
});
const FunctionSpec SLOT_LT = describe({
    "__lt__", "Array", PARAMS_OTHER,
    "Element-wise less-than test (`self < other`). See [`quv.less()`][quv.less].", "quv.Array",
});
const FunctionSpec SLOT_LE = describe({
    "__le__", "Array", PARAMS_OTHER,
    "Element-wise less-than-or-equal test (`self <= other`). See [`quv.less_equal()`][quv.less_equal].", "quv.Array",
});
const FunctionSpec SLOT_GT = describe({
    "__gt__", "Array", PARAMS_OTHER,
    "Element-wise greater-than test (`self > other`). See [`quv.greater()`][quv.greater].", "quv.Array",
});
const FunctionSpec SLOT_GE = describe({
    "__ge__", "Array", PARAMS_OTHER,
    "Element-wise greater-than-or-equal test (`self >= other`). See [`quv.greater_equal()`][quv.greater_equal].", "quv.Array",
});
const FunctionSpec SLOT_EQ = describe({
    "__eq__", "Array", PARAMS_OTHER,
    "Element-wise equality test (`self == other`). See [`quv.equal()`][quv.equal].", "quv.Array",
});
const FunctionSpec SLOT_NE = describe({
    "__ne__", "Array", PARAMS_OTHER,
    "Element-wise inequality test (`self != other`). See [`quv.not_equal()`][quv.not_equal].", "quv.Array",
});

constexpr const FunctionSpec* SLOTS[] = {
    &SLOT_LEN, &SLOT_GETITEM, &SLOT_STR, &SLOT_REPR, &SLOT_ADD, &SLOT_RADD, &SLOT_SUB, &SLOT_RSUB, &SLOT_MUL,
    &SLOT_RMUL, &SLOT_TRUEDIV, &SLOT_RTRUEDIV, &SLOT_FLOORDIV, &SLOT_RFLOORDIV, &SLOT_POW, &SLOT_RPOW, &SLOT_NEG,
    &SLOT_ABS, &SLOT_AND, &SLOT_RAND, &SLOT_OR, &SLOT_ROR, &SLOT_XOR, &SLOT_RXOR, &SLOT_INVERT, &SLOT_LSHIFT,
    &SLOT_RLSHIFT, &SLOT_LT, &SLOT_LE, &SLOT_GT, &SLOT_GE, &SLOT_EQ, &SLOT_NE,
};

// The description of a member by its name: a slot's from above, a method's
// from the method table.
const FunctionSpec* member_spec(std::string_view name) {
    if (is_slot_name(name)) {
        for (const FunctionSpec* slot : SLOTS) {
            if (slot->name == name) return slot;
        }
    } else {
        for (const ArrayMethod& m : array_methods()) {
            if (m.spec->name == name) return m.spec;
        }
    }
    panic("no description of the member " + std::string(name));
}

stubs::ClassRecord g_class_record{"Array", "quv", ARRAY_CLASS_DOC, &g_array_type};

struct MemberRecords {
    std::vector<stubs::PropertyRecord> properties;
    std::vector<stubs::MethodRecord> methods;
    stubs::ClassMembersRecord record{};

    MemberRecords() {
        for (const ArrayProperty& p : array_properties()) properties.push_back({p.name, p.type, p.doc});
        for (std::string_view name : array_members()) {
            const FunctionSpec* spec = member_spec(name);
            methods.push_back({spec, stubs::repository_path(spec->where.file_name()),
                               static_cast<int>(spec->where.line())});
        }
        record = stubs::ClassMembersRecord{&g_array_type,
                                           properties.data(),
                                           properties.size(),
                                           methods.data(),
                                           methods.size(),
                                           stubs::repository_path(ARRAY_METHODS_WHERE.file_name()),
                                           static_cast<int>(ARRAY_METHODS_WHERE.line())};
    }
};

[[maybe_unused]] const bool g_stubs_registered = [] {
    static MemberRecords members;
    stubs::class_records().add(&g_class_record);
    stubs::class_members_records().add(&members.record);
    return true;
}();

}  // namespace

PyTypeObject* array_type() {
    PyTypeObject* type = g_array_type.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    static PyType_Spec spec = {
        "quv.Array",
        static_cast<int>(sizeof(ArrayObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
        nullptr,
    };
    spec.slots = class_tables().slots.data();
    PyObject* made = PyType_FromSpec(&spec);
    if (made == nullptr) throw PyErr::already_set();
    // NumPy's protocol for a type that takes over the operators: with
    // `__array_ufunc__ = None`, an ndarray (or NumPy scalar) on the left of a
    // binary operator returns NotImplemented, so Python calls this type's
    // reflected slot. Without it NumPy would take the Array for a scalar
    // object and broadcast it into an object array. Set in the class
    // dictionary directly: the type is immutable to Python code.
    if (PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(made)->tp_dict, "__array_ufunc__", Py_None) < 0) {
        Py_DECREF(made);
        throw PyErr::already_set();
    }
    PyType_Modified(reinterpret_cast<PyTypeObject*>(made));
    PyTypeObject* expected = nullptr;
    if (!g_array_type.compare_exchange_strong(expected, reinterpret_cast<PyTypeObject*>(made),
                                              std::memory_order_acq_rel)) {
        Py_DECREF(made);
        return expected;
    }
    return reinterpret_cast<PyTypeObject*>(made);  // kept for the life of the process
}

}  // namespace quv::py
