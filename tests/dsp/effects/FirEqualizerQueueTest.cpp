#include "dsp/effects/FirEqualizer.h"

#include "tests/dsp/effects/FirEqualizerTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelm::audio::firequalizerqueuetest
{
namespace
{
using test::Equalizer;

/** Holds the worker inside each design until released, and records the master gain of every design. */
class DesignGate
{
public:
    Equalizer::FilterDesignQueue::DesignHook hook()
    {
        return [this](const Equalizer::FilterSettings& s)
        {
            std::unique_lock<std::mutex> lock(mutex);
            gains.push_back(s.masterGain.get());
            entered.notify_all();
            released.wait(lock, [this] { return open; });
            if (failing)
                throw std::runtime_error("IPP exception: test failure");
        };
    }

    void waitUntilEntered(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered.wait(lock, [&] { return gains.size() >= count; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        released.notify_all();
    }

    void setFailing()
    {
        std::lock_guard<std::mutex> lock(mutex);
        failing = true;
    }

    std::vector<float> designedGains()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return gains;
    }

private:
    std::mutex mutex;
    std::condition_variable entered;
    std::condition_variable released;
    std::vector<float> gains;
    bool open = false;
    bool failing = false;
};

Equalizer::SettingsKey installedKey(Equalizer& eq)
{
    Equalizer::SettingsKey key{};
    eq.visitInstalledStages([&](const Equalizer::FilterResults& r) { key = r.designedFrom; });
    return key;
}

TEST(FirEqualizerQueueTest, RequestsDuringADesignCollapseIntoTheNewest)
{
    auto eq = test::makeEqualizer(1, 44100.0);
    DesignGate gate;
    eq->getDesignQueue().setDesignHook(gate.hook());
    test::setParameter(*eq, Equalizer::masterGainIndex, 1.0f);
    gate.waitUntilEntered(1);
    test::setParameter(*eq, Equalizer::masterGainIndex, 2.0f);
    test::setParameter(*eq, Equalizer::masterGainIndex, 3.0f);
    gate.release();
    test::waitForDesigns(*eq);
    EXPECT_EQ(gate.designedGains(), (std::vector<float>{1.0f, 3.0f}));

    // The newer result replaces the older one before it is taken (after the swap interval).
    const Signal32 x = test::makeSine(1, 4096, 1000.0, 44100.0);
    eq->process(x, false);
    eq->process(x, false);
    EXPECT_EQ(installedKey(*eq), eq->getSettings().makeKey());
}

TEST(FirEqualizerQueueTest, CancelDropsTheRunningResult)
{
    auto eq = test::makeEqualizer(1, 44100.0);
    const Equalizer::SettingsKey before = installedKey(*eq);
    DesignGate gate;
    eq->getDesignQueue().setDesignHook(gate.hook());
    test::setParameter(*eq, Equalizer::masterGainIndex, 1.0f);
    gate.waitUntilEntered(1);
    (void)eq->getDesignQueue().cancel();
    gate.release();
    test::waitForDesigns(*eq);
    EXPECT_FALSE(eq->getDesignQueue().takeReadyResult(true).has_value());
    for (int i = 0; i < 3; ++i)
        eq->process(test::makeSine(1, 4096, 1000.0, 44100.0), false);
    EXPECT_EQ(installedKey(*eq), before);
}

// The engine resets the chain on the device thread at every play start and loop wrap. With a tweak pending,
// reset used to design the whole filter there (25-55 ms, allocating); it now designs nothing and installs only a
// design the worker has finished, whether or not that one is done yet.
TEST(FirEqualizerQueueTest, ResetWithATweakPendingDesignsNothingOnItsThread)
{
    for (const bool designFinished : {false, true})
    {
        DesignGate gate;
        auto eq = test::makeEqualizer(2, 44100.0);
        const Equalizer::SettingsKey before = installedKey(*eq);
        eq->getDesignQueue().setDesignHook(gate.hook());
        test::setParameter(*eq, Equalizer::masterGainIndex, 3.0f);
        gate.waitUntilEntered(1);
        if (designFinished)
        {
            gate.release();
            test::waitForDesigns(*eq);
        }
        std::size_t allocations = 0;
        {
            test::AllocationCounter counter;
            eq->reset();
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u) << "finished " << designFinished;
        EXPECT_EQ(installedKey(*eq), designFinished ? eq->getSettings().makeKey() : before)
            << "finished " << designFinished;
        gate.release();
        test::waitForDesigns(*eq);
        const Signal32 x = test::makeSine(2, 512, 1000.0, 44100.0);
        for (int i = 0; i < 40 && installedKey(*eq) != eq->getSettings().makeKey(); ++i)
            eq->process(x, false);
        EXPECT_EQ(installedKey(*eq), eq->getSettings().makeKey()) << "finished " << designFinished;
        EXPECT_EQ(gate.designedGains(), std::vector<float>{3.0f});
    }
}

TEST(FirEqualizerQueueTest, DestroyingTheProcessorMidDesignIsClean)
{
    auto eq = test::makeEqualizer(2, 44100.0);
    DesignGate gate;
    eq->getDesignQueue().setDesignHook(gate.hook());
    test::setParameter(*eq, Equalizer::masterGainIndex, 1.0f);
    gate.waitUntilEntered(1);
    test::setParameter(*eq, Equalizer::masterGainIndex, 2.0f);
    std::thread releaser(
        [&gate]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.release();
        });
    eq.reset();
    releaser.join();
    EXPECT_EQ(gate.designedGains(), std::vector<float>{1.0f});
}

TEST(FirEqualizerQueueTest, FailedDesignKeepsTheRunningFiltersAndReportsIt)
{
    auto eq = test::makeEqualizer(1, 44100.0);
    const Equalizer::SettingsKey before = installedKey(*eq);
    DesignGate gate;
    gate.setFailing();
    gate.release();
    eq->getDesignQueue().setDesignHook(gate.hook());
    test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
    test::waitForDesigns(*eq);
    const Signal32 x = test::makeSine(1, 4096, 1000.0, 44100.0);
    eq->process(x, false);
    const Signal32 y = eq->process(x, false);
    EXPECT_EQ(installedKey(*eq), before);
    EXPECT_EQ(eq->getDesignError(), "IPP exception: test failure");
    EXPECT_GT(test::rms(y, 2048, 4096), 0.3);

    // The next good design clears it.
    eq->getDesignQueue().setDesignHook({});
    test::setParameter(*eq, Equalizer::gainIndex, 3.0f);
    test::waitForDesigns(*eq);
    eq->process(x, false);
    eq->process(x, false);
    EXPECT_EQ(eq->getDesignError(), "");
    EXPECT_EQ(installedKey(*eq), eq->getSettings().makeKey());
}

// Once blocks flow, resets come at every play start and loop wrap on the audio thread: they design nothing and
// wait for nothing, and take a design the worker has finished.
TEST(FirEqualizerQueueTest, ResetWhileBlocksFlowTakesOnlyAFinishedDesign)
{
    auto eq = test::makeEqualizer(2, 44100.0);
    const Signal32 x = test::makeSine(2, 512, 1000.0, 44100.0);
    eq->process(x, false);
    const Equalizer::SettingsKey before = installedKey(*eq);
    DesignGate gate;
    eq->getDesignQueue().setDesignHook(gate.hook());
    test::setParameter(*eq, Equalizer::masterGainIndex, 6.0f);
    gate.waitUntilEntered(1);
    const auto allocationsOfReset = [&]
    {
        test::AllocationCounter counter;
        eq->reset();
        return counter.count();
    };
    EXPECT_EQ(allocationsOfReset(), 0u);
    EXPECT_EQ(installedKey(*eq), before);

    gate.release();
    test::waitForDesigns(*eq);
    EXPECT_EQ(allocationsOfReset(), 0u);
    EXPECT_EQ(installedKey(*eq), eq->getSettings().makeKey());
}

// The message thread resets a playing chain too: with the queue's lock busy (another thread submits or retires), a
// reset that waited for it under the processing lock would hold the audio thread up behind that wait. It returns at
// once, and the next block installs the finished design first, as the reset would have.
TEST(FirEqualizerQueueTest, ResetWithTheQueueBusyLeavesTheFinishedDesignToTheNextBlock)
{
    auto eq = test::makeEqualizer(2, 44100.0);
    const Signal32 x = test::makeSine(2, 512, 1000.0, 44100.0);
    eq->process(x, false);
    const Equalizer::SettingsKey before = installedKey(*eq);
    test::setParameter(*eq, Equalizer::masterGainIndex, 6.0f);
    test::waitForDesigns(*eq);

    auto busy = eq->getDesignQueue().tryHold();
    ASSERT_TRUE(busy.owns_lock());
    auto resetting = std::async(std::launch::async, [&] { eq->reset(); });
    const bool returned = resetting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    busy.unlock();
    resetting.wait();
    ASSERT_TRUE(returned) << "the reset waited for the design queue";
    EXPECT_EQ(installedKey(*eq), before);

    eq->process(x, false);
    EXPECT_EQ(installedKey(*eq), eq->getSettings().makeKey());
}

TEST(FirEqualizerQueueTest, SchedulingBeforeFormatsDoesNothing)
{
    Equalizer eq;
    DesignGate gate;
    gate.release();
    eq.getDesignQueue().setDesignHook(gate.hook());
    eq.scheduleFilterDesign(eq.getSettings());
    test::setParameter(eq, Equalizer::gainIndex, 6.0f);
    EXPECT_TRUE(eq.getDesignQueue().isIdle());
    EXPECT_TRUE(gate.designedGains().empty());
}
} // namespace
} // namespace kelm::audio::firequalizerqueuetest
