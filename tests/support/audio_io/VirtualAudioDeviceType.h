#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** A device type ("Virtual") whose devices are made of a description instead of hardware: the test bed of every
    audio path, since the build machines have neither a sound card nor a JACK server.

    Inputs deliver per-channel test signals; outputs are captured into a buffer sized up front; only active
    channels are served. Callbacks run stepped (step(n) runs n callbacks on the caller's thread) or timed (a
    thread at real time or a multiple of it). The type counts successful opens and starts and keeps the settings
    of the last open. A callback allocates nothing.

    A test-support class: the tests and benchmarks link it, the application never does (without a sound card it
    starts silent). JUCE adds its own types (ALSA, JACK) only while a device manager lists none, so a test adds
    just this type, or adds it after JUCE's (addJuceAndVirtualDeviceTypes). */
/** One device: its channel names (none: a device without inputs or outputs), rates and buffer sizes. */
struct VirtualDeviceSpec
{
    juce::String name = "Virtual Device";
    juce::StringArray inputChannelNames{"In 1", "In 2"};
    juce::StringArray outputChannelNames{"Out 1", "Out 2"};
    juce::Array<double> sampleRates{44100.0, 48000.0};
    juce::Array<int> bufferSizes{128, 256, 512};
    int defaultBufferSize = 256;
};

/** What one device input channel delivers; frame counts from the device's start. */
struct VirtualInputSignal
{
    enum class Kind
    {
        silence,
        counter, ///< the frame number
        sine,
        callable
    };
    Kind kind = Kind::silence;
    double frequencyHz = 1000.0;
    float amplitude = 0.5f;
    /** (frame, sample rate) -> sample; called on the callback's thread. */
    std::function<float(std::int64_t, double)> function;

    static VirtualInputSignal silence() { return {}; }
    static VirtualInputSignal counter() { return {Kind::counter, 0.0, 0.0f, {}}; }
    static VirtualInputSignal sine(double hz, float level) { return {Kind::sine, hz, level, {}}; }
    static VirtualInputSignal callable(std::function<float(std::int64_t, double)> f)
    {
        return {Kind::callable, 0.0, 0.0f, std::move(f)};
    }
};

class VirtualAudioDeviceType : public juce::AudioIODeviceType
{
public:
    /** The settings of one successful open. */
    struct OpenSettings
    {
        juce::String inputDeviceName;
        juce::String outputDeviceName;
        juce::BigInteger inputChannels;
        juce::BigInteger outputChannels;
        double sampleRate = 0.0;
        int bufferSize = 0;
    };

    /** separateInputsAndOutputs: whether an input device may be chosen apart from the output device (JUCE's ALSA
        and JACK types both say yes). A device manager finds types by name: several need names of their own. */
    explicit VirtualAudioDeviceType(std::vector<VirtualDeviceSpec> devices = {VirtualDeviceSpec{}},
                                    bool separateInputsAndOutputs = true,
                                    const juce::String& deviceTypeName = "Virtual");
    ~VirtualAudioDeviceType() override;

    /** Replaces the device list and tells the type's listeners (the device manager) that it changed. */
    void setDevices(std::vector<VirtualDeviceSpec> devices);
    /** The next open fails with this text (once). */
    void refuseNextOpen(const juce::String& errorText);
    /** Every open at this rate fails with this text. */
    void refuseRate(double sampleRate, const juce::String& errorText);

    /** What device input channel `channel` delivers (silence unless set). Message thread. */
    void setInputSignal(int channel, VirtualInputSignal signal);
    /** Sizes the output capture: frames per device output channel (allocates) and starts it empty. */
    void setOutputCapture(int frames);
    /** Rows: every device output channel of the open device, as captured; frames [0, getCapturedFrames()). */
    const juce::AudioBuffer<float>& getCapturedOutput() const;
    int getCapturedFrames() const;
    /** Empties the capture, keeping its size. */
    void clearCapture();

    /** Runs n callbacks of the open, started device on the calling thread; the number run (0 when none is
        started). */
    int step(int callbacks);
    /** Timed callbacks on a thread of the device: speedFactor times real time (0: as fast as possible). Takes
        effect at the next start; stepped() goes back to step(). */
    void setTimed(double speedFactor);
    void setStepped();
    /** Before each callback the device waits until ready() holds (polled on the callback's thread, a minute at most:
        past that it is a hang, and the callback runs anyway). A device stepped faster than real time lets a thread
        that must keep up with it catch up, as real time would. Empty: no wait. */
    void setReadyForCallback(std::function<bool()> ready);

    int getOpenCount() const;
    int getStartCount() const;
    OpenSettings getLastOpenSettings() const;
    /** Frames since the open device started. */
    std::int64_t getFramesProcessed() const;
    /** The longest callback so far, in microseconds, and the count of callbacks. Relaxed: waiting for a count orders
        nothing the callbacks wrote before the caller (a stop, or a lock the callback takes, does). */
    double getLongestCallbackMicroseconds() const;
    std::int64_t getCallbackCount() const;
    void resetCallbackStatistics();

    // juce::AudioIODeviceType
    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    struct State;

private:
    std::shared_ptr<State> state;
    const bool separate;
};

/** JUCE's own device types for this platform first (ALSA, JACK), then the virtual one: a manager that lists both
    the way a machine without a sound card would. */
void addJuceAndVirtualDeviceTypes(juce::AudioDeviceManager& manager);
