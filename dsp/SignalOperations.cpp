/*
 * Implements the sample arithmetic of Signal32 and ComplexSignal32 and the free functions beside
 * them, one channel row at a time. An operation gets a block from makeResult or writes into its
 * own, then hands row pointers to a kernel or row function. Element-wise arithmetic on two signals
 * takes its counts from the left operand. Checks on the frame count keep most row loops off empty
 * signals, whereas extremes and medians report a channel without frames through checkVectorStatus.
 * generateTone stands apart: it fills a raw buffer and carries its phase through the caller.
 */
#include "dsp/SignalOperations.h"

#include "dsp/VectorLibrary.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define KELM_HAS_SSE 1
#endif

namespace kelm::audio
{
namespace
{
// The shape of a result: no storage stays no storage, anything else gets a block of the same counts.
template <typename Result, typename Source>
Result makeResult(const Source& x, int frames)
{
    if (x.getStorage() == nullptr)
        return Result();
    return Result(x.getNumChannels(), frames);
}

// Fixed-size chunks through a small buffer: the compiler vectorises these at -O2 (a loop of unknown length it
// would leave scalar there) and the buffer makes in-place use safe without alias checks.
constexpr int kChunk = 8;

// Applies op to whole chunks and then singly to the rest: n = 19 gives two chunks of 8 and three
// single samples. in and out may be the same row, but an out that starts shortly after in would
// overwrite samples not yet read.
template <typename F>
void mapKernel(const float* in, float* out, int n, F& op)
{
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = op(in[i + k]);
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < n; ++i)
        out[i] = op(in[i]);
}

// out may be the same row as a, b or both, because a chunk's results reach out after all its
// inputs have been read. sumChannels and the in-place operations rely on this.
template <typename F>
void zipKernel(const float* a, const float* b, float* out, int n, F& op)
{
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = op(a[i + k], b[i + k]);
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < n; ++i)
        out[i] = op(a[i], b[i]);
}

// Returns a new signal with op applied to each sample. The test of n keeps row pointers from being
// requested when there are no frames.
template <typename F>
Signal32 mapRows(const Signal32& x, F&& op)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
        mapKernel(x.getReadPointer(c), out.getWritePointer(c), n, op);
    return out;
}

// The counts come from a alone, so b and out must have at least as many channels and frames;
// nothing here checks it.
template <typename F>
void combineRows(const Signal32& a, const Signal32& b, Signal32& out, F& op)
{
    const int n = a.getNumFrames();
    for (int c = 0; c < a.getNumChannels() && n > 0; ++c)
        zipKernel(a.getReadPointer(c), b.getReadPointer(c), out.getWritePointer(c), n, op);
}

template <typename F>
Signal32 combined(const Signal32& a, const Signal32& b, F&& op)
{
    Signal32 out = makeResult<Signal32>(a, a.getNumFrames());
    combineRows(a, b, out, op);
    return out;
}

template <typename F>
void combineInPlace(Signal32& a, const Signal32& b, F&& op)
{
    // Must come before combineRows takes its row pointers, so that the rows read from a and the
    // rows written belong to the same block.
    a.makeUnique();
    combineRows(a, b, a, op);
}

template <typename F>
void mapInPlace(Signal32& x, F&& op)
{
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
    {
        // The row is both read and written through this one write pointer, so no separate read
        // pointer can refer to a different block.
        float* row = x.getWritePointer(c);
        mapKernel(row, row, n, op);
    }
}

// The pointer is tested first, so null data with a count of 0 reports the null pointer and not the
// size.
void requireSamples(const float* data, int count)
{
    if (data == nullptr)
        checkVectorStatus(vectorNullPointerError);
    if (count <= 0)
        checkVectorStatus(vectorSizeError);
}

// Eight independent lanes let the compiler vectorise the reductions without reassociating one sum.
constexpr int kLanes = 8;

