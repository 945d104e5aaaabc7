/*
 * Checks how audio blocks become analysis windows, and when an analyzer rests or wakes. Blocks
 * enter a queue through enqueueBlock or write, and timerCallback takes windows of a fiftieth of a
 * second out of it and hands them to processQueuedBlock. The tests call timerCallback by hand
 * after prepare, so each tick happens at a known point. They pin the overflow rule, the silence
 * threshold, the position and transport bookkeeping and the settings dialog. The last test feeds
 * the queue from a second thread and checks that no frame is lost or reordered.
 */
#include "audio_io/analyzers/BaseAnalyzer.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"

#include <gtest/gtest.h>

namespace kelm::test::baseanalyzertest
{
namespace
{
using audio::Signal32;

Signal32 tone(int channels, int frames, float value = 0.25f)
{
    return Signal32(channels, frames, value);
}

// Counts how often the settings are applied; withSettings can be switched between clicks to test
// an analyzer with and without a dialog.
class SettingsAnalyzer final : public CountingAnalyzer
{
public:
    bool hasSettings() const override { return withSettings; }
    void applySettings() override { ++applied; }

    bool withSettings = true;
    int applied = 0;
};

struct WindowRow
{
    double rate;
    int window;
};

class AnalyzerWindowTest : public ::testing::TestWithParam<WindowRow>
{
};

// The rate / 50, halves to even.
TEST_P(AnalyzerWindowTest, WindowAndHopAreAFiftiethOfASecond)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(stereoFormat(GetParam().rate));
    EXPECT_EQ(analyzer.getWindowLength(), GetParam().window);
    EXPECT_EQ(analyzer.getHopLength(), GetParam().window);
    EXPECT_FALSE(analyzer.isIdle());
}

// 44125 / 50 = 882.5 goes down to 882 and 44175 / 50 = 883.5 goes up to 884, which separates
// rounding to even from rounding up or cutting off. A rate of 0 gives a window of 0.
INSTANTIATE_TEST_SUITE_P(BaseAnalyzer, AnalyzerWindowTest,
                         ::testing::Values(WindowRow{44100.0, 882}, WindowRow{48000.0, 960}, WindowRow{8000.0, 160},
                                           WindowRow{44125.0, 882}, WindowRow{44175.0, 884}, WindowRow{0.0, 0}),
                         [](const auto& testInfo)
                         { return "At" + std::to_string(static_cast<int>(testInfo.param.rate)) + "Hz"; });

TEST(BaseAnalyzerTest, AWindowIsAnalysedOnlyOnceMoreThanAWindowIsQueued)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(stereoFormat(44100.0));
    // Exactly one window is queued, and that is not enough: the tick needs more than 882 frames,
    // so this block waits for the next one.
    analyzer.enqueueBlock(tone(2, 882), false, 5);
    analyzer.timerCallback();
    EXPECT_TRUE(analyzer.windows.empty());
    analyzer.enqueueBlock(tone(2, 900), false, 1782);
    analyzer.timerCallback();
    // 1782 queued: two windows, each at the latest position, and 18 frames wait.
    EXPECT_EQ(analyzer.windows, (std::vector<int>{882, 882}));
    EXPECT_EQ(analyzer.positions, (std::vector<std::int64_t>{1782, 1782}));
    EXPECT_EQ(analyzer.getQueuedFrames(), 18);
}

TEST(BaseAnalyzerTest, MoreThanOneSecondQueuedIsDroppedWithOneLine)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(stereoFormat(44100.0));
    analyzer.enqueueBlock(tone(2, 44100), false, 0);
    analyzer.enqueueBlock(tone(2, 100), false, 0);
    // Exactly one second was left alone.
    EXPECT_EQ(analyzer.getQueuedFrames(), 44200);
    // The length is tested before a block is added. At 44100 queued frames the limit was not yet
    // passed, so 100 more went in; now 44200 is over a second, the old frames are dropped and just
    // these 300 stay.
    analyzer.enqueueBlock(tone(2, 300), false, 0);
    EXPECT_EQ(analyzer.getQueuedFrames(), 300);

    analyzer.keepActive = false;
    ::testing::internal::CaptureStdout();
    // The message is printed by the timer tick after the overflow, and the second tick must not
    // repeat it.
    analyzer.timerCallback();
    analyzer.timerCallback();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Analyzer queue overflow occurred\n");
}

