/*
 * Reduces samples to a chosen bit depth, adding noise before rounding and feeding past rounding
 * errors back through a filter, so that the remaining noise follows a hearing threshold curve.
 * setFormats sizes the workspace (prepareDesign), then designs the filter and seeds the noise;
 * until that has happened process returns its input unchanged. Later parameter changes are picked
 * up through changed flags, by whichever of process and getNoiseShapingResponse runs first. The
 * filter, the per-channel error rings and the sample counter are shared state under one lock.
 */
#include "dsp/effects/Dithering.h"

#include "dsp/maths/MapScale.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
// Sizes the error rings, so it has to cover the upper end of the FilterLength range; the design
// cuts longer filters to the ring size.
constexpr double maximumFilterLengthMs = 5.0;

std::vector<BaseInterpolation::Point> hearingThreshold()
{
    // Pairs of frequency in Hz and level in dB. The two closing points share one level and carry
    // the table past the 96 kHz Nyquist frequency of a 192 kHz format.
    return {{20, 78.5},    {25, 68.7},    {31.5, 59.5},  {40, 51.1},    {50, 44.0},  {63, 37.5},   {80, 31.5},
            {100, 26.5},   {125, 22.1},   {160, 17.9},   {200, 14.4},   {250, 11.4}, {315, 8.6},   {400, 6.2},
            {500, 4.4},    {630, 3.0},    {800, 2.2},    {1000, 2.4},   {1250, 3.5}, {1600, 1.7},  {2000, -1.3},
            {2500, -4.2},  {3150, -6.0},  {4000, -5.4},  {5000, -1.5},  {6300, 6.0}, {8000, 12.6}, {10000, 13.9},
            {12500, 12.3}, {15000, 20.0}, {20000, 60.0}, {100000, 60.0}};
}

/** Seeds differ per format change and per processor, without the C library's shared generator. */
int nextSeed()
{
    // The step is odd, so the low 31 bits run through all their values before one repeats; the
    // mask keeps the result non-negative as an int.
    static std::atomic<std::uint32_t> counter{0x5EED};
    return static_cast<int>(counter.fetch_add(0x9E3779B9u) & 0x7FFFFFFFu);
}

/** Four partial sums, so the compiler can keep several multiply-adds in flight (the feedback runs per sample). */
float dotProduct(const float* a, const float* b, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k)
        s0 += a[k] * b[k];
    // With n = 0 both loops are skipped and the sum is 0, which process relies on when its ring
    // starts at slot 0 and the second span is empty.
    return (s0 + s1) + (s2 + s3);
}

int tapsFor(double ms, double rate)
{
    // Rounds to the nearest tap: 1 ms at 44,100 Hz is 44.1, hence 44. The result can be 0 for a
    // short filter at a low rate.
    return static_cast<int>(std::nearbyint(ms * rate / 1000.0));
}

/** The power of two nearest to int(fs / 25); a tie takes the smaller. */
int designSizeFor(double rate)
{
    // Aims at about 40 ms of samples, several times the longest filter. For 44,100 Hz the target
    // is 1764; 2048 is 284 away and 1024 is 740 away, so 2048 is taken.
    const auto target = static_cast<long long>(rate / 25.0);
    long long p = 1;
    while (p < target)
        p *= 2;
    return static_cast<int>(std::llabs(p - target) < std::llabs(p / 2 - target) ? p : std::max(2LL, p / 2));
}
} // namespace

Dithering::Dithering() : threshold(hearingThreshold())
{
    targetResolution.configure("TargetResolution", "bits", {8, 24}, 16, 0);
    maxNoiseShapingLevel.configure("MaxNoiseShapingLevel", "dB", {0.0f, 48.0f}, 24.0f, 1);
    ditherLevel.configure("DitherLevel", "%", {0.0f, 100.0f}, 100.0f, 1);
    filterLength.configure("FilterLength", "ms", {0.1f, 5.0f}, 1.0f, 2);
    addParameter(targetResolutionIndex, &targetResolution);
    addParameter(maxNoiseShapingLevelIndex, &maxNoiseShapingLevel);
    addParameter(ditherLevelIndex, &ditherLevel);
    addParameter(filterLengthIndex, &filterLength);
}

Dithering::~Dithering() = default;

