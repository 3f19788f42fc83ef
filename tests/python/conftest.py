"""Shared fixtures of the Python tests.

Some binding-layer routines (dtype conversion, index parsing, axis and shape
arguments) have no public entry point of their own yet. The `probe` fixture
compiles a small private extension from the very same sources, which exposes
them for the tests. It is built once per test session in a temporary folder;
QUV_PROBE_CXXFLAGS adds compiler flags (for example the sanitizers);
QUV_SKIP_PROBE skips the tests that need it.
"""

import hashlib
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

PROBE_SOURCES = [
    "bindings/src/py/bind/numpy_api.cpp",
    "bindings/src/py/bind/dtype_numpy.cpp",
    "bindings/src/py/bind/py_errors.cpp",
    "bindings/src/py/bind/py_gil.cpp",
    "bindings/src/py/bind/py_signals.cpp",
    "bindings/src/py/bind/arg_convert.cpp",
    "bindings/src/py/bind/arg_parser.cpp",
    "bindings/src/py/ops/shape/basic_index.cpp",
    "quv/src/base/error.cpp",
    "quv/src/base/interrupt.cpp",
    "quv/src/base/dtype.cpp",
]

PROBE_MAIN = r"""
#include "py/bind/numpy_api.h"
#include "py/bind/dtype_numpy.h"
#include "py/ops/shape/basic_index.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"

using namespace quv;
using namespace quv::py;

namespace {

PyObject* describe(const Dtype& d) {
    PyRef shape = PyRef::checked(PyTuple_New(static_cast<Py_ssize_t>(d.shape().size())));
    for (std::size_t i = 0; i < d.shape().size(); ++i)
        PyTuple_SET_ITEM(shape.get(), static_cast<Py_ssize_t>(i), PyLong_FromLong(d.shape()[i]));
    if (auto kind = d.scalar_kind()) {
        std::string name(scalar_kind_name(*kind));
        return Py_BuildValue("(ssiiO)", "scalar", name.c_str(), int(d.itemsize()), int(d.alignment().value()),
                             shape.get());
    }
    PyRef fields = PyRef::checked(PyList_New(0));
    for (const DtypeField& f : d.fields()) {
        PyRef sub = PyRef::checked(describe(f.dtype));
        PyRef entry = PyRef::checked(Py_BuildValue("(s#iO)", f.name.data(), Py_ssize_t(f.name.size()),
                                                   int(f.offset), sub.get()));
        if (PyList_Append(fields.get(), entry.get()) < 0) throw PyErr::already_set();
    }
    return Py_BuildValue("(sOiiOO)", "struct", d.aligned_layout() ? Py_True : Py_False, int(d.itemsize()),
                         int(d.alignment().value()), shape.get(), fields.get());
}

PyObject* p_dtype_from_numpy(PyObject*, PyObject* arg) {
    return boundary([&] { return describe(dtype_from_numpy(arg)); });
}

PyObject* p_round_trip(PyObject*, PyObject* arg) {
    return boundary([&] { return dtype_to_numpy(dtype_from_numpy(arg)).release(); });
}

PyObject* p_descr_from_any(PyObject*, PyObject* arg) {
    return boundary([&] { return numpy_descr_from_any(arg).release(); });
}

// parse_index(shape) parses no index; parse_index(shape, index) parses one.
PyObject* p_parse_index(PyObject*, PyObject* args) {
    return boundary([&]() -> PyObject* {
        PyObject* shape_obj = nullptr;
        PyObject* index = nullptr;
        if (!PyArg_ParseTuple(args, "O|O", &shape_obj, &index)) throw PyErr::already_set();
        std::vector<uint64_t> shape = extract_int_vec<uint64_t>(shape_obj, SIZE_MAX).items;
        BasicIndex r = parse_basic_index(index, shape);
        PyRef sel = PyRef::checked(PyList_New(0));
        for (const Range& x : r.selections) {
            PyRef t = PyRef::checked(Py_BuildValue("(KK)", (unsigned long long)x.begin, (unsigned long long)x.end));
            if (PyList_Append(sel.get(), t.get()) < 0) throw PyErr::already_set();
        }
        PyRef dropped = PyRef::checked(PyList_New(0));
        for (bool b : r.dropped) {
            if (PyList_Append(dropped.get(), b ? Py_True : Py_False) < 0) throw PyErr::already_set();
        }
        return Py_BuildValue("(OO)", sel.get(), dropped.get());
    });
}

template <class T>
PyObject* dims(PyObject* arg) {
    auto v = into_dim_array(extract_item_or_sequence<T>(arg));
    PyRef out = PyRef::checked(PyList_New(0));
    for (T x : v) {
        PyRef i = PyRef::checked(std::is_signed_v<T> ? PyLong_FromLongLong((long long)x)
                                                     : PyLong_FromUnsignedLongLong((unsigned long long)x));
        if (PyList_Append(out.get(), i.get()) < 0) throw PyErr::already_set();
    }
    return out.release();
}

PyObject* p_axes_dims(PyObject*, PyObject* arg) { return boundary([&] { return dims<int32_t>(arg); }); }
PyObject* p_shape_dims(PyObject*, PyObject* arg) { return boundary([&] { return dims<int64_t>(arg); }); }
PyObject* p_read_size_dims(PyObject*, PyObject* arg) { return boundary([&] { return dims<uint64_t>(arg); }); }

PyObject* p_normalize_axes(PyObject*, PyObject* args) {
    return boundary([&]() -> PyObject* {
        PyObject* axes_obj = nullptr;
        unsigned long long ndim = 0;
        if (!PyArg_ParseTuple(args, "OK", &axes_obj, &ndim)) throw PyErr::already_set();
        std::vector<int32_t> axes = extract_int_vec<int32_t>(axes_obj, NDIM_MAX).items;
        AxisList r = normalize_axes(axes, ndim);
        PyRef out = PyRef::checked(PyList_New(0));
        for (std::size_t a : r) {
            PyRef i = PyRef::checked(PyLong_FromSize_t(a));
            if (PyList_Append(out.get(), i.get()) < 0) throw PyErr::already_set();
        }
        return out.release();
    });
}

PyObject* p_normalize_axis_optional(PyObject*, PyObject* args) {
    return boundary([&]() -> PyObject* {
        PyObject* axis_obj = nullptr;
        unsigned long long ndim = 0;
        if (!PyArg_ParseTuple(args, "OK", &axis_obj, &ndim)) throw PyErr::already_set();
        std::optional<int32_t> axis;
        if (axis_obj != Py_None) axis = extract_i32(axis_obj);
        return PyLong_FromSize_t(normalize_axis_optional(axis, ndim));
    });
}

PyObject* p_core_error(PyObject*, PyObject* arg) {
    return boundary([&]() -> PyObject* {
        std::string msg = extract_str(arg);
        // A core failure made with the interpreter lock released.
        Py_BEGIN_ALLOW_THREADS
        try { into_py_result([&] { throw quv::Error(msg, ErrorKind::InvalidArgument); }); }
        catch (...) { Py_BLOCK_THREADS throw; }
        Py_END_ALLOW_THREADS
        Py_RETURN_NONE;
    });
}

PyObject* p_panic(PyObject*, PyObject* arg) {
    return boundary([&]() -> PyObject* { quv::panic(extract_str(arg)); });
}

PyMethodDef METHODS[] = {
    {"dtype_from_numpy", p_dtype_from_numpy, METH_O, nullptr},
    {"round_trip", p_round_trip, METH_O, nullptr},
    {"descr_from_any", p_descr_from_any, METH_O, nullptr},
    {"parse_index", p_parse_index, METH_VARARGS, nullptr},
    {"axes_dims", p_axes_dims, METH_O, nullptr},
    {"shape_dims", p_shape_dims, METH_O, nullptr},
    {"read_size_dims", p_read_size_dims, METH_O, nullptr},
    {"normalize_axes", p_normalize_axes, METH_VARARGS, nullptr},
    {"normalize_axis_optional", p_normalize_axis_optional, METH_VARARGS, nullptr},
    {"core_error", p_core_error, METH_O, nullptr},
    {"panic", p_panic, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef MODULE = {PyModuleDef_HEAD_INIT, "_quv_probe", nullptr, -1, METHODS, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__quv_probe() { return PyModule_Create(&MODULE); }
"""


