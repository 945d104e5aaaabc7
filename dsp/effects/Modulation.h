#pragma once

#include "dsp/filters/Delay.h"
#include "dsp/filters/IirFilter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ModulatedDelay.h"
#include "dsp/processors/ProcessorParameter.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

/** Modulation effect ("Modulate") in two modes: a flanger (the input through one modulated delay line whose
    channels run evenly spread over the modulation period) and a phaser (the input through five cascaded notches
    at 500 x 2^(k + m) Hz, m the low-frequency modulation around 1, recomputed every 16 samples, then through a
    plain delay). The wet signal is added to the dry input; gains change at block boundaries. Each mode's state
    stands still while the other runs.

    The flanger line and the phaser generator are configured from the current parameters at construction and in
    setFormats, so two fresh processors sound the same and the Random shape covers every channel. Non-finite input
    samples count as 0. Latency 0. Output: the input block's shape.

    Threads: process runs on the audio thread; parameters are set lock-free; setFormats, setIntSetting, reset and
    process hold the recursive lock. Allocation: setFormats and setIntSetting size the lines for every setting
    within the parameter ranges and for blocks of up to the block size (at least 4,096 frames), so process
    allocates nothing, also while the flanger line or the phaser generator is reconfigured; a block longer than the
    buffers runs through them in slices (allocating only its output), so the lines keep their state. */
namespace kelm::audio
{
class Modulation : public BaseAudioProcessor
{
public:
    enum EffectMode : int
    {
        flanger = 0,
        phaser = 1,
    };

    enum ParameterIndex : int
    {
        dryLevelIndex = 0,
        effectLevelIndex = 1,
        effectModeIndex = 2,
        modulationShapeIndex = 3,
        modulationDepthIndex = 4,
        modulationFrequencyIndex = 5,
        delayTimeIndex = 6,
        parameterCount = 7,
    };

    static constexpr int stageCount = 5;
    /** Samples between notch coefficient updates. */
    static constexpr int coefficientInterval = 16;

    Modulation();
    ~Modulation() override;

    /** Refuses (false, nothing stored) formats of unequal or unusable rates or without channels; otherwise empties
        the phaser delay, sets up and reconfigures the flanger line and the phaser generator for the input's
        channels and rate, and returns true. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    void setIntSetting(int newBlockSize) override;

    /** Empties the phaser delay and the flanger line and zeroes the notch stages; the generators keep phase. */
    void reset() override;

    /** Dry plus the current mode's wet signal; bypass returns the input and advances nothing. */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override;

    /** The notch centre (Hz) of a stage for modulation value m at the input rate, held within 1 Hz and
        0.495 x fs. */
    static double notchFrequency(int stage, float m, double sampleRate);

    /** The phaser generator's running phase (radians). */
    float getPhaserPhase() const noexcept { return generator.getPhase(); }

private:
    void configureFlanger();
    void configurePhaser();
    void processFlanger(int channels, int frames);
    void processPhaser(int channels, int frames);
    int phaserDelayFrames() const;
    void sizeBuffers(int channels, int frames);

    std::recursive_mutex lock;
    TypedProcessorParameter<float> dryLevel, effectLevel;
    TypedProcessorParameter<EffectMode> effectMode;
    TypedProcessorParameter<ModulationType> modulationShape;
    TypedProcessorParameter<float> modulationDepth, modulationFrequency, delayTime;

    Delay<float> phaserDelay;
    ModulatedDelay flangerLine;
    std::array<IirFilter, stageCount> stages;
    std::array<std::vector<FilterCoefficients>, stageCount> stageSets;
    ModulationGenerator generator;

    std::array<bool, parameterCount> changed{};
    Signal32 clean, modulation, wet, subBlock, result;
    /** The block length the buffers hold; a longer block runs through them in slices of it. */
    int capacityFrames = 0;
    Signal32 sliceInput, longResult;
};
} // namespace kelm::audio
