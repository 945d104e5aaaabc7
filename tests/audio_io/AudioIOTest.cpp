#include "audio_io/AudioIO.h"

#include "audio_io/analyzers/CorrelationMeter.h"
#include "audio_io/analyzers/LevelMeter.h"
#include "audio_io/analyzers/LoudnessMeter.h"
#include "audio_io/analyzers/SpectrumAnalyzer.h"
#include "audio_io/analyzers/TimeDisplay.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kelm::test::audioiotest
{
namespace
{
using audio::ChannelType;
constexpr int callbackFrames = 256;

int id(ChannelType type)
{
    return static_cast<int>(type);
}

class AudioIOTest : public VirtualDeviceTest
{
};

TEST_F(AudioIOTest, WithoutSavedStateItStartsStoppedInStereoWithTheDefaultChannelMaps)
{
    AudioIO& audio = createAudioIO();
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(audio.getOutputFormat(), stereoFormat(44100.0));
    EXPECT_EQ(audio.getInputFormat().getNumChannels(), 0);
    const auto& input = audio.getInputChannelMap().getProperties();
    ASSERT_EQ(input.size(), 3u);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Mono), -1), 0);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Left), -1), 0);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Right), -1), 1);
    ASSERT_EQ(audio.getOutputChannelMap().getProperties().size(), 2u);
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Left), -1), 0);
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Right), -1), 1);
    EXPECT_EQ(audio.getChannelMapTypes(), (std::vector<ChannelType>{ChannelType::Left, ChannelType::Right}));
    EXPECT_TRUE(audio.getLastError().isEmpty());
    EXPECT_GE(audio.getDeviceSetup().bufferSize, 128);
    EXPECT_EQ(device->getStartCount(), 1);
}

TEST_F(AudioIOTest, WithoutAnyDeviceItKeepsTwoChannelsAndSaysWhy)
{
    addDeviceType({});
    AudioIO& audio = createAudioIO();
    EXPECT_EQ(audio.getDeviceInputChannelCount(), 2);
    EXPECT_EQ(audio.getDeviceOutputChannelCount(), 2);
    EXPECT_FALSE(audio.getLastError().isEmpty());
    EXPECT_FALSE(audio.setSource(std::make_shared<RampSource>(stereoFormat(48000.0))));
    EXPECT_EQ(audio.getSource(), nullptr);
}

// Every operation against every state: only a real change is made and announced, once, to listeners and analyzers.
TEST_F(AudioIOTest, TransportChangesOnlyWhatIsNewAndAnnouncesEachChangeOnce)
{
    AudioIO& audio = createAudioIO();
    RecordingListener listener;
    CountingAnalyzer analyzer;
    audio.addListener(&listener);
    audio.addListener(&listener);
    audio.addAnalyzer(true, &analyzer);

    // Without a source nothing happens.
    audio.play(10, {}, false);
    audio.pause();
    audio.stop();
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_TRUE(listener.states.empty());

    auto source = std::make_shared<RampSource>(stereoFormat(44100.0));
    ASSERT_TRUE(audio.setSource(source));
    ASSERT_EQ(listener.sources.size(), 1u);
    EXPECT_TRUE(source->isIdle());

    enum Op
    {
        play,
        pause,
        stop
    };
    const struct
    {
        Op op;
        AudioIO::TransportState expected;
        bool announced;
    } rows[] = {{play, AudioIO::Playing, true},  {play, AudioIO::Playing, false}, {pause, AudioIO::Paused, true},
                {pause, AudioIO::Paused, false}, {play, AudioIO::Playing, true},  {stop, AudioIO::Stopped, true},
                {stop, AudioIO::Stopped, false}, {pause, AudioIO::Paused, true},  {stop, AudioIO::Stopped, true}};
    size_t announcements = 0;
    for (const auto& row : rows)
    {
        if (row.op == play)
            audio.play(500, {}, false);
        else if (row.op == pause)
            audio.pause();
        else
            audio.stop();
        announcements += row.announced ? 1 : 0;
        EXPECT_EQ(audio.getTransportState(), row.expected);
        ASSERT_EQ(listener.states.size(), announcements);
        EXPECT_EQ(listener.states.back(), row.expected);
        EXPECT_EQ(analyzer.changes.size(), announcements);
        EXPECT_EQ(source->isIdle(), row.expected != AudioIO::Playing);
    }
    audio.removeListener(&listener);
    audio.removeAnalyzer(&analyzer);
}

