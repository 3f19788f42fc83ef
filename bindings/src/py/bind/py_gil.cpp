#include "py/bind/py_gil.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/interrupt.h"

namespace quv::py {

namespace {

// Who holds the interpreter lock, as far as this module's own releases
// tell: the thread that took it back last, or null once it was given up
// and nobody has claimed it since.
//
// Threads reading small regions each give the lock up for a few tens of
// microseconds of decoding and want it back for a microsecond or two. A
// thread that asks the interpreter for the lock while another holds it is
// put to sleep, and waking it costs more than the read it just did: eight
// such threads read slower than one. So a thread done with its work first
// waits here, awake, while another reader holds the lock, and claims it
// when that one gives it up; it then takes a free lock without sleeping.
// The hint is only a hint (threads outside this module take the lock
// unseen): past a short bound, or when enough threads already wait awake,
// a thread asks the interpreter as before, and a stale hint costs at most
// one bounded wait.
std::atomic<PyThreadState*> g_lock_holder{nullptr};
std::atomic<int> g_awake_waiters{0};

// A few of the short stretches other readers hold the lock for; far less
// than the sleep it saves.
constexpr auto AWAKE_WAIT_MAX = std::chrono::microseconds(50);
// Threads waiting awake at once: the next one or two to take the lock are
// enough to keep it moving, and more would take cores from the work. The
// others sleep until a place is free, rather than in the interpreter's
// queue, where a waker would hand the lock to them only after it passed
// through the awake ones. Each needs a core of its own beside the holder's:
// on one core a waiter awake only keeps the holder from running.
int awake_waiters_max() noexcept {
    static const int places = [] {
        // The cores this process may run on (a container or a pinned process
        // may have fewer than the machine).
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                                       : static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(cores - 1, 0, 2);
    }();
    return places;
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool claim(PyThreadState* self) noexcept {
    PyThreadState* expected = nullptr;
    return g_lock_holder.compare_exchange_strong(expected, self, std::memory_order_acq_rel);
}

// Takes one of the places to wait awake, sleeping while all are taken. A
// place is given back within one bounded wait, so this sleep ends.
void take_awake_place(int places) noexcept {
    int n = g_awake_waiters.load(std::memory_order_relaxed);
    for (;;) {
        if (n < places) {
            if (g_awake_waiters.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) return;
            continue;
        }
        g_awake_waiters.wait(n, std::memory_order_relaxed);
        n = g_awake_waiters.load(std::memory_order_relaxed);
    }
}

void give_awake_place() noexcept {
    g_awake_waiters.fetch_sub(1, std::memory_order_release);
    g_awake_waiters.notify_one();
}

// Waits, within the bound, until the hint says the lock is free, and claims it.
void wait_for_handover(PyThreadState* self) noexcept {
    if (claim(self)) return;
    const int places = awake_waiters_max();
    if (places == 0) return;
    take_awake_place(places);
    const auto deadline = std::chrono::steady_clock::now() + AWAKE_WAIT_MAX;
    for (bool claimed = false; !claimed;) {
        for (int i = 0; i < 64 && !claimed; ++i) {
            claimed = g_lock_holder.load(std::memory_order_relaxed) == nullptr && claim(self);
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    give_awake_place();
}

// A child forked while other threads waited here has only the forking
// thread: counts of the others would keep its places taken for good, and its
// reads would sleep for a place forever.
void forget_other_threads() noexcept {
    g_lock_holder.store(nullptr, std::memory_order_relaxed);
    g_awake_waiters.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &forget_other_threads);

// The thread state saved by this thread's innermost GilRelease, null while
// the thread holds the lock.
thread_local PyThreadState* t_released = nullptr;

// Gives the lock up, saying so in the hint.
PyThreadState* release_lock() noexcept {
    // This thread holds the lock now, whatever the hint said.
    PyThreadState* self = PyThreadState_Get();
    g_lock_holder.store(self, std::memory_order_release);
    PyThreadState* state = PyEval_SaveThread();
    // Unless another thread has taken the lock already and said so.
    g_lock_holder.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    return state;
}

void take_lock(PyThreadState* state) noexcept {
    wait_for_handover(state);
    PyEval_RestoreThread(state);
    g_lock_holder.store(state, std::memory_order_release);
}

}  // namespace

GilRelease::GilRelease() noexcept : state_(release_lock()), outer_(t_released) {
    t_released = state_;
    // The caller has just run Python: signals that arrived before are
    // handled, so the stretch is looked at for them only once it lasts.
    defer_interrupt_check();
}

GilRelease::~GilRelease() {
    t_released = outer_;
    take_lock(state_);
}

GilReacquire::GilReacquire() noexcept : state_(t_released) {
    if (state_ == nullptr) return;
    take_lock(state_);
    t_released = nullptr;
}

GilReacquire::~GilReacquire() {
    if (state_ == nullptr) return;
    t_released = release_lock();
}

}  // namespace quv::py
