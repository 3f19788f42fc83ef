#include "mem/stack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/error.h"
#include "base/format.h"
#include "base/interrupt.h"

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
    HelperJob(void (*f)(void*), void* a) noexcept : fn(f), arg(a) {}

    void (*fn)(void*);
    void* arg;
    std::exception_ptr error;
    // Set by the waiting thread when it is interrupted: the helper stops at
    // its next check (see stop_when).
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // under mutex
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
    stop_when(&job->stop);
    try {
        job->fn(job->arg);
    } catch (...) {
        job->error = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
    }
    job->ended.notify_one();
    return nullptr;
}

// Waits for the helper to end. Meanwhile the waiting thread looks for an
// interrupt as its own long loops would (it may be the one thread the hook
// acts on); when one comes, the helper is told to stop, and once it has
// unwound the interrupt is returned to be thrown on.
std::exception_ptr wait_for_helper(HelperJob& job) noexcept {
    std::exception_ptr interrupted;
    std::unique_lock<std::mutex> lock(job.mutex);
    while (!job.done) {
        if (interrupted) {
            job.ended.wait(lock);
            continue;
        }
        if (job.ended.wait_for(lock, std::chrono::milliseconds(INTERRUPT_INTERVAL_MS), [&] { return job.done; }))
            break;
        // Never with the lock held: the hook may wait for the embedder's.
        lock.unlock();
        try {
            check_interrupt();
        } catch (...) {
            interrupted = std::current_exception();
            job.stop.store(true, std::memory_order_relaxed);
        }
        lock.lock();
    }
    return interrupted;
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
// number when no thread could be started. `interrupted` receives the
// interrupt the waiting thread took meanwhile, if any.
int run_on_stack(void* map, HelperJob& job, std::exception_ptr& interrupted) noexcept {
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
        if (rc == 0) {
            interrupted = wait_for_helper(job);
            pthread_join(thread, nullptr);
        }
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
    HelperJob job(fn, arg);
    std::exception_ptr interrupted;
    void* map = take_stack();
    const int rc = map == nullptr ? errno : run_on_stack(map, job, interrupted);
    if (map != nullptr) give_back_stack(map);
    if (rc != 0) {
        throw Error(format("Cannot start a thread with a {} MiB stack to continue a read too deep for this "
                           "thread's stack: {}",
                           HELPER_STACK_BYTES >> 20, std::strerror(rc)),
                    ErrorKind::Io);
    }
    // The waiting thread's own interrupt first: the helper's error may be
    // only the stop it was told.
    if (interrupted) std::rethrow_exception(interrupted);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quv