TEST_F(AudioIOTest, StopReturnsToTheStartAndPauseReadsTheSourceWithoutMoving)
{
    AudioIO& audio = createAudioIO();
    auto source = std::make_shared<RampSource>(stereoFormat(44100.0));
    ASSERT_TRUE(audio.setSource(source));
    audio.play(300, {}, false);
    device->step(4);
    EXPECT_EQ(audio.getPlaybackPosition(), 300 + 4 * callbackFrames);
    audio.pause();
    const int reads = source->reads;
    device->step(3);
    EXPECT_EQ(source->reads, reads + 3);
    EXPECT_EQ(audio.getPlaybackPosition(), 300 + 4 * callbackFrames);
    audio.stop();
    EXPECT_EQ(audio.getPlaybackPosition(), 300);
}

TEST_F(AudioIOTest, ARangeWithoutLoopPlaysExactlyItsFramesThenStopsOnTheAudioThread)
{
    AudioIO& audio = createAudioIO();
    RecordingListener listener;
    audio.addListener(&listener);
    auto source = std::make_shared<RampSource>(stereoFormat(44100.0));
    ASSERT_TRUE(audio.setSource(source));
    audio.play(1000, {1000, 5000}, false);

    // The "audio thread" here is a thread of its own that steps the device.
    std::thread::id audioThread;
    std::thread stepping(
        [&]
        {
            audioThread = std::this_thread::get_id();
            device->step(20);
        });
    stepping.join();

    ASSERT_EQ(device->getCapturedFrames(), 20 * callbackFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20 * callbackFrames; ++i)
            ASSERT_EQ(captured(c)[i], i < 4000 ? static_cast<float>(1000 + i) : 0.0f)
                << "channel " << c << " frame " << i;
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    ASSERT_EQ(listener.states.size(), 2u);
    EXPECT_EQ(listener.states.back(), AudioIO::Stopped);
    EXPECT_EQ(listener.threads.back(), audioThread);
    EXPECT_EQ(audio.getPlaybackPosition(), 1000);
    audio.removeListener(&listener);
}

TEST_F(AudioIOTest, ALoopedRangeWrapsInsideABlockWithoutAGap)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    audio.play(0, {0, 1000}, true);
    device->step(12);
    for (int i = 0; i < 12 * callbackFrames; ++i)
        ASSERT_EQ(captured(0)[i], static_cast<float>(i % 1000)) << "frame " << i;
    EXPECT_EQ(audio.getTransportState(), AudioIO::Playing);
}

TEST_F(AudioIOTest, WithoutARangePlaybackNeverStopsAndAdvancesByEachBlock)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    audio.play(7, {20, 10}, false);
    device->step(50);
    EXPECT_EQ(audio.getTransportState(), AudioIO::Playing);
    EXPECT_EQ(audio.getPlaybackPosition(), 7 + 50 * callbackFrames);
    EXPECT_EQ(captured(1)[50 * callbackFrames - 1], static_cast<float>(7 + 50 * callbackFrames - 1));
}

// A mono source sounds on the device channels of Left and Right; a map value below 0 or beyond the device drops it.
struct MonoRoutingRow
{
    int left;
    int right;
    bool onChannel0;
    bool onChannel1;
};

class MonoRoutingTest : public VirtualDeviceTest, public ::testing::WithParamInterface<MonoRoutingRow>
{
};