bool Dithering::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Checked before anything is stored: a refused pair stored would read as the current formats, and asking for
    // it again would answer true.
    if (input.getNumChannels() != output.getNumChannels() || input.sampleRate != output.sampleRate ||
        !describeUnsupportedFormat(input).empty())
        return false;
    // Repeating the current formats keeps the error history, the seed and the noise sequence as
    // they are.
    if (input == inputFormat && output == outputFormat)
        return true;
    BaseAudioProcessor::setFormats(input, output);
    // Has to follow the base call, since it reads the stored input format, and precede the filter
    // design, which writes into the buffers sized here.
    prepareDesign();
    designNoiseShapingFilter();
    seed = nextSeed();
    // 0.5 / sqrt(3) is the standard deviation of a uniform distribution over +-0.5, so the two
    // draws that process adds together span +-1 quantiser step with a triangular density.
    ditherSource.initialize(channels, uniformDistribution, 0.5f / std::sqrt(3.0f), 0.0f, seed);
    prepared = true;
    reset();
    notifyFormatChanged();
    return true;
}

void Dithering::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // The coefficients survive this call: they depend on the sample rate and the parameters, not
    // on the block size. Only buffers and error history start afresh.
    if (prepared)
        prepareDesign();
}

void Dithering::prepareDesign()
{
    const double rate = inputFormat.sampleRate;
    channels = inputFormat.getNumChannels();
    designSize = designSizeFor(rate);
    const int bins = designSize / 2 + 1;
    fft.setSize(designSize);

    centredThreshold.resize(static_cast<std::size_t>(bins));
    double mean = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        const double value = threshold.interpolate(k * rate / designSize);
        centredThreshold[static_cast<std::size_t>(k)] = static_cast<float>(value);
        mean += value;
    }
    mean /= bins;
    // Removing the mean centres the curve on 0 dB, and halving it softens the shaping: a point 10
    // dB above the mean asks for 5 dB more noise, not 10.
    for (float& value : centredThreshold)
        value = static_cast<float>(0.5 * (value - mean));

    magnitude = Signal32(1, bins, 1.0f);
    phase = Signal32(1, bins);
    minimumPhase.computeMinimumPhase(magnitude, phase); // sizes its workspace here, not on the audio thread
    spectrum.assign(static_cast<std::size_t>(bins), {});
    impulse.assign(static_cast<std::size_t>(designSize), 0.0f);

    historyStride = std::max(1, tapsFor(maximumFilterLengthMs, rate));
    // Reserving the longest filter lets a redesign inside process resize the coefficients without
    // allocating.
    coefficients.reserve(static_cast<std::size_t>(historyStride));
    errorHistory.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(historyStride), 0.0f);
    // No tap count equals -1, so the next non-empty block clears the error history even if the
    // filter length is unchanged.
    historyLength = -1;

    const int maxFrames = std::max(blockSize, 4096);
    capacityFrames = maxFrames;
    for (Signal32* buffer : {&ditherA, &ditherB, &outputs[0], &outputs[1], &sliceInput})
    {
        *buffer = Signal32(channels, maxFrames);
        buffer->getWritePointers();
    }
}

void Dithering::designNoiseShapingFilter()
{
    // Counted before the early return, so a design that ends with no taps counts too.
    ++designCount;
    const int taps = std::min(tapsFor(filterLength.get(), inputFormat.sampleRate), historyStride);
    coefficients.resize(static_cast<std::size_t>(std::max(taps, 0)));
    // With no taps the coefficients stay empty and process runs as a plain dithered quantiser
    // without feedback.
    if (taps <= 0)
        return;

    const float cap = maxNoiseShapingLevel.get();
    float* m = magnitude.getWritePointer(0);
    const int bins = designSize / 2 + 1;
    // The cap limits boosts only; dips below 0 dB pass untouched. A centred value of 30 under a
    // cap of 24 becomes 10^(24/20), about 15.8.
    for (int k = 0; k < bins; ++k)
        m[k] = std::pow(10.0f, std::min(centredThreshold[static_cast<std::size_t>(k)], cap) / 20.0f);
    minimumPhase.computeMinimumPhase(magnitude, phase);
    const float* ph = phase.getReadPointer(0);
    for (int k = 0; k < bins; ++k)
        spectrum[static_cast<std::size_t>(k)] = std::polar(m[k], ph[k]);
    fft.inverse(spectrum.data(), impulse.data());
    // The inverse transform leaves a factor of designSize in its result, which this removes.
    const float scale = 1.0f / static_cast<float>(designSize);

    const int span = std::min(taps, designSize - 1);
    for (int j = 0; j < taps; ++j)
    {
        // Coefficients are stored oldest lag first, to match the order in which process reads the
        // ring: with 4 taps, index 0 holds lag 4 and index 3 holds lag 1. Lag 0 is not stored, as
        // it is the current error itself.
        const int lag = taps - j;
        // The falling half of a Hann window, which fades the cut end of the response. With 4 taps
        // the weight is about 0.88 at lag 1 and 0.03 at lag 4.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (taps + lag + 0.5) / (2.0 * taps + 1.0));
        const float h = lag <= span ? impulse[static_cast<std::size_t>(lag)] * scale : 0.0f;
        // Negated because process subtracts the feedback; the output noise thus becomes the
        // current error plus the windowed response applied to the past ones.
        coefficients[static_cast<std::size_t>(j)] = -static_cast<float>(w) * h;
    }
}

