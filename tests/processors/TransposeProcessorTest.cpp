#include "processors/TransposeProcessor.h"
#include "dsp/maths/RealFft.h"
#include "tests/processors/ClipProcessingSupport.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SimpleProcessorTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <string>
#include <vector>

namespace kelm::test::transposeprocessortest
{
namespace
{
using audio::Signal32;
using audio::TransposeProcessor;

using TransposeProcessorTest = PresetFolderTest;

void setInterval(TransposeProcessor& processor, int semitones, bool down, float cents)
{
    processor.setParameterValue(TransposeProcessor::intervalIndex, static_cast<float>(semitones), nullptr, false);
    processor.setParameterValue(TransposeProcessor::directionIndex, down ? 1.0f : 0.0f, nullptr, false);
    processor.setParameterValue(TransposeProcessor::fineTuningIndex, cents, nullptr, false);
}

/** Records which member parameters were set. */
class MemberLog : public audio::BaseAudioProcessor::Listener
{
public:
    MemberLog(std::string memberName, std::vector<std::string>& sharedLog) : name(std::move(memberName)), log(sharedLog)
    {
    }
    void parameterChanged(int index, float, const void*) override { log.push_back(name + " " + std::to_string(index)); }

private:
    std::string name;
    std::vector<std::string>& log;
};

struct MemberPercents
{
    float time;
    float resampler;
    float formant;
};

MemberPercents percentsOf(const TransposeProcessor& processor)
{
    return {processor.getTimeScaling()->getParameterValue(audio::TimeScaleModification::timeScaleFactorIndex),
            processor.getResampler()->getParameterValue(audio::SampleRateConversion::pitchScaleIndex),
            processor.getFormantScaling()->getParameterValue(audio::FormantScaling::formantScalingIndex)};
}

TEST_F(TransposeProcessorTest, IntervalsBecomeOnePitchPercentageForTheMembers)
{
    struct Row
    {
        int semitones;
        bool down;
        float cents;
        float percent;
    };
    for (const Row row : {Row{12, false, 0.0f, 200.0f}, Row{12, true, 0.0f, 50.0f}, Row{7, false, -2.0f, 149.66f},
                          Row{5, true, 50.0f, 77.11f}})
    {
        SCOPED_TRACE(std::to_string(row.semitones) + (row.down ? " down " : " up ") + std::to_string(row.cents));
        TransposeProcessor processor;
        ASSERT_TRUE(prepare(processor, stereoAt()));
        setInterval(processor, row.semitones, row.down, row.cents);
        EXPECT_NEAR(processor.computePitchPercent(), row.percent, 0.01);
        processor.process(Signal32(2, 256, 0.0f), false);
        const MemberPercents members = percentsOf(processor);
        // The members keep the precision of their own parameters.
        EXPECT_NEAR(members.time, row.percent, 0.05);
        EXPECT_NEAR(members.resampler, row.percent, 0.05);
        EXPECT_NEAR(members.formant, row.percent, 0.05);
        EXPECT_NEAR(processor.getLatencyInfo().rateRatio, 1.0, 1e-3);

        processor.setParameterValue(TransposeProcessor::maintainDurationIndex, 0.0f, nullptr, false);
        processor.process(Signal32(2, 256, 0.0f), false);
        EXPECT_EQ(percentsOf(processor).time, 100.0f);
        EXPECT_NEAR(processor.getLatencyInfo().rateRatio, 100.0 / row.percent, 1e-3);
    }
}

TEST_F(TransposeProcessorTest, LengthAndLatencyFollowTheSettingsBeforeTheFirstBlock)
{
    // The members took new settings only in process, while the apply and export tasks ask for length and latency
    // before any block: the output kept the input's length with MaintainDuration off.
    struct Row
    {
        int semitones;
        bool down;
        bool maintainDuration;
        std::int64_t length;
    };
    constexpr std::int64_t frames = 22050;
    for (const Row row :
         {Row{12, false, false, frames / 2}, Row{12, true, false, frames * 2}, Row{7, false, true, frames}})
    {
        SCOPED_TRACE(std::to_string(row.semitones) + (row.down ? " down" : " up") +
                     (row.maintainDuration ? ", duration kept" : ""));
        auto settings = [&](TransposeProcessor& processor)
        {
            setInterval(processor, row.semitones, row.down, 0.0f);
            processor.setParameterValue(TransposeProcessor::maintainDurationIndex, row.maintainDuration ? 1.0f : 0.0f,
                                        nullptr, false);
        };
        TransposeProcessor asked, processed;
        for (auto* processor : {&asked, &processed})
        {
            ASSERT_TRUE(prepare(*processor, stereoAt()));
            settings(*processor);
        }
        processed.process(Signal32(2, 256, 0.0f), false);
        const auto before = asked.getLatencyInfo();
        const auto after = processed.getLatencyInfo();
        EXPECT_NEAR(before.rateRatio, static_cast<double>(row.length) / frames, 1e-3);
        EXPECT_EQ(before.latency, after.latency);
        EXPECT_EQ(before.outputDelay, after.outputDelay);

        auto fresh = std::make_shared<TransposeProcessor>();
        settings(*fresh);
        const auto clip = applyToClip(makeSine(2, static_cast<int>(frames), 440.0, 44100.0), fresh, 0, frames);
        EXPECT_EQ(clip->getLength(), row.length);
    }
}

/** Once, on the thread that forwards: runs the action on the member's first change. */
class OnceOnChange final : public audio::BaseAudioProcessor::Listener
{
public:
    explicit OnceOnChange(std::function<void()> onChange) : action(std::move(onChange)) {}
    void parameterChanged(int, float, const void*) override
    {
        if (!ran.exchange(true))
            action();
    }

private:
    std::function<void()> action;
    std::atomic<bool> ran{false};
};

// Regression: getLatencyInfo forwarded the settings from whichever thread asked, with no rule between callers. One
// that had cleared the change flags and was preempted before its last write (here held at its first write while a
// second caller forwards a newer interval) wrote the older pitch over the newer one, and nothing flagged remained
// to mend it: the resampler disagreed with the parameters until the next change.
TEST_F(TransposeProcessorTest, ACallerForwardingBesideAnotherNeverLeavesAnOlderPitch)
{
    TransposeProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    processor.setParameterValue(TransposeProcessor::maintainTimbreIndex, 0.0f, nullptr, false);
    setInterval(processor, 2, false, 0.0f);
    processor.getLatencyInfo();

    bool secondReturned = false;
    OnceOnChange holdFirstWrite(
        [&]
        {
            setInterval(processor, 5, false, 0.0f);
            auto second = std::async(std::launch::async, [&] { processor.getLatencyInfo(); });
            // Generous: a caller that waits for the first one would wait for this listener.
            secondReturned = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });
    processor.getTimeScaling()->addListener(&holdFirstWrite);
    // The time stretch's factor changes first (to 100 with the duration free), which holds this caller there.
    processor.setParameterValue(TransposeProcessor::maintainDurationIndex, 0.0f, nullptr, false);
    setInterval(processor, 3, false, 0.0f);
    processor.getLatencyInfo();
    processor.getTimeScaling()->removeListener(&holdFirstWrite);
    EXPECT_TRUE(secondReturned);

    // Nothing changed since: whatever is forwarded now is what the members hold.
    processor.getLatencyInfo();
    const MemberPercents members = percentsOf(processor);
    EXPECT_NEAR(members.resampler, processor.computePitchPercent(), 0.05);
    EXPECT_EQ(members.time, 100.0f);
    EXPECT_NEAR(processor.getLatencyInfo().rateRatio, 100.0 / processor.computePitchPercent(), 1e-3);
}

TEST_F(TransposeProcessorTest, ReportsTheMembersLatencySummed)
{
    TransposeProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    setInterval(processor, 3, false, 0.0f);
    processor.process(Signal32(2, 256, 0.0f), false);
    const int expected = processor.getTimeScaling()->getLatencyInfo().latency +
                         processor.getResampler()->getLatencyInfo().latency +
                         processor.getFormantScaling()->getLatencyInfo().latency;
    EXPECT_EQ(processor.getLatencyInfo().latency, expected);
    EXPECT_GT(expected, 0);
}

TEST_F(TransposeProcessorTest, SmoothingAloneTouchesOnlyTheFormantWidthAndBypassStillForwards)
{
    TransposeProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    std::vector<std::string> log;
    MemberLog time("time", log), resampler("resampler", log), formant("formant", log);
    processor.getTimeScaling()->addListener(&time);
    processor.getResampler()->addListener(&resampler);
    processor.getFormantScaling()->addListener(&formant);

    processor.setParameterValue(TransposeProcessor::timbreSmoothingIndex, 800.0f, nullptr, false);
    const Signal32 input = makeSine(2, 512, 440.0, 44100.0);
    const Signal32 bypassed = processor.process(input, true);
    EXPECT_EQ(bypassed.getStorage(), input.getStorage());
    EXPECT_EQ(log, std::vector<std::string>{"formant 1"});
    EXPECT_EQ(processor.getFormantScaling()->getParameterValue(audio::FormantScaling::smoothingWidthIndex), 800.0f);

    log.clear();
    processor.process(input, true);
    EXPECT_TRUE(log.empty());

    processor.getTimeScaling()->removeListener(&time);
    processor.getResampler()->removeListener(&resampler);
    processor.getFormantScaling()->removeListener(&formant);
}

TEST_F(TransposeProcessorTest, DirectionIsShownAsTranslatedUpOrDown)
{
    TransposeProcessor processor;
    ScopedTranslation translation([](const std::string& text) { return "[" + text + "]"; });
    EXPECT_EQ(processor.getParameterText(TransposeProcessor::directionIndex), "[Up]");
    processor.setParameterValue(TransposeProcessor::directionIndex, 1.0f, nullptr, false);
    EXPECT_EQ(processor.getParameterText(TransposeProcessor::directionIndex), "[Down]");
}

/** The strongest frequency of channel 0 over [start, start + 32768): Hann window, FFT peak, parabolic
    interpolation of the log magnitudes. */
double peakFrequency(const Signal32& signal, int start, double rate)
{
    const int n = 32768;
    Signal32 frame(1, n);
    for (int t = 0; t < n; ++t)
        frame.getWritePointer(0)[t] = signal.getReadPointer(0)[start + t] *
                                      static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n));
    audio::RealFft fft;
    fft.setSize(n);
    audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    fft.forward(frame, spectrum);
    int best = 1;
    for (int k = 1; k < n / 2; ++k)
        if (std::abs(spectrum.getReadPointer(0)[k]) > std::abs(spectrum.getReadPointer(0)[best]))
            best = k;
    const double a = std::log(std::abs(spectrum.getReadPointer(0)[best - 1]));
    const double b = std::log(std::abs(spectrum.getReadPointer(0)[best]));
    const double c = std::log(std::abs(spectrum.getReadPointer(0)[best + 1]));
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + offset) * rate / n;
}

TEST_F(TransposeProcessorTest, ShiftsASineByTheInterval)
{
    struct Row
    {
        int semitones;
        double expectedHz;
    };
    for (const Row row : {Row{7, 659.26}, Row{12, 880.0}})
    {
        SCOPED_TRACE(row.semitones);
        TransposeProcessor processor;
        ASSERT_TRUE(prepare(processor, stereoAt()));
        setInterval(processor, row.semitones, false, 0.0f);
        const int frames = 2 * 44100;
        const Signal32 out = runInBlocks(processor, makeSine(2, frames, 440.0, 44100.0), 2048, frames);
        ASSERT_TRUE(allFinite(out));
        const double measured = peakFrequency(out, 30000, 44100.0);
        EXPECT_NEAR(1200.0 * std::log2(measured / row.expectedHz), 0.0, 5.0) << measured;
    }
}
} // namespace
} // namespace kelm::test::transposeprocessortest