TEST(BaseAnalyzerTest, BlocksLongerThanASecondGoInPieces)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(monoFormat(8000.0));
    // The second piece finds 8000 frames queued, which is not above the limit, and makes it 16000.
    // The third finds 16000, clears the queue and goes in alone.
    analyzer.enqueueBlock(tone(1, 20000), false, 0);
    // 8000 + 8000 overflow once, leaving the last piece of 4000.
    EXPECT_EQ(analyzer.getQueuedFrames(), 4000);
    ::testing::internal::CaptureStdout();
    analyzer.timerCallback();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Analyzer queue overflow occurred\n");
}

TEST(BaseAnalyzerTest, SilenceIsAnRmsOfAtMostOneTenBillionth)
{
    // A constant block has an RMS equal to its value, so the rows can sit right at the threshold
    // and just above it. Blocks without frames or storage count as silent.
    const struct
    {
        const char* name;
        Signal32 block;
        bool silent;
    } rows[] = {{"zeros", Signal32(2, 64, 0.0f), true},
                {"empty", Signal32(2, 0), true},
                {"no storage", Signal32(), true},
                {"at the threshold", Signal32(2, 64, 1e-10f), true},
                {"above it", Signal32(2, 64, 1.001e-10f), false},
                {"tone", tone(1, 10), false}};
    for (const auto& row : rows)
        EXPECT_EQ(BaseAnalyzer::isSilent(row.block), row.silent) << row.name;
}

TEST(BaseAnalyzerTest, AnIdleAnalyzerQueuesOnlyOnceSoundWakesIt)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(stereoFormat(44100.0));
    // With this off, the tick that analyses the windows leaves the analyzer idle.
    analyzer.keepActive = false;
    analyzer.enqueueBlock(tone(2, 2000), false, 0);
    analyzer.timerCallback();
    ASSERT_TRUE(analyzer.isIdle());
    // The tick analyses every whole window; 2000 - 2 x 882 frames wait.
    EXPECT_EQ(analyzer.windows.size(), 2u);
    EXPECT_EQ(analyzer.getQueuedFrames(), 236);

    // While idle, a silent block is counted but not queued, so the 236 waiting frames stay as they
    // are and the next tick finds no window.
    analyzer.enqueueBlock(Signal32(2, 2000, 0.0f), true, 0);
    EXPECT_EQ(analyzer.getQueuedFrames(), 236);
    EXPECT_EQ(analyzer.getSilentFrameCount(), 2000);
    analyzer.timerCallback();
    EXPECT_EQ(analyzer.windows.size(), 2u);

    // Sound ends the rest inside enqueueBlock, before a tick, and clears the silent count. The
    // older frames are kept: 236 + 1000 = 1236 gives one more window, the third.
    analyzer.enqueueBlock(tone(2, 1000), false, 0);
    EXPECT_FALSE(analyzer.isIdle());
    EXPECT_EQ(analyzer.getSilentFrameCount(), 0);
    analyzer.timerCallback();
    EXPECT_EQ(analyzer.windows.size(), 3u);

    // reset empties the queue and wakes the analyzer.
    analyzer.reset();
    EXPECT_EQ(analyzer.getQueuedFrames(), 0);
    EXPECT_FALSE(analyzer.isIdle());
}

TEST(BaseAnalyzerTest, WriteAdvancesItsPositionOnlyWhilePlaying)
{
    CountingAnalyzer analyzer;
    analyzer.prepare(stereoFormat(44100.0));
    const struct
    {
        int state;
        std::int64_t advance;
    } rows[] = {{AudioIO::Stopped, 0}, {AudioIO::Playing, 100}, {AudioIO::Paused, 0}, {AudioIO::Playing, 100}};
    std::int64_t expected = 0;
    for (const auto& row : rows)
    {
        analyzer.setTransportState(row.state);
        EXPECT_EQ(analyzer.write(tone(2, 100)), 100);
        expected += row.advance;
        EXPECT_EQ(analyzer.getPosition(), expected) << "state " << row.state;
    }
    // Unlike write, enqueueBlock takes the position from its caller and replaces the running one.
    analyzer.enqueueBlock(tone(2, 10), false, 12345);
    EXPECT_EQ(analyzer.getPosition(), 12345);
}

