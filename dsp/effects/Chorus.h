#pragma once

#include "dsp/filters/Delay.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/RandomPhaseFilter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ModulatedDelay.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/SignalFifo.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

/** Ensemble effect ("Plurion"): up to six voices, each the pre-delayed input through its own 15 ms
    random-phase response (optionally shaped by a four-band post equaliser), amplitude-modulated and sent through
    a delay line whose read speed is modulated. The voice sum is scaled by 1 / sqrt(voice count) and added to the
    dry input; both levels follow half-cosine ramps over one block when they change, and the effect fades in from
    silence after reset.

    Filter changes crossfade from the old responses to the new ones over one block (installed without the
    crossfade while fewer than h = int(fs x 0.015) frames of history exist, e.g. just after reset); modulation
    changes mix the block once from a copy of the voices under the old settings and once from the live voices under
    the new ones and crossfade, so every voice delay and generator takes each block exactly once. A raised voice
    count enters with the block after the change.

    Formats: equal rates and equal channel counts only. The output has the format's channel count; missing input
    rows count as silence and non-finite samples as 0. Latency 0.

    Threads: process on the audio thread; setFormats, setIntSetting, reset and process hold the recursive lock.
    Parameters are set without that lock: a change of the filter parameters designs the six voice responses on the
    setting thread and leaves them for the next block, which takes them over with a try-lock held only for the
    exchange (busy: the block keeps the old ones and the next one takes them). Allocation: process allocates
    nothing; a block longer than the announced block size runs in slices of it (allocating only its output), so
    no state is lost. Not copyable. */
namespace kelm::audio
{
class Chorus : public BaseAudioProcessor
{
public:
    static constexpr int maxVoices = 6;

    enum ParameterIndex : int
    {
        voiceCountIndex = 0,
        dryLevelIndex = 1,
        effectLevelIndex = 2,
        frequencyModulationRateIndex = 3,
        frequencyModulationDepthIndex = 4,
        amplitudeModulationRateIndex = 5,
        amplitudeModulationDepthIndex = 6,
        preDelayIndex = 7,
        stereoSpreadIndex = 8,
        equalizerEnabledIndex = 9,
        postHighPassCutOffIndex = 10,
        postHighPassSlopeIndex = 11,
        postLowShelfCutOffIndex = 12,
        postLowShelfGainIndex = 13,
        postLowShelfSlopeIndex = 14,
        postHighShelfCutOffIndex = 15,
        postHighShelfGainIndex = 16,
        postHighShelfSlopeIndex = 17,
        postLowPassCutOffIndex = 18,
        postLowPassSlopeIndex = 19,
        bypassDryIndex = 20,
        bypassEffectIndex = 21,
        parameterCount = 22,
    };

    Chorus();
    ~Chorus() override;

    /** Refuses (false, nothing stored) unequal or unusable rates, unequal channel counts and formats without
        channels. Otherwise designs the six decorrelation filters, sizes everything, resets, configures the
        modulation and the voice filters and sets the pre-delay. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Sizes buffers, ramps and filters for blocks of up to that many frames. */
    void setIntSetting(int newBlockSize) override;

    /** Clears the voice delays, the voice filters, the pre-delay and the history; levels restart from effect 0
        and dry 1. The amplitude generators keep their phases. */
    void reset() override;

    /** Dry plus the voice sum; bypass returns the input and advances nothing. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** The base's, then a new design of the voice responses when a filter parameter moved (on this thread). */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    void parametersChanged() override;

    std::string getName() const override;

    /** h, frames of pre-delayed input kept for crossfading filter changes. */
    int getHistoryLength() const noexcept { return historyLength; }
    /** The responses installed in the voice filters, one for each of the six voices (channels x impulse
        length); voices above the count are filtered but not heard. */
    const std::vector<Signal32>& getVoiceResponses() const noexcept { return voiceResponses; }
    /** The amplitude generator of a voice (0-5), for inspection. */
    const ModulationGenerator& getAmplitudeGenerator(int voice) const
    {
        return amplitudeGenerators[static_cast<std::size_t>(voice)];
    }
    /** How many blocks each voice delay has processed since setFormats (a check that none runs twice). */
    const std::array<long long, maxVoices>& getVoiceBlockCounts() const noexcept { return voiceBlockCounts; }

