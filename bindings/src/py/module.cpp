// The extension module `quv`: multi-phase initialisation with one execution
// step that adds, in order, the class `Array`, the module's functions,
// `__version__`, `_build_profile` and the four aliases, each also appended to
// `__all__`. The module keeps no state of its own.
#include <array>
#include <string>
#include <vector>

#include "py/array_class/array_type.h"
#include "py/functions.h"
#include "py/module_doc.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"
#include "py/bind/py_signals.h"

namespace quv::py {

namespace {

// From the build (the project version).
constexpr const char* VERSION = QUV_VERSION;

// The method definitions: made from the function descriptions when the
// shared object is loaded (no Python call), and never changed afterwards.
struct MethodTable {
    std::vector<std::string> docs;
    std::vector<PyMethodDef> defs;

    MethodTable() {
        const std::span<const Operation> functions = module_operations();
        for (const Operation& f : functions) docs.push_back(full_docstring(f.function));
        for (std::size_t i = 0; i < functions.size(); ++i) {
            defs.push_back(PyMethodDef{
                functions[i].function.name,
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_entry(i))),
                METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
                docs[i].c_str(),
            });
        }
    }
};

MethodTable& method_table() {
    static MethodTable table;
    return table;
}
[[maybe_unused]] MethodTable& g_method_table_at_load = method_table();

// Appends the name to `__all__` (made on first use), then sets the attribute.
void add_attribute(PyObject* module, const char* name, PyObject* value) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    PyRef all_ref;
    if (all == nullptr) {
        all_ref = PyRef::checked(PyList_New(0));
        if (PyDict_SetItemString(dict, "__all__", all_ref.get()) < 0) throw PyErr::already_set();
        all = all_ref.get();
    }
    PyRef name_obj = PyRef::checked(PyUnicode_FromString(name));
    if (!PyList_Check(all)) throw PyErr::type_error("__all__ must be a list");
    if (PyList_Append(all, name_obj.get()) < 0) throw PyErr::already_set();
    if (PyObject_SetAttr(module, name_obj.get(), value) < 0) throw PyErr::already_set();
}

// The final hook: aliases that are the very function objects of their targets.
void init(PyObject* module) {
    static constexpr std::array<std::array<const char*, 2>, 4> ALIASES = {{
        {"pow", "power"},
        {"abs", "absolute"},
        {"concat", "concatenate"},
        {"clip", "clamp"},
    }};
    for (const auto& [alias, target] : ALIASES) {
        PyRef fn = PyRef::checked(PyObject_GetAttrString(module, target));
        add_attribute(module, alias, fn.get());
    }
}

int exec_module(PyObject* module) {
    return boundary_status([&] {
        if (module == nullptr) throw PyErr::already_set();
        if (!PyModule_Check(module)) throw PyErr::type_error("'module' object expected for the module execution step");

        PyTypeObject* array_cls = array_type();
        add_attribute(module, "Array", reinterpret_cast<PyObject*>(array_cls));

        PyRef module_name = PyRef::checked(PyModule_GetNameObject(module));
        for (PyMethodDef& def : method_table().defs) {
            PyRef fn = PyRef::checked(PyCFunction_NewEx(&def, module, module_name.get()));
            add_attribute(module, def.ml_name, fn.get());
        }

        PyRef version = PyRef::checked(PyUnicode_FromString(VERSION));
        add_attribute(module, "__version__", version.get());
        PyRef profile = PyRef::checked(PyUnicode_FromString("release"));
        add_attribute(module, "_build_profile", profile.get());

        init(module);
        install_interrupt_hook();
    });
}

PyModuleDef_Slot MODULE_SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT,
    "quv",
    MODULE_DOC,
    0,
    nullptr,
    MODULE_SLOTS,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace quv::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quv() {
    return PyModuleDef_Init(&quv::py::MODULE_DEF);
}
