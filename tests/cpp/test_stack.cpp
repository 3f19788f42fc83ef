#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "mem/stack.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// Descends with kibibyte frames until the stack is low (at most `budget`
// levels); returns the address of the lowest frame.
uintptr_t descend_until_low(int budget) {
    volatile char frame[1024];
    frame[0] = 0;
    if (budget == 0 || stack_is_low()) return reinterpret_cast<uintptr_t>(&frame[0]);
    return descend_until_low(budget - 1) + static_cast<uintptr_t>(frame[0]);
}

TEST(Stack, LowOnlyWhenLessThanTheReserveIsLeft) {
    EXPECT_FALSE(stack_is_low()) << "the test's main thread has megabytes left";
    uintptr_t low = 0, lowest_frame = 0;
    on_small_stack([&] {
        EXPECT_FALSE(stack_is_low()) << "a fresh 256 KiB stack has more than the reserve left";
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        void* addr = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
        pthread_attr_destroy(&attr);
        low = reinterpret_cast<uintptr_t>(addr);
        lowest_frame = descend_until_low(1000);
    });
    // Low where the reserve is reached, within a few frames.
    EXPECT_LT(lowest_frame - low, STACK_RESERVE_BYTES + 8192);
    EXPECT_GT(lowest_frame - low, STACK_RESERVE_BYTES - 8192);
}

// Counts down `n` levels, each frame holding a kibibyte, moving to
// a helper thread where the stack runs low.
uint64_t descend(uint64_t n) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(n);
    if (n == 0) return 0;
    uint64_t below = 0;
    if (stack_is_low()) {
        auto rest = [&] { below = descend(n - 1); };
        run_on_helper_stack(rest);
    } else {
        below = descend(n - 1);
    }
    return below + 1 + static_cast<uint64_t>(frame[0] != static_cast<char>(n));
}

TEST(Stack, RecursionDeeperThanAnyStackGoesOnOnHelpers) {
    // Over 80 MiB of frames in all: more than one helper's stack.
    const uint64_t levels = 80'000;
    uint64_t got = 0;
    on_small_stack([&] { got = descend(levels); });
    EXPECT_EQ(got, levels);
}

TEST(Stack, ConcurrentReadsEachGetAStackOfTheirOwn) {
    // More helpers at once than stacks are kept, each starting from a small
    // stack, several rounds: a kept stack is never lent twice at a time.
    constexpr int THREADS = 6;
    const uint64_t levels = 20'000;
    std::vector<uint64_t> got(THREADS * 3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                on_small_stack([&] { got[t * 3 + round] = descend(levels); });
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (uint64_t g : got) EXPECT_EQ(g, levels);
}

TEST(Stack, HelperRunsElsewhereWithRoomAndRethrows) {
    pthread_t helper{};
    bool low = true;
    auto probe = [&] {
        helper = pthread_self();
        low = stack_is_low();
    };
    run_on_helper_stack(probe);
    EXPECT_FALSE(pthread_equal(helper, pthread_self()));
    EXPECT_FALSE(low);

    auto fails = [] { throw Error("deep down", ErrorKind::CodecError); };
    expect_error([&] { run_on_helper_stack(fails); }, ErrorKind::CodecError, "deep down");
    auto out_of_memory = [] { throw std::bad_alloc(); };
    EXPECT_THROW(run_on_helper_stack(out_of_memory), std::bad_alloc);
}

// The hook acts on one thread only, as an embedder's does on the thread
// that handles its signals; it fires once `g_fire` is set.
std::atomic<bool> g_fire{false};
std::thread::id g_hook_thread;

void hook_for_one_thread() {
    if (std::this_thread::get_id() == g_hook_thread && g_fire.load()) throw Interrupted();
}

TEST(Stack, AnInterruptOfTheWaitingThreadStopsItsHelper) {
    // The helper loops on checks that the hook ignores there (another
    // thread): only the stop handed down from the waiting thread ends it.
    g_hook_thread = std::this_thread::get_id();
    g_fire = false;
    set_interrupt_hook(&hook_for_one_thread);
    std::atomic<bool> helper_stopped{false};
    const auto start = std::chrono::steady_clock::now();
    auto spin = [&] {
        try {
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
                check_interrupt();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const Interrupted&) {
            helper_stopped = true;
            throw;
        }
    };
    std::thread firing([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_fire = true;
    });
    EXPECT_THROW(run_on_helper_stack(spin), Interrupted);
    firing.join();
    set_interrupt_hook(nullptr);
    EXPECT_TRUE(helper_stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // A helper that ends by itself leaves nothing behind for the next one.
    g_fire = false;
    int ran = 0;
    auto once = [&] { ++ran; };
    run_on_helper_stack(once);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace quv