TEST_P(MonoRoutingTest, MonoSourceFollowsTheLeftAndRightEntries)
{
    AudioIO& audio = createAudioIO();
    audio.getOutputChannelMap().setInt(id(ChannelType::Left), GetParam().left);
    audio.getOutputChannelMap().setInt(id(ChannelType::Right), GetParam().right);
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(monoFormat(44100.0))));
    audio.play(100, {}, false);
    device->step(2);
    EXPECT_EQ(captured(0)[10], GetParam().onChannel0 ? 110.0f : 0.0f);
    EXPECT_EQ(captured(1)[10], GetParam().onChannel1 ? 110.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(AudioIO, MonoRoutingTest,
                         ::testing::Values(MonoRoutingRow{0, 1, true, true}, MonoRoutingRow{-1, 1, false, true},
                                           MonoRoutingRow{0, 2, true, false}, MonoRoutingRow{1, 1, false, true},
                                           MonoRoutingRow{1, 0, true, true}),
                         [](const auto& testInfo)
                         {
                             const auto name = [](int channel)
                             { return channel < 0 ? "Minus" + std::to_string(-channel) : std::to_string(channel); };
                             return "Left" + name(testInfo.param.left) + "Right" + name(testInfo.param.right);
                         });

TEST_F(AudioIOTest, ASourceOfTheSameFormatIsSwappedInAndAnotherRestartsTheDevice)
{
    AudioIO& audio = createAudioIO();
    const int starts = device->getStartCount();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    EXPECT_EQ(device->getStartCount(), starts);

    const struct
    {
        audio::AudioFormat format;
        bool restarts;
    } rows[] = {{stereoFormat(48000.0), true},
                {stereoFormat(48000.0), false},
                {monoFormat(48000.0), true},
                {monoFormat(44100.0), true},
                {monoFormat(44100.0), false}};
    int expectedStarts = starts;
    for (const auto& row : rows)
    {
        ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(row.format)));
        expectedStarts += row.restarts ? 1 : 0;
        EXPECT_EQ(device->getStartCount(), expectedStarts);
        EXPECT_EQ(audio.getOutputFormat(), row.format);
        EXPECT_EQ(device->getLastOpenSettings().sampleRate, row.format.sampleRate);
    }
}

TEST_F(AudioIOTest, ARefusedReopenReleasesTheSourceAndEmptiesTheFormat)
{
    AudioIO& audio = createAudioIO();
    RecordingListener listener;
    audio.addListener(&listener);
    device->refuseRate(48000.0, "The device is busy");
    auto source = std::make_shared<RampSource>(stereoFormat(48000.0));
    EXPECT_FALSE(audio.setSource(source));
    EXPECT_EQ(audio.getLastError(), "The device is busy");
    EXPECT_EQ(audio.getSource(), nullptr);
    EXPECT_EQ(source.use_count(), 1);
    EXPECT_EQ(audio.getOutputFormat().getNumChannels(), 0);
    EXPECT_EQ(audio.getOutputFormat().sampleRate, 0.0);
    EXPECT_TRUE(listener.sources.empty());
    audio.removeListener(&listener);
}

// The device runs at 44.1 kHz only: the 48 kHz source is resampled, at full level and without a gap.
TEST_F(AudioIOTest, ASourceAtAnotherRateIsResampledWithoutGapOrLoss)
{
    addSingleRateDevice(44100.0);
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<SineSource>(stereoFormat(48000.0), 1000.0, 0.5)));
    EXPECT_EQ(device->getLastOpenSettings().sampleRate, 44100.0);
    audio.play(0, {}, false);
    device->step(200);
    const int start = 4096;
    const int end = 200 * callbackFrames;
    for (int c = 0; c < 2; ++c)
    {
        const SineFit fit = fitSine(captured(c), start, end, 1000.0, 44100.0);
        EXPECT_NEAR(decibels(fit.amplitude() / 0.5), 0.0, 0.1) << "channel " << c;
        double worst = 0.0;
        for (int i = start; i < end; ++i)
            worst = std::max(worst, std::abs(captured(c)[i] - fit.at(i, 1000.0, 44100.0)));
        // A dropped or repeated block would leave an error of the order of the amplitude.
        EXPECT_LT(worst, 0.01) << "channel " << c;
    }
}

TEST_F(AudioIOTest, WithoutASourceTheDevicePlaysSilenceAndOutputAnalyzersGetSilentCallbackBlocks)
{
    AudioIO& audio = createAudioIO();
    CountingAnalyzer output;
    CountingAnalyzer input;
    audio.addAnalyzer(true, &output);
    audio.addAnalyzer(false, &input);
    EXPECT_EQ(output.getFormat(), stereoFormat(44100.0));
    // Nothing records yet, so the input analyzer is prepared for the fallback format.
    EXPECT_EQ(input.getFormat(), stereoFormat(48000.0));
    device->step(3);
    for (int i = 0; i < 3 * callbackFrames; ++i)
        ASSERT_EQ(captured(0)[i], 0.0f);
    EXPECT_EQ(output.getQueuedFrames(), 3 * callbackFrames);
    EXPECT_EQ(output.getSilentFrameCount(), 3 * callbackFrames);
    EXPECT_EQ(input.getQueuedFrames(), 0);
    audio.removeAnalyzer(&output);
    audio.removeAnalyzer(&input);
}