// Adds in double so that long rows of floats lose little precision. For n = 19 the lanes take 16
// samples, the tail loop 3, and the lanes are joined at the end. This order of adding can differ
// in the last bits from a plain left-to-right sum.
double sumRow(const float* x, int n)
{
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] += static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (; i < n; ++i)
        sum += static_cast<double>(x[i]);
    for (double lane : lanes)
        sum += lane;
    return sum;
}

double sumSquaresRow(const float* x, int n)
{
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] += static_cast<double>(x[i + k]) * static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (; i < n; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    for (double lane : lanes)
        sum += lane;
    return sum;
}

// Finds the maximum with std::greater or the minimum with std::less. Lanes start from x[0], which
// is why at least one sample is required, and rows shorter than 8 are handled by the tail loop
// alone. Comparisons with NaN are false, so a later NaN is passed over while one in x[0] stays as
// the result.
template <typename Better>
float extremeRow(const float* x, int n, Better better)
{
    requireSamples(x, n);
    float lanes[kLanes];
    std::fill_n(lanes, kLanes, x[0]);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = better(x[i + k], lanes[k]) ? x[i + k] : lanes[k];
    float result = lanes[0];
    for (; i < n; ++i)
        result = better(x[i], result) ? x[i] : result;
    for (float lane : lanes)
        result = better(lane, result) ? lane : result;
    return result;
}

// Four roots at a time with unaligned loads and stores, so rows need no special alignment; the
// scalar loop takes the remainder, or the whole row where SSE is absent. Negative samples give
// NaN.
void sqrtRow(const float* in, float* out, int n)
{
    int i = 0;
#ifdef KELM_HAS_SSE
    // Spelled out because the library square root keeps errno semantics the compiler will not vectorise.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_loadu_ps(in + i)));
#endif
    for (; i < n; ++i)
        out[i] = std::sqrt(in[i]);
}

void complexMultiplyRow(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out, int n)
{
    // On interleaved floats, without the NaN recovery of the library operator, in chunks that vectorise.
    const float* x = reinterpret_cast<const float*>(a);
    // The standard lays out std::complex<float> as two adjacent floats, real then imaginary, which
    // permits these casts. n counts complex values, so four of them fill one chunk of eight
    // floats.
    const float* y = reinterpret_cast<const float*>(b);
    float* o = reinterpret_cast<float*>(out);
    constexpr int pairs = kChunk / 2;
    int i = 0;
    for (; i + pairs <= n; i += pairs)
    {
        float t[kChunk];
        for (int k = 0; k < pairs; ++k)
        {
            // Index of the real part, with the imaginary part at j + 1. For (1 + 2i)(3 + 4i) the
            // lines below give 3 - 8 = -5 and 4 + 6 = 10.
            const int j = 2 * (i + k);
            t[2 * k] = x[j] * y[j] - x[j + 1] * y[j + 1];
            t[2 * k + 1] = x[j] * y[j + 1] + x[j + 1] * y[j];
        }
        for (int k = 0; k < kChunk; ++k)
            o[2 * i + k] = t[k];
    }
    for (; i < n; ++i)
    {
        // All four parts are copied before either result is written, since out may be the same row
        // as a or b.
        const float xr = x[2 * i], xi = x[2 * i + 1];
        const float yr = y[2 * i], yi = y[2 * i + 1];
        o[2 * i] = xr * yr - xi * yi;
        o[2 * i + 1] = xr * yi + xi * yr;
    }
}

void polarRow(const float* magnitude, const float* phase, std::complex<float>* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = {magnitude[i] * std::cos(phase[i]), magnitude[i] * std::sin(phase[i])};
}

// Angles in radians from -pi to pi, as atan2 gives them.
void phaseRow(const std::complex<float>* z, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = std::atan2(z[i].imag(), z[i].real());
}
} // namespace

