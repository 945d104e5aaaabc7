#include "dsp/restoration/SinusoidalSynthesis.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SimdDispatch.h"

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
    bandPassState.assign(static_cast<std::size_t>(channels), BandPassState{});
    reset();
    return true;
}

void SinusoidalSynthesis::prepare(int maxFrames)
{
    maxFrames = std::max(maxFrames, 1);
    if (!primer.hasCapacity(channelCount, maxFrames))
        primer = Signal32(channelCount, maxFrames);
    if (silence.size() < static_cast<std::size_t>(maxFrames))
        silence.assign(static_cast<std::size_t>(maxFrames), 0.0f);
    if (rampShape.capacity() < static_cast<std::size_t>(maxFrames))
        rampShape.reserve(static_cast<std::size_t>(maxFrames));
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
    std::fill(bandPassState.begin(), bandPassState.end(), BandPassState{});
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
    // The taps a direct-form filter would hold: every coefficient divided by the first denominator one.
    setBandPassCoefficients(bandPassCoefficients, frequencyHz, sampleRate, 10.0);
    const double a0 = bandPassCoefficients.denominator[0];
    bandPassTaps[0] = bandPassCoefficients.numerator[0] / a0;
    bandPassTaps[1] = bandPassCoefficients.numerator[1] / a0;
    bandPassTaps[2] = bandPassCoefficients.numerator[2] / a0;
    bandPassTaps[3] = bandPassCoefficients.denominator[1] / a0;
    bandPassTaps[4] = bandPassCoefficients.denominator[2] / a0;
}

void SinusoidalSynthesis::primeBandPass(const Signal32& x, int period, int frames)
{
    // The state a periodic continuation of the first period would leave: the period run through the filter
    // about once a second's worth of blocks.
    primer.setSize(channelCount, period);
    for (int c = 0; c < channelCount; ++c)
    {
        if (c < x.getNumChannels())
            std::copy_n(x.getReadPointer(c), period, primer.getWritePointer(c));
        else
            std::fill_n(primer.getWritePointer(c), period, 0.0f);
    }
    const int step = frames - frames % period;
    const auto limit = static_cast<long long>(sampleRate);
    for (long long s = 0; s < limit; s += step)
        for (int c = 0; c < channelCount; c += 2)
        {
            const float* pair[2] = {primer.getReadPointer(c), primer.getReadPointer(std::min(c + 1, channelCount - 1))};
            if (channelCount - c >= 2)
                filterAndSumBins<2>(pair, c, period, 0, 0.0, nullptr);
            else
                filterAndSumBins<1>(pair, c, period, 0, 0.0, nullptr);
        }
}

namespace
{
/** One band-pass step of the direct form, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 evaluated left to right,
    for one channel or (SSE2) two side by side: the same bits either way. */
struct ScalarBiquad
{
    static double step(const double* taps, double x, double& x1, double& x2, double& y1, double& y2) noexcept
    {
        const double y = taps[0] * x + taps[1] * x1 + taps[2] * x2 - taps[3] * y1 - taps[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

#ifdef KELM_SIMD_X86
/** filterAndSumBins for a channel pair over [0, length): both channels in one register. history holds x1, x2, y1,
    y2 (each as channel 0, channel 1) and is updated; sums gets the real and the imaginary sums. The arithmetic of
    ScalarBiquad and of the scalar sums, lane by lane. */
[[gnu::always_inline]] inline void filterPairAndSumBins(const double* taps, const float* left, const float* right,
                                                        int length, double w, double (&history)[4][2],
                                                        double (&sums)[2][2]) noexcept
{
    const std::complex<double> rotation = std::polar(1.0, -w);
    const __m128d b0 = _mm_set1_pd(taps[0]), b1 = _mm_set1_pd(taps[1]), b2 = _mm_set1_pd(taps[2]);
    const __m128d a1 = _mm_set1_pd(taps[3]), a2 = _mm_set1_pd(taps[4]);
    __m128d x1 = _mm_load_pd(history[0]), x2 = _mm_load_pd(history[1]);
    __m128d y1 = _mm_load_pd(history[2]), y2 = _mm_load_pd(history[3]);
    __m128d sumRe = _mm_setzero_pd(), sumIm = _mm_setzero_pd();
    const __m128d c = _mm_set1_pd(rotation.real()), s = _mm_set1_pd(rotation.imag());
    for (int start = 0; start < length; start += anchorInterval)
    {
        const int end = std::min(length, start + anchorInterval);
        const std::complex<double> anchor = std::polar(1.0, -w * start);
        // The phasor in both lanes, so that it multiplies both channels without a shuffle.
        __m128d pr = _mm_set1_pd(anchor.real());
        __m128d pi = _mm_set1_pd(anchor.imag());
        for (int k = start; k < end; ++k)
        {
            const __m128d xk = _mm_set_pd(static_cast<double>(right[k]), static_cast<double>(left[k]));
            const __m128d y = _mm_sub_pd(
                _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, xk), _mm_mul_pd(b1, x1)), _mm_mul_pd(b2, x2)),
                           _mm_mul_pd(a1, y1)),
                _mm_mul_pd(a2, y2));
            x2 = x1;
            x1 = xk;
            y2 = y1;
            y1 = y;
            const __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(y));
            sumRe = _mm_add_pd(sumRe, _mm_mul_pd(v, pr));
            sumIm = _mm_add_pd(sumIm, _mm_mul_pd(v, pi));
            const __m128d nextRe = _mm_sub_pd(_mm_mul_pd(pr, c), _mm_mul_pd(pi, s));
            const __m128d nextIm = _mm_add_pd(_mm_mul_pd(pr, s), _mm_mul_pd(pi, c));
            pr = nextRe;
            pi = nextIm;
        }
    }
    _mm_store_pd(history[0], x1);
    _mm_store_pd(history[1], x2);
    _mm_store_pd(history[2], y1);
    _mm_store_pd(history[3], y2);
    _mm_store_pd(sums[0], sumRe);
    _mm_store_pd(sums[1], sumIm);
}

