// Stand-ins for the module functions that are not built yet. Each parses and
// checks its arguments like the real function will, then raises
// NotImplementedError naming itself. Building a function means deleting its
// line here and defining its entry in its own source file.
#include "py/functions.h"
#include "py/bind/arg_convert.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

PyObject* stand_in(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        const ParsedArgs parsed = parse_fastcall(spec, args, nargs, kwnames);
        check_arg_types(spec, parsed);
        throw PyErr::not_implemented_error(std::string("quv.") + spec.name + " is not implemented yet");
    });
}

}  // namespace

#define QUV_STAND_IN(name)                                                                        \
    PyObject* fn::name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        return stand_in(spec::name, args, nargs, kwnames);                                         \
    }

QUV_STAND_IN(argmax)
QUV_STAND_IN(argmin)
QUV_STAND_IN(std)
QUV_STAND_IN(var)
}  // namespace quv::py