    /** The post equaliser's magnitude at n bins f_k = k fs / (2n - 2), one channel. Allocates. */
    Signal32 computePostFilterResponse(int n) const;

private:
    void updateModulation();
    /** The six voice responses for the current settings (none before setFormats). Allocates; under designLock. */
    std::vector<Signal32> designVoiceResponses();
    /** Designs on the calling thread and leaves the responses for the audio thread. */
    void scheduleVoiceResponses();
    enum class Rewind
    {
        none,
        toHistory,
    };
    /** Takes pending responses into the voice filters, first rewinding them to the kept history when asked (the
        crossfade is the caller's); false when there were none or a setter held the exchange. No allocation. */
    bool takePendingResponses(Rewind rewind);
    static bool shapesResponses(int index) noexcept;
    /** The effect of one pre-delayed block into wet (channels x frames). */
    void processEffect(int frames);
    /** The sum of voices [0, u) of voiceSignals through the given generators and delays into target. */
    void mixVoices(std::array<ModulationGenerator, maxVoices>& generators,
                   std::array<ModulatedDelay, maxVoices>& delays, int u, int frames, Signal32& target, bool counted);
    /** A half-cosine ramp from 0 to 1 over frames samples into the ramp buffer (no allocation up to its size). */
    const float* getCrossfadeRamp(int frames);
    int preDelayFrames() const;
    /** updateModulation, and a still modulation for the voices above the count. */
    void configureVoices();
    enum class Priming
    {
        none,
        prime,
    };
    /** Buffers for blocks of up to frames (never shrinking); prime also runs silence through the voice lines so
        they have planned for such blocks (only where a reset follows). */
    void sizeBuffers(int frames, Priming priming);

    std::recursive_mutex lock;
    /** Serialises designs and the decorrelation filters they read; never taken on the audio thread. */
    std::mutex designLock;
    /** Held only to exchange pendingResponses; the audio thread only tries it. */
    std::mutex handoffLock;
    /** The newest design not yet installed (responsesPending), or the set the audio thread retired last, which
        the next design frees on its own thread. */
    std::vector<Signal32> pendingResponses;
    bool responsesPending = false;
    /** The voice count the filters were last set up for: a raised count enters from the next block. */
    int bankVoices = 0;

    TypedProcessorParameter<int> voiceCount;
    TypedProcessorParameter<float> dryLevel, effectLevel, frequencyModulationRate, frequencyModulationDepth,
        amplitudeModulationRate, amplitudeModulationDepth, preDelayTime, stereoSpread;
    BoolProcessorParameter equalizerEnabled;
    TypedProcessorParameter<float> postHighPassCutOff, postHighPassSlope, postLowShelfCutOff, postLowShelfGain,
        postLowShelfSlope, postHighShelfCutOff, postHighShelfGain, postHighShelfSlope, postLowPassCutOff,
        postLowPassSlope;
    BoolProcessorParameter bypassDry, bypassEffect;

    float currentEffectGain = 0.0f;
    float currentDryGain = 1.0f;
    int historyLength = 0;
    int capacityFrames = 0;

    BoundedSignalFifo history;
    FirFilter voiceBank;
    std::array<ModulatedDelay, maxVoices> voiceDelays;
    std::array<ModulatedDelay, maxVoices> voiceDelaySnapshots;
    Delay<float> preDelay;
    std::array<ModulationGenerator, maxVoices> amplitudeGenerators;
    std::array<ModulationGenerator, maxVoices> amplitudeGeneratorSnapshots;
    std::array<RandomPhaseFilter, maxVoices> decorrelationFilters;
    std::vector<Signal32> voiceResponses;
    std::array<long long, maxVoices> voiceBlockCounts{};

    std::vector<float> ramp;
    int rampFrames = -1;
    std::array<Signal32, maxVoices> voiceSignals;
    Signal32 clean, wet, mixed, voiceInput, amplitude, historyBlock, result;
    /** A block longer than the buffers runs through them in slices of their length. */
    Signal32 sliceInput, longResult;
};
} // namespace kelm::audio
