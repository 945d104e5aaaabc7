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
    {
        // Written once here, so that the audio thread's first ramp takes no page fault in it; the ramp is computed
        // at the first block.
        rampShape.assign(static_cast<std::size_t>(maxFrames), 0.0f);
        rampShape.clear();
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
    setBandPassCoefficients(bandPassCoefficients, frequencyHz, sampleRate, 10.0);
    const double a0 = bandPassCoefficients.denominator[0];
    const double a1 = bandPassCoefficients.denominator[1] / a0;
    const double a2 = bandPassCoefficients.denominator[2] / a0;
    // The band-pass's middle numerator coefficient is zero.
    bandPassTaps = {
        bandPassCoefficients.numerator[0] / a0, bandPassCoefficients.numerator[2] / a0, a1, a2, a1 * a1 - a2, a1 * a2};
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
        for (int c = 0; c < channelCount; ++c)
            filterFrames(bandPassTaps, primer.getReadPointer(c), 0, period, bandPassState[static_cast<std::size_t>(c)]);
}

void SinusoidalSynthesis::filterFrames(const BandPassTaps& taps, const float* x, int begin, int end,
                                       BandPassState& state) noexcept
{
    int k = begin;
    for (; k + 1 < end; k += 2)
    {
        double y0 = 0.0, y1 = 0.0;
        filterPair(taps, x[k], x[k + 1], state, y0, y1);
    }
    if (k < end)
        filterOne(taps, x[k], state);
}

void SinusoidalSynthesis::filterPair(const BandPassTaps& t, float first, float second, BandPassState& s, double& y0,
                                     double& y1) noexcept
{
    // Two frames from the state before them, so that the recursion advances two frames per multiplication and
    // addition on its path: y[k] = t[k] - a1 y[k-1] - a2 y[k-2], and y[k+1] with y[k] substituted.
    const auto x0 = static_cast<double>(first);
    const auto x1 = static_cast<double>(second);
    const double t0 = t.b0 * x0 + t.b2 * s.x2;
    const double t1 = t.b0 * x1 + t.b2 * s.x1;
    const double u = t1 - t.a1 * t0;
    y0 = (t0 - t.a2 * s.y2) - t.a1 * s.y1;
    y1 = (u + t.c2 * s.y2) + t.c1 * s.y1;
    s.x2 = x0;
    s.x1 = x1;
    s.y2 = y0;
    s.y1 = y1;
}

double SinusoidalSynthesis::filterOne(const BandPassTaps& t, float in, BandPassState& s) noexcept
{
    const auto x = static_cast<double>(in);
    const double y = ((t.b0 * x + t.b2 * s.x2) - t.a2 * s.y2) - t.a1 * s.y1;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

namespace
{
#ifdef KELM_SIMD_X86
/** The paired band-pass and single-bin sums of a channel pair over frames [0, length), length even, whole
    multiples of the anchor interval but the last: lanes (channel 0 frame k, channel 1 frame k, channel 0 frame
    k + 1, channel 1 frame k + 1). Lane by lane the arithmetic of SinusoidalSynthesis::filterPair and of the
    scalar sums (even and odd frames summed apart), without FMA. */
KELM_TARGET_AVX2 void filterPairAndSumBinsAvx2(const double (&taps)[6], const float* left, const float* right,
                                               int length, double w, double (&history)[4][2],
                                               double (&sums)[4][2]) noexcept
{
    const __m256d b0 = _mm256_set1_pd(taps[0]), b2 = _mm256_set1_pd(taps[1]);
    const __m128d a1 = _mm_set1_pd(taps[2]), a2 = _mm_set1_pd(taps[3]);
    const __m128d c1 = _mm_set1_pd(taps[4]), c2 = _mm_set1_pd(taps[5]);
    // history: x1, x2, y1, y2, each as (channel 0, channel 1).
    __m256d previous = _mm256_set_m128d(_mm_loadu_pd(history[0]), _mm_loadu_pd(history[1]));
    __m128d y1 = _mm_loadu_pd(history[2]), y2 = _mm_loadu_pd(history[3]);
    __m256d sumRe = _mm256_setzero_pd(), sumIm = _mm256_setzero_pd();
    const std::complex<double> rotation = std::polar(1.0, -2.0 * w);
    const __m256d c = _mm256_set1_pd(rotation.real()), s = _mm256_set1_pd(rotation.imag());
    for (int start = 0; start < length; start += anchorInterval)
    {
        const int end = std::min(length, start + anchorInterval);
        const std::complex<double> even = std::polar(1.0, -w * start);
        const std::complex<double> odd = std::polar(1.0, -w * (start + 1));
        __m256d phasorRe = _mm256_set_pd(odd.real(), odd.real(), even.real(), even.real());
        __m256d phasorIm = _mm256_set_pd(odd.imag(), odd.imag(), even.imag(), even.imag());
        for (int k = start; k < end; k += 2)
        {
            const __m128 l = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(left + k)));
            const __m128 r = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(right + k)));
            const __m256d x = _mm256_cvtps_pd(_mm_unpacklo_ps(l, r));
            const __m256d t = _mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b2, previous));
            previous = x;
            const __m128d t0 = _mm256_castpd256_pd128(t);
            const __m128d u = _mm_sub_pd(_mm256_extractf128_pd(t, 1), _mm_mul_pd(a1, t0));
            const __m128d y0 = _mm_sub_pd(_mm_sub_pd(t0, _mm_mul_pd(a2, y2)), _mm_mul_pd(a1, y1));
            const __m128d yNext = _mm_add_pd(_mm_add_pd(u, _mm_mul_pd(c2, y2)), _mm_mul_pd(c1, y1));
            y2 = y0;
            y1 = yNext;
            const __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_set_m128d(yNext, y0)));
            sumRe = _mm256_add_pd(sumRe, _mm256_mul_pd(v, phasorRe));
            sumIm = _mm256_add_pd(sumIm, _mm256_mul_pd(v, phasorIm));
            const __m256d nextRe = _mm256_sub_pd(_mm256_mul_pd(phasorRe, c), _mm256_mul_pd(phasorIm, s));
            const __m256d nextIm = _mm256_add_pd(_mm256_mul_pd(phasorRe, s), _mm256_mul_pd(phasorIm, c));
            phasorRe = nextRe;
            phasorIm = nextIm;
        }
    }
    _mm_storeu_pd(history[0], _mm256_extractf128_pd(previous, 1));
    _mm_storeu_pd(history[1], _mm256_castpd256_pd128(previous));
    _mm_storeu_pd(history[2], y1);
    _mm_storeu_pd(history[3], y2);
    // sums: real even, real odd, imaginary even, imaginary odd.
    _mm_storeu_pd(sums[0], _mm256_castpd256_pd128(sumRe));
    _mm_storeu_pd(sums[1], _mm256_extractf128_pd(sumRe, 1));
    _mm_storeu_pd(sums[2], _mm256_castpd256_pd128(sumIm));
    _mm_storeu_pd(sums[3], _mm256_extractf128_pd(sumIm, 1));
}
#endif
} // namespace

