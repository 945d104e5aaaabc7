#pragma once

#include "dsp/filters/Delay.h"
#include "dsp/filters/IirFilter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

/** Multi-tap echo ("Echo"): eight taps, each a feedback delay line with its own delay, gain and feedback, an
    optional second-order high cut inside the loop and an optional left/right swap inside the loop (channel
    bounce), so every repeat passes the loop step once more than the one before. Tap delays are in seconds or in
    beats of the tempo held in property 0 (120 when unset, not positive or not finite).

    Latency 0. Non-finite input samples count as 0 (a NaN would recirculate for good). The output has the input
    block's shape.

    Threads: process runs on the audio thread; editors set parameters lock-free and call updateTapDelayUnits on the
    message thread, which relabels the TapDelay parameters without the lock (their unit, range and value are
    atomics). setFormats, setIntSetting, reset and process hold the recursive lock. Allocation: setFormats
    and setIntSetting give every line room for the longest delay (5 s, or 8 beats up to 20 s) and blocks of the
    announced size; a longer block runs in slices of that size, so process allocates only for a delay beyond that
    or to grow the returned block to a length it never had, frees nothing, and reset never allocates. Not
    copyable. */
namespace kelm::audio
{
class Echo : public BaseAudioProcessor
{
public:
    enum TimeUnit : int
    {
        seconds = 0,
        beats = 1,
    };

    static constexpr int tapCount = 8;

    enum ParameterIndex : int
    {
        dryLevelIndex = 0,
        echoLevelIndex = 1,
        enableTapIndex = 2,
        tapDelayIndex = 10,
        tapGainIndex = 18,
        tapFeedbackIndex = 26,
        tapHighCutEnabledIndex = 34,
        tapHighCutFrequencyIndex = 42,
        tapChannelBounceIndex = 50,
        timeUnitIndex = 58,
        parameterCount = 59,
    };

    static constexpr float defaultTempo = 120.0f;

    Echo();
    ~Echo() override;

    /** Refuses (false, nothing stored) formats of unequal or unusable sample rates or without channels; otherwise
        stores them and configures every tap (delay, feedback, high cut, loop step) without clearing the lines. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Sizes the working buffers for blocks of up to that many frames. */
    void setIntSetting(int newBlockSize) override;

    /** As the base; a change of "TimeUnit" then relabels the tap delays (updateTapDelayUnits(false)). */
    void setParameterValue(int index, float value, const void* source, bool notify) override;

    /** Property 0 is the tempo: a change reaches the delays in beats at the next block. Any thread that may set
        the processor's properties; no lock. */
    void propertyChanged(int id, const Variant& value) override;

    /** Reads the tempo from property 0, then relabels the eight TapDelay parameters for the current time unit
        (seconds: 0.001-5, default 0.1; beats: 0.001-8, default 1) and, when convert is set, converts their values
        by the tempo; values are clamped to the new range and marked changed. Any thread, no lock. */
    void updateTapDelayUnits(bool convert);

    /** As the base; a tap delay's unit is that of the current time unit. */
    ParameterInfo getParameterInfo(int index) const override;
    std::string getParameterText(int index) const override;

    /** Each line forgets its content on its next block; the high-cut filters are zeroed. */
    void reset() override;

    /** Dry plus the enabled taps; bypass returns the input and advances nothing. */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override;

    /** The tap's delay (tap 0-7) in samples, rounded to nearest (ties to even): seconds x fs or
        fs x 60 x beats / tempo; -1 for an unknown time unit or tap. */
    int getTapDelaySamples(int tap) const;

    /** The tempo in beats per minute that beats mode uses. */
    float getTempo() const noexcept { return tempo.load(); }

private:
    /** A tap delay whose unit, range and default are relabelled when the time unit changes, from whichever
        thread sets "TimeUnit" (an automation worker too): unit, value, range and default are atomics, so that
        editors and the audio thread read while another thread relabels. */
    class TapDelayParameter : public ProcessorParameter
    {
    public:
        TapDelayParameter() { precision = 3; }
        void relabel(TimeUnit newUnit, float newMinimum, float newMaximum, float newDefault);
        /** "s" or "beats": one of two constant strings. The base's unit text stays empty, never rewritten:
            Echo's getParameterInfo and getParameterText give this one. */
        const std::string& getUnitText() const noexcept;
        std::string toText() const override;
        float getValue() const override { return value.load(); }
        float getDefaultValue() const override { return defaultValue.load(); }
        void setValue(float v) override;
        void getRange(float* outMinimum, float* outMaximum) const override;
        void setName(std::string newName) { name = std::move(newName); }

    private:
        std::atomic<TimeUnit> timeUnit{seconds};
        std::atomic<float> value{0.1f};
        std::atomic<float> defaultValue{0.1f};
        std::atomic<float> minimum{0.001f};
        std::atomic<float> maximum{5.0f};
    };

    struct Tap
    {
        BoolProcessorParameter enabled, highCutEnabled, channelBounce;
        TapDelayParameter delay;
        TypedProcessorParameter<float> gain, feedback, highCutFrequency;
        FeedbackDelay<float> line;
        IirFilter highCut;
        std::vector<FilterCoefficients> highCutSets;
    };

    void configureTap(int tap);
    void installHighCut(int tap);
    void runLoopStep(int tap, Signal32& loop);
    void sizeBuffers(int channels, int frames);
    void reserveLines();

    std::recursive_mutex lock;
    TypedProcessorParameter<float> dryLevel, echoLevel;
    TypedProcessorParameter<TimeUnit> timeUnit;
    std::array<Tap, tapCount> taps;
    std::atomic<float> tempo{defaultTempo};
    /** Raised by a tempo change; the next block moves the lines of delays counted in beats. */
    std::atomic<bool> tempoChanged{false};

    /** The longest block the buffers and lines are sized for; a longer one runs in slices of this size. */
    int capacityFrames = 0;
    Signal32 clean;
    Signal32 result;
    Signal32 sliceInput;
    /** The output of a block longer than capacityFrames; kept across format changes, so that it grows once. */
    Signal32 longResult;
};
} // namespace kelm::audio