TEST_F(AudioIOTest, OutputAnalyzersGetNothingWhilePlaybackHasNoFormat)
{
    addSingleRateDevice(44100.0);
    AudioIO& audio = createAudioIO();
    device->refuseNextOpen("gone");
    EXPECT_FALSE(audio.setSource(std::make_shared<RampSource>(stereoFormat(48000.0))));
    CountingAnalyzer output;
    audio.addAnalyzer(true, &output);
    EXPECT_EQ(output.getFormat(), stereoFormat(48000.0));
    CountingAnalyzer input;
    audio.addAnalyzer(false, &input);
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    device->step(2);
    EXPECT_EQ(output.getQueuedFrames(), 0);
    EXPECT_EQ(input.getQueuedFrames(), 2 * callbackFrames);
    audio.removeAnalyzer(&output);
    audio.removeAnalyzer(&input);
}

// Monitoring adds the routed input only when recording and playback have as many channels.
TEST_F(AudioIOTest, MonitoringAddsTheRoutedInputOnlyWithEqualChannelCounts)
{
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::counter());
    device->setInputSignal(1, VirtualInputSignal::callable([](std::int64_t frame, double) { return -1.0f * frame; }));
    CountingAnalyzer input;
    audio.addAnalyzer(false, &input);
    const struct
    {
        audio::AudioFormat target;
        bool monitoring;
        bool heard;
    } rows[] = {
        {stereoFormat(44100.0), false, false}, {stereoFormat(44100.0), true, true}, {monoFormat(44100.0), true, false}};
    for (const auto& row : rows)
    {
        ASSERT_TRUE(audio.setRecordingTarget(row.target, nullptr));
        EXPECT_EQ(input.getFormat(), row.target);
        audio.setInputMonitoring(row.monitoring);
        input.reset();
        device->clearCapture();
        device->step(2);
        EXPECT_EQ(input.getQueuedFrames(), 2 * callbackFrames);
        EXPECT_EQ(captured(0)[300] != 0.0f, row.heard);
        if (row.heard)
        {
            // Device input 0 is the frame counter, input 1 its negation: each arrives on its own output.
            EXPECT_EQ(captured(1)[300], -captured(0)[300]);
            EXPECT_EQ(captured(0)[301] - captured(0)[300], 1.0f);
        }
    }
    audio.removeAnalyzer(&input);
}

// Regression: the maps were rebuilt while the device was closed, with stand-in counts of 2, so a map naming
// channels 3 and 4 of a four-channel device went silent after every reopen.
TEST_F(AudioIOTest, ReopeningRoutesToChannelsBeyondTheFirstTwo)
{
    VirtualDeviceSpec spec;
    spec.outputChannelNames = {"1", "2", "3", "4"};
    addDeviceType({spec});
    AudioIO& audio = createAudioIO();
    audio.getOutputChannelMap().setInt(id(ChannelType::Left), 2);
    audio.getOutputChannelMap().setInt(id(ChannelType::Right), 3);
    auto source = std::make_shared<RampSource>(stereoFormat(48000.0));
    source->distinct = true;
    ASSERT_TRUE(audio.setSource(source));
    EXPECT_EQ(audio.getDeviceOutputChannelCount(), 4);
    EXPECT_EQ(device->getLastOpenSettings().outputChannels.toInteger(), 0b1100);
    audio.play(0, {}, false);
    device->step(1);
    EXPECT_EQ(captured(0)[5], 0.0f);
    EXPECT_EQ(captured(1)[5], 0.0f);
    EXPECT_EQ(captured(2)[5], 5.0f);
    EXPECT_EQ(captured(3)[5], 100005.0f);
}

// A source that throws in the callback gives silence and a stop, and its text reaches the user.
struct SourceFailureRow
{
    const char* name;
    bool seekable;
    const char* readError;
    const char* expectedError;
};

class SourceFailureTest : public VirtualDeviceTest, public ::testing::WithParamInterface<SourceFailureRow>
{
};

TEST_P(SourceFailureTest, TheExceptionStaysInTheCallback)
{
    AudioIO& audio = createAudioIO();
    RecordingListener listener;
    audio.addListener(&listener);
    auto source = std::make_shared<RampSource>(stereoFormat(44100.0), GetParam().seekable);
    ASSERT_TRUE(audio.setSource(source));
    audio.play(0, {0, 100000}, false);
    source->readError = GetParam().readError;
    device->step(3);
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(audio.getLastError(), GetParam().expectedError);
    ASSERT_FALSE(listener.states.empty());
    EXPECT_EQ(listener.states.back(), AudioIO::Stopped);
    for (int i = 0; i < 3 * callbackFrames; ++i)
        ASSERT_EQ(captured(0)[i], 0.0f) << i;
    audio.removeListener(&listener);
}

