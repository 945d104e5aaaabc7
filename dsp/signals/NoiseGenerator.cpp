/*
 * Produces noise with one random engine per channel, all seeded in turn from a single seed.
 * initialize builds the engines and stores the correlation; generate allocates a signal and hands
 * it to generateInto, which draws each channel and mixes the first one into the others. The
 * engines keep their state between calls, so successive blocks continue one sequence until the
 * next initialize.
 */
#include "dsp/signals/NoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kelm::audio
{
NoiseGenerator::RandomState::RandomState(int distribution_, float level_, std::uint32_t seed)
    : engine(seed), gaussian(0.0f, 1.0f), distribution(distribution_), level(level_)
{
    if (distribution != uniformDistribution && distribution != gaussianDistribution)
        throw std::invalid_argument("Unknown random distribution in call to initializeRandomGenerator.");
}

void NoiseGenerator::RandomState::generate(float* dest, int count) noexcept
{
    if (distribution == uniformDistribution)
    {
        // 24 random bits give every float step of [0, 1); scaled to [-sqrt 3, sqrt 3) for unit variance.
        const float scale = std::sqrt(3.0f) * level;
        for (int i = 0; i < count; ++i)
        {
            // The shift leaves 24 bits, which a float holds exactly, so u stays below 1; a full
            // 32-bit value could round up to 1. u = 0 gives -scale and u = 0.5 gives 0.
            const float u = static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f);
            dest[i] = (2.0f * u - 1.0f) * scale;
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
            dest[i] = gaussian(engine) * level;
    }
}

NoiseGenerator::RandomState NoiseGenerator::initializeRandomGenerator(int distribution, float level, int seed)
{
    return RandomState(distribution, level, static_cast<std::uint32_t>(seed));
}

NoiseGenerator::NoiseGenerator()
{
    initialize(1, gaussianDistribution, 1.0f, 0.0f, std::rand());
}

NoiseGenerator::NoiseGenerator(int channels_, int distribution, float level, float correlation_, int seed)
{
    initialize(channels_, distribution, level, correlation_, seed);
}

void NoiseGenerator::initialize(int channels_, int distribution, float level, float correlation_, int seed)
{
    if (channels_ < 0)
        throw std::invalid_argument("NoiseGenerator: negative channel count");
    // An unknown distribution throws before anything changes; the states then reuse their storage, so
    // reinitialising with no more channels than before allocates nothing (the modulation effects do it while
    // audio runs).
    if (channels_ > 0)
        initializeRandomGenerator(distribution, level, 0);
    states.clear();
    states.reserve(static_cast<std::size_t>(channels_));
    // A private sequence, not the process-wide rand: other threads drawing random numbers cannot change
    // which seeds the channels get.
    std::mt19937 seeder(static_cast<std::uint32_t>(seed));
    // Seeds are drawn in channel order, so with the same seed channel 0 gets the same engine
    // whether there are two channels or six. The casts to int and back keep all 32 bits.
    for (int c = 0; c < channels_; ++c)
        states.push_back(initializeRandomGenerator(distribution, level, static_cast<int>(seeder())));
    channels = channels_;
    // NaN is handled apart because clamp would pass it through, and it would then spoil every
    // mixed sample.
    correlation = std::isnan(correlation_) ? 0.0f : std::clamp(correlation_, 0.0f, 1.0f);
}

Signal32 NoiseGenerator::generate(int n)
{
    if (n < 0)
        throw std::invalid_argument("NoiseGenerator: negative frame count");
    Signal32 result(channels, n);
    generateInto(result);
    return result;
}

void NoiseGenerator::generateInto(Signal32& out)
{
    if (out.getNumChannels() != channels)
        throw std::invalid_argument("NoiseGenerator: signal has the wrong channel count");
    const int n = out.getNumFrames();
    if (channels == 0 || n == 0)
        return;
    // Fetching the row pointers first gives out a block of its own if it was shared, so other
    // handles keep their samples.
    float** rows = out.getWritePointers();
    states[0].generate(rows[0], n);
    // Full correlation copies the first row; the engines of the other channels do not advance.
    if (correlation == 1.0f)
    {
        for (int c = 1; c < channels; ++c)
            copySamples(rows[0], rows[c], n);
        return;
    }
    // The squares of the two weights add up to 1, which keeps the level of independent noise.
    // Correlation 0.25 gives 0.5 and about 0.866: the coefficient with the first channel is 0.5,
    // between two later channels 0.25. Mixed uniform noise can exceed sqrt 3 times the level.
    const float shared = std::sqrt(correlation);
    const float own = std::sqrt(1.0f - correlation);
    for (int c = 1; c < channels; ++c)
    {
        float* row = rows[c];
        states[static_cast<std::size_t>(c)].generate(row, n);
        // At correlation 0 the weights are 0 and 1, so the mix would change nothing and is
        // skipped.
        if (correlation != 0.0f)
        {
            const float* first = rows[0];
            for (int i = 0; i < n; ++i)
                row[i] = shared * first[i] + own * row[i];
        }
    }
}
} // namespace kelm::audio