// Sets two bits in the SSE control register and keeps the others, such as the rounding mode. The
// register belongs to the calling thread, so each processing thread has to call this for itself.
// Without SSE the call does nothing.
void enableFlushToZero() noexcept
{
#ifdef KELM_HAS_SSE
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | flushToZero | denormalsAreZero);
#endif
}

bool isFlushToZeroEnabled() noexcept
{
#ifdef KELM_HAS_SSE
    // The two bits set by enableFlushToZero, 0x8000 and 0x0040, together; one alone does not count
    // as enabled.
    constexpr unsigned both = 0x8040;
    return (_mm_getcsr() & both) == both;
#else
    return false;
#endif
}

Signal32 Signal32::add(const Signal32& other) const
{
    return combined(*this, other, std::plus<>());
}

Signal32& Signal32::addInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::plus<>());
    return *this;
}

Signal32 Signal32::subtract(const Signal32& other) const
{
    return combined(*this, other, std::minus<>());
}

Signal32& Signal32::subtractInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::minus<>());
    return *this;
}

Signal32 Signal32::multiply(const Signal32& other) const
{
    return combined(*this, other, std::multiplies<>());
}

Signal32& Signal32::multiplyInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::multiplies<>());
    return *this;
}

// Follows float division: a zero divisor gives an infinity, or NaN for 0 / 0, and raises no error.
Signal32 Signal32::divide(const Signal32& other) const
{
    return combined(*this, other, std::divides<>());
}

Signal32& Signal32::divideInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::divides<>());
    return *this;
}

Signal32 Signal32::addConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v + c; });
}

Signal32 Signal32::subtractConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v - c; });
}

Signal32 Signal32::multiplyByConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v * c; });
}

Signal32& Signal32::multiplyByConstantInPlace(float c)
{
    mapInPlace(*this, [c](float v) { return v * c; });
    return *this;
}

Signal32 Signal32::divideByConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v / c; });
}

Signal32& Signal32::divideByConstantInPlace(float c)
{
    mapInPlace(*this, [c](float v) { return v / c; });
    return *this;
}

Signal32 Signal32::negate() const
{
    return mapRows(*this, [](float v) { return v * -1.0f; });
}

// Sums in double and narrows once per channel. Channels without frames keep the 0 they were filled
// with.
std::vector<float> Signal32::getChannelSums() const
{
    std::vector<float> sums(static_cast<std::size_t>(channels), 0.0f);
    for (int c = 0; c < channels && frames > 0; ++c)
        sums[static_cast<std::size_t>(c)] = static_cast<float>(sumRow(getReadPointer(c), frames));
    return sums;
}