template <int count>
void SinusoidalSynthesis::filterAndSumBins(const float* const* rows, int firstChannel, int n, int length, double w,
                                           std::complex<double>* sums) noexcept
{
    // The recursion is bound by the latency of its arithmetic, so the channels' recursions, the sums and the
    // phasor run in one loop. The phasor e^(-i w k) rotates two frames at a time from anchors every
    // anchorInterval frames, one for the even frames and one for the odd.
    const BandPassTaps& taps = bandPassTaps;
    BandPassState state[count];
    double reEven[count] = {}, reOdd[count] = {}, imEven[count] = {}, imOdd[count] = {};
    for (int p = 0; p < count; ++p)
        state[p] = bandPassState[static_cast<std::size_t>(firstChannel + p)];
    const int pairedLength = length - length % 2;
    bool done = false;
#ifdef KELM_SIMD_X86
    if constexpr (count == 2)
    {
        if (getSimdLevel() == SimdLevel::avx2)
        {
            double history[4][2] = {{state[0].x1, state[1].x1},
                                    {state[0].x2, state[1].x2},
                                    {state[0].y1, state[1].y1},
                                    {state[0].y2, state[1].y2}};
            double lanes[4][2];
            const double tapArray[6] = {taps.b0, taps.b2, taps.a1, taps.a2, taps.c1, taps.c2};
            filterPairAndSumBinsAvx2(tapArray, rows[0], rows[1], pairedLength, w, history, lanes);
            for (int p = 0; p < 2; ++p)
            {
                state[p] = {history[0][p], history[1][p], history[2][p], history[3][p]};
                reEven[p] = lanes[0][p];
                reOdd[p] = lanes[1][p];
                imEven[p] = lanes[2][p];
                imOdd[p] = lanes[3][p];
            }
            done = true;
        }
    }
#endif
    if (!done)
    {
        const std::complex<double> rotation = std::polar(1.0, -2.0 * w);
        const double c = rotation.real();
        const double s = rotation.imag();
        for (int start = 0; start < pairedLength; start += anchorInterval)
        {
            const int end = std::min(pairedLength, start + anchorInterval);
            const std::complex<double> even = std::polar(1.0, -w * start);
            const std::complex<double> odd = std::polar(1.0, -w * (start + 1));
            double prEven = even.real(), piEven = even.imag(), prOdd = odd.real(), piOdd = odd.imag();
            for (int k = start; k < end; k += 2)
            {
                for (int p = 0; p < count; ++p)
                {
                    double y0 = 0.0, y1 = 0.0;
                    filterPair(taps, rows[p][k], rows[p][k + 1], state[p], y0, y1);
                    const auto v0 = static_cast<double>(static_cast<float>(y0));
                    const auto v1 = static_cast<double>(static_cast<float>(y1));
                    reEven[p] += v0 * prEven;
                    reOdd[p] += v1 * prOdd;
                    imEven[p] += v0 * piEven;
                    imOdd[p] += v1 * piOdd;
                }
                const double nextReEven = prEven * c - piEven * s;
                const double nextImEven = prEven * s + piEven * c;
                const double nextReOdd = prOdd * c - piOdd * s;
                const double nextImOdd = prOdd * s + piOdd * c;
                prEven = nextReEven;
                piEven = nextImEven;
                prOdd = nextReOdd;
                piOdd = nextImOdd;
            }
        }
    }
    for (int p = 0; p < count; ++p)
    {
        std::complex<double> sum{reEven[p] + reOdd[p], imEven[p] + imOdd[p]};
        int k = pairedLength;
        if (k < length)
        {
            // An odd last frame of the sums.
            const auto v = static_cast<double>(static_cast<float>(filterOne(taps, rows[p][k], state[p])));
            sum += v * std::polar(1.0, -w * k);
            ++k;
        }
        filterFrames(taps, rows[p], k, n, state[p]);
        bandPassState[static_cast<std::size_t>(firstChannel + p)] = state[p];
        if (sums != nullptr)
            sums[p] = sum;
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
    predictedPhase[c] = static_cast<float>(m.phase + 2.0 * std::numbers::pi * frequencyHz * frames / sampleRate);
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
    const double baseStep = 2.0 * std::numbers::pi * frequency / sampleRate;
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