/** A read error whose text is a literal: throwing it allocates nothing that operator new counts, so what the
    callback does with it is all that is counted. */
struct LiteralReadError final : std::exception
{
    const char* what() const noexcept override { return "disk read failed"; }
};

class FailingSource final : public audio::BaseAudioReader
{
public:
    explicit FailingSource(audio::AudioFormat sourceFormat) { format = std::move(sourceFormat); }
    audio::AudioFormat getFormat() const override { return format; }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t) override { return true; }
    std::int64_t getPosition() const override { return 0; }
    int read(audio::Signal32&) override { throw LiteralReadError(); }
};

// Regression: the callback built the error text and took a mutex for it; now it only fills a fixed slot and the
// message thread makes the text.
TEST_F(AudioIOTest, ASourceThatThrowsCostsTheCallbackNoAllocation)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<FailingSource>(stereoFormat(44100.0))));
    audio.play(0, {0, 100000}, false);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        ASSERT_EQ(device->step(3), 3);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(audio.getLastError(), "disk read failed");
    // A later error of the message thread replaces it for good.
    EXPECT_FALSE(audio.setRecordingTarget(stereoFormat(48000.0), nullptr));
    EXPECT_EQ(audio.getLastError(), "Input sample rate doesn't match output sample rate.");
}

