// Releasing the interpreter lock for a stretch of pure C++ work (decoding,
// compaction, file I/O). The lock is taken back when the guard ends, also
// when the work throws, so the exception reaches the boundary with the lock
// held. Inside the stretch no Python object may be touched; failures are
// made as lazy PyErr values or core errors.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quv::py {

class GilRelease {
public:
    GilRelease() noexcept;
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

// Runs f() with the interpreter lock released and returns its result.
template <class F>
decltype(auto) allow_threads(F&& f) {
    GilRelease release;
    return std::forward<F>(f)();
}

}  // namespace quv::py