// Unlike the sums, a channel without frames has no answer here, so extremeRow reports it; with no
// channels the result is an empty vector.
std::vector<float> Signal32::getChannelMaxima() const
{
    std::vector<float> maxima(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        maxima[static_cast<std::size_t>(c)] = extremeRow(getReadPointer(c), frames, std::greater<>());
    return maxima;
}

std::vector<float> Signal32::getChannelMinima() const
{
    std::vector<float> minima(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        minima[static_cast<std::size_t>(c)] = extremeRow(getReadPointer(c), frames, std::less<>());
    return minima;
}

// Root of the mean square per channel: samples 3 and 4 give sqrt(25 / 2), about 3.54. A signal
// without frames yields zeros, and skipping the loop also avoids dividing by 0.
std::vector<float> Signal32::getChannelRms() const
{
    std::vector<float> rms(static_cast<std::size_t>(channels), 0.0f);
    for (int c = 0; c < channels && frames > 0; ++c)
        rms[static_cast<std::size_t>(c)] =
            static_cast<float>(std::sqrt(sumSquaresRow(getReadPointer(c), frames) / frames));
    return rms;
}

float Signal32::getRms() const
{
    // With no samples the mean is undefined; report silence rather than NaN.
    if (channels <= 0 || frames <= 0 || storage == nullptr)
        return 0.0f;
    // Squares are pooled over all channels before the root, which is not the average of the
    // channel values: channels with RMS 1 and 0 give sqrt(0.5), about 0.71, not 0.5.
    double sumOfSquares = 0.0;
    for (int c = 0; c < channels; ++c)
        sumOfSquares += sumSquaresRow(getReadPointer(c), frames);
    return static_cast<float>(std::sqrt(sumOfSquares / (static_cast<double>(frames) * channels)));
}

std::vector<float> Signal32::getChannelMedians() const
{
    std::vector<float> medians(static_cast<std::size_t>(channels));
    // Runs before middle is used, because an empty scratch row has no element to read. Checking
    // channel 0 settles the frame count for the others, which share it.
    if (channels > 0)
        requireSamples(getReadPointer(0), frames);
    std::vector<float> scratch(static_cast<std::size_t>(frames));
    // For an even count this is the lower of the two middle values, not their mean: 1, 2, 3, 4
    // sorted downwards is 4, 3, 2, 1, and index 2 holds 2.
    const auto middle = scratch.begin() + frames / 2;
    for (int c = 0; c < channels; ++c)
    {
        // nth_element reorders its input, so it works on a copy and the signal stays as it was.
        // One scratch row serves all channels in turn.
        std::copy_n(getReadPointer(c), frames, scratch.begin());
        // Only the element a descending sort would put at frames / 2 is needed.
        std::nth_element(scratch.begin(), middle, scratch.end(), std::greater<>());
        medians[static_cast<std::size_t>(c)] = *middle;
    }
    return medians;
}

ComplexSignal32 Signal32::toComplex() const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* in = getReadPointer(c);
        std::complex<float>* o = out.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            o[i] = {in[i], 0.0f};
    }
    return out;
}

Signal32 ComplexSignal32::getMagnitude() const
{
    Signal32 out = makeResult<Signal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* z = reinterpret_cast<const float*>(getReadPointer(c));
        float* o = out.getWritePointer(c);
        // hypot avoids the overflow or underflow that squaring very large or very small parts in
        // float could cause.
        for (int i = 0; i < frames; ++i)
            o[i] = std::hypot(z[2 * i], z[2 * i + 1]);
    }
    return out;
}

Signal32 ComplexSignal32::getPhase() const
{
    Signal32 out = makeResult<Signal32>(*this, frames);
    getPhaseInto(out);
    return out;
}

// The counts come from out, which may therefore be smaller than this signal but must not be
// larger.
void ComplexSignal32::getPhaseInto(Signal32& out) const
{
    const int n = out.getNumFrames();
    for (int c = 0; c < out.getNumChannels() && n > 0; ++c)
        phaseRow(getReadPointer(c), out.getWritePointer(c), n);
}

void ComplexSignal32::setFromPolar(const Signal32& magnitude, const Signal32& phase)
{
    // A block of matching size is kept and overwritten; otherwise a new one is made from the
    // magnitude's counts. phase is not compared, so it must cover at least the same channels and
    // frames.
    if (channels != magnitude.getNumChannels() || frames != magnitude.getNumFrames() || storage == nullptr)
        *this = makeResult<ComplexSignal32>(magnitude, magnitude.getNumFrames());
    const int n = frames;
    for (int c = 0; c < channels && n > 0; ++c)
        polarRow(magnitude.getReadPointer(c), phase.getReadPointer(c), getWritePointer(c), n);
}

ComplexSignal32 ComplexSignal32::multiply(const ComplexSignal32& other) const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
        complexMultiplyRow(getReadPointer(c), other.getReadPointer(c), out.getWritePointer(c), frames);
    return out;
}

// other may be this same signal, which squares it, since complexMultiplyRow reads its inputs
// before writing over them.
ComplexSignal32& ComplexSignal32::multiplyInPlace(const ComplexSignal32& other)
{
    makeUnique();
    for (int c = 0; c < channels && frames > 0; ++c)
        complexMultiplyRow(getReadPointer(c), other.getReadPointer(c), getWritePointer(c), frames);
    return *this;
}