INSTANTIATE_TEST_SUITE_P(AudioIO, SourceFailureTest,
                         ::testing::Values(SourceFailureRow{"ReadError", true, "disk read failed", "disk read failed"},
                                           SourceFailureRow{"UnseekableWithRange", false, "",
                                                            "Call to tell in source that's not seekable"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Regression: a target in the format already set was swapped in while the device stood closed (after a refused
// reopen for playback), so recording reported success and kept nothing.
TEST_F(AudioIOTest, ARecordingTargetOnAClosedDeviceOpensItOrReportsTheRefusal)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    manager.closeAudioDevice();
    device->refuseNextOpen("The device is busy");
    EXPECT_FALSE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    EXPECT_EQ(audio.getLastError(), "The device is busy");
    EXPECT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(manager.getCurrentAudioDevice()->isOpen());
    audio.clearRecordingTarget();
}

TEST_F(AudioIOTest, ARecordingFormatAtAnotherRateThanThePlayingSourceIsRefused)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    const int opens = device->getOpenCount();
    EXPECT_FALSE(audio.setRecordingTarget(stereoFormat(48000.0), nullptr));
    EXPECT_EQ(audio.getLastError(), "Input sample rate doesn't match output sample rate.");
    EXPECT_EQ(device->getOpenCount(), opens);
    EXPECT_NE(audio.getSource(), nullptr);
    EXPECT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    EXPECT_EQ(device->getLastOpenSettings().inputChannels.toInteger(), 0b11);
    audio.clearRecordingTarget();
    EXPECT_EQ(audio.getInputFormat().getNumChannels(), 0);
    EXPECT_EQ(audio.getInputFormat().sampleRate, 44100.0);
}

struct InputDeviceRow
{
    const char* name;
    bool separate;
    const char* refusal;
    bool expected;
    const char* expectedInput;
    const char* expectedOutput;
    const char* expectedError;
};

class InputDeviceTest : public VirtualDeviceTest, public ::testing::WithParamInterface<InputDeviceRow>
{
};

TEST_P(InputDeviceTest, SwitchingTheInputDevice)
{
    VirtualDeviceSpec first;
    first.name = "First";
    VirtualDeviceSpec second;
    second.name = "Second";
    addDeviceType({first, second}, GetParam().separate);
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    EXPECT_EQ(audio.getInputDeviceNames(), juce::StringArray("First", "Second"));
    ASSERT_EQ(audio.getInputDeviceName(), "First");
    if (*GetParam().refusal != '\0')
        device->refuseNextOpen(GetParam().refusal);
    juce::String error;
    EXPECT_EQ(audio.setInputDevice("Second", error), GetParam().expected);
    EXPECT_EQ(error, GetParam().expectedError);
    EXPECT_EQ(audio.getInputDeviceName(), GetParam().expectedInput);
    EXPECT_EQ(audio.getDeviceSetup().outputDeviceName, GetParam().expectedOutput);
    // The same name again changes nothing.
    const int opens = device->getOpenCount();
    EXPECT_TRUE(audio.setInputDevice(audio.getInputDeviceName(), error));
    EXPECT_EQ(device->getOpenCount(), opens);
}

INSTANTIATE_TEST_SUITE_P(AudioIO, InputDeviceTest,
                         ::testing::Values(InputDeviceRow{"Separate", true, "", true, "Second", "First", ""},
                                           InputDeviceRow{"Combined", false, "", true, "Second", "Second", ""},
                                           InputDeviceRow{"Refused", true, "Device busy", false, "First", "First",
                                                          "Device busy"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The audio thread's contract: once the device started, callbacks allocate nothing, with a source, every analyzer
// on the output, one on the input and the input path running, also when the play range ends inside the counted
// callbacks (regression: the loudness meter posted a message from the audio thread at the range end).
TEST_F(AudioIOTest, CallbacksAllocateNothing)
{
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::sine(440.0, 0.25f));
    device->setInputSignal(1, VirtualInputSignal::sine(660.0, 0.25f));
    LevelMeter level;
    LoudnessMeter loudness;
    CorrelationMeter correlation;
    SpectrumAnalyzer spectrum;
    TimeDisplay time;
    LevelMeter input;
    BaseAnalyzer* outputs[] = {&level, &loudness, &correlation, &spectrum, &time};
    for (auto* analyzer : outputs)
        audio.addAnalyzer(true, analyzer);
    audio.addAnalyzer(false, &input);
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    ASSERT_TRUE(audio.setSource(std::make_shared<SineSource>(stereoFormat(44100.0), 1000.0, 0.5)));
    audio.setInputMonitoring(true);
    // Ten seconds: the range ends a tenth of the way into the counted callbacks.
    audio.play(0, {0, 10 * 44100}, false);
    ASSERT_EQ(device->step(10), 10);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        ASSERT_EQ(device->step(20000), 20000);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_TRUE(loudness.isPaused());
    EXPECT_GT(input.getQueuedFrames(), 0);
    for (auto* analyzer : outputs)
        audio.removeAnalyzer(analyzer);
    audio.removeAnalyzer(&input);
}

/** An analyzer whose prepare waits until released, as a slow meter set-up would. */
class SlowPreparingAnalyzer final : public BaseAnalyzer
{
public:
    void prepare(const audio::AudioFormat& newFormat) override
    {
        BaseAnalyzer::prepare(newFormat);
        entered.set_value();
        released.get_future().wait();
    }
    bool processQueuedBlock(const audio::Signal32&, std::int64_t) override { return true; }

    std::promise<void> entered, released;
};

// Regression: an analyzer was prepared under the lock every callback takes, so the device stalled for as long as
// the preparation took.
TEST_F(AudioIOTest, PreparingAnAnalyzerNeverHoldsUpTheCallback)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<SineSource>(stereoFormat(44100.0), 1000.0, 0.5)));
    audio.play(0, {}, false);
    SlowPreparingAnalyzer analyzer;
    std::thread adding([&] { audio.addAnalyzer(true, &analyzer); });
    analyzer.entered.get_future().wait();
    auto callbacks = std::async(std::launch::async, [this] { return device->step(4); });
    // Generous: the callbacks take microseconds; before the fix they waited for the release below.
    const bool ran = callbacks.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    analyzer.released.set_value();
    adding.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(callbacks.get(), 4);
    audio.removeAnalyzer(&analyzer);
}

/** A silent source whose destructor says on which thread it runs and then waits until released, as a reader that
    joins its read-ahead thread waits for the chunk being read. */
class SlowToCloseSource final : public audio::BaseAudioReader
{
public:
    SlowToCloseSource(audio::AudioFormat sourceFormat, std::promise<std::thread::id>& closing,
                      std::shared_future<void> release)
        : closingThread(closing), released(std::move(release))
    {
        format = std::move(sourceFormat);
        length = 1 << 24;
    }
    ~SlowToCloseSource() override
    {
        closingThread.set_value(std::this_thread::get_id());
        released.wait();
    }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t) override { return true; }
    int read(audio::Signal32& block) override
    {
        block.clear();
        return block.getNumFrames();
    }

private:
    std::promise<std::thread::id>& closingThread;
    std::shared_future<void> released;
};

