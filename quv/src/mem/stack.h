// The calling thread's stack: whether a call may go deeper on it, and a way
// to continue a call on a helper thread with a large stack when it may not.
// Reads of an operation chain recurse once per node, so a chain built in a
// loop can be deeper than any thread's stack; such a read moves to a helper
// thread where the stack runs low, and on again from that one, instead of
// overflowing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quv {

// Stack kept free below the point where a read moves to a helper thread: room
// for the deepest stretch of calls between two checks (one node's read and
// evaluation, a leaf's block decode) with a wide margin.
inline constexpr std::size_t STACK_RESERVE_BYTES = std::size_t{128} << 10;
// The stack of a helper thread: tens of thousands of nodes deep. Only the
// pages a read touches are ever backed by memory; the stacks of ended helpers
// are kept for the next ones with their top part resident (see stack.cpp).
inline constexpr std::size_t HELPER_STACK_BYTES = std::size_t{64} << 20;

namespace detail {

// The lowest frame address this thread's checks accept: the low end of its
// stack plus the reserve. UINTPTR_MAX until the first check finds it.
// Checked on every input read and every drop of a node: in the static TLS
// block, so that a check is one load and no call even inside a shared
// object (a few bytes of the block the loader keeps for such variables).
[[gnu::tls_model("initial-exec")]] inline thread_local uintptr_t t_stack_floor = UINTPTR_MAX;

// Finds the floor on the first call of a thread, then compares.
bool stack_is_low_slow(uintptr_t here) noexcept;

}  // namespace detail

// Whether less than STACK_RESERVE_BYTES of stack are left below the caller.
// The stacks of this system grow downward. After a thread's first call, a
// compare of a local's address with the thread's floor.
[[gnu::always_inline]] inline bool stack_is_low() noexcept {
    char probe;
    const auto here = reinterpret_cast<uintptr_t>(&probe);
    if (here >= detail::t_stack_floor) [[likely]] return false;
    return detail::stack_is_low_slow(here);
}

// Runs fn(arg) on a new thread with a stack of HELPER_STACK_BYTES (under a
// guard area), with every signal blocked (they stay with the caller's
// threads), and waits for it to end; an exception fn throws is rethrown
// here. While it waits, the caller looks for interrupts (check_interrupt);
// on one, fn's thread stops at its next check and, once it has unwound, the
// interrupt is thrown here. Throws Error ("Cannot start a thread ...") when
// no thread can be started.
void run_on_helper_stack(void (*fn)(void*), void* arg);

// The same for a callable, called once.
template <class F>
void run_on_helper_stack(F& f) {
    run_on_helper_stack([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace quv