void Dithering::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The counter sets the ring position, so it is cleared together with the history. The noise
    // source is left running and does not repeat its sequence.
    sampleCounter = 0;
    std::fill(errorHistory.begin(), errorHistory.end(), 0.0f);
}

Signal32 Dithering::process(const Signal32& input, bool bypass)
{
    // A long block calls process again for each slice while this lock is held, so the mutex has to
    // be recursive.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (bypass || !prepared)
        return input;
    // The non-short-circuit | clears both flags. With || a change of both parameters would leave
    // the second flag set and design the same filter again in the next block.
    const bool redesign = filterLength.testAndClearChanged() | maxNoiseShapingLevel.testAndClearChanged();
    targetResolution.testAndClearChanged();
    ditherLevel.testAndClearChanged();
    if (redesign)
        designNoiseShapingFilter();

    const int frames = input.getNumFrames();
    // Longer than the buffers hold: slices of their size, so that neither they nor the noise grow (and free their
    // old memory) on the audio thread; the error history runs on across the slices.
    if (frames > capacityFrames)
        return processInSlices(input, capacityFrames, sliceInput, longResult,
                               [this](const Signal32& slice) { return process(slice, false); });
    const int rows = std::min(channels, input.getNumChannels());
    // Two output buffers take turns, so a call does not write into the buffer the previous call
    // returned.
    Signal32& out = outputs[nextOutput];
    nextOutput ^= 1;
    out.makeWritable(rows, frames);
    if (frames == 0 || rows == 0)
        return out;

    ditherA.makeWritable(channels, frames);
    ditherB.makeWritable(channels, frames);
    ditherSource.generateInto(ditherA);
    ditherSource.generateInto(ditherB);
    const float amount = ditherLevel.get() / 100.0f;
    // Steps per unit of amplitude: 16 bits give 2^15 = 32768, so one step is 1/32768.
    const float q = std::ldexp(1.0f, targetResolution.get() - 1);
    const float step = 1.0f / q;

    const int taps = static_cast<int>(coefficients.size());
    // Ring positions are taken modulo the tap count, so after a length change the stored errors
    // would be read at the wrong lags; they are dropped instead.
    if (historyLength != taps)
    {
        std::fill(errorHistory.begin(), errorHistory.end(), 0.0f);
        historyLength = taps;
    }
    const float* coefficient = coefficients.data();
    for (int c = 0; c < rows; ++c)
    {
        const float* x = input.getReadPointer(c);
        const float* da = ditherA.getReadPointer(c);
        const float* db = ditherB.getReadPointer(c);
        float* y = out.getWritePointer(c);
        float* e = errorHistory.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(historyStride);
        // Each channel starts from the same ring position, where the last block stopped: after 100
        // samples with 44 taps that is 100 % 44 = 12.
        int slot = taps > 0 ? static_cast<int>(sampleCounter % taps) : 0;
        for (int t = 0; t < frames; ++t)
        {
            // Lags L .. 1: the ring from the current slot (oldest) to its end, then from its start.
            const float feedback = taps > 0 ? dotProduct(coefficient, e + slot, taps - slot) +
                                                  dotProduct(coefficient + taps - slot, e, slot)
                                            : 0.0f;
            // A NaN let through would enter the stored error and return through the feedback in
            // later samples.
            const float sample = std::isfinite(x[t]) ? x[t] : 0.0f;
            const float v = sample - feedback;
            // Dither is added in units of steps: v * q = 10.3 with a dither sum of 0.4 rounds to
            // 11, and the stored error is 0.7 of a step, dither included.
            const float r = std::nearbyint(v * q + (da[t] + db[t]) * amount);
            y[t] = r * step;
            if (taps > 0)
            {
                // Within +-1.5 steps by construction; the bound only matters where float precision runs out.
                e[slot] = std::clamp(y[t] - v, -2.0f * step, 2.0f * step);
                if (++slot == taps)
                    slot = 0;
            }
        }
    }
    // Advanced once after the channel loop, because each channel derives its starting slot from
    // the same value.
    sampleCounter += frames;
    return out;
}