// Regression: the engine let go of the source it replaced or cleared while it held its locks, so a destructor that
// waited (the timeline's read-ahead joining its mixing thread) held up every device callback with it.
TEST_F(AudioIOTest, ALetGoSourceClosesOnTheCallersThreadWithoutHoldingUpTheCallbacks)
{
    AudioIO& audio = createAudioIO();
    const struct
    {
        const char* name;
        std::function<void()> letGo;
    } rows[] = {{"replaced", [&] { audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))); }},
                {"cleared", [&] { audio.clearSource(); }}};
    for (const auto& row : rows)
    {
        audio.stop();
        std::promise<std::thread::id> closing;
        std::promise<void> release;
        ASSERT_TRUE(audio.setSource(
            std::make_shared<SlowToCloseSource>(stereoFormat(44100.0), closing, release.get_future().share())));
        audio.play(0, {}, false);
        ASSERT_EQ(device->step(2), 2);
        std::thread lettingGo(row.letGo);
        const std::thread::id caller = lettingGo.get_id();
        auto closed = closing.get_future();
        ASSERT_EQ(closed.wait_for(std::chrono::minutes(1)), std::future_status::ready) << row.name;
        auto callbacks = std::async(std::launch::async, [this] { return device->step(4); });
        // Generous: the callbacks take microseconds; before the fix they waited for the release below.
        const bool ran = callbacks.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        release.set_value();
        lettingGo.join();
        EXPECT_TRUE(ran) << row.name;
        EXPECT_EQ(callbacks.get(), 4) << row.name;
        EXPECT_EQ(closed.get(), caller) << row.name << ": closed on another thread than the one letting go";
    }
}

/** A silent source whose seek and idle changes, once armed, say so and then wait until released: as a chain's reader
    waits for the lock its editor or a worker holds while it works. */
class SlowToSeekSource final : public audio::BaseAudioReader
{
public:
    explicit SlowToSeekSource(audio::AudioFormat sourceFormat)
    {
        format = std::move(sourceFormat);
        length = 1 << 24;
    }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t) override
    {
        waitIfArmed();
        return true;
    }
    void setIdle(bool goIdle) override
    {
        waitIfArmed();
        BaseAudioReader::setIdle(goIdle);
    }
    int read(audio::Signal32& block) override
    {
        block.clear();
        ++reads;
        return block.getNumFrames();
    }
    /** The next seek or idle change waits; entered is ready once it does. */
    std::future<void> arm()
    {
        entered = std::promise<void>();
        release = std::promise<void>();
        released = release.get_future().share();
        armed = true;
        return entered.get_future();
    }
    void letGo() { release.set_value(); }

    std::atomic<int> reads{0};

private:
    void waitIfArmed()
    {
        if (!armed.exchange(false))
            return;
        entered.set_value();
        released.wait();
    }

    std::atomic<bool> armed{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released;
};

// Regression: play, stop, pause and a seek called into the source (its seek, its idle change, which resets its
// chain) while they held the locks every callback takes, so the device waited for as long as the chain's own lock
// was held by its editor or a worker. The source is now sought and set idle outside them: the callbacks go on,
// in silence, and the source is left alone until it is ready.
TEST_F(AudioIOTest, ASourceThatWaitsToSeekOrIdleNeverHoldsUpTheCallbacks)
{
    AudioIO& audio = createAudioIO();
    auto source = std::make_shared<SlowToSeekSource>(stereoFormat(44100.0));
    ASSERT_TRUE(audio.setSource(source));
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> operation;
        AudioIO::TransportState after;
    } rows[] = {{"play", [&] { audio.stop(); }, [&] { audio.play(1000, {}, false); }, AudioIO::Playing},
                {"seek", [&] { audio.play(0, {}, false); }, [&] { audio.setPlaybackPosition(5000); }, AudioIO::Playing},
                {"pause", [&] { audio.play(0, {}, false); }, [&] { audio.pause(); }, AudioIO::Paused},
                {"stop", [&] { audio.play(0, {}, false); }, [&] { audio.stop(); }, AudioIO::Stopped}};
    for (const auto& row : rows)
    {
        row.prepare();
        ASSERT_EQ(device->step(2), 2) << row.name;
        auto entered = source->arm();
        std::thread operating(row.operation);
        ASSERT_EQ(entered.wait_for(std::chrono::minutes(1)), std::future_status::ready) << row.name;
        const int readsBefore = source->reads.load();
        auto callbacks = std::async(std::launch::async, [this] { return device->step(4); });
        // Generous: the callbacks take microseconds; before the fix they waited for the release below.
        const bool ran = callbacks.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        const int readsWhileBusy = source->reads.load() - readsBefore;
        source->letGo();
        operating.join();
        EXPECT_TRUE(ran) << row.name;
        EXPECT_EQ(callbacks.get(), 4) << row.name;
        EXPECT_EQ(readsWhileBusy, 0) << row.name << ": the source was read while it was being changed";
        EXPECT_EQ(audio.getTransportState(), row.after) << row.name;
    }
    ASSERT_EQ(device->step(2), 2);
}

