/*
 * Exercises three ways to get work onto the message thread: a post tied to a component, a relay
 * that other threads post to, and a coalesced call that merges requests into one run. The test's
 * own thread pumps the messages, so posted work waits for a pump call. Worker threads are joined
 * before pumping, so the plain counters and vectors need no lock.
 */
#include "ui/MessageThread.h"

#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelm::test::messagethreadtest
{
namespace
{
TEST(MessageThreadTest, ACallPostedToAComponentRunsLaterUnlessTheComponentWasDeleted)
{
    auto kept = std::make_unique<juce::Component>("kept");
    auto deleted = std::make_unique<juce::Component>("deleted");
    juce::StringArray ran;
    for (auto* target : {kept.get(), deleted.get()})
        ui::postToMessageThread(*target, [&ran](juce::Component& c) { ran.add(c.getName()); });
    EXPECT_TRUE(ran.isEmpty());
    deleted.reset();
    pumpMessagesUntil([&] { return !ran.isEmpty(); }, 1000);
    // The pump above returns once the kept component's call has run; this one leaves time for the
    // deleted component's call to turn up if it had survived.
    pumpMessages(20);
    EXPECT_EQ(ran, juce::StringArray{"kept"});
}

TEST(MessageThreadTest, ARelayRunsPostsFromOtherThreadsInOrderAndDropsThemOnceGone)
{
    auto relay = std::make_unique<ui::MessageThreadRelay>();
    std::vector<int> ran;
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                relay->post([&ran, i] { ran.push_back(i); });
        });
    worker.join();
    pumpMessagesUntil([&] { return ran.size() == 3; }, 1000);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

    relay->post([&ran] { ran.push_back(99); });
    relay.reset();
    pumpMessages(20);
    EXPECT_EQ(ran.size(), 3u);
}

TEST(MessageThreadTest, ABurstOfRequestsFromAnyThreadRunsTheCallOnce)
{
    int calls = 0;
    ui::CoalescedCall call([&calls] { ++calls; });
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                call.request();
        });
    worker.join();
    // This makes 1001 requests before the first pump, and they must still end in a single run.
    call.request();
    EXPECT_TRUE(call.isPending());
    pumpMessagesUntil([&] { return calls > 0; }, 1000);
    pumpMessages(20);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(call.isPending());

    // A request after the call ran runs it again.
    call.request();
    pumpMessagesUntil([&] { return calls == 2; }, 1000);
    EXPECT_EQ(calls, 2);
}

TEST(MessageThreadTest, TheAudioThreadsFlagIsPickedUpByThePoll)
{
    int calls = 0;
    ui::CoalescedCall call([&calls] { ++calls; });
    call.startPolling(5);
    std::thread audio(
        [&]
        {
            for (int i = 0; i < 100; ++i)
                call.requestFromAudioThread();
        });
    audio.join();
    pumpMessagesUntil([&] { return calls > 0; }, 1000);
    // Spans several more 5 ms polls, so a flag left set by the first one would show as a second
    // run.
    pumpMessages(30);
    EXPECT_EQ(calls, 1);
}

// A receiver whose own tick polls: the flag runs the call once, at the poll and not before.
TEST(MessageThreadTest, TheReceiversTickPicksUpTheFlagThroughPoll)
{
    int calls = 0;
    ui::CoalescedCall call([&calls] { ++calls; });
    std::thread audio([&] { call.requestFromAudioThread(); });
    audio.join();
    EXPECT_TRUE(call.isPending());
    pumpMessages(30);
    EXPECT_EQ(calls, 0);
    call.poll();
    // The first poll consumed the flag, so this one finds nothing to run.
    call.poll();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(call.isPending());
}

TEST(MessageThreadTest, ACoalescedCallDeletedWhilePendingNeverRuns)
{
    int calls = 0;
    auto call = std::make_unique<ui::CoalescedCall>([&calls] { ++calls; });
    call->request();
    call.reset();
    pumpMessages(30);
    EXPECT_EQ(calls, 0);
}
} // namespace
} // namespace kelm::test::messagethreadtest