TEST(BaseAnalyzerTest, TheSameTransportStateTwiceIsOneChange)
{
    CountingAnalyzer analyzer;
    analyzer.setTransportState(AudioIO::Playing);
    analyzer.setTransportState(AudioIO::Playing);
    analyzer.setTransportState(AudioIO::Stopped);
    // Three calls leave two entries, the second with the numbers of the first swapped; the
    // repeated Playing is not reported.
    EXPECT_EQ(analyzer.changes, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}));
}

TEST(BaseAnalyzerTest, AClickOpensTheSettingsDialogOnlyWithSettings)
{
    SettingsAnalyzer analyzer;
    analyzer.setSize(200, 100);
    const struct
    {
        bool withSettings;
        int dialogResult;
        int applied;
    } rows[] = {{true, 1, 1}, {true, 0, 0}, {false, 0, 0}};
    for (const auto& row : rows)
    {
        analyzer.withSettings = row.withSettings;
        analyzer.applied = 0;
        // Fresh for each row, so an answer left unused shows up in the pending count of its own
        // row.
        ScriptedModals modals;
        if (row.withSettings)
            modals.answerComponent(
                [&row](juce::Component& dialog)
                {
                    EXPECT_EQ(dialog.getName(), "Analyzer Settings");
                    EXPECT_NE(dynamic_cast<ui::PropertyEditor*>(&dialog), nullptr);
                    return row.dialogResult;
                });
        analyzer.mouseUp(mouseUpOver(analyzer));
        EXPECT_EQ(analyzer.applied, row.applied);
        EXPECT_EQ(modals.pending(), 0u);
        EXPECT_EQ(analyzer.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor),
                  row.withSettings);
    }
}

TEST(BaseAnalyzerTest, AChangedSettingReappliesAllSettings)
{
    SettingsAnalyzer analyzer;
    analyzer.getProperties().setInt(7, 3);
    // The write with false as its last argument stores its value without applying the settings, so
    // the count stays at 1.
    analyzer.getProperties().setInt(7, 4, false);
    EXPECT_EQ(analyzer.applied, 1);
    EXPECT_EQ(analyzer.getName(), "");
    EXPECT_FALSE(analyzer.getWantsKeyboardFocus());
}
} // namespace
} // namespace kelm::test::baseanalyzertest

namespace kelm::test::baseanalyzertest
{
namespace
{
// Keeps the first sample of each window. As the test feeds a running frame number, that sample
// tells where in the stream the window began.
class FirstSampleAnalyzer final : public BaseAnalyzer
{
public:
    bool processQueuedBlock(const audio::Signal32& block, std::int64_t) override
    {
        firstSamples.push_back(block.getReadPointer(0)[0]);
        return true;
    }
    std::vector<float> firstSamples;
};

// A producer thread feeds a frame counter while the message thread drains without pause, so the producer often
// finds the queue busy and parks its blocks: every window still follows the one before it, frame by frame.
TEST(BaseAnalyzerTest, BlocksParkedWhileTheQueueIsBusyArriveInOrder)
{
    FirstSampleAnalyzer analyzer;
    analyzer.prepare(monoFormat(44100.0));
    // 2000 x 64 = 128000 frames hold 145 windows of 882 with 110 frames over. The frame numbers
    // stay far below 2^24, so a float holds each one exactly.
    constexpr int blocks = 2000;
    constexpr int blockFrames = 64;
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            Signal32 block(1, blockFrames);
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < blockFrames; ++i)
                    block.getWritePointer(0)[i] = static_cast<float>(b * blockFrames + i);
                analyzer.enqueueBlock(block, false, b);
                // Paced like a device, so that the queue never holds the second that would overflow it.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            done = true;
        });
    while (!done.load())
        analyzer.timerCallback();
    producer.join();
    // The loop may end before the last blocks have been drained, so one more tick after the join
    // picks up what is left with no producer competing for the queue.
    analyzer.timerCallback();
    EXPECT_GT(analyzer.firstSamples.size(), 140u);
    // Neighbouring windows must start exactly 882 frames apart; a lost, doubled or swapped block
    // would change a difference.
    for (size_t w = 1; w < analyzer.firstSamples.size(); ++w)
        ASSERT_EQ(analyzer.firstSamples[w] - analyzer.firstSamples[w - 1], 882.0f) << "window " << w;
}
} // namespace
} // namespace kelm::test::baseanalyzertest