// A callback longer than the device announced runs in pieces of the prepared size: continuous, allocation-free.
TEST_F(AudioIOTest, ALongCallbackRunsInPieces)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    audio.play(0, {}, false);
    juce::AudioBuffer<float> output(2, 1000);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        audio.audioDeviceIOCallback(nullptr, 0, output.getArrayOfWritePointers(), 2, 1000);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(output.getSample(1, i), static_cast<float>(i));
    EXPECT_EQ(audio.getPlaybackPosition(), 4 * callbackFrames);
}

// The saved "DEVICESETUP" picks the device; one that is gone is not replaced by the default device.
TEST_F(AudioIOTest, TheSavedDeviceSetupIsOpenedWithoutFallback)
{
    VirtualDeviceSpec first;
    first.name = "First";
    VirtualDeviceSpec second;
    second.name = "Second";
    addDeviceType({first, second});
    const struct
    {
        const char* device;
        bool opens;
    } rows[] = {{"Second", true}, {"Gone", false}};
    for (const auto& row : rows)
    {
        juce::XmlElement saved("AUDIO-IO");
        auto* setup = saved.createNewChildElement("DEVICESETUP");
        setup->setAttribute("deviceType", "Virtual");
        setup->setAttribute("audioOutputDeviceName", row.device);
        setup->setAttribute("audioDeviceRate", 48000.0);
        io.reset();
        manager.closeAudioDevice();
        AudioIO& audio = createAudioIO(&saved);
        auto* opened = manager.getCurrentAudioDevice();
        EXPECT_EQ(opened != nullptr, row.opens) << row.device;
        EXPECT_EQ(audio.getLastError().isEmpty(), row.opens) << row.device << ": " << audio.getLastError();
        if (row.opens)
        {
            EXPECT_EQ(opened->getName(), "Second");
            EXPECT_EQ(opened->getCurrentSampleRate(), 48000.0);
        }
    }
}

// The device on its own thread, four times real time, while the message thread drives the transport, moves the
// position and range, registers analyzers and lets their timers run: the sanitizer runs of this test watch the
// locks and atomics shared with the audio thread.
TEST_F(AudioIOTest, TheMessageThreadDrivesTheTransportWhileTheDeviceRuns)
{
    addDeviceType();
    device->setTimed(4.0);
    AudioIO& audio = createAudioIO();
    RecordingListener listener;
    audio.addListener(&listener);
    CountingAnalyzer output;
    audio.addAnalyzer(true, &output);
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    device->setInputSignal(0, VirtualInputSignal::sine(440.0, 0.5f));
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    for (int round = 0; round < 6; ++round)
    {
        CountingAnalyzer input;
        audio.addAnalyzer(false, &input);
        audio.play(0, {0, 2000}, round % 2 == 0);
        pumpMessages(30);
        audio.setPlaybackPosition(500);
        audio.setPlaybackRange({100, 3000});
        audio.pause();
        pumpMessages(10);
        audio.stop();
        audio.removeAnalyzer(&input);
    }
    // A range played without looping ends by itself, on the audio thread.
    audio.play(0, {0, 1000}, false);
    EXPECT_TRUE(pumpMessagesUntil([&] { return audio.getTransportState() == AudioIO::Stopped; }));
    audio.removeAnalyzer(&output);
    audio.removeListener(&listener);
    io.reset();
    EXPECT_FALSE(output.windows.empty());
}

TEST(AudioDeviceTypesTest, JucesTypesComeBeforeTheVirtualOne)
{
    juce::AudioDeviceManager manager;
    addJuceAndVirtualDeviceTypes(manager);
    const auto& types = manager.getAvailableDeviceTypes();
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types[0]->getTypeName(), "ALSA");
    EXPECT_EQ(types[1]->getTypeName(), "JACK");
    EXPECT_EQ(types.getLast()->getTypeName(), "Virtual");
}
} // namespace
} // namespace kelm::test::audioiotest
