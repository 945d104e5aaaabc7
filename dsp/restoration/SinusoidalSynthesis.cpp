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
    if (binPhasors.size() < static_cast<std::size_t>(maxFrames))
    {
        binPhasors.resize(static_cast<std::size_t>(maxFrames));
        rampShape.reserve(static_cast<std::size_t>(maxFrames));
    }
}

void SinusoidalSynthesis::computeBinPhasors(double frequencyHz, int length)
{
    // The same recurrence, anchors included, that a per-channel loop would run, so the sums keep their bits. Each
    // stretch between anchors is its own recurrence: four of them run side by side, since one alone is bound by
    // the latency of its multiplications.
    const double w = twoPi * frequencyHz / sampleRate;
    const std::complex<double> rotation = std::polar(1.0, -w);
    const double c = rotation.real();
    const double s = rotation.imag();
    std::complex<double>* out = binPhasors.data();
    constexpr int lanes = 4;
    for (int first = 0; first < length; first += lanes * anchorInterval)
    {
        double re[lanes], im[lanes];
        int end[lanes];
        for (int q = 0; q < lanes; ++q)
        {
            const int start = first + q * anchorInterval;
            end[q] = std::min(anchorInterval, std::max(0, length - start));
            const std::complex<double> anchor = std::polar(1.0, -w * start);
            re[q] = anchor.real();
            im[q] = anchor.imag();
        }
        for (int i = 0; i < anchorInterval; ++i)
            for (int q = 0; q < lanes; ++q)
            {
                if (i >= end[q])
                    continue;
                out[first + q * anchorInterval + i] = {re[q], im[q]};
                // The complex product written out (the library's form without its NaN recovery, which finite
                // phasors never need): the same bits.
                const double nextRe = re[q] * c - im[q] * s;
                const double nextIm = re[q] * s + im[q] * c;
                re[q] = nextRe;
                im[q] = nextIm;
            }
    }
}

void SinusoidalSynthesis::computeRampShape(int frames)
{
    if (static_cast<int>(rampShape.size()) == frames)
        return;
    rampShape.resize(static_cast<std::size_t>(frames));
    const double rampStep = std::numbers::pi / frames;
    const std::complex<double> rampRotation = std::polar(1.0, rampStep);
    std::complex<double> rampPhasor;
    for (int j = 0; j < frames; ++j)
    {
        if (j % anchorInterval == 0)
            rampPhasor = std::polar(1.0, j * rampStep);
        rampShape[static_cast<std::size_t>(j)] = 0.5f - 0.5f * static_cast<float>(rampPhasor.real());
        rampPhasor *= rampRotation;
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

template <int count>
void SinusoidalSynthesis::sumBins(int firstChannel, int length, std::complex<double>* sums) const noexcept
{
    // Single-bin transform at the frequency over whole periods (the phasors, shared by the channels, come from
    // computeBinPhasors); the phase refers to the block's first frame. The channels' sums run side by side, each
    // in its own order.
    const double* y[count];
    double re[count], im[count];
    for (int p = 0; p < count; ++p)
    {
        y[p] = filtered64.getReadPointer(firstChannel + p);
        re[p] = 0.0;
        im[p] = 0.0;
    }
    const std::complex<double>* phasor = binPhasors.data();
    for (int k = 0; k < length; ++k)
        for (int p = 0; p < count; ++p)
        {
            const auto v = static_cast<double>(static_cast<float>(y[p][k]));
            re[p] += v * phasor[k].real();
            im[p] += v * phasor[k].imag();
        }
    for (int p = 0; p < count; ++p)
        sums[p] = {re[p], im[p]};
}

SinusoidalSynthesis::Measurement SinusoidalSynthesis::estimateComponent(int channel, double frequencyHz, int frames,
                                                                        std::complex<double> sum)
{
    const int componentPeriod = static_cast<int>(std::nearbyint(sampleRate / frequencyHz));
    const int length = frames - frames % componentPeriod;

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

SinusoidalSynthesis::SynthesisPlan SinusoidalSynthesis::planChannel(int channel, double frequency, int n,
                                                                    double baseStep, std::complex<double> sum,
                                                                    float* out)
{
    const auto ci = static_cast<std::size_t>(channel);
    double theta = predictedPhase[ci];
    const Measurement m = estimateComponent(channel, frequency, n, sum);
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
    blockAmplitude[ci] = a0 + da;
    // The phase bends by the deviation over the block, so it ends on the prediction for the next block.
    return {theta, deviation / n + baseStep, a0, da, out};
}

template <int count>
void SinusoidalSynthesis::synthesizeChannels(const SynthesisPlan* plans, int n, const float* ramp) noexcept
{
    // Each stretch between anchors is its own recurrence: two stretches of each channel run side by side.
    constexpr int stretches = 2;
    double cosine[count], sine[count];
    for (int p = 0; p < count; ++p)
    {
        const std::complex<double> rotation = std::polar(1.0, plans[p].omega);
        cosine[p] = rotation.real();
        sine[p] = rotation.imag();
    }
    for (int first = 0; first < n; first += stretches * anchorInterval)
    {
        double re[count][stretches], im[count][stretches];
        int end[stretches];
        for (int q = 0; q < stretches; ++q)
        {
            const int start = first + q * anchorInterval;
            end[q] = std::min(anchorInterval, std::max(0, n - start));
            for (int p = 0; p < count; ++p)
            {
                const std::complex<double> anchor = std::polar(1.0, plans[p].theta + start * plans[p].omega);
                re[p][q] = anchor.real();
                im[p][q] = anchor.imag();
            }
        }
        for (int i = 0; i < anchorInterval; ++i)
            for (int q = 0; q < stretches; ++q)
            {
                if (i >= end[q])
                    continue;
                const int j = first + q * anchorInterval + i;
                for (int p = 0; p < count; ++p)
                {
                    plans[p].out[j] = static_cast<float>(re[p][q]) * (plans[p].a0 + plans[p].da * ramp[j]);
                    // The complex product written out (the library's form without its NaN recovery, which finite
                    // phasors never need): the same bits.
                    const double nextRe = re[p][q] * cosine[p] - im[p][q] * sine[p];
                    const double nextIm = re[p][q] * sine[p] + im[p][q] * cosine[p];
                    re[p][q] = nextRe;
                    im[p][q] = nextIm;
                }
            }
    }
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
    // Both depend on the block only, not on the channel: computed once for all of them.
    const int length = n - n % static_cast<int>(std::nearbyint(sampleRate / frequency));
    computeBinPhasors(frequency, length);
    computeRampShape(n);
    const float* ramp = rampShape.data();
    // Channels in pairs: each pair's phasor recurrences run side by side, since one alone is bound by the latency
    // of its multiplications. The measurements still run channel by channel, in order.
    for (int c = 0; c < channelCount; c += 2)
    {
        const int count = std::min(2, channelCount - c);
        std::complex<double> sums[2];
        if (count == 2)
            sumBins<2>(c, length, sums);
        else
            sumBins<1>(c, length, sums);
        SynthesisPlan plans[2];
        for (int p = 0; p < count; ++p)
            plans[p] = planChannel(c + p, frequency, n, baseStep, sums[p], out.getWritePointer(c + p));
        if (count == 2)
            synthesizeChannels<2>(plans, n, ramp);
        else
            synthesizeChannels<1>(plans, n, ramp);
    }
    firstBlock = false;
}
} // namespace kelm::audio
