#pragma once

#include "dsp/signals/Signal.h"

#include <cstdint>
#include <random>
#include <vector>

/** Blocks of multichannel white noise with a chosen distribution, level and correlation between channels,
    reproducible from a seed: the same arguments to initialize give the same blocks on any thread.

    The per-channel seeds are drawn from a private generator seeded by the seed, so generators on different
    threads never disturb each other's sequences. One instance is used by one thread at a time. */
namespace kelm::audio
{
/** Distributions of the noise (stored as int in settings). */
enum NoiseDistribution : int
{
    uniformDistribution = 0,
    gaussianDistribution = 1,
};

class NoiseGenerator
{
public:
    /** One channel's generator. Uniform noise spans [-sqrt(3) level, +sqrt(3) level) (standard deviation
        level); Gaussian noise has mean 0 and standard deviation level. */
    class RandomState
    {
    public:
        RandomState(int distribution, float level, std::uint32_t seed);

        /** Writes the next count values. No allocation. */
        void generate(float* dest, int count) noexcept;

        int getDistribution() const noexcept { return distribution; }

    private:
        std::mt19937 engine;
        std::normal_distribution<float> gaussian;
        int distribution;
        float level;
    };

    /** A generator of the distribution (0 uniform, 1 Gaussian) seeded with seed. Any other distribution throws
        std::invalid_argument "Unknown random distribution in call to initializeRandomGenerator.". */
    static RandomState initializeRandomGenerator(int distribution, float level, int seed);

    /** One Gaussian channel of level 1, correlation 0, seeded from the C library's rand (not reproducible). */
    NoiseGenerator();
    /** As initialize. */
    NoiseGenerator(int channels, int distribution, float level, float correlation, int seed);
    virtual ~NoiseGenerator() = default;

    /** Replaces every channel's generator. correlation (0 ... 1, clamped) is how much each channel after the
        first shares the first channel's noise: their correlation coefficient is sqrt(correlation) and equal
        levels stay equal. Throws std::invalid_argument for a negative channel count or an unknown distribution.
        Allocates only for more channels than any initialisation before. */
    void initialize(int channels, int distribution, float level, float correlation, int seed);

    /** A new (channels, n) signal of the next n values of every channel; channels x 0 for n = 0. Negative n
        throws std::invalid_argument. Allocates the result. */
    Signal32 generate(int n);

    /** Fills out's frames with the next values: out must have exactly getNumChannels() channels (else
        std::invalid_argument). Allocates nothing when out's storage is not shared. */
    void generateInto(Signal32& out);

    int getNumChannels() const noexcept { return channels; }
    float getCorrelation() const noexcept { return correlation; }

private:
    std::vector<RandomState> states;
    int channels = 0;
    float correlation = 0.0f;
};
} // namespace kelm::audio
