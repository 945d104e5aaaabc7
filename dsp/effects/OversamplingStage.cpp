/*
 * Runs audio through a pair of resamplers, up to a multiple of its rate and back, and cleans input
 * blocks of non-finite samples. configure comes first: it fixes the factor and sizes both
 * resamplers, after which upSample and downSample are called in turn for each block. At factor 1
 * the resamplers are skipped throughout.
 */
#include "dsp/effects/OversamplingStage.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
void copyFiniteInput(const Signal32& input, int channels, Signal32& out)
{
    const int frames = input.getNumFrames();
    out.makeWritable(channels, frames);
    // Input channels beyond the requested count are ignored; a mono input to a stereo block fills
    // row 0 and leaves row 1 silent.
    const int rows = std::min(channels, input.isEmpty() ? 0 : input.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* y = out.getWritePointer(c);
        if (c >= rows)
        {
            zeroSamples(y, frames);
            continue;
        }
        const float* x = input.getReadPointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = std::isfinite(x[t]) ? x[t] : 0.0f;
    }
}

OversamplingStage::OversamplingStage()
{
    upSampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, false);
    downSampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, false);
}

void OversamplingStage::configure(const AudioFormat& format, int newFactor, int maxFrames)
{
    factor = std::clamp(newFactor, 1, 8);
    workingRate = format.sampleRate * factor;
    // For 512 frames at factor 4 the capacity is 2048 + 8 + 16 = 2072.
    const int frames = std::max(maxFrames, 1);
    // The up-sampler may release a little more than factor x frames when it catches up after holding back.
    workingCapacity = frames * factor + 2 * factor + 16;
    latency = 0;
    if (factor == 1)
        return;
    AudioFormat working = format;
    working.sampleRate = workingRate;
    upSampler.setFormats(format, working);
    upSampler.setIntSetting(frames);
    downSampler.setFormats(working, format);
    downSampler.setIntSetting(workingCapacity);
    const int up = upSampler.getLatencyInfo().latency;
    const int down = downSampler.getLatencyInfo().latency;
    // Rounded up to whole base-rate frames: a down latency of 130 at factor 4 counts as 33.
    latency = up + (down + factor - 1) / factor;
    // The resamplers size their output buffers on first use: two blocks of the largest size each, here rather
    // than on the audio thread.
    const Signal32 silence(format.getNumChannels(), workingCapacity, 0.0f);
    for (int pass = 0; pass < 2; ++pass)
    {
        upSampler.process(silence.getRegion(0, frames), false);
        downSampler.process(silence, false);
    }
    // Clears the silence just fed in, so the first real block meets no leftover history.
    reset();
}

void OversamplingStage::reset()
{
    if (factor == 1)
        return;
    upSampler.reset();
    downSampler.reset();
}

Signal32 OversamplingStage::upSample(const Signal32& block)
{
    if (factor == 1)
        return block;
    return upSampler.process(block, false);
}

void OversamplingStage::downSample(const Signal32& block, Signal32& out)
{
    if (factor == 1)
    {
        out.makeWritable(block.getNumChannels(), block.getNumFrames());
        for (int c = 0; c < block.getNumChannels(); ++c)
            copySamples(block.getReadPointer(c), out.getWritePointer(c), block.getNumFrames());
        return;
    }
    const Signal32 down = downSampler.process(block, false);
    // The length comes from the resampler, not from block size / factor, as it may hold frames
    // back.
    out.makeWritable(block.getNumChannels(), down.getNumFrames());
    for (int c = 0; c < block.getNumChannels(); ++c)
        copySamples(down.getReadPointer(c), out.getWritePointer(c), down.getNumFrames());
}
} // namespace kelm::audio