ComplexSignal32 ComplexSignal32::subtract(const ComplexSignal32& other) const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    std::minus<> minus;
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* x = reinterpret_cast<const float*>(getReadPointer(c));
        const float* y = reinterpret_cast<const float*>(other.getReadPointer(c));
        float* o = reinterpret_cast<float*>(out.getWritePointer(c));
        // Real and imaginary parts subtract independently, so a row of complex values is treated
        // as twice as many floats.
        zipKernel(x, y, o, 2 * frames, minus);
    }
    return out;
}

Signal32 absolute(const Signal32& x)
{
    return mapRows(x, [](float v) { return std::fabs(v); });
}

Signal32 squareRoot(const Signal32& x)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
    {
        // Keeps denormal samples from slowing the roots. The mode is not restored, so it stays on
        // for the calling thread after the return.
        enableFlushToZero();
        sqrtRow(x.getReadPointer(c), out.getWritePointer(c), n);
    }
    return out;
}

Signal32 naturalLog(const Signal32& x)
{
    return mapRows(x, [](float v) { return std::log(v); });
}

Signal32 gainToDecibels(const Signal32& x)
{
    // 20 log10(v) equals ln(v) times 20 / ln(10), about 8.686: a gain of 0.5 gives -0.693 x 8.686,
    // or -6.02 dB. A gain of 0 becomes minus infinity and a negative one NaN, so callers needing
    // finite levels clamp first.
    constexpr float factor = static_cast<float>(20.0 / std::numbers::ln10);
    return naturalLog(x).multiplyByConstantInPlace(factor);
}

Signal32 decibelsToGain(const Signal32& x)
{
    // The inverse of the factor in gainToDecibels, about 0.115: -20 dB scales to -2.303, and its
    // exponential is 0.1.
    constexpr float factor = static_cast<float>(std::numbers::ln10 / 20.0);
    Signal32 scaled = x.multiplyByConstant(factor);
    mapInPlace(scaled, [](float v) { return std::exp(v); });
    return scaled;
}

// NaN passes through, because its comparison with the limit is false; clampAbove and clampToRange
// behave alike.
Signal32 clampBelow(const Signal32& x, float minimum)
{
    return mapRows(x, [minimum](float v) { return v < minimum ? minimum : v; });
}

Signal32 clampAbove(const Signal32& x, float maximum)
{
    return mapRows(x, [maximum](float v) { return v > maximum ? maximum : v; });
}

Signal32 clampToRange(const Signal32& x, float lower, float upper)
{
    // The lower limit is tested first, so lower should not exceed upper: with limits 2 and 1, a
    // sample of 1.5 becomes 2 but a sample of 3 becomes 1.
    return mapRows(x, [lower, upper](float v) { return v < lower ? lower : (v > upper ? upper : v); });
}

Signal32 square(const Signal32& x)
{
    return mapRows(x, [](float v) { return v * v; });
}

Signal32 divideScalarBySignal(float c, const Signal32& x)
{
    return mapRows(x, [c](float v) { return c / v; });
}

Signal32 reverse(const Signal32& x)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    // reverse_copy needs separate source and destination ranges, which the new block provides.
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
        std::reverse_copy(x.getReadPointer(c), x.getReadPointer(c) + n, out.getWritePointer(c));
    return out;
}

Signal32 sumChannels(const Signal32& x)
{
    if (x.getStorage() == nullptr)
        return Signal32();
    const int n = x.getNumFrames();
    // Storage without channels still has a length, so the sum is one silent channel of that
    // length.
    if (x.getNumChannels() == 0)
        return Signal32(1, n, 0.0f);
    Signal32 out(1, n);
    float* o = out.getWritePointer(0);
    // Channel 0 seeds the output and the others are added onto it in place. Nothing is scaled, so
    // two channels at 0.8 sum to 1.6.
    copySamples(x.getReadPointer(0), o, n);
    std::plus<> plus;
    for (int c = 1; c < x.getNumChannels(); ++c)
        zipKernel(o, x.getReadPointer(c), o, n, plus);
    return out;
}

