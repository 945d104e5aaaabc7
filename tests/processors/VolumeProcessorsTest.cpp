#include "editing/AutomationCurveSegment.h"
#include "processors/VolumeCurveProcessor.h"
#include "processors/VolumeProcessor.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SettingsTestProcessors.h"
#include "tests/processors/SimpleProcessorTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelm::test::volumeprocessorstest
{
namespace
{
using audio::AutomationCurve;
using audio::Signal32;
using audio::VolumeCurveProcessor;
using audio::VolumeProcessor;

using VolumeProcessorTest = PresetFolderTest;
using VolumeCurveProcessorTest = PresetFolderTest;

TEST_F(VolumeProcessorTest, ScalesBySetGainInDecibels)
{
    struct Row
    {
        float levelDb;
        bool invert;
        float factor;
    };
    const Signal32 tone = makeSine(2, 4410, 1000.0, 44100.0);
    for (const Row row : {Row{0.0f, false, 1.0f}, Row{-6.0f, true, -0.501187f}, Row{6.0f, false, 1.995262f},
                          Row{-96.0f, false, 1.5849e-5f}, Row{32.0f, true, -39.810717f}})
    {
        SCOPED_TRACE(row.levelDb);
        VolumeProcessor volume;
        ASSERT_TRUE(prepare(volume, stereoAt()));
        volume.setParameterValue(VolumeProcessor::volumeLevelIndex, row.levelDb, nullptr, false);
        volume.setParameterValue(VolumeProcessor::invertIndex, row.invert ? 1.0f : 0.0f, nullptr, false);
        const Signal32 out = runInBlocks(volume, tone);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < tone.getNumFrames(); t += 37)
                ASSERT_NEAR(out.getReadPointer(c)[t], tone.getReadPointer(c)[t] * row.factor,
                            std::abs(row.factor) * 1e-5f);
    }
}

TEST_F(VolumeProcessorTest, BypassReturnsTheInput)
{
    VolumeProcessor volume;
    ASSERT_TRUE(prepare(volume, stereoAt()));
    volume.setParameterValue(VolumeProcessor::volumeLevelIndex, -20.0f, nullptr, false);
    const Signal32 tone = makeSine(2, 512, 440.0, 44100.0);
    EXPECT_EQ(volume.process(tone, true).getStorage(), tone.getStorage());
}

/** A curve processor at 44.1 kHz whose processing range is frames [start, end). */
void setRange(VolumeCurveProcessor& processor, long long start, long long end)
{
    processor.setProperty(audio::BaseAudioProcessor::processingRangePropertyId,
                          Variant(types::Range<long long>(start, end)));
}

double firstPointPosition(VolumeCurveProcessor& processor)
{
    auto edit = processor.editCurve();
    return edit->getPoint(0).position;
}

TEST_F(VolumeCurveProcessorTest, AnEmptyCurveLeavesTheAudioUnchanged)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    const Signal32 noise = makeGaussianNoise(2, 10000, 0.3, 3);
    EXPECT_EQ(maxAbsDifference(runInBlocks(processor, noise), noise), 0.0);
}

TEST_F(VolumeCurveProcessorTest, TheSavedCurveIsRelativeToTheRangeAndStretchesOntoTheNext)
{
    VolumeCurveProcessor source;
    ASSERT_TRUE(prepare(source, stereoAt()));
    setRange(source, 441000, 882000);
    EXPECT_EQ(source.getRangeStart(), 10.0);
    EXPECT_EQ(source.getRangeEnd(), 20.0);
    source.editCurve()->addPoint({15.0, 0.5f});
    std::vector<audio::CustomDataSegment> segments;
    source.getCustomData(segments);
    ASSERT_EQ(segments.size(), 1u);
    const auto relative = audio::readAutomationCurveSegment(segments[0], 0.0, 0.0);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->at(0).position, 0.5);

    VolumeCurveProcessor target;
    ASSERT_TRUE(prepare(target, stereoAt()));
    setRange(target, 0, 176400);
    target.setCustomData(segments);
    EXPECT_EQ(firstPointPosition(target), 2.0);
    EXPECT_EQ(target.getPublishedCurve().getPoint(0).position, 2.0);
}

TEST_F(VolumeCurveProcessorTest, ANewRangeMovesThePointsAndTellsListeners)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    setRange(processor, 441000, 882000);
    processor.editCurve()->addPoint({15.0, 0.5f});
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    setRange(processor, 0, 441000);
    EXPECT_EQ(firstPointPosition(processor), 5.0);
    EXPECT_EQ(log.events, std::vector<std::string>{"stateLoaded"});

    setRange(processor, 1000, 1000);
    EXPECT_EQ(firstPointPosition(processor), 5.0);
    EXPECT_EQ(processor.getRangeEnd(), 10.0);
    EXPECT_EQ(log.events.size(), 1u);
    processor.removeListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
}

