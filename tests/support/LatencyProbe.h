#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"

#include <cstdint>

/** Test helpers that drive a processor as a stream: whole signals through it, and an impulse to measure where
    and when its response comes out. The processor must be configured (setFormats, setFrameSize, reset) first;
    the helpers call neither reset nor setFormats. Both throw std::runtime_error when the output does not arrive
    within the reported latency plus a margin, which is how a processor that reports too little latency shows. */
namespace kelm::test
{
struct StreamOptions
{
    /** Frames per process call. */
    int blockSize = 512;
    bool bypass = false;
};

/** Streams input through the processor in blocks, then silence, until outputDelay + input frames x rateRatio
    frames have come out (looping, since a processor may return fewer frames than it was given), and returns the
    time-aligned output: the frames after the first outputDelay, input frames x rateRatio of them (rounded). */
audio::Signal32 processWhole(audio::BaseAudioProcessor& processor, const audio::Signal32& input,
                             StreamOptions options = {});

struct ImpulseProbeOptions
{
    int channels = 1;
    /** Input frame of the unit impulse (on every channel). */
    int impulsePosition = 0;
    /** Frames per process call; 1 gives the exact lag. */
    int blockSize = 1;
    /** Frames pushed in all (impulse, then silence); 0 means latency + outputDelay + impulsePosition + 2 x
        blockSize + 1. */
    std::int64_t inputFrames = 0;
    bool bypass = false;
};

struct ImpulseProbeResult
{
    /** Output frame (from the first output frame) of the largest magnitude in channel 0. */
    std::int64_t peakIndex = -1;
    float peakValue = 0.0f;
    /** Input frames pushed after the impulse frame by the time the peak frame came out: the lag the latency report
        bounds (for a block size of 1 it is exact). */
    std::int64_t lag = -1;
};

/** Feeds a unit impulse and silence through the processor and reports where and when the largest output
    sample appeared. */
ImpulseProbeResult probeImpulse(audio::BaseAudioProcessor& processor, ImpulseProbeOptions options = {});
} // namespace kelm::test