void filterPairAndSumBinsSse2(const double* taps, const float* left, const float* right, int length, double w,
                              double (&history)[4][2], double (&sums)[2][2]) noexcept
{
    filterPairAndSumBins(taps, left, right, length, w, history, sums);
}

/** The same in the three-operand AVX encoding, which spares the register copies of the two-operand one. */
KELM_TARGET_AVX2 void filterPairAndSumBinsAvx2(const double* taps, const float* left, const float* right, int length,
                                               double w, double (&history)[4][2], double (&sums)[2][2]) noexcept
{
    filterPairAndSumBins(taps, left, right, length, w, history, sums);
}
#endif
} // namespace

template <int count>
void SinusoidalSynthesis::filterAndSumBins(const float* const* rows, int firstChannel, int n, int length, double w,
                                           std::complex<double>* sums) noexcept
{
    // The filter's recursion is bound by the latency of its arithmetic, so the channels' recursions, the sums and
    // the phasor run in one loop. The phasor e^(-i w k) rotates from an anchor every anchorInterval frames.
    const float* x[count];
    BandPassState state[count];
    double re[count], im[count];
    for (int p = 0; p < count; ++p)
    {
        x[p] = rows[p];
        state[p] = bandPassState[static_cast<std::size_t>(firstChannel + p)];
        re[p] = 0.0;
        im[p] = 0.0;
    }
    const double* taps = bandPassTaps;
    int k = 0;
    if (sums != nullptr && length > 0)
    {
        const std::complex<double> rotation = std::polar(1.0, -w);
        const double c = rotation.real();
        const double s = rotation.imag();
#ifdef KELM_SIMD_X86
        if constexpr (count == 2)
        {
            // Lanes: channel 0, channel 1.
            alignas(16) double history[4][2] = {{state[0].x1, state[1].x1},
                                                {state[0].x2, state[1].x2},
                                                {state[0].y1, state[1].y1},
                                                {state[0].y2, state[1].y2}};
            alignas(16) double sumLanes[2][2];
            if (getSimdLevel() == SimdLevel::avx2)
                filterPairAndSumBinsAvx2(taps, x[0], x[1], length, w, history, sumLanes);
            else
                filterPairAndSumBinsSse2(taps, x[0], x[1], length, w, history, sumLanes);
            for (int p = 0; p < 2; ++p)
            {
                state[p] = {history[0][p], history[1][p], history[2][p], history[3][p]};
                re[p] = sumLanes[0][p];
                im[p] = sumLanes[1][p];
            }
        }
        else
#endif
        {
            for (int start = 0; start < length; start += anchorInterval)
            {
                const int end = std::min(length, start + anchorInterval);
                const std::complex<double> anchor = std::polar(1.0, -w * start);
                double pr = anchor.real();
                double pi = anchor.imag();
                for (k = start; k < end; ++k)
                {
                    for (int p = 0; p < count; ++p)
                    {
                        BandPassState& f = state[p];
                        const double y = ScalarBiquad::step(taps, static_cast<double>(x[p][k]), f.x1, f.x2, f.y1, f.y2);
                        const auto v = static_cast<double>(static_cast<float>(y));
                        re[p] += v * pr;
                        im[p] += v * pi;
                    }
                    // The complex product written out (the library's form without its NaN recovery, which finite
                    // phasors never need): the same bits.
                    const double nextRe = pr * c - pi * s;
                    const double nextIm = pr * s + pi * c;
                    pr = nextRe;
                    pi = nextIm;
                }
            }
        }
        k = length;
    }
    for (; k < n; ++k)
        for (int p = 0; p < count; ++p)
        {
            BandPassState& f = state[p];
            ScalarBiquad::step(taps, static_cast<double>(x[p][k]), f.x1, f.x2, f.y1, f.y2);
        }
    for (int p = 0; p < count; ++p)
    {
        bandPassState[static_cast<std::size_t>(firstChannel + p)] = state[p];
        if (sums != nullptr)
            sums[p] = {re[p], im[p]};
    }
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

#ifdef KELM_SIMD_X86
namespace
{
/** Writes `group` whole stretches of a channel pair from frame first on: one SSE2 register holds both channels'
    phasors of a stretch, and the stretches run side by side. The arithmetic of the scalar loop, lane by lane. */
template <int group>
void synthesizePairStretches(const double (&theta)[2], const double (&omega)[2], const double (&cosine)[2],
                             const double (&sine)[2], const float (&a0)[2], const float (&da)[2],
                             float* const (&out)[2], int first, int interval, const float* ramp) noexcept
{
    __m128d re[group], im[group];
    for (int q = 0; q < group; ++q)
    {
        const int start = first + q * interval;
        const std::complex<double> anchor0 = std::polar(1.0, theta[0] + start * omega[0]);
        const std::complex<double> anchor1 = std::polar(1.0, theta[1] + start * omega[1]);
        re[q] = _mm_set_pd(anchor1.real(), anchor0.real());
        im[q] = _mm_set_pd(anchor1.imag(), anchor0.imag());
    }
    const __m128d c = _mm_set_pd(cosine[1], cosine[0]);
    const __m128d s = _mm_set_pd(sine[1], sine[0]);
    const __m128 start = _mm_set_ps(0.0f, 0.0f, a0[1], a0[0]);
    const __m128 change = _mm_set_ps(0.0f, 0.0f, da[1], da[0]);
    for (int i = 0; i < interval; ++i)
        for (int q = 0; q < group; ++q)
        {
            const int j = first + q * interval + i;
            const __m128 gain = _mm_add_ps(start, _mm_mul_ps(change, _mm_set1_ps(ramp[j])));
            const __m128 v = _mm_mul_ps(_mm_cvtpd_ps(re[q]), gain);
            out[0][j] = _mm_cvtss_f32(v);
            out[1][j] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
            const __m128d nextRe = _mm_sub_pd(_mm_mul_pd(re[q], c), _mm_mul_pd(im[q], s));
            const __m128d nextIm = _mm_add_pd(_mm_mul_pd(re[q], s), _mm_mul_pd(im[q], c));
            re[q] = nextRe;
            im[q] = nextIm;
        }
}

/** As synthesizePairStretches with 2 x registers stretches, two to a 256-bit register: lanes (stretch q channel 0,
    stretch q channel 1, stretch q + 1 channel 0, stretch q + 1 channel 1). Four frames of each register are
    turned into rows of four frames per lane, so that the gain and the stores work on whole vectors. The same
    arithmetic, without FMA; interval is a multiple of 4. */
template <int registers>
KELM_TARGET_AVX2 void synthesizePairStretchesAvx2(const double (&theta)[2], const double (&omega)[2],
                                                  const double (&cosine)[2], const double (&sine)[2],
                                                  const float (&a0)[2], const float (&da)[2], float* const (&out)[2],
                                                  int first, int interval, const float* ramp) noexcept
{
    __m256d re[registers], im[registers];
    for (int r = 0; r < registers; ++r)
    {
        std::complex<double> anchor[2][2];
        for (int q = 0; q < 2; ++q)
            for (int p = 0; p < 2; ++p)
                anchor[q][p] = std::polar(1.0, theta[p] + (first + (2 * r + q) * interval) * omega[p]);
        re[r] = _mm256_set_pd(anchor[1][1].real(), anchor[1][0].real(), anchor[0][1].real(), anchor[0][0].real());
        im[r] = _mm256_set_pd(anchor[1][1].imag(), anchor[1][0].imag(), anchor[0][1].imag(), anchor[0][0].imag());
    }
    const __m256d c = _mm256_set_pd(cosine[1], cosine[0], cosine[1], cosine[0]);
    const __m256d s = _mm256_set_pd(sine[1], sine[0], sine[1], sine[0]);
    const __m128 start[2] = {_mm_set1_ps(a0[0]), _mm_set1_ps(a0[1])};
    const __m128 change[2] = {_mm_set1_ps(da[0]), _mm_set1_ps(da[1])};
    for (int i = 0; i < interval; i += 4)
    {
        __m128 v[registers][4];
        for (int u = 0; u < 4; ++u)
            for (int r = 0; r < registers; ++r)
            {
                v[r][u] = _mm256_cvtpd_ps(re[r]);
                const __m256d nextRe = _mm256_sub_pd(_mm256_mul_pd(re[r], c), _mm256_mul_pd(im[r], s));
                const __m256d nextIm = _mm256_add_pd(_mm256_mul_pd(re[r], s), _mm256_mul_pd(im[r], c));
                re[r] = nextRe;
                im[r] = nextIm;
            }
        for (int r = 0; r < registers; ++r)
        {
            _MM_TRANSPOSE4_PS(v[r][0], v[r][1], v[r][2], v[r][3]);
            for (int lane = 0; lane < 4; ++lane)
            {
                const int p = lane % 2;
                const int j = first + (2 * r + lane / 2) * interval + i;
                const __m128 gain = _mm_add_ps(start[p], _mm_mul_ps(change[p], _mm_loadu_ps(ramp + j)));
                _mm_storeu_ps(out[p] + j, _mm_mul_ps(v[r][lane], gain));
            }
        }
    }
}
} // namespace
#endif

template <int count>
void SinusoidalSynthesis::synthesizeChannels(const SynthesisPlan* plans, int n, const float* ramp) noexcept
{
    double cosine[count], sine[count];
    for (int p = 0; p < count; ++p)
    {
        const std::complex<double> rotation = std::polar(1.0, plans[p].omega);
        cosine[p] = rotation.real();
        sine[p] = rotation.imag();
    }
    int first = 0;
#ifdef KELM_SIMD_X86
    if constexpr (count == 2)
    {
        // Whole stretches four at a time, both channels in one register.
        constexpr int group = 4;
        const double theta[2] = {plans[0].theta, plans[1].theta};
        const double omega[2] = {plans[0].omega, plans[1].omega};
        const float a0[2] = {plans[0].a0, plans[1].a0};
        const float da[2] = {plans[0].da, plans[1].da};
        float* const out[2] = {plans[0].out, plans[1].out};
        if (getSimdLevel() == SimdLevel::avx2)
        {
            // Eight stretches at a time keep enough recurrences in flight to fill the vector units.
            for (; first + 2 * group * anchorInterval <= n; first += 2 * group * anchorInterval)
                synthesizePairStretchesAvx2<group>(theta, omega, cosine, sine, a0, da, out, first, anchorInterval,
                                                   ramp);
            for (; first + group * anchorInterval <= n; first += group * anchorInterval)
                synthesizePairStretchesAvx2<group / 2>(theta, omega, cosine, sine, a0, da, out, first, anchorInterval,
                                                       ramp);
        }
        for (; first + group * anchorInterval <= n; first += group * anchorInterval)
            synthesizePairStretches<group>(theta, omega, cosine, sine, a0, da, out, first, anchorInterval, ramp);
    }
#endif
    // Each stretch between anchors is its own recurrence: two stretches of each channel run side by side.
    constexpr int stretches = 2;
    for (; first < n; first += stretches * anchorInterval)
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
    // Rows x lacks read as silence.
    const auto row = [&](int c) { return c < x.getNumChannels() ? x.getReadPointer(c) : silence.data(); };

    const double frequency = static_cast<double>(f);
    setBandPass(frequency);
    if (firstBlock)
        primeBandPass(x, period, n);

    active = false;
    const double baseStep = twoPi * frequency / sampleRate;
    const int length = n - n % static_cast<int>(std::nearbyint(sampleRate / frequency));
    computeRampShape(n);
    const float* ramp = rampShape.data();
    // Channels in pairs: each pair's phasor recurrences run side by side, since one alone is bound by the latency
    // of its multiplications. The measurements still run channel by channel, in order.
    for (int c = 0; c < channelCount; c += 2)
    {
        const int count = std::min(2, channelCount - c);
        std::complex<double> sums[2];
        const float* pair[2] = {row(c), row(std::min(c + 1, channelCount - 1))};
        if (count == 2)
            filterAndSumBins<2>(pair, c, n, length, baseStep, sums);
        else
            filterAndSumBins<1>(pair, c, n, length, baseStep, sums);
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
