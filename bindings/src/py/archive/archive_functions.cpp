// The module functions `read_array` and `write_array` and the method
// `Array.write_to`: each takes a path or a Python file-like object and
// chooses the archive reader or writer for it.
//
// With a path every file operation, the decoding and the encoding run with
// the interpreter lock released; a failure there is a lazy exception, a core
// error or an OsFailure, all turned into Python exceptions once the lock is
// back. With a file-like object the lock stays held, since each stream
// operation calls one of the object's methods.
#include "py/archive/archive_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "archive/array.h"
#include "archive/io.h"
#include "py/archive/os_error.h"
#include "py/archive/py_stream.h"
#include "archive/source.h"
#include "storage/array.h"
#include "py/array/array_object.h"
#include "py/ops/common/operand.h"
#include "py/params.h"
#include "py/bind/arg_convert.h"
#include "py/bind/arg_parser.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_gil.h"
#include "py/bind/py_handle.h"

namespace quv::py {

namespace {

// ---- Classification of the path-or-object argument -------------------------

// The file-system bytes of a path: a str, or an object whose os.fspath is a
// str. Anything else (bytes included) is not a path; the failure of the
// attempt is dropped, since the object is then tried as a file-like one.
std::optional<std::string> path_of(PyObject* obj) {
    PyRef fs = PyRef::steal(PyOS_FSPath(obj));
    if (!fs) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyUnicode_Check(fs.get())) return std::nullopt;
    PyRef bytes = PyRef::steal(PyUnicode_EncodeFSDefault(fs.get()));
    if (!bytes) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// The attribute, or null when the object has none; any other failure of the
// lookup is raised unchanged.
PyRef attribute_if_any(PyObject* obj, const char* name) {
    PyObject* found = PyObject_GetAttrString(obj, name);
    if (found != nullptr) return PyRef::steal(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErr::already_set();
    PyErr_Clear();
    return PyRef();
}

PyRef required_method(PyObject* obj, const char* name, const char* message) {
    PyObject* found = PyObject_GetAttrString(obj, name);
    if (found == nullptr) {
        PyErr_Clear();
        throw PyErr::type_error(message);
    }
    return PyRef::steal(found);
}

// A path or the bound methods of a file-like object.
struct Target {
    std::optional<std::string> path;
    PyRef io, seek, tell, flush;  // io is `read` or `write`
};

Target classify_reader(PyObject* obj) {
    Target t;
    t.path = path_of(obj);
    if (t.path) return t;
    t.io = attribute_if_any(obj, "read");
    if (!t.io) throw PyErr::type_error("Expected a file path or a file-like object with a 'read' method");
    t.seek = required_method(obj, "seek", "Object must have a 'seek' method");
    t.tell = required_method(obj, "tell", "Object must have a 'tell' method");
    return t;
}

Target classify_writer(PyObject* obj) {
    Target t;
    t.path = path_of(obj);
    if (t.path) return t;
    t.io = attribute_if_any(obj, "write");
    if (!t.io) throw PyErr::type_error("Expected a file path or a file-like object with a 'write' method");
    t.seek = required_method(obj, "seek", "Object must have a 'seek' method");
    t.tell = required_method(obj, "tell", "Object must have a 'tell' method");
    t.flush = PyRef::steal(PyObject_GetAttrString(obj, "flush"));
    if (!t.flush) PyErr_Clear();  // optional
    return t;
}

// ---- Paths -------------------------------------------------------------------

constexpr const char* NUL_IN_PATH = "file name contained an unexpected NUL byte";

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A path handed to a system call of ours: NUL would cut it short silently.
void check_os_path(const std::string& path) {
    if (has_nul(path)) throw PyErr::lazy(PyExc_OSError, NUL_IN_PATH);
}

// The same for a path that the archive reader opens: its failures to open
// are core errors.
void check_core_path(const std::string& path) {
    if (has_nul(path)) throw PyErr::runtime_error(std::string("IO error: ") + NUL_IN_PATH);
}

// The file's size, following links.
uint64_t file_size(const std::string& path) {
    check_os_path(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw OsFailure::last(path);
    return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

// A new file (it must not exist), or with `append` the file opened for
// writing without truncation and positioned at its end; created with mode
// 0o666 before the umask either way. Never O_APPEND: the archive writer
// seeks back to patch what it wrote.
archive::File open_for_writing(const std::string& path, bool append) {
    check_os_path(path);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_EXCL);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw OsFailure::last(path);
    archive::File file = archive::File::adopt(fd);
    if (append && ::lseek(fd, 0, SEEK_END) < 0) throw OsFailure::last(path);
    return file;
}

// A failure of the final write-out, which this module meets itself rather
// than through the archive writer: an OSError carrying the stream's text.
template <class F>
void final_write_out(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const Error& e) {
        throw PyErr::lazy(PyExc_OSError, stream_error_text(e)).caused_by(e);
    }
}

// ---- read_array -------------------------------------------------------------

enum ReadParam : std::size_t { R_SOURCE, R_PARAMS, R_OFFSET, R_LEN, R_MMAP, R_VALIDATION };

std::optional<uint64_t> optional_u64(const ParsedArgs& a, std::size_t i, const char* name) {
    if (!a.given(i)) return std::nullopt;
    return with_note(name, [&] { return extract_u64(a[i]); });
}

bool flag(const ParsedArgs& a, std::size_t i, const char* name) {
    if (a[i] == nullptr) return false;
    return with_note(name, [&] { return extract_flag(a[i]); });
}

PyObject* optional_dict(const ParsedArgs& a, std::size_t i, const char* name) {
    if (!a.given(i)) return nullptr;
    return with_note(name, [&] { return extract_dict(a[i]); });
}

// Strict validation runs the checks whose cost grows with the number of
// blocks; minimal only the constant-cost ones.
bool strict_validation(const std::optional<std::string>& v) {
    if (!v || *v == "strict") return true;
    if (*v == "minimal") return false;
    throw PyErr::value_error("invalid validation value: '" + *v + "'");
}

PyObject* read_array_impl(const ParsedArgs& a) {
    PyObject* params_dict = optional_dict(a, R_PARAMS, "params");
    const std::optional<uint64_t> offset = optional_u64(a, R_OFFSET, "offset");
    const std::optional<uint64_t> len = optional_u64(a, R_LEN, "len");
    const bool mmap = flag(a, R_MMAP, "mmap");
    std::optional<std::string> validation;
    if (a.given(R_VALIDATION)) validation = with_note("validation", [&] { return extract_str(a[R_VALIDATION]); });

    ArrayParams params = resolve_array_params(params_dict);
    Target src = classify_reader(a[R_SOURCE]);
    const bool strict = strict_validation(validation);

    if (!src.path) {
        if (offset) throw PyErr::value_error("offset is not supported for file-like readers");
        if (mmap) throw PyErr::value_error("mmap=True is not supported for file-like readers");
        PyReader reader(std::move(src.io), std::move(src.seek), std::move(src.tell));
        archive::BufReader buffered(reader);
        Compact storage = into_py_result([&] { return archive::read_from(buffered, len, std::move(params), strict); });
        return wrap_array(quv::Array<Compact>(std::move(storage)).into_any()).release();
    }

    const std::string& path = *src.path;
    std::optional<CoreArray> result;
    {
        GilRelease nogil;
        const uint64_t start = offset.value_or(0);
        uint64_t length;
        if (len) {
            length = *len;
        } else {
            const uint64_t size = file_size(path);
            if (size < start) throw PyErr::value_error("offset is out of bounds");
            length = size - start;
        }
        check_core_path(path);
        result.emplace(into_py_result([&] {
            return mmap ? archive::read_from_file_mmap(path, start, length, std::move(params), strict).into_any()
                        : archive::read_from_file_section(path, start, length, std::move(params), strict).into_any();
        }));
    }
    return wrap_array(std::move(*result)).release();
}

// ---- write_array and Array.write_to -------------------------------------------

// Writes the array object `source` (a Python Array) to `target`.
void write_impl(PyObject* source, PyObject* target_obj, bool append, ArrayParams params) {
    Target target = classify_writer(target_obj);
    ArrayObject* object = as_array_object(source);
    const CoreArray& array = object->array();

    if (!target.path) {
        // `append` means nothing here: the archive goes where the object stands.
        ContextGuard ctx = read_ctx(object);
        PyWriter writer(std::move(target.io), std::move(target.seek), std::move(target.tell),
                        std::move(target.flush));
        archive::BufWriter buffered(writer);
        into_py_result([&] { archive::write_to_with(array, buffered, std::move(params), ctx.get()); });
        final_write_out([&] { buffered.flush(); });
        return;
    }

    GilRelease nogil;
    archive::File file = open_for_writing(*target.path, append);
    archive::BufWriter buffered(file);
    ContextGuard ctx = read_ctx(object);
    into_py_result([&] { archive::write_to_with(array, buffered, std::move(params), ctx.get()); });
    final_write_out([&] { buffered.flush_buffer(); });
}

enum WriteParam : std::size_t { W_ARRAY, W_TARGET, W_APPEND, W_PARAMS };

PyObject* write_array_impl(const ParsedArgs& a) {
    const bool append = flag(a, W_APPEND, "append");
    PyObject* params_dict = optional_dict(a, W_PARAMS, "params");

    ArrayParams params = resolve_array_params(params_dict);
    PyRef source = operand::Operand::from_any_with_params(a[W_ARRAY], params, false).into_py_array();
    write_impl(source.get(), a[W_TARGET], append, std::move(params));
    Py_RETURN_NONE;
}

enum WriteToParam : std::size_t { T_TARGET, T_APPEND, T_PARAMS };

constexpr ParamSpec PARAMS_WRITE_TO[] = {
    {"path_or_writer", ParamKind::PositionalOrKeyword, ArgType::Object},
    {"append", ParamKind::KeywordOnly, ArgType::Flag, "False"},
    {"params", ParamKind::KeywordOnly, ArgType::OptDict, "None"},
};

}  // namespace

const FunctionSpec method_spec::write_to = describe({
    "write_to",
    "Array",
    PARAMS_WRITE_TO,
    R"doc(Writes the array to a `.quv` archive.

The same as [`quv.write_array()`][quv.write_array] with this array as `array`: lazy chains are evaluated
region by region and streamed to the archive. The destination is a path or a binary file-like object with
`write`, `seek` and `tell`.

Args:
    path_or_writer: A path, or a writable binary file-like object written at its current position.
    append: Appends the archive to an existing file instead of creating a new one (paths only).
    params: Storage parameters of the written blocks (see [`quv.compact()`][quv.compact]).

Raises:
    RuntimeError: When the array cannot be read or encoded.
    OSError: When the file cannot be created or written.

Examples:
    ```python
    import numpy as np
    import quv

    x = quv.compact(np.arange(12).reshape(3, 4))
    x.write_to("data.quv")
    quv.read_array("data.quv").numpy()[1]  # array([4, 5, 6, 7])
    ```
)doc",
    "None",
});

PyObject* call::read_array(const ParsedArgs& a) {
    return with_os_errors([&] { return read_array_impl(a); });
}

PyObject* call::write_array(const ParsedArgs& a) {
    return with_os_errors([&] { return write_array_impl(a); });
}

PyObject* method::write_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        return with_os_errors([&]() -> PyObject* {
            const ParsedArgs a = parse_fastcall(method_spec::write_to, args, nargs, kwnames);
            const bool append = flag(a, T_APPEND, "append");
            PyObject* params_dict = optional_dict(a, T_PARAMS, "params");
            ArrayParams params = resolve_array_params(params_dict);
            write_impl(self, a[T_TARGET], append, std::move(params));
            Py_RETURN_NONE;
        });
    });
}

}  // namespace quv::py