TEST_F(VolumeCurveProcessorTest, ARangeSetBeforeTheRateIsKnownIsAppliedWithTheFormats)
{
    VolumeCurveProcessor processor;
    processor.editCurve()->addPoint({0.5, 0.25f});
    setRange(processor, 441000, 882000);
    EXPECT_EQ(firstPointPosition(processor), 0.5);
    ASSERT_TRUE(prepare(processor, stereoAt()));
    EXPECT_EQ(firstPointPosition(processor), 15.0);
}

TEST_F(VolumeCurveProcessorTest, RefusesFormatsThatDiffer)
{
    VolumeCurveProcessor processor;
    EXPECT_FALSE(processor.setFormats(stereoAt(44100.0), stereoAt(48000.0)));
    EXPECT_FALSE(processor.setFormats(stereoAt(), audio::makeChannelLayout(1, 44100.0)));
    EXPECT_TRUE(processor.setFormats(stereoAt(), stereoAt()));
}

TEST_F(VolumeCurveProcessorTest, CustomDataWithoutACurveEmptiesItAndMalformedDataLeavesItAlone)
{
    VolumeCurveProcessor processor;
    processor.editCurve()->addPoint({0.5, 0.25f});
    const std::int32_t negative = -3;
    processor.setCustomData({audio::CustomDataSegment("AutomationCurve", &negative, 4)});
    EXPECT_EQ(processor.getPublishedCurve().getNumPoints(), 1);

    processor.setCustomData({audio::CustomDataSegment("Other", &negative, 4)});
    EXPECT_EQ(processor.getPublishedCurve().getNumPoints(), 0);
    EXPECT_EQ(processor.getPublishedCurve().getDefaultValue(), 1.0f);
}

TEST_F(VolumeCurveProcessorTest, AStepLandsOnItsFrameInsideItsBlock)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    {
        auto edit = processor.editCurve();
        edit->addPoint({1.0, 1.0f});
        edit->addPoint({1.0, 0.5f});
    }
    processor.setPosition(0);
    const Signal32 ones(2, 50000, 1.0f);
    const Signal32 out = runInBlocks(processor, ones);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(out.getReadPointer(c)[0], 1.0f);
        EXPECT_EQ(out.getReadPointer(c)[44099], 1.0f);
        EXPECT_EQ(out.getReadPointer(c)[44100], 0.5f);
        EXPECT_EQ(out.getReadPointer(c)[49999], 0.5f);
    }
}

TEST_F(VolumeCurveProcessorTest, RampsBetweenPointsAtTheirTimes)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    {
        auto edit = processor.editCurve();
        edit->addPoint({0.1, 1.0f});
        edit->addPoint({0.3, 0.0f});
    }
    processor.reset();
    const Signal32 out = runInBlocks(processor, Signal32(2, 17640, 1.0f), 1000);
    struct Row
    {
        int frame;
        float value;
    };
    for (const Row row :
         {Row{0, 1.0f}, Row{4410, 1.0f}, Row{8820, 0.5f}, Row{11025, 0.25f}, Row{13230, 0.0f}, Row{17000, 0.0f}})
        EXPECT_NEAR(out.getReadPointer(1)[row.frame], row.value, 1e-4) << row.frame;
}

// The editor changes the curve while process renders it: each block must come from one whole published curve.
TEST_F(VolumeCurveProcessorTest, EditsRacingProcessingNeverMixTwoCurvesInOneBlock)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt(), 512));
    std::atomic<bool> done{false};
    std::atomic<int> mixedBlocks{0};
    std::atomic<int> seenValues{0};
    std::thread audioThread(
        [&]
        {
            const Signal32 ones(2, 512, 1.0f);
            while (!done.load())
            {
                const Signal32 out = processor.process(ones, false);
                const float first = out.getReadPointer(0)[0];
                seenValues.fetch_or(1 << static_cast<int>(std::lround(first * 7.0f)));
                for (int c = 0; c < 2; ++c)
                    for (int t = 0; t < 512; ++t)
                        if (out.getReadPointer(c)[t] != first)
                        {
                            ++mixedBlocks;
                            break;
                        }
            }
        });
    for (int edit = 0; edit < 10000; ++edit)
    {
        auto access = processor.editCurve();
        const float value = static_cast<float>(edit % 7) / 7.0f;
        access->clear();
        for (int p = 0; p < 4; ++p)
            access->addPoint({p * 1000.0, value});
    }
    // Keep processing until the last published curve shows: publishing reaches the processing thread.
    const int lastValueBit = 1 << (9999 % 7);
    while ((seenValues.load() & lastValueBit) == 0)
        std::this_thread::yield();
    done = true;
    audioThread.join();
    EXPECT_EQ(mixedBlocks.load(), 0);
}

