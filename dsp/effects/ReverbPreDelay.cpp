/*
 * Delays a block in place through one ring per channel, with reads trailing the shared write
 * position. A new length set by setDelaySamples is held as a target until process has crossfaded
 * to it over one block, or until reset adopts it at once.
 */
#include "dsp/effects/ReverbPreDelay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
void ReverbPreDelay::prepare(int channels, int maxDelayFrames)
{
    maxDelay = std::max(0, maxDelayFrames);
    // One slot beyond the longest delay, because process writes a sample before it reads: a delay
    // of 0 returns the sample just written.
    ringLength = maxDelay + 1;
    rings.assign(static_cast<std::size_t>(std::max(0, channels)),
                 std::vector<float>(static_cast<std::size_t>(ringLength)));
    currentDelay = targetDelay = 0;
    reset();
}

void ReverbPreDelay::setDelaySamples(int frames) noexcept
{
    targetDelay = std::clamp(frames, 0, maxDelay);
}

void ReverbPreDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    currentDelay = targetDelay;
}

void ReverbPreDelay::process(Signal32& block, int frames) noexcept
{
    const int channels = std::min(block.getNumChannels(), static_cast<int>(rings.size()));
    const bool crossfade = currentDelay != targetDelay;
    const int oldDelay = currentDelay;
    const int newDelay = targetDelay;
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getWritePointer(c);
        float* ring = rings[static_cast<std::size_t>(c)].data();
        int at = writePosition;
        for (int t = 0; t < frames; ++t)
        {
            ring[at] = x[t];
            // Wraps below zero: with ringLength 5, at 1 and delay 3 it reads slot 3.
            const int readNew = at >= newDelay ? at - newDelay : at - newDelay + ringLength;
            if (crossfade)
            {
                const int readOld = at >= oldDelay ? at - oldDelay : at - oldDelay + ringLength;
                const float fadeIn =
                    static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * t / static_cast<double>(frames)));
                x[t] = ring[readOld] * (1.0f - fadeIn) + ring[readNew] * fadeIn;
            }
            else
                x[t] = ring[readNew];
            if (++at == ringLength)
                at = 0;
        }
    }
    writePosition = static_cast<int>((writePosition + static_cast<long long>(frames)) % ringLength);
    // An empty block has faded nothing, so the change stays due.
    if (frames > 0)
        currentDelay = newDelay;
}
} // namespace kelm::audio