def _build_probe(out_dir: pathlib.Path) -> pathlib.Path:
    import numpy

    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the probe extension")
    main = out_dir / "probe_main.cpp"
    main.write_text(PROBE_MAIN)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = out_dir / ("_quv_probe" + suffix)
    cmd = [
        cxx, "-std=c++20", "-O1", "-g", "-shared", "-fPIC", "-fvisibility=hidden", "-ffp-contract=off",
        "-I" + sysconfig.get_paths()["include"], "-I" + numpy.get_include(),
        "-I" + str(ROOT / "bindings/src"), "-I" + str(ROOT / "quv/src"),
        *os.environ.get("QUV_PROBE_CXXFLAGS", "").split(),
        str(main), *[str(ROOT / s) for s in PROBE_SOURCES], "-o", str(target),
    ]
    subprocess.run(cmd, check=True, capture_output=False)
    return target


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    # Runs that repeat the suite under other settings leave out what the
    # probe tests (argument parsing), and its compile with them.
    if os.environ.get("QUV_SKIP_PROBE"):
        pytest.skip("QUV_SKIP_PROBE is set")
    digest = hashlib.sha256(PROBE_MAIN.encode() + os.environ.get("QUV_PROBE_CXXFLAGS", "").encode())
    for s in PROBE_SOURCES:
        digest.update((ROOT / s).read_bytes())
    out_dir = tmp_path_factory.mktemp("probe-" + digest.hexdigest()[:12])
    target = _build_probe(out_dir)
    spec = importlib.util.spec_from_file_location("_quv_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules.setdefault("_quv_probe", module)
    return module
