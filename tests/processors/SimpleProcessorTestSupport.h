#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <algorithm>
#include <cmath>

/** Running the simple processors over whole signals in blocks, as a processing task does. */
namespace kelm::test
{
inline audio::AudioFormat stereoAt(double rate = 44100.0)
{
    return audio::makeChannelLayout(2, rate);
}

/** Sets the formats (input = output) and the block size. */
inline bool prepare(audio::BaseAudioProcessor& processor, const audio::AudioFormat& format, int blockSize = 2048)
{
    processor.setIntSetting(blockSize);
    return processor.setFormats(format, format);
}

/** Every output frame for the input fed in blocks, followed by silence until the output holds at least
    wantedFrames (or the input's length when wantedFrames is negative), cut to that length. */
inline audio::Signal32 runInBlocks(audio::BaseAudioProcessor& processor, const audio::Signal32& input,
                                   int blockSize = 2048, int wantedFrames = -1)
{
    const int channels = input.getNumChannels();
    const int wanted = wantedFrames < 0 ? input.getNumFrames() : wantedFrames;
    audio::Signal32 output(channels, std::max(wanted, 1), 0.0f);
    int written = 0;
    int fed = 0;
    int idleBlocks = 0;
    while (written < wanted && idleBlocks < 1000)
    {
        const int count = blockSize;
        audio::Signal32 block(channels, count, 0.0f);
        if (fed < input.getNumFrames())
            block.copyRangeFrom(0, input, fed, std::min(fed + count, input.getNumFrames()));
        fed += count;
        const audio::Signal32 out = processor.process(block, false);
        const int take = std::min(out.getNumFrames(), wanted - written);
        for (int c = 0; c < std::min(channels, out.getNumChannels()); ++c)
            std::copy_n(out.getReadPointer(c), take, output.getWritePointer(c) + written);
        written += take;
        idleBlocks = take == 0 ? idleBlocks + 1 : 0;
    }
    return output.getRegion(0, wanted);
}

inline bool allFinite(const audio::Signal32& signal)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int t = 0; t < signal.getNumFrames(); ++t)
            if (!std::isfinite(signal.getReadPointer(c)[t]))
                return false;
    return true;
}
} // namespace kelm::test
