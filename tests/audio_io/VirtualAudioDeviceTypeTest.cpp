/*
 * Drives simulated audio devices through the JUCE device interface and checks both what reaches
 * the callback and what the device type records about it. The type is built from device specs and
 * creates a device by name; the test then opens that device with channel masks and starts it with
 * a callback that loops inputs to outputs. Untimed devices run their blocks when step is called,
 * so results are exact, while timed ones call back on a thread of their own and are polled. Other
 * tests cover refused opens and the device lists with their change notice.
 */
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kelm::test::virtualaudiodevicetypetest
{
namespace
{
/** Copies its inputs to its outputs and remembers what it saw. */
class LoopbackCallback final : public juce::AudioIODeviceCallback
{
public:
    // The arrays hold the active channels packed together, so c is a position among the active
    // channels and not a device channel number. An output without a matching input gets 0.5, which
    // tells a written channel from an untouched, silent one.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int frames,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        inputCount = numInputs;
        outputCount = numOutputs;
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < frames; ++i)
                outputs[c][i] = c < numInputs ? inputs[c][i] : 0.5f;
        thread = std::this_thread::get_id();
        ++callbacks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override { ++stops; }

    // Atomic because the timed test polls it while the device thread counts up. The plain fields
    // that the tests check are read between steps or after stop or close.
    std::atomic<int> callbacks{0};
    int starts = 0;
    int stops = 0;
    int inputCount = 0;
    int outputCount = 0;
    std::thread::id thread;
};

class ListChangeListener final : public juce::AudioIODeviceType::Listener
{
public:
    void audioDeviceListChanged() override { ++changes; }
    int changes = 0;
};

VirtualDeviceSpec fourChannelSpec()
{
    VirtualDeviceSpec spec;
    spec.name = "Four";
    spec.inputChannelNames = {"a", "b", "c", "d"};
    spec.outputChannelNames = {"w", "x", "y", "z"};
    return spec;
}

TEST(VirtualAudioDeviceTypeTest, ServesOnlyActiveChannelsWithTheirSignalsAndCapturesOutputs)
{
    VirtualAudioDeviceType type({fourChannelSpec()});
    type.setInputSignal(1, VirtualInputSignal::counter());
    type.setInputSignal(3, VirtualInputSignal::sine(441.0, 0.5f));
    type.setOutputCapture(1024);
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Four", "Four"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(type.getIndexOfDevice(device.get(), true), 0);

    juce::BigInteger inputs, outputs;
    inputs.setBit(1);
    inputs.setBit(3);
    inputs.setBit(9); // beyond the device: ignored
    outputs.setBit(0);
    outputs.setBit(2);
    ASSERT_TRUE(device->open(inputs, outputs, 44100.0, 128).isEmpty());
    // Bits 1 and 3 give 2 + 8 = 10. The mask read back holds what the device accepted, not what
    // was asked for.
    EXPECT_EQ(device->getActiveInputChannels().toInteger(), 0b1010);
    LoopbackCallback callback;
    device->start(&callback);
    // The result is the number of blocks run; 3 x 128 = 384 frames stay below the 1024 passed to
    // setOutputCapture.
    EXPECT_EQ(type.step(3), 3);
    EXPECT_EQ(callback.inputCount, 2);
    EXPECT_EQ(callback.outputCount, 2);
    EXPECT_EQ(type.getCapturedFrames(), 384);
    const auto& capture = type.getCapturedOutput();
    for (int i = 0; i < 384; ++i)
    {
        // Device input 1 (the counter) arrives on the first active output, device output 0.
        ASSERT_EQ(capture.getSample(0, i), static_cast<float>(i));
        // Device input 3 is the second active input, so it leaves on the second active output,
        // which is device output 2. The capture is indexed by device channel, and the inactive
        // outputs 1 and 3 read as zero.
        ASSERT_NEAR(capture.getSample(2, i),
                    0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0), 1e-5);
        ASSERT_EQ(capture.getSample(1, i), 0.0f);
        ASSERT_EQ(capture.getSample(3, i), 0.0f);
    }
    const auto settings = type.getLastOpenSettings();
    EXPECT_EQ(settings.sampleRate, 44100.0);
    EXPECT_EQ(settings.bufferSize, 128);
    EXPECT_EQ(settings.outputChannels.toInteger(), 0b101);
    EXPECT_EQ(type.getOpenCount(), 1);
    EXPECT_EQ(type.getStartCount(), 1);
    // Closing without a stop beforehand must still tell the callback once that the device stopped,
    // and afterwards step finds nothing to run.
    device->close();
    EXPECT_EQ(callback.stops, 1);
    EXPECT_EQ(type.step(1), 0);
}

