#pragma once

#include "dsp/effects/DynamicsGainComputer.h"
#include "dsp/effects/OversamplingStage.h"
#include "dsp/filters/Delay.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/filters/IirFilter.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/processors/ProcessorParameter.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Broadband compressor (ratio above 1) or downward expander (ratio below 1) with a soft knee.

    The detector follows the magnitude of the analytic signal: a linear-phase Hilbert transformer of
    "AllowedLatency" milliseconds gives the quadrature part and the input delayed by its half length d the real
    part; the audio is delayed by d too, so gain and audio stay aligned. Optional side-chain low cut, peak hold,
    channel linking and integer oversampling of the whole chain.

    Threads: the audio thread calls process; editors call the parameter setters, computeOutputLevel and
    getTransferCurve (no lock) and add or remove writers under the processor's recursive lock. Writers run on the
    audio thread under that lock and get the processor's own buffers for the call only (copy to keep).
    setFormats and setIntSetting size every buffer; process then allocates nothing. A change of "AllowedLatency",
    "Oversampling" or "SideChainLowCut" is designed on the thread that sets it and swapped in under the lock, so
    the audio thread never waits for a design; a block longer than the size given to setIntSetting runs as slices
    of that size (only its output buffer may grow). Before a successful setFormats, process passes the input
    through. process never throws. */
namespace kelm::audio
{
class Dynamics : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        thresholdLevelIndex = 0,
        ratioIndex,
        kneeIndex,
        makeUpLevelIndex,
        autoMakeUpLevelIndex,
        attackTimeIndex,
        releaseTimeIndex,
        holdTimeIndex,
        allowedLatencyIndex,
        channelLinkingIndex,
        sideChainLowCutIndex,
        oversamplingIndex,
    };

    Dynamics();
    ~Dynamics() override;

    /** True and prepared when the input and output rates and channel layouts agree and the format is one the
        system supports (describeUnsupportedFormat); otherwise false and the previous set-up stays. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Sizes the buffers for blocks of up to blockSize frames. Allocates. */
    void setIntSetting(int blockSize) override;

    /** As the base; a change of "AllowedLatency", "Oversampling" or "SideChainLowCut" is then designed here and
        swapped in. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;

    /** outputDelay d at factor 1, d / factor above; latency the resamplers' hold-back (0 at factor 1). Lock-free. */
    LatencyInfo getLatencyInfo() override;

    void reset() override;

    /** Compressed block. With bypass the input itself (shared, undelayed); a pending "Oversampling" change is
        still applied. Input rows beyond the format are ignored, missing rows are silence, non-finite samples
        count as 0. At factor 2 or more the first blocks come out shorter by up to the reported latency. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Dynamics", translated. */
    std::string getName() const override;

    /** The static curve in dB; reads no member. */
    static float computeOutputLevel(float threshold, float ratio, float knee, float inputLevel) noexcept;

    /** Fills channel 0 of curve (its frame count n, at least 2) with the curve of the current parameters at
        fromLevel + i (toLevel - fromLevel) / (n - 1). Detaches curve first. */
    void getTransferCurve(float fromLevel, float toLevel, Signal32& curve) const;

    /** The make-up gain in dB that process applies now: the automatic one brings a 0 dB input to -6 dB and is
        never negative. */
    float getMakeUpLevel() const noexcept;

    /** Receives the compressed signal before make-up gain, at the base rate. */
    void addOutputWriter(BaseAudioWriter* writer);
    void removeOutputWriter(BaseAudioWriter* writer);
    /** Receives the gain signal, at the base rate. */
    void addGainWriter(BaseAudioWriter* writer);
    void removeGainWriter(BaseAudioWriter* writer);

    /** Frames of the envelope filter (N = 2 d + 1); for tests and editors. */
    int getEnvelopeLength() const;
    /** Its taps (one row per channel); for tests. */
    Signal32 getEnvelopeTaps() const;

private:
    /** Everything that runs at the working rate; rebuilt whole when the oversampling factor changes. */
    struct Chain
    {
        OversamplingStage oversamplingStage;
        int workingCapacity = 0;
        int halfLength = 0;
        Signal32 envelopeTaps;
        std::unique_ptr<FirFilter> envelopeFilter;
        Delay<float> sideChainDelay;
        SlidingMaxFilter<float> holdFilter;
        Delay<float> mainDelay;
        IirFilter sideChainLowCutFilter;

        Signal32 inputCopy;
        Signal32 sideChain;
        Signal32 envelope;
        Signal32 linked;
        Signal32 gain;
        Signal32 compressed;
        Signal32 tap;

        void ensureWorkingCapacity(int channels, int frames);
        /** Swaps in a Hilbert transformer (the old one is left in the arguments) and delays the audio and the
            side chain by its half length. */
        void setEnvelopeFilter(std::unique_ptr<FirFilter>& filter, Signal32& taps);
    };

    /** What a new format or block size installs, made before the processing lock is taken. */
    struct Preparation
    {
        std::unique_ptr<Chain> chain;
        std::vector<FilterCoefficients> sideChainDesign;
        AnnouncedBlockBuffers blocks;
    };

    /** Under the design lock, off the processing lock: clears the pending redesigns and builds from the values. */
    Preparation makePreparation(const AudioFormat& format, int blockFrames);
    /** Under both locks: installs fresh, leaving what it replaces in fresh (to be freed after the locks). */
    void prepare(Preparation& fresh);
    std::unique_ptr<Chain> buildChain(const AudioFormat& format, int blockFrames) const;
    /** Under the lock: fresh becomes the chain, fresh the old one (to be freed after the lock). */
    void installChain(std::unique_ptr<Chain>& fresh, const std::vector<FilterCoefficients>& sideChainDesign);
    void publishOutputDelay();
    std::vector<FilterCoefficients> designSideChainFilter(int channelCount, double rate) const;
    void installDesigns();
    void updateHoldWindow();
    void resetDetector();
    Signal32 processBlock(const Signal32& input);

    mutable std::recursive_mutex lock;
    /** Serialises the designs of parameter changes, so the last one installed is of the latest values. */
    std::mutex designLock;

    TypedProcessorParameter<float> thresholdLevel;
    TypedProcessorParameter<float> ratio;
    TypedProcessorParameter<float> knee;
    TypedProcessorParameter<float> makeUpLevel;
    BoolProcessorParameter autoMakeUpLevel;
    TypedProcessorParameter<float> attackTime;
    TypedProcessorParameter<float> releaseTime;
    TypedProcessorParameter<float> holdTime;
    TypedProcessorParameter<float> allowedLatency;
    TypedProcessorParameter<float> channelLinking;
    TypedProcessorParameter<float> sideChainLowCut;
    TypedProcessorParameter<int> oversampling;

    std::list<BaseAudioWriter*> outputWriters;
    std::list<BaseAudioWriter*> gainWriters;

    std::vector<float> detectorState;
    std::unique_ptr<Chain> chain;
    /** Counts the chains built, so a design made for one is never installed in the next. */
    std::uint64_t chainGeneration = 0;

    bool prepared = false;
    int channels = 0;
    int maxFrames = 512;
    std::atomic<int> reportedOutputDelay{0};
    std::atomic<int> reportedLatency{0};

    AnnouncedBlockBuffers blocks;
    Signal32 longOutput;
    int nextOutput = 0;
};
} // namespace kelm::audio
