// Failures of the operating system in the path branches of the archive
// functions. They happen with the interpreter lock released, so they are
// carried out as a plain C++ value (the errno and the path) and become the
// matching OSError subclass only once the lock is held again.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include "py/bind/py_errors.h"

namespace quv::py {

class OsFailure : public std::exception {
public:
    OsFailure(int err, std::string path) : err_(err), path_(std::move(path)) {}
    // The current errno, read before anything (the path's copy) can change it.
    static OsFailure last(const std::string& path) {
        const int err = errno;
        return OsFailure(err, path);
    }

    int err() const noexcept { return err_; }
    const std::string& path() const noexcept { return path_; }
    const char* what() const noexcept override { return "operating system error"; }

private:
    int err_;
    std::string path_;
};

// Sets the Python exception for the failure (lock held): OSError(errno,
// text, path), which CPython turns into its subclass for the errno
// (FileNotFoundError, PermissionError, FileExistsError, IsADirectoryError,
// NotADirectoryError, BlockingIOError, BrokenPipeError, the connection
// errors, TimeoutError, InterruptedError); ENOMEM is a MemoryError.
void set_os_error(const OsFailure& failure) noexcept;

// Runs f() (which returns a new reference) and turns an OsFailure that
// escapes it into the Python exception; everything else passes unchanged.
template <class F>
PyObject* with_os_errors(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const OsFailure& failure) {
        set_os_error(failure);
        throw PyErr::already_set();
    }
}

}  // namespace quv::py
