#pragma once

#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** What the dynamics tests share: a configured processor and a writer that keeps what it is given. */
namespace kelm::test
{
inline void prepareProcessor(audio::BaseAudioProcessor& processor, double rate, int channels = 2, int blockSize = 512)
{
    const audio::AudioFormat format = audio::makeChannelLayout(channels, rate);
    ASSERT_TRUE(processor.setFormats(format, format));
    processor.setIntSetting(blockSize);
    processor.reset();
}

/** Keeps every block it is given, appended per channel, and the length of each block. */
class RecordingWriter : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override
    {
        channels.resize(static_cast<std::size_t>(block.getNumChannels()));
        for (int c = 0; c < block.getNumChannels(); ++c)
            channels[static_cast<std::size_t>(c)].insert(channels[static_cast<std::size_t>(c)].end(),
                                                         block.getReadPointer(c),
                                                         block.getReadPointer(c) + block.getNumFrames());
        blockFrames.push_back(block.getNumFrames());
        return block.getNumFrames();
    }

    std::vector<std::vector<float>> channels;
    std::vector<int> blockFrames;
};

inline double toDb(double linear)
{
    return 20.0 * std::log10(linear);
}

inline double peakOf(const audio::Signal32& s, int start, int end)
{
    double peak = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = start; t < end; ++t)
            peak = std::max(peak, static_cast<double>(std::abs(s.getReadPointer(c)[t])));
    return peak;
}
} // namespace kelm::test