TEST_F(VolumeCurveProcessorTest, TheCurveTravelsInSavedStateAndPresets)
{
    VolumeCurveProcessor source;
    ASSERT_TRUE(prepare(source, stereoAt()));
    {
        auto edit = source.editCurve();
        edit->addPoint({0.25, 0.5f, 0.1f, 0.2f});
        edit->addPoint({0.75, 2.0f});
    }
    const juce::File preset = root.getChildFile("Curve.xml");
    ASSERT_TRUE(source.savePresetFile(preset));
    auto state = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(source.saveState(state));

    for (const bool fromPreset : {false, true})
    {
        SCOPED_TRACE(fromPreset ? "preset" : "saved state");
        VolumeCurveProcessor target;
        if (fromPreset)
            ASSERT_TRUE(target.loadPresetFile(preset, {}));
        else
        {
            state->setPosition(0);
            ASSERT_TRUE(target.loadState(state));
        }
        const AutomationCurve curve = target.getPublishedCurve();
        ASSERT_EQ(curve.getNumPoints(), 2);
        EXPECT_EQ(curve.getPoint(0).position, 0.25);
        EXPECT_EQ(curve.getPoint(0).shapeOut, 0.2f);
        EXPECT_EQ(curve.getPoint(1).value, 2.0f);
    }
}
/** A payload of n points, two at each position, the positions falling from 1 toward 0 in stored order, each value
    its stored index: order after loading shows who went first among equals. */
audio::CustomDataSegment fallingPairs(int n)
{
    audio::CustomDataSegment segment(audio::automationCurveSegmentName);
    files::writeValue(*segment.stream, static_cast<std::int32_t>(n));
    for (int i = 0; i < n; ++i)
    {
        files::writeValue(*segment.stream, static_cast<double>((n - 1 - i) / 2) / n);
        files::writeValue(*segment.stream, static_cast<float>(i));
        files::writeValue(*segment.stream, 0.25f);
        files::writeValue(*segment.stream, 0.0f);
    }
    segment.stream->setPosition(0);
    return segment;
}

/** The comparisons a merge sort of n points makes at most, with room for a merge: n log2 n, not n squared. */
std::uint64_t sortBound(int n)
{
    return 2 * static_cast<std::uint64_t>(n) * (std::bit_width(static_cast<unsigned>(n)) + 1);
}

// Loading sorted the whole list again after each point, and a new range sorted it again point by point, so a
// curve of n points cost n sorts: a 1.7 MB preset took a minute. A preset the application wrote and a stored
// payload in reverse order both load in one sort, to the same points in the same order as adding them one at a
// time gives.
TEST_F(VolumeCurveProcessorTest, LoadingAndRemappingALongCurveSortsOnce)
{
    for (const int n : {1000, 4000})
    {
        for (const bool fromPreset : {true, false})
        {
            SCOPED_TRACE(std::to_string(n) + (fromPreset ? " points from a preset" : " points stored falling"));
            const audio::CustomDataSegment stored = fallingPairs(n);
            const auto read = audio::readAutomationCurveSegment(stored, 0.0, 0.0);
            ASSERT_TRUE(read.has_value());
            AutomationCurve expected;
            for (const AutomationCurve::Point& point : *read)
                expected.addPoint(point);

            VolumeCurveProcessor target;
            ASSERT_TRUE(prepare(target, stereoAt()));
            std::uint64_t before = 0;
            if (fromPreset)
            {
                VolumeCurveProcessor source;
                source.setCustomData({stored});
                const juce::File preset = root.getChildFile("Long curve.xml");
                ASSERT_TRUE(source.savePresetFile(preset));
                before = AutomationCurve::orderingComparisons();
                ASSERT_TRUE(target.loadPresetFile(preset, {}));
            }
            else
            {
                before = AutomationCurve::orderingComparisons();
                target.setCustomData({stored});
            }
            const std::uint64_t loading = AutomationCurve::orderingComparisons() - before;
            EXPECT_GE(loading, static_cast<std::uint64_t>(n - 1)) << "the load ran on this thread";
            EXPECT_LE(loading, sortBound(n));
            const AutomationCurve loaded = target.getPublishedCurve();
            ASSERT_EQ(loaded.getNumPoints(), n);
            auto want = expected.getPoints().begin();
            for (const AutomationCurve::Point& point : loaded.getPoints())
            {
                ASSERT_EQ(point.position, want->position);
                ASSERT_EQ(point.value, want->value);
                ++want;
            }

            before = AutomationCurve::orderingComparisons();
            setRange(target, 441000, 882000);
            EXPECT_LE(AutomationCurve::orderingComparisons() - before, sortBound(n)) << "remapping";
            const AutomationCurve remapped = target.getPublishedCurve();
            ASSERT_EQ(remapped.getNumPoints(), n);
            want = expected.getPoints().begin();
            for (const AutomationCurve::Point& point : remapped.getPoints())
            {
                ASSERT_EQ(point.position, want->position * 10.0 + 10.0);
                ASSERT_EQ(point.value, want->value);
                ++want;
            }
        }
    }
}
} // namespace
} // namespace kelm::test::volumeprocessorstest
