#pragma once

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

/** Look-ahead peak limiter: drives the signal by "InputLevel", holds its peaks at full scale, then applies
    "OutputLevel" (the ceiling).

    Two stages act on the analytic-signal envelope of the dynamics processor: a slow compressor stage (linking,
    2 ms hold, attack/release smoothing floored at the threshold 10^(-InputLevel/20), a 250 Hz low-pass) removes
    most of the excess, and a fast peak stage (the envelope's excess over it, linked, held over a window of at
    most 0.25 ms and low-passed) catches the rest. The audio is delayed by the envelope half length plus the
    peak window so that both act on the samples they measured; a final clamp to [-1, 1] catches what the smooth
    gain leaves. Both low-passes start every stream at the steady state of a quiet input, so a reset does not
    raise the start. The gain never exceeds 10^(InputLevel/20).

    Threads, allocation and exceptions as for Dynamics: a change of "LookAheadTime" or "Oversampling" is designed
    on the thread that sets it and swapped in under the lock, and a block longer than the size given to
    setIntSetting runs as slices of that size (only its output buffer may grow), so process allocates nothing. */
namespace kelm::audio
{
class Limiter : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        inputLevelIndex = 0,
        outputLevelIndex,
        attackTimeIndex,
        releaseTimeIndex,
        lookAheadTimeIndex,
        peakChannelLinkingIndex,
        compressorChannelLinkingIndex,
        oversamplingIndex,
    };

    Limiter();
    ~Limiter() override;

    /** As Dynamics::setFormats. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** As the base; a change of "LookAheadTime" or "Oversampling" is then designed here and swapped in. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    /** outputDelay e + v at factor 1, (e + v) / factor above; latency the resamplers' hold-back. Lock-free. */
    LatencyInfo getLatencyInfo() override;
    void reset() override;
    /** Limited block; bypass returns the input (shared, undelayed). Input handling as Dynamics::process. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Limit", untranslated. */
    std::string getName() const override;

    /** Receives the limited signal (before the down-sampler), at the base rate. */
    void addOutputWriter(BaseAudioWriter* writer);
    void removeOutputWriter(BaseAudioWriter* writer);
    /** Receives the gain relative to the drive (1: no limiting), at the base rate. */
    void addGainWriter(BaseAudioWriter* writer);
    void removeGainWriter(BaseAudioWriter* writer);

    /** The design in use, for tests and editors. */
    struct LookAhead
    {
        int envelopeLength = 0;
        int envelopeHalfLength = 0;
        int peakWindow = 0;
        int compressorHold = 0;
        double peakCornerHz = 0.0;
    };
    LookAhead getLookAhead() const;

private:
    /** Everything that runs at the working rate; rebuilt whole when the oversampling factor changes. */
    struct Chain
    {
        OversamplingStage oversamplingStage;
        int workingCapacity = 0;
        LookAhead design;
        std::unique_ptr<FirFilter> envelopeFilter;
        Delay<float> envelopeDelay;
        SlidingMaxFilter<float> peakHold;
        IirFilter peakLowPass;
        SlidingMaxFilter<float> compressorHold;
        IirFilter compressorLowPass;
        Delay<float> mainDelay;

        Signal32 inputCopy;
        Signal32 envelope;
        Signal32 compressorLevel;
        Signal32 peakLevel;
        Signal32 linked;
        Signal32 gain;
        Signal32 limited;
        Signal32 tap;

        void ensureWorkingCapacity(int channels, int frames);
        /** Installs a look-ahead design with its envelope filter (swapped in: the old one is left in filter) and
            peak low-pass coefficients. */
        void setLookAhead(const LookAhead& lookAhead, std::unique_ptr<FirFilter>& filter,
                          const std::vector<FilterCoefficients>& peakLowPassDesign);
    };

    /** What a new format or block size installs, made before the processing lock is taken. */
    struct Preparation
    {
        std::unique_ptr<Chain> chain;
        AnnouncedBlockBuffers blocks;
    };

    /** Under the design lock, off the processing lock: clears the pending redesigns and builds from the values. */
    Preparation makePreparation(const AudioFormat& format, int blockFrames);
    /** Under both locks: installs fresh, leaving what it replaces in fresh (to be freed after the locks). */
    void prepare(Preparation& fresh);
    std::unique_ptr<Chain> buildChain(const AudioFormat& format, int blockFrames) const;
    void installDesigns();
    void publishOutputDelay();
    void resetStages();
    Signal32 processBlock(const Signal32& input);

    mutable std::recursive_mutex lock;
    /** Serialises the designs of parameter changes, so the last one installed is of the latest values. */
    std::mutex designLock;

    TypedProcessorParameter<float> inputLevel;
    TypedProcessorParameter<float> outputLevel;
    TypedProcessorParameter<float> attackTime;
    TypedProcessorParameter<float> releaseTime;
    TypedProcessorParameter<float> lookAheadTime;
    TypedProcessorParameter<float> peakChannelLinking;
    TypedProcessorParameter<float> compressorChannelLinking;
    TypedProcessorParameter<int> oversampling;

    std::list<BaseAudioWriter*> outputWriters;
    std::list<BaseAudioWriter*> gainWriters;

    std::vector<float> compressorState;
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
