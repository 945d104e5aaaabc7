#include "dsp/restoration/SinusoidalSynthesis.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/AudioFormat.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
/** Rotating phasors drift by about one rounding step per sample; re-anchoring them this often keeps the
    synthesised phase exact to double precision whatever the block length. */
constexpr int anchorInterval = 256;
} // namespace

SinusoidalSynthesis::SinusoidalSynthesis()
{
    bandPassCoefficients.numerator.assign(3, 0.0);
    bandPassCoefficients.denominator.assign(3, 0.0);
}

bool SinusoidalSynthesis::setFormat(int channels, double sampleRateHz)
{
    if (channels < 0 || !isUsableRate(sampleRateHz))
        return false;
    channelCount = channels;
    sampleRate = sampleRateHz;
    trackedAmplitude.assign(static_cast<std::size_t>(channels), 0.0f);
    blockAmplitude.assign(static_cast<std::size_t>(channels), 0.0f);
    predictedPhase.assign(static_cast<std::size_t>(channels), 0.0f);
    // Sizes the filter's per-channel state now, so that later coefficient changes of the same order only move taps.
    setBandPass(sampleRate / 8.0);
    reset();
    return true;
}

void SinusoidalSynthesis::prepare(int maxFrames)
{
    maxFrames = std::max(maxFrames, 1);
    if (!input64.hasCapacity(channelCount, maxFrames))
    {
        input64 = Signal64(channelCount, maxFrames);
        filtered64 = Signal64(channelCount, maxFrames);
        primer64 = Signal64(channelCount, maxFrames);
        primerOut64 = Signal64(channelCount, maxFrames);
    }
}

void SinusoidalSynthesis::reset()
{
    active = false;
    firstBlock = true;
    bandPass.reset();
    std::fill(trackedAmplitude.begin(), trackedAmplitude.end(), 0.0f);
    std::fill(blockAmplitude.begin(), blockAmplitude.end(), 0.0f);
    std::fill(predictedPhase.begin(), predictedPhase.end(), 0.0f);
}

Signal32 SinusoidalSynthesis::synthesize(const Signal32& x, float f0, int h)
{
    Signal32 out;
    synthesizeInto(x, f0, h, out);
    return out;
}

void SinusoidalSynthesis::setBandPass(double frequencyHz)
{
    setBandPassCoefficients(bandPassCoefficients, frequencyHz, sampleRate, 10.0);
    bandPass.setCoefficients(channelCount, bandPassCoefficients);
}

void SinusoidalSynthesis::primeBandPass(int period, int frames)
{
    // The state a periodic continuation of the first period would leave: the period run through the filter
    // about once a second's worth of blocks.
    primer64.setSize(channelCount, period);
    primerOut64.setSize(channelCount, period);
    for (int c = 0; c < channelCount; ++c)
        std::copy_n(input64.getReadPointer(c), period, primer64.getWritePointer(c));
    const int step = frames - frames % period;
    const auto limit = static_cast<long long>(sampleRate);
    for (long long s = 0; s < limit; s += step)
        bandPass.process(primer64, primerOut64);
}

SinusoidalSynthesis::Measurement SinusoidalSynthesis::estimateComponent(int channel, double frequencyHz, int frames)
{
    const int componentPeriod = static_cast<int>(std::nearbyint(sampleRate / frequencyHz));
    const int length = frames - frames % componentPeriod;
    const double w = twoPi * frequencyHz / sampleRate;

    // Single-bin transform at w over whole periods; the phase refers to the block's first frame.
    const double* y = filtered64.getReadPointer(channel);
    std::complex<double> sum{0.0, 0.0};
    const std::complex<double> rotation = std::polar(1.0, -w);
    std::complex<double> phasor{1.0, 0.0};
    for (int k = 0; k < length; ++k)
    {
        if (k % anchorInterval == 0)
            phasor = std::polar(1.0, -w * k);
        sum += static_cast<double>(static_cast<float>(y[k])) * phasor;
        phasor *= rotation;
    }

    Measurement m;
    m.phase = static_cast<float>(std::atan2(sum.imag(), sum.real()));
    m.amplitude = static_cast<float>(2.0 * std::abs(sum) / length);
    const auto c = static_cast<std::size_t>(channel);
    m.deviation = wrapPhase(m.phase - predictedPhase[c]);
    active = threshold > std::abs(m.deviation);
    predictedPhase[c] = static_cast<float>(m.phase + twoPi * frequencyHz * frames / sampleRate);
    if (active)
    {
        float& tracked = trackedAmplitude[c];
        tracked = m.amplitude > tracked ? std::min(m.amplitude, std::max(1.5f * tracked, 0.001f)) : m.amplitude;
    }
    return m;
}

