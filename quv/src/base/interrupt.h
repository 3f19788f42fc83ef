// Stopping long work from outside. The core knows nothing of signals: the
// program that embeds it installs a hook, and every long loop (between the
// tiles of a read, between the blocks of a compaction or an archive) calls
// check_interrupt(). The hook decides whether the work must stop and then
// throws Interrupted; the exception unwinds the work as a failed read or
// write would, so an output being written is left as such a failure leaves
// it.
#pragma once

#include <atomic>
#include <exception>

namespace quv {

// The work was stopped from outside. It is no `Error` (no core caller
// re-reports it in its own terms) and no `Panic`: whoever installed the hook
// holds the reason and reports it at its own boundary.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Called by check_interrupt(), at most once per INTERRUPT_INTERVAL_MS on
// each thread; may throw Interrupted. Must be safe to call on any thread.
using InterruptHook = void (*)();

// The time between two calls of the hook on one thread: small enough that
// an interrupt stops the work within about a tenth of a second, large
// enough that the hook's cost (the embedder may take a lock) is lost in it.
inline constexpr int INTERRUPT_INTERVAL_MS = 20;

// Installs `hook`, or removes it with null.
void set_interrupt_hook(InterruptHook hook) noexcept;

// The next call of the hook on this thread waits a full interval from now:
// an embedder that has just looked for itself (before starting the work)
// saves the second look.
void defer_interrupt_check() noexcept;

// Makes the calling thread, which works for another one (a helper that
// continues a read too deep for its caller's stack), stop with Interrupted
// at its next check once `*flag` is set: the thread it works for was
// interrupted and waits for it to unwind. The hook sees only the threads
// the embedder knows, so the stop is handed down this way. Null: none.
void stop_when(const std::atomic<bool>* flag) noexcept;

namespace detail {
extern InterruptHook g_interrupt_hook;  // written before the work, read by it
void check_interrupt_timed();
}  // namespace detail

// Gives a pending interrupt the chance to stop the work (by the hook's
// exception). Without a hook it costs one load; with one, a clock reading
// until the interval has passed.
inline void check_interrupt() {
    if (__atomic_load_n(&detail::g_interrupt_hook, __ATOMIC_RELAXED) == nullptr) return;
    detail::check_interrupt_timed();
}

}  // namespace quv
