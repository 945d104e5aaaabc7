/*
 * Mixes two rows into their scaled sum and difference; encoding with 0.5 and decoding with 1 share
 * one loop, since mid plus side restores the left row and mid minus side the right.
 */
#include "dsp/effects/MidSide.h"

namespace kelm::audio
{
namespace
{
/** dest row 0 = scale (x + y), row 1 = scale (x - y), with absent source rows read as silence. */
void sumAndDifference(const Signal32& source, Signal32& dest, float scale)
{
    const int frames = source.getNumFrames();
    dest.makeWritable(2, frames);
    if (frames == 0)
        return;
    const float* x = source.getNumChannels() > 0 ? source.getReadPointer(0) : nullptr;
    const float* y = source.getNumChannels() > 1 ? source.getReadPointer(1) : nullptr;
    float* sum = dest.getWritePointer(0);
    float* difference = dest.getWritePointer(1);
    for (int i = 0; i < frames; ++i)
    {
        const float a = x != nullptr ? x[i] : 0.0f;
        const float b = y != nullptr ? y[i] : 0.0f;
        // For x = 0.8 and y = 0.2, encoding gives 0.5 and 0.3, and decoding those gives 0.8 and
        // 0.2 again.
        sum[i] = scale * a + scale * b;
        difference[i] = scale * a - scale * b;
    }
}
} // namespace

void encodeMidSide(const Signal32& stereo, Signal32& midSide)
{
    sumAndDifference(stereo, midSide, 0.5f);
}

void decodeMidSide(const Signal32& midSide, Signal32& stereo)
{
    sumAndDifference(midSide, stereo, 1.0f);
}
} // namespace kelm::audio
