#include "base/interrupt.h"

#include <chrono>

namespace quv {

namespace detail {

InterruptHook g_interrupt_hook = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// When this thread next calls the hook; the first check of a thread calls it.
thread_local Clock::time_point t_next_check{};

// Set when the thread this one works for was interrupted (see stop_when).
thread_local const std::atomic<bool>* t_stop = nullptr;

}  // namespace

void check_interrupt_timed() {
    if (t_stop != nullptr && t_stop->load(std::memory_order_relaxed)) throw Interrupted();
    const Clock::time_point now = Clock::now();
    if (now < t_next_check) return;
    t_next_check = now + std::chrono::milliseconds(INTERRUPT_INTERVAL_MS);
    const InterruptHook hook = __atomic_load_n(&g_interrupt_hook, __ATOMIC_ACQUIRE);
    if (hook != nullptr) hook();
}

}  // namespace detail

void set_interrupt_hook(InterruptHook hook) noexcept {
    __atomic_store_n(&detail::g_interrupt_hook, hook, __ATOMIC_RELEASE);
}

void stop_when(const std::atomic<bool>* flag) noexcept { detail::t_stop = flag; }

void defer_interrupt_check() noexcept {
    detail::t_next_check = detail::Clock::now() + std::chrono::milliseconds(INTERRUPT_INTERVAL_MS);
}

}  // namespace quv
