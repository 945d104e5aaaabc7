#include "tests/support/TestProcess.h"
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kelm::test::stackmutexcanarytest
{
namespace
{
struct TwoLocks
{
    std::mutex first;
    std::mutex second;
};

/** Locks a pair of mutexes nested, in one order or the other: a frame of its own, so that called from one place its
    local pair stands at the same addresses every time, as locals of two tests run one after the other do. */
[[gnu::noinline]] void lockNested(TwoLocks& pair, bool secondFirst)
{
    std::mutex& outer = secondFirst ? pair.second : pair.first;
    std::mutex& inner = secondFirst ? pair.first : pair.second;
    const std::lock_guard outerGuard(outer);
    const std::lock_guard innerGuard(inner);
}

[[gnu::noinline]] void lockLocalPair(bool secondFirst)
{
    TwoLocks pair;
    lockNested(pair, secondFirst);
}
} // namespace

// Two pairs that never meet, one after the other at the same stack addresses, locked in opposite orders: the thread
// sanitizer, which cannot see a std::mutex end, took them for one pair and reported a lock-order cycle (it failed a
// full pass on two cores, across four tests of the audio engine). Forgetting what stood on the dead stack between
// them, as the test processes do after every test, keeps them apart.
TEST(StackMutexCanaryTest, LocalMutexesOfAnEarlierTestAreNotTakenForALaterOnes)
{
    lockLocalPair(false);
    forgetMutexesOnDeadStack();
    lockLocalPair(true);
}

// The real cycle: one pair locked in both orders. Disabled: it runs only as the canary's child.
TEST(StackMutexCanaryChild, DISABLED_OnePairLockedInBothOrders)
{
    TwoLocks pair;
    lockNested(pair, false);
    lockNested(pair, true);
}

// Forgetting the dead stack must not hide a cycle of live mutexes.
TEST(StackMutexCanaryTest, TheThreadSanitizerStillReportsALockOrderCycle)
{
    if (!builtWithThreadSanitizer())
        GTEST_SKIP() << "only the thread-sanitizer build reports lock-order cycles";
    expectRaceReported("StackMutexCanaryChild.DISABLED_OnePairLockedInBothOrders", "lockNested",
                       "lock-order-inversion");
}
} // namespace kelm::test::stackmutexcanarytest
