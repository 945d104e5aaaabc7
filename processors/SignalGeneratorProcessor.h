#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/NoiseGenerator.h"
#include "processors/OutputBlocks.h"
#include "processors/ProcessorSettingsManager.h"

#include <array>
#include <mutex>
#include <random>
#include <string>
#include <vector>

/** "Signal Generator": replaces the audio by a test signal of a set duration (a generator of fixed length: the
    processing task inserts that many frames). Tones (sine, exponential and linear sweep) have SignalLevel as their
    peak level and the same values in every channel of the block; noises (white, Kellet's pink, brown through a
    20 Hz high-pass) have it as the standard deviation of the white source and one independent channel per
    channel of the format.

    Parameters: 0 "SignalDuration" seconds 0.01 ... 3600 (10); 1 "SignalType" 0 ... 5 (0 sine, 1 exponential
    sweep, 2 linear sweep, 3 white, 4 pink, 5 brown noise); 2 "SignalLevel" dB -96 ... 12 (-12); 3 "StartFrequency"
    Hz 0.1 ... 24000 (1000); 4 "EndFrequency" Hz 0.1 ... 24000 (1000). A sweep repeats every SignalDuration.

    Threads: parameters are atomic (the tones read type and frequencies every frame, the level once per block);
    a recursive mutex keeps setFormats, setIntSetting, reset and getLatencyInfo apart from process. process
    allocates nothing after setFormats for blocks of up to max(block size, 4096) frames; before setFormats it
    passes the input through. */
namespace kelm::audio
{
class SignalGeneratorProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    enum ParameterIndex : int
    {
        signalDurationIndex = 0,
        signalTypeIndex = 1,
        signalLevelIndex = 2,
        startFrequencyIndex = 3,
        endFrequencyIndex = 4,
    };

    enum SignalType : int
    {
        sineSignal = 0,
        exponentialSweepSignal = 1,
        linearSweepSignal = 2,
        whiteNoiseSignal = 3,
        pinkNoiseSignal = 4,
        brownNoiseSignal = 5,
    };

    /** {673B9F98-C796-4425-86B7-969CC11D0821}. */
    static Guid classId();

    SignalGeneratorProcessor();
    ~SignalGeneratorProcessor() override;

    /** Stores the formats, draws a new noise seed, zeroes the noise state, designs the 20 Hz high-pass for the
        input rate (delay lines kept), sizes the buffers and resets; false for a rate that is not usable. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int newBlockSize) override;
    /** fixedLengthMode; outputLength = SignalDuration x input rate, rounded half away from zero. */
    LatencyInfo getLatencyInfo() override;
    /** Restarts tone and sweep (phase and sweep position 0); noise state and high-pass are kept. */
    void reset() override;
    /** bypass (or no formats): the input itself; otherwise a generated block of the input's frame count. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    void updateSweepStep();
    void generateTone(Signal32& output, int frames, int type);
    void generateNoise(Signal32& output, int frames, int type);

    TypedProcessorParameter<float> signalDuration;
    TypedProcessorParameter<int> signalType;
    TypedProcessorParameter<float> signalLevel;
    TypedProcessorParameter<float> startFrequency;
    TypedProcessorParameter<float> endFrequency;
    NoiseGenerator noise;
    IirFilter highPass;
    /** Per channel: the pink filter's b0 ... b6; b0 is also the brown integrator. */
    std::vector<std::array<float, 7>> noiseState;
    double sweepPosition = 0.0;
    double sweepStep = 0.0;
    double phase = 0.0;
    const float brownScale;
    const float pinkScale;
    std::mt19937 seedSource;
    OutputBlocks outputs;
    std::recursive_mutex lock;
};
} // namespace kelm::audio
