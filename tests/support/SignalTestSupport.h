#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <random>

/** Known-answer signals and measurements the DSP tests share: sines, noise and impulses in, levels and errors
    out, and the check of a processor's parameter table. Each generator is deterministic (a seed for noise), so
    a test sees the same samples on every run. All sums are in double. */
namespace kelm::test
{
/** Shape of makeSine's tone beyond frequency and rate. Channel c gets amplitude + c x amplitudeStep and starts
    at phase + c x channelPhase radians; the tone runs as if it had begun startFrame frames before the signal. */
struct SineShape
{
    double amplitude = 0.5;
    double phase = 0.0;
    double channelPhase = 0.0;
    double amplitudeStep = 0.0;
    std::int64_t startFrame = 0;
    /** cos in place of sin (the same tone a quarter period earlier, to the bit as the library's cos gives it). */
    bool cosine = false;
};

/** x_c[t] = (amplitude + c amplitudeStep) sin(2 pi f (t + startFrame) / rate + phase + c channelPhase). */
inline audio::Signal32 makeSine(int channels, int frames, double frequencyHz, double sampleRate, SineShape shape = {})
{
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
        {
            const double phase =
                2.0 * std::numbers::pi * frequencyHz * static_cast<double>(t + shape.startFrame) / sampleRate +
                shape.phase + shape.channelPhase * c;
            s.getWritePointer(c)[t] = static_cast<float>((shape.amplitude + shape.amplitudeStep * c) *
                                                         (shape.cosine ? std::cos(phase) : std::sin(phase)));
        }
    return s;
}

/** Adds Gaussian noise of the given RMS to every sample, channel after channel from one generator (std::mt19937
    seeded with seed, std::normal_distribution<double>), so the channels are independent. */
inline void addGaussianNoise(audio::Signal32& s, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, rms);
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            s.getWritePointer(c)[t] += static_cast<float>(gauss(random));
}

/** Gaussian noise of the given RMS, drawn as addGaussianNoise draws it. */
inline audio::Signal32 makeGaussianNoise(int channels, int frames, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, rms);
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = static_cast<float>(gauss(random));
    return s;
}

/** Noise uniform in [-1, 1), channel after channel from std::mt19937 seeded with seed. */
inline audio::Signal32 makeUniformNoise(int channels, int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = uniform(random);
    return s;
}

/** Silence with value at frame position of every channel. */
inline audio::Signal32 makeImpulse(int channels, int frames, int position, float value = 1.0f)
{
    audio::Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[position] = value;
    return s;
}

/** Root mean square of x[start, end). */
inline double rms(const float* x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / (end - start));
}

/** Root mean square over frames [start, end) of every channel together. */
inline double rms(const audio::Signal32& s, int start, int end)
{
    double sum = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            sum += static_cast<double>(s.getReadPointer(c)[i]) * s.getReadPointer(c)[i];
    return std::sqrt(sum / (static_cast<double>(s.getNumChannels()) * (end - start)));
}

/** Sum of squares of every channel over frames [start, end), clipped to the signal. */
inline double energy(const audio::Signal32& s, int start, int end)
{
    double e = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = std::max(start, 0); t < std::min(end, s.getNumFrames()); ++t)
            e += static_cast<double>(s.getReadPointer(c)[t]) * s.getReadPointer(c)[t];
    return e;
}

/** A power ratio in dB. */
inline double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

/** Energy of actual - expected relative to the energy of expected, in dB, over frames [start, frames of expected)
    of expected's channels (the difference formed in double). */
inline double errorDb(const audio::Signal32& expected, const audio::Signal32& actual, int start = 0)
{
    double signal = 0.0;
    double error = 0.0;
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = start; i < expected.getNumFrames(); ++i)
        {
            const double e = expected.getReadPointer(c)[i];
            const double d = actual.getReadPointer(c)[i] - e;
            signal += e * e;
            error += d * d;
        }
    return 10.0 * std::log10(error / signal);
}

/** Largest |a - b| over frames [start, end) of a's channels, clipped to a. */
inline double maxAbsDifference(const audio::Signal32& a, const audio::Signal32& b, int start = 0,
                               int end = std::numeric_limits<int>::max())
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = std::max(start, 0); i < std::min(end, a.getNumFrames()); ++i)
            worst = std::max(worst, std::abs(double(a.getReadPointer(c)[i]) - b.getReadPointer(c)[i]));
    return worst;
}

/** The least-squares fit a sin(w i) + b cos(w i), w = 2 pi f / rate, to x[start, end). */
struct SineFit
{
    double sinePart = 0.0;
    double cosinePart = 0.0;

    double amplitude() const { return std::hypot(sinePart, cosinePart); }
    /** a sin(w i) + b cos(w i) at sample i. */
    double at(int i, double frequencyHz, double sampleRate) const
    {
        const double w = 2.0 * std::numbers::pi * frequencyHz * i / sampleRate;
        return sinePart * std::sin(w) + cosinePart * std::cos(w);
    }
};

inline SineFit fitSine(const float* x, int start, int end, double frequencyHz, double sampleRate)
{
    double sc = 0.0, cc = 0.0, ss = 0.0, xs = 0.0, xc = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * frequencyHz * i / sampleRate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}

/** Amplitude of the component at frequencyHz in x[start, end), by least squares on sine and cosine. */
inline double toneAmplitude(const float* x, int start, int end, double frequencyHz, double sampleRate = 44100.0)
{
    return fitSine(x, start, end, frequencyHz, sampleRate).amplitude();
}

/** Amplitude of the component at frequencyHz in x[start, start + length), from one DFT bin: 2 |sum| / length. */
inline double dftAmplitude(const float* x, int start, int length, double frequencyHz, double sampleRate)
{
    std::complex<double> sum;
    for (int t = 0; t < length; ++t)
        sum +=
            static_cast<double>(x[start + t]) * std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz * t / sampleRate);
    return 2.0 * std::abs(sum) / length;
}

/** One expected parameter of a processor's table. */
struct ParameterRow
{
    int index;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    int precision;
};

/** Checks every row against getParameterInfo: name, unit, range, default and precision, each exactly. */
inline void expectParameterTable(const audio::BaseAudioProcessor& processor, std::initializer_list<ParameterRow> rows)
{
    for (const ParameterRow& row : rows)
    {
        const audio::ParameterInfo info = processor.getParameterInfo(row.index);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit) << row.name;
        EXPECT_EQ(info.minimum, row.minimum) << row.name;
        EXPECT_EQ(info.maximum, row.maximum) << row.name;
        EXPECT_EQ(info.defaultValue, row.defaultValue) << row.name;
        EXPECT_EQ(info.precision, row.precision) << row.name;
    }
}
} // namespace kelm::test
