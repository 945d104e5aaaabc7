#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/signals/Signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

/** Measurements the time-stretch, pitch and formant tests share: the frequency of a tone from an interpolated
    FFT peak, averaged spectra, band levels, the centre of a resonance, and a pulse train coloured by one. */
namespace kelm::test
{
/** Frequency of the strongest component of x[start, start + count): the peak of a Hann-windowed FFT (zero-padded
    to 4 x the next power of two), refined by a parabola through the log magnitudes of the peak bin and its
    neighbours. */
inline double peakFrequency(const float* x, int count, double sampleRate)
{
    int n = 1;
    while (n < count)
        n *= 2;
    n *= 4;
    audio::Signal32 frame(1, n, 0.0f);
    for (int t = 0; t < count; ++t)
        frame.getWritePointer(0)[t] =
            x[t] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / count));
    audio::RealFft fft;
    fft.setSize(n);
    audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    fft.forward(frame, spectrum);
    const std::complex<float>* z = spectrum.getReadPointer(0);
    int best = 1;
    for (int k = 1; k < n / 2; ++k)
        if (std::abs(z[k]) > std::abs(z[best]))
            best = k;
    const double a = std::log(std::abs(z[best - 1]) + 1e-30);
    const double b = std::log(std::abs(z[best]) + 1e-30);
    const double c = std::log(std::abs(z[best + 1]) + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + offset) * sampleRate / n;
}

inline double cents(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}

/** Mean power spectrum of channel 0 over Hann-windowed frames of n samples at a hop of n / 2 (n / 2 + 1 bins). */
inline std::vector<double> averagePowerSpectrum(const audio::Signal32& s, int start, int end, int n)
{
    audio::RealFft fft;
    fft.setSize(n);
    std::vector<double> power(static_cast<std::size_t>(n / 2 + 1), 0.0);
    audio::Signal32 frame(1, n);
    audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    int frames = 0;
    for (int offset = start; offset + n <= end; offset += n / 2)
    {
        for (int t = 0; t < n; ++t)
            frame.getWritePointer(0)[t] =
                s.getReadPointer(0)[offset + t] *
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / n));
        fft.forward(frame, spectrum);
        for (int k = 0; k <= n / 2; ++k)
            power[static_cast<std::size_t>(k)] += std::norm(spectrum.getReadPointer(0)[k]);
        ++frames;
    }
    for (double& p : power)
        p /= std::max(frames, 1);
    return power;
}

/** Energy of the power spectrum between lowHz and highHz. */
inline double bandPower(const std::vector<double>& power, double sampleRate, double lowHz, double highHz)
{
    const int bins = static_cast<int>(power.size());
    const double binHz = sampleRate / (2.0 * (bins - 1));
    double sum = 0.0;
    for (int k = static_cast<int>(std::ceil(lowHz / binHz)); k < std::min(bins, static_cast<int>(highHz / binHz)); ++k)
        sum += power[static_cast<std::size_t>(k)];
    return sum;
}

/** Centre of the strongest resonance of a harmonic signal of pitch f0 between lowHz and highHz: the vertex of a
    parabola through the levels (dB) of the strongest harmonic there and its two neighbours, each measured by a
    least-squares sine fit over x[start, end). */
inline double harmonicResonance(const float* x, int start, int end, double f0, double sampleRate, double lowHz,
                                double highHz)
{
    auto levelDb = [&](int h)
    {
        double sum = 0.0, cc = 0.0, ss = 0.0, sc = 0.0, xs = 0.0, xc = 0.0;
        for (int i = start; i < end; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * f0 * h * i / sampleRate;
            const double s = std::sin(phase), c = std::cos(phase);
            ss += s * s;
            cc += c * c;
            sc += s * c;
            xs += x[i] * s;
            xc += x[i] * c;
        }
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det;
        const double b = (xc * ss - xs * sc) / det;
        sum = a * a + b * b;
        return 10.0 * std::log10(sum + 1e-30);
    };
    int best = -1;
    double bestLevel = -1e9;
    for (int h = std::max(2, static_cast<int>(std::ceil(lowHz / f0))); h * f0 <= highHz; ++h)
    {
        const double level = levelDb(h);
        if (level > bestLevel)
        {
            bestLevel = level;
            best = h;
        }
    }
    const double a = levelDb(best - 1), c = levelDb(best + 1);
    const double offset = 0.5 * (a - c) / (a - 2.0 * bestLevel + c);
    return (best + offset) * f0;
}

/** A pulse train of pitch f0 through a two-pole resonance at resonanceHz of bandwidth bandwidthHz, scaled to a
    peak of 0.5, on every channel. */
inline audio::Signal32 makeResonantPulseTrain(int channels, int frames, double f0, double resonanceHz,
                                              double bandwidthHz, double sampleRate)
{
    std::vector<double> y(static_cast<std::size_t>(frames), 0.0);
    const double radius = std::exp(-std::numbers::pi * bandwidthHz / sampleRate);
    const double a1 = 2.0 * radius * std::cos(2.0 * std::numbers::pi * resonanceHz / sampleRate);
    const double a2 = -radius * radius;
    double phase = 0.0;
    double y1 = 0.0, y2 = 0.0, peak = 0.0;
    for (int t = 0; t < frames; ++t)
    {
        double x = 0.0;
        phase += f0 / sampleRate;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            x = 1.0;
        }
        const double v = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = v;
        y[static_cast<std::size_t>(t)] = v;
        peak = std::max(peak, std::abs(v));
    }
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = static_cast<float>(0.5 * y[static_cast<std::size_t>(t)] / peak);
    return s;
}

/** Everything a processor returns for input pushed in blocks of blockSize, then silence blocks until at least
    wanted frames have come out; the output's first wanted frames. */
template <typename Processor>
audio::Signal32 streamThrough(Processor& processor, const audio::Signal32& input, int blockSize, int wanted)
{
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(input.getNumChannels()));
    auto take = [&](const audio::Signal32& block)
    {
        for (int c = 0; c < block.getNumChannels() && c < static_cast<int>(rows.size()); ++c)
            rows[static_cast<std::size_t>(c)].insert(rows[static_cast<std::size_t>(c)].end(), block.getReadPointer(c),
                                                     block.getReadPointer(c) + block.getNumFrames());
    };
    for (int start = 0; start < input.getNumFrames(); start += blockSize)
        take(processor.process(input.getRegion(start, std::min(blockSize, input.getNumFrames() - start)), false));
    const audio::Signal32 silence(input.getNumChannels(), blockSize, 0.0f);
    for (int guard = 0; static_cast<int>(rows[0].size()) < wanted && guard < 100000; ++guard)
        take(processor.process(silence, false));
    audio::Signal32 out(input.getNumChannels(), wanted, 0.0f);
    for (int c = 0; c < input.getNumChannels(); ++c)
        std::copy_n(rows[static_cast<std::size_t>(c)].begin(),
                    std::min<std::size_t>(rows[static_cast<std::size_t>(c)].size(), static_cast<std::size_t>(wanted)),
                    out.getWritePointer(c));
    return out;
}
} // namespace kelm::test
