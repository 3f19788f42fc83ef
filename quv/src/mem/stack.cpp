#include "mem/stack.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <exception>

#include "base/error.h"
#include "base/format.h"

namespace quv {

namespace {

// The [low, high) extent of the calling thread's stack, or false when the
// system does not tell.
bool own_stack(uintptr_t& low, uintptr_t& high) noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* addr = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &addr, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) return false;
    low = reinterpret_cast<uintptr_t>(addr);
    high = low + size;
    return true;
}

// The floor of a thread whose frame is at `here`: the reserve above its
// stack's low end. A stack the system does not describe (or that does not
// hold `here`) is taken to have no room left, so every deeper read moves to
// a helper thread, whose stack is known.
uintptr_t find_floor(uintptr_t here) noexcept {
    uintptr_t low = 0, high = 0;
    if (!own_stack(low, high) || here < low || here >= high) return here;
    return high - low > STACK_RESERVE_BYTES ? low + STACK_RESERVE_BYTES : high;
}

struct HelperJob {
    void (*fn)(void*);
    void* arg;
    std::exception_ptr error;
};

void* helper_main(void* p) {
    auto* job = static_cast<HelperJob*>(p);
    char probe;
    const auto here = reinterpret_cast<uintptr_t>(&probe);
    uintptr_t floor = find_floor(here);
    // This stack's size is ours: should the system not describe it, half of
    // it is still certain, and a helper must make headway.
    if (floor >= here) floor = here - HELPER_STACK_BYTES / 2;
    detail::t_stack_floor = floor;
    try {
        job->fn(job->arg);
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

namespace detail {

bool stack_is_low_slow(uintptr_t here) noexcept {
    if (t_stack_floor == UINTPTR_MAX) t_stack_floor = find_floor(here);
    return here < t_stack_floor;
}

}  // namespace detail

void run_on_helper_stack(void (*fn)(void*), void* arg) {
    HelperJob job{fn, arg, nullptr};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, HELPER_STACK_BYTES);
        if (rc == 0) {
            // The new thread inherits the mask: signals are handled by the
            // threads that were there before it.
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            pthread_t thread;
            rc = pthread_create(&thread, &attr, helper_main, &job);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            if (rc == 0) pthread_join(thread, nullptr);
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        throw Error(format("Cannot start a thread with a {} MiB stack to continue a read too deep for this "
                           "thread's stack: {}",
                           HELPER_STACK_BYTES >> 20, std::strerror(rc)),
                    ErrorKind::Io);
    }
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quv
