#pragma once

#include "dsp/processors/SampleRateConversion.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

/** The integer oversampling the dynamics processors run their whole chain at: an up-sampler from the input rate
    to factor x that rate and a down-sampler back, both the polyphase resampler with linear interpolation off.
    Factor 1 passes blocks through untouched. Also the input hygiene those processors share.

    The resamplers are time-aligned (output delay 0) but hold back up to their latency at first, so a block may
    come out shorter than it went in; latencyFrames() is that hold-back at the base rate. Not thread-safe: the
    owning processor's lock covers it. configure allocates; upSample and downSample do not once configured for
    the block size. */
namespace kelm::audio
{
/** out := input reshaped to channels x input frames: rows the input lacks are silence and non-finite samples
    become 0 (one NaN would otherwise hold a detector or a recursive filter for good). No allocation when out
    is not shared and large enough. */
void copyFiniteInput(const Signal32& input, int channels, Signal32& out);

class OversamplingStage
{
public:
    OversamplingStage();
    OversamplingStage(const OversamplingStage&) = delete;
    OversamplingStage& operator=(const OversamplingStage&) = delete;

    /** Prepares both resamplers for the format and factor (1 .. 8; 1 releases nothing but bypasses them) and
        blocks of up to maxFrames base-rate frames, then resets. Allocates. */
    void configure(const AudioFormat& format, int factor, int maxFrames);

    void reset();

    int getFactor() const noexcept { return factor; }
    double getWorkingRate() const noexcept { return workingRate; }

    /** Base-rate frames the two resamplers hold back at most: up latency + down latency / factor, rounded up;
        0 at factor 1. */
    int latencyFrames() const noexcept { return latency; }

    /** Frames at the working rate that one base-rate block of maxFrames can yield. */
    int maxWorkingFrames() const noexcept { return workingCapacity; }

    /** The block at the working rate (the input itself at factor 1). The result is the resampler's buffer: use
        it before the next call and do not keep it. */
    Signal32 upSample(const Signal32& block);

    /** The working-rate block back at the base rate into out (reshaped; at factor 1 a copy). */
    void downSample(const Signal32& block, Signal32& out);

private:
    SampleRateConversion upSampler;
    SampleRateConversion downSampler;
    int factor = 1;
    int latency = 0;
    int workingCapacity = 0;
    double workingRate = 0.0;
};
} // namespace kelm::audio
