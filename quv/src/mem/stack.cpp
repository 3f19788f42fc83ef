#include "mem/stack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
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

// Helper stacks are kept for the next helper: a fresh one costs a page fault
// (and the zeroing of a page) every few nodes of the read it holds, about as
// much as reading those nodes. A kept stack gives back all but its top pages
// (the ten thousand or so nodes past its caller's stack that a deep read
// needs), so at most KEPT_STACKS * KEPT_RESIDENT_BYTES (32 MiB) stay resident.
constexpr std::size_t GUARD_BYTES = std::size_t{64} << 10;  // below each stack: an overflow faults
constexpr std::size_t KEPT_STACKS = 2;
constexpr std::size_t KEPT_RESIDENT_BYTES = std::size_t{16} << 20;
constexpr std::size_t MAPPING_BYTES = GUARD_BYTES + HELPER_STACK_BYTES;

// Slots, not a locked list: a fork may happen while another thread holds one.
std::atomic<void*> g_kept_stacks[KEPT_STACKS];

// A mapping of MAPPING_BYTES whose lowest GUARD_BYTES are inaccessible, or
// null with errno set.
void* take_stack() noexcept {
    for (std::atomic<void*>& slot : g_kept_stacks) {
        if (void* kept = slot.exchange(nullptr)) return kept;
    }
    void* map = mmap(nullptr, MAPPING_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, GUARD_BYTES, PROT_NONE) != 0) {
        const int err = errno;
        munmap(map, MAPPING_BYTES);
        errno = err;
        return nullptr;
    }
    return map;
}

// Keeps `map` for the next helper, or unmaps it when enough are kept. Its
// pages are given back before another thread can take it.
void give_back_stack(void* map) noexcept {
    madvise(static_cast<char*>(map) + GUARD_BYTES, HELPER_STACK_BYTES - KEPT_RESIDENT_BYTES, MADV_DONTNEED);
    for (std::atomic<void*>& slot : g_kept_stacks) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, map)) return;
    }
    munmap(map, MAPPING_BYTES);
}

// Starts fn on a new thread over `map`'s stack and waits for it; an error
// number when no thread could be started.
int run_on_stack(void* map, HelperJob& job) noexcept {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstack(&attr, static_cast<char*>(map) + GUARD_BYTES, HELPER_STACK_BYTES);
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
    return rc;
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
    void* map = take_stack();
    const int rc = map == nullptr ? errno : run_on_stack(map, job);
    if (map != nullptr) give_back_stack(map);
    if (rc != 0) {
        throw Error(format("Cannot start a thread with a {} MiB stack to continue a read too deep for this "
                           "thread's stack: {}",
                           HELPER_STACK_BYTES >> 20, std::strerror(rc)),
                    ErrorKind::Io);
    }
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quv