void SinusoidalSynthesis::synthesizeInto(const Signal32& x, float f0, int h, Signal32& out)
{
    const int n = x.getNumFrames();
    out.setSize(channelCount, n);
    const float f = static_cast<float>(h) * f0;
    const bool measurable = n > 0 && channelCount > 0 && f0 > 0.0f && f > 0.0f && std::isfinite(f) &&
                            static_cast<double>(f) <= 0.49 * sampleRate;
    // A fundamental period longer than the block holds no whole period to measure or to prime with.
    if (!measurable || !(sampleRate / f0 < n + 0.5))
    {
        zeroRows(out, 0, 0, out.getNumFrames());
        return;
    }
    const int period = std::max(1, static_cast<int>(std::nearbyint(sampleRate / f0)));

    prepare(n);
    input64.setSize(channelCount, n);
    filtered64.setSize(channelCount, n);
    for (int c = 0; c < channelCount; ++c)
    {
        double* row = input64.getWritePointer(c);
        if (c < x.getNumChannels())
        {
            const float* source = x.getReadPointer(c);
            for (int j = 0; j < n; ++j)
                row[j] = source[j];
        }
        else
            std::fill_n(row, n, 0.0);
    }

    const double frequency = static_cast<double>(f);
    setBandPass(frequency);
    if (firstBlock)
        primeBandPass(period, n);
    bandPass.process(input64, filtered64);

    active = false;
    const double baseStep = twoPi * frequency / sampleRate;
    const double rampStep = std::numbers::pi / n;
    for (int c = 0; c < channelCount; ++c)
    {
        const auto ci = static_cast<std::size_t>(c);
        double theta = predictedPhase[ci];
        const Measurement m = estimateComponent(c, frequency, n);
        double deviation = m.deviation;
        if (firstBlock)
        {
            trackedAmplitude[ci] = m.amplitude;
            theta = m.phase;
            deviation = 0.0;
        }
        const float a1 = std::min(m.amplitude, trackedAmplitude[ci]);
        const float a0 = firstBlock ? a1 : blockAmplitude[ci];
        float da = a1 - a0;
        if (!firstBlock)
        {
            if (std::abs(deviation) > threshold)
                da = -a0;
            else
                active = true;
        }

        // The phase bends by the deviation over the block, so it ends on the prediction for the next block.
        const double omega = deviation / n + baseStep;
        const std::complex<double> rotation = std::polar(1.0, omega);
        const std::complex<double> rampRotation = std::polar(1.0, rampStep);
        std::complex<double> phasor;
        std::complex<double> rampPhasor;
        float* o = out.getWritePointer(c);
        for (int j = 0; j < n; ++j)
        {
            if (j % anchorInterval == 0)
            {
                phasor = std::polar(1.0, theta + j * omega);
                rampPhasor = std::polar(1.0, j * rampStep);
            }
            const float ramp = 0.5f - 0.5f * static_cast<float>(rampPhasor.real());
            o[j] = static_cast<float>(phasor.real()) * (a0 + da * ramp);
            phasor *= rotation;
            rampPhasor *= rampRotation;
        }
        blockAmplitude[ci] = a0 + da;
    }
    firstBlock = false;
}
} // namespace kelm::audio
