#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

/** What the chorus, echo and modulation tests share. */
namespace kelm::test
{
/** Sets the formats (channels at rate, equal in and out), announces the block size and resets. */
inline void setUpEffect(audio::BaseAudioProcessor& processor, int channels, double rate = 44100.0, int blockSize = 512)
{
    const audio::AudioFormat format = audio::makeChannelLayout(channels, rate);
    ASSERT_TRUE(processor.setFormats(format, format));
    processor.setIntSetting(blockSize);
    processor.reset();
}

/** The whole input through the processor in blocks (latency 0: the output has the input's length). */
inline audio::Signal32 render(audio::BaseAudioProcessor& processor, const audio::Signal32& input, int blockSize = 512)
{
    const int channels = input.getNumChannels();
    const int frames = input.getNumFrames();
    audio::Signal32 out(channels, frames, 0.0f);
    for (int start = 0; start < frames; start += blockSize)
    {
        const int count = std::min(blockSize, frames - start);
        const audio::Signal32 y = processor.process(input.getRegion(start, count), false);
        for (int c = 0; c < std::min(channels, y.getNumChannels()); ++c)
            std::copy_n(y.getReadPointer(c), std::min(count, y.getNumFrames()), out.getWritePointer(c) + start);
    }
    return out;
}

/** The largest |x| over every channel and frame; infinity when any sample is not finite. */
inline double largestMagnitude(const audio::Signal32& s)
{
    double peak = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
        {
            const float v = s.getReadPointer(c)[t];
            if (!std::isfinite(v))
                return INFINITY;
            peak = std::max(peak, static_cast<double>(std::abs(v)));
        }
    return peak;
}
} // namespace kelm::test
