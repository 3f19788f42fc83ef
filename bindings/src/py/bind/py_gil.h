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
    PyThreadState* outer_;  // an enclosing stretch's state, restored after
};

// Takes the interpreter lock back for a moment inside a GilRelease stretch
// of this thread, through the same hand-off as the stretch's end, and gives
// it up again when the guard ends. Outside such a stretch the thread holds
// the lock already and the guard does nothing. For short looks only (the
// interrupt check): the stretch's work goes on afterwards.
class GilReacquire {
public:
    GilReacquire() noexcept;
    ~GilReacquire();
    GilReacquire(const GilReacquire&) = delete;
    GilReacquire& operator=(const GilReacquire&) = delete;

private:
    PyThreadState* state_;  // null when the thread held the lock already
};

// Runs f() with the interpreter lock released and returns its result.
template <class F>
decltype(auto) allow_threads(F&& f) {
    GilRelease release;
    return std::forward<F>(f)();
}

}  // namespace quv::py