float getMaximum(const Signal32& x)
{
    // Checked here because channel 0 is read unconditionally below; a missing frame count is left
    // to extremeRow.
    if (x.getNumChannels() <= 0)
        checkVectorStatus(vectorSizeError);
    float maximum = extremeRow(x.getReadPointer(0), x.getNumFrames(), std::greater<>());
    for (int c = 1; c < x.getNumChannels(); ++c)
        maximum = std::max(maximum, extremeRow(x.getReadPointer(c), x.getNumFrames(), std::greater<>()));
    return maximum;
}

float getSum(const Signal32& x)
{
    double sum = 0.0;
    for (int c = 0; c < x.getNumChannels() && x.getNumFrames() > 0; ++c)
        sum += sumRow(x.getReadPointer(c), x.getNumFrames());
    return static_cast<float>(sum);
}

ComplexSignal32 polarToComplex(const Signal32& magnitude, const Signal32& phase)
{
    ComplexSignal32 out;
    out.setFromPolar(magnitude, phase);
    return out;
}

// Writes magnitude times a cosine, with relativeFrequency in cycles per sample and phase in
// radians. phase is read at the start and replaced at the end, so successive calls continue one
// unbroken tone.
void generateTone(float magnitude, float relativeFrequency, float* phase, float* dest, int count)
{
    if (count <= 0)
        return;
    if (phase == nullptr || dest == nullptr)
        checkVectorStatus(vectorNullPointerError);
    // Written as a negation so that NaN also yields silence. This path returns before the
    // frequency is checked and leaves the phase where it was.
    if (!(magnitude > 0.0f))
    {
        zeroSamples(dest, count);
        return;
    }
    // From half a cycle per sample upwards a tone would alias to a lower one. The negated form
    // rejects NaN as well.
    if (!(relativeFrequency >= 0.0f && relativeFrequency < 0.5f))
        checkVectorStatus(vectorToneFrequencyError);

    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double step = twoPi * static_cast<double>(relativeFrequency);
    const double start = static_cast<double>(*phase);
    // A rotating phasor in double, restarted from the exact phase every block so rounding cannot accumulate.
    constexpr int kBlock = 1024;
    const std::complex<double> rotation(std::cos(step), std::sin(step));
    for (int blockStart = 0; blockStart < count; blockStart += kBlock)
    {
        const double angle = start + step * blockStart;
        std::complex<double> z(std::cos(angle), std::sin(angle));
        const int end = std::min(count, blockStart + kBlock);
        for (int i = blockStart; i < end; ++i)
        {
            dest[i] = static_cast<float>(magnitude * z.real());
            // Multiplying by rotation advances the angle by one step without calling sine and
            // cosine per sample. Both parts are computed from the old z before it is replaced.
            z = std::complex<double>(z.real() * rotation.real() - z.imag() * rotation.imag(),
                                     z.real() * rotation.imag() + z.imag() * rotation.real());
        }
    }
    // The phase of the sample after the last one written: at frequency 0.25 from phase 0, five
    // samples reach 5 pi / 2, which wraps to pi / 2. fmod keeps the sign of its argument, so a
    // negative start phase needs the added turn below.
    double next = std::fmod(start + step * count, twoPi);
    if (next < 0.0)
        next += twoPi;
    float wrapped = static_cast<float>(next);
    // Rounding to float can land exactly on 2π.
    if (wrapped >= static_cast<float>(twoPi))
        wrapped = 0.0f;
    *phase = wrapped;
}
} // namespace kelm::audio
