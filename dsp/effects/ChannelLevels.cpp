/*
 * Finds the per-frame maximum over channels and blends it into each channel's level. The returning
 * forms wrap the output-argument forms, so the arithmetic exists once. Output storage is made
 * writable before any row pointer is taken.
 */
#include "dsp/effects/ChannelLevels.h"

#include <algorithm>

namespace kelm::audio
{
Signal32 maxOverChannels(const Signal32& signal)
{
    Signal32 out;
    maxOverChannels(signal, out);
    return out;
}

void maxOverChannels(const Signal32& signal, Signal32& out)
{
    const int frames = signal.getNumFrames();
    out.makeWritable(1, frames);
    float* m = out.getWritePointer(0);
    if (signal.getNumChannels() == 0)
    {
        zeroSamples(m, frames);
        return;
    }
    // Starting from channel 0 rather than from zero keeps the result right for frames where all
    // samples are negative.
    copySamples(signal.getReadPointer(0), m, frames);
    for (int c = 1; c < signal.getNumChannels(); ++c)
    {
        const float* x = signal.getReadPointer(c);
        for (int t = 0; t < frames; ++t)
            m[t] = std::max(m[t], x[t]);
    }
}

Signal32 linkChannelLevels(const Signal32& levels, float linking)
{
    if (!(linking > 0.0f))
        return levels;
    Signal32 out;
    linkChannelLevels(levels, linking, out);
    return out;
}

void linkChannelLevels(const Signal32& levels, float linking, Signal32& out)
{
    const int channels = levels.getNumChannels();
    const int frames = levels.getNumFrames();
    out.makeWritable(channels, frames);
    if (!(linking > 0.0f) || channels < 2)
    {
        for (int c = 0; c < channels; ++c)
            copySamples(levels.getReadPointer(c), out.getWritePointer(c), frames);
        return;
    }
    // For example, levels 0.2 and 0.8 with linking 50 give l = 0.5 and outputs 0.5 and 0.8.
    const float l = std::min(linking * 0.01f, 1.0f);
    const float own = 1.0f - l;
    float* const* rows = out.getWritePointers();
    // The maximum goes into the last row first; every other row is finished before that row is overwritten.
    float* m = rows[channels - 1];
    copySamples(levels.getReadPointer(0), m, frames);
    for (int c = 1; c < channels; ++c)
    {
        const float* x = levels.getReadPointer(c);
        for (int t = 0; t < frames; ++t)
            m[t] = std::max(m[t], x[t]);
    }
    for (int c = 0; c < channels; ++c)
    {
        // Inputs are read from levels, never from out, so the last row can hold the maximum and be
        // replaced sample by sample.
        const float* x = levels.getReadPointer(c);
        float* y = rows[c];
        if (l >= 1.0f)
        {
            // With full linking the last row already is the maximum.
            if (c != channels - 1)
                copySamples(m, y, frames);
            continue;
        }
        for (int t = 0; t < frames; ++t)
            y[t] = own * x[t] + l * m[t];
    }
}
} // namespace kelm::audio