std::string Dithering::getName() const
{
    return "Dither";
}

Signal32 Dithering::getNoiseShapingResponse(float minimumFrequency, float maximumFrequency, int bandCount)
{
    std::vector<float> taps;
    int n = 0;
    double rate = 0.0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Takes over a pending change, so the curve matches the current parameters even when no
        // audio runs; process then finds the flags cleared and uses this design.
        if (prepared && (filterLength.testAndClearChanged() | maxNoiseShapingLevel.testAndClearChanged()))
            designNoiseShapingFilter();
        targetResolution.testAndClearChanged();
        ditherLevel.testAndClearChanged();
        // Copies are taken so that the transform and mapping below run without the lock and do not
        // hold up process.
        taps = coefficients;
        n = designSize;
        rate = inputFormat.sampleRate;
    }
    const int bands = std::max(bandCount, 0);
    // Zeros mean 0 dB, so a missing filter shows as a flat response.
    Signal32 response(1, bands, 0.0f);
    if (taps.empty() || bands == 0 || n < 2)
        return response;

    Signal32 impulseResponse(1, n, 0.0f);
    float* h = impulseResponse.getWritePointer(0);
    h[0] = 1.0f;
    const int length = std::min(static_cast<int>(taps.size()), n - 1);
    // Undoes the storage order and sign: the last coefficient is lag 1. With the leading 1 this is
    // the response that the quantisation error passes through.
    for (int m = 1; m <= length; ++m)
        h[m] = -taps[taps.size() - static_cast<std::size_t>(m)];
    // A local transform, since the member one belongs to the state under the lock, which is no
    // longer held.
    RealFft responseFft;
    responseFft.setSize(n);
    ComplexSignal32 spectrumOut(1, n / 2 + 1);
    responseFft.forward(impulseResponse, spectrumOut);
    const int bins = n / 2 + 1;
    Signal32 magnitudes(1, bins);
    for (int k = 0; k < bins; ++k)
        magnitudes.getWritePointer(0)[k] = std::abs(spectrumOut.getReadPointer(0)[k]);

    const double nyquist = rate / 2.0;
    const double logMin = std::log10(std::max(minimumFrequency, 1e-3f));
    const double logMax = std::log10(std::max(maximumFrequency, 1e-3f));
    MapScale scale;
    // Maps positions to fractions of the Nyquist frequency, evenly spaced in log frequency: from
    // 20 to 20,000 Hz, x = 0.5 gives about 632 Hz.
    scale.setup(bins, bands, [=](double x) { return std::pow(10.0, logMin + (logMax - logMin) * x) / nyquist; });
    const Signal32 mapped = scale.map(magnitudes);
    // The floor keeps the logarithm finite and limits the result to -240 dB.
    for (int b = 0; b < bands; ++b)
        response.getWritePointer(0)[b] = 20.0f * std::log10(std::max(mapped.getReadPointer(0)[b], 1e-12f));
    return response;
}

int Dithering::getFilterLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Taps of the last design; a changed FilterLength shows here only after process or
    // getNoiseShapingResponse has redesigned the filter, or the formats have changed.
    return static_cast<int>(coefficients.size());
}

int Dithering::getDesignSize() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return designSize;
}

int Dithering::getDesignCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return designCount;
}

int Dithering::getSeed() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return seed;
}
} // namespace kelm::audio