TEST(VirtualAudioDeviceTypeTest, RefusesTheNextOpenOrARateWithItsText)
{
    VirtualAudioDeviceType type;
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Virtual Device", ""));
    juce::BigInteger outputs;
    outputs.setRange(0, 2, true);
    // The refusal is used up by one open: the same call made again succeeds.
    type.refuseNextOpen("busy");
    EXPECT_EQ(device->open({}, outputs, 44100.0, 256), "busy");
    EXPECT_EQ(device->getLastError(), "busy");
    EXPECT_TRUE(device->open({}, outputs, 44100.0, 256).isEmpty());
    // The device is open at 44100 Hz when this open is refused, and it ends up closed instead of
    // keeping the earlier stream. The open count stays at 1 because refused opens are not counted.
    type.refuseRate(48000.0, "no 48k");
    EXPECT_EQ(device->open({}, outputs, 48000.0, 256), "no 48k");
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(type.getOpenCount(), 1);
}

TEST(VirtualAudioDeviceTypeTest, ListsDevicesPerSideAndAnnouncesListChanges)
{
    VirtualDeviceSpec outputOnly;
    outputOnly.name = "Speakers";
    outputOnly.inputChannelNames = {};
    VirtualAudioDeviceType separate({fourChannelSpec(), outputOnly}, true);
    EXPECT_EQ(separate.getDeviceNames(true), juce::StringArray("Four"));
    EXPECT_EQ(separate.getDeviceNames(false), juce::StringArray("Four", "Speakers"));
    EXPECT_TRUE(separate.hasSeparateInputsAndOutputs());
    EXPECT_EQ(separate.createDevice("Nothing", "Nowhere"), nullptr);

    // Without separate sides, a device is listed as an input even if it has no input channels.
    VirtualAudioDeviceType combined({fourChannelSpec(), outputOnly}, false);
    EXPECT_EQ(combined.getDeviceNames(true), juce::StringArray("Four", "Speakers"));
    EXPECT_FALSE(combined.hasSeparateInputsAndOutputs());

    ListChangeListener listener;
    separate.addListener(&listener);
    // The notice arrives before setDevices returns, as the count is read with no message loop run
    // in between.
    separate.setDevices({outputOnly});
    EXPECT_EQ(listener.changes, 1);
    EXPECT_TRUE(separate.getDeviceNames(true).isEmpty());
    separate.removeListener(&listener);
}

TEST(VirtualAudioDeviceTypeTest, TimedDevicesCallBackOnTheirOwnThread)
{
    VirtualAudioDeviceType type;
    type.setTimed(0.0);
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Virtual Device", "Virtual Device"));
    juce::BigInteger outputs;
    outputs.setRange(0, 2, true);
    ASSERT_TRUE(device->open({}, outputs, 48000.0, 256).isEmpty());
    LoopbackCallback callback;
    device->start(&callback);
    EXPECT_TRUE(pumpMessagesUntil([&] { return callback.callbacks.load() >= 20; }));
    // Stopping first ends the callbacks, so the unguarded thread id can be read here.
    device->stop();
    EXPECT_NE(callback.thread, std::this_thread::get_id());
    EXPECT_GE(type.getCallbackCount(), 20);
    EXPECT_GT(type.getLongestCallbackMicroseconds(), 0.0);

    // At real time, 0.1 s of callbacks take about 0.1 s.
    type.setTimed(1.0);
    // Reset while the device is stopped, so that the 19 callbacks are counted from this start. The
    // device is started again without another open.
    callback.callbacks = 0;
    device->start(&callback);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(pumpMessagesUntil([&] { return callback.callbacks.load() >= 19; }));
    const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    device->stop();
    // 19 blocks of 256 frames at 48000 Hz last 19 x 5.33 = 101 ms, and 18 gaps between them 96 ms;
    // 80 leaves slack for timer jitter.
    EXPECT_GT(elapsedMs, 80.0);
}
} // namespace
} // namespace kelm::test::virtualaudiodevicetypetest
