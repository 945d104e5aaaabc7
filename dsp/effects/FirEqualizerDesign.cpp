/*
 * Turns a snapshot of the equaliser's settings into FIR filters. FilterSettings::prepare has to
 * run first, because it fixes the FFT size, bin frequencies and auto-gain weighting that the
 * design steps read. designFilters multiplies the magnitudes from makeBandResponse into one
 * accumulator per channel group. designImpulseResponse then gives each combined magnitude a phase,
 * transforms it to time and cuts it out with makeDesignWindow, while findFilterLength tries the
 * same window at shorter lengths to keep minimum and mixed phase filters short. The design
 * functions only read the settings passed in and share no other state, so a design can work on a
 * copy while the live settings change.
 */
#include "dsp/effects/FirEqualizer.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

namespace kelm::audio
{
namespace
{
using FilterType = FirEqualizer::FilterType;
using ChannelMode = FirEqualizer::ChannelMode;
using PhaseMode = FirEqualizer::PhaseMode;

/** The shape a soloed band is heard through: the region the band acts on, passed alone. */
FilterType soloShape(FilterType type)
{
    switch (type)
    {
    case FilterType::lowShelf:
    case FilterType::lowCut:
        return FilterType::highCut;
    case FilterType::peak:
    case FilterType::notch:
        return FilterType::bandPass;
    case FilterType::highShelf:
    case FilterType::highCut:
        return FilterType::lowCut;
    // A band pass already passes its own region alone, and the two flat types have no region, so
    // all three stay as they are.
    default:
        return type;
    }
}

/** Magnitudes that are not numbers would poison the whole design; such bins count as silence. */
void replaceNonFinite(Signal32& magnitude)
{
    for (int c = 0; c < magnitude.getNumChannels(); ++c)
    {
        float* m = magnitude.getWritePointer(c);
        for (int k = 0; k < magnitude.getNumFrames(); ++k)
            if (!std::isfinite(m[k]))
                m[k] = 0.0f;
    }
}

/** Element-wise a * b into a new signal of a's shape (one channel). */
Signal32 product(const Signal32& a, const Signal32& b)
{
    return a.multiply(b);
}

/** Row channel of dest := the first row of source. */
void copySamplesInto(Signal32& dest, int channel, const Signal32& source)
{
    // dest must have at least as many frames as source; frames beyond source keep what they held,
    // which joinPadded uses for its zero padding.
    std::copy_n(source.getReadPointer(0), source.getNumFrames(), dest.getWritePointer(channel));
}

/** Channels of equal-length rows side by side, the shorter zero-padded at the end. */
Signal32 joinPadded(const Signal32& first, const Signal32& second)
{
    // Each impulse response is designed on its own and may get its own length, say 512 samples for
    // mid and 2048 for side. Padding at the end leaves the start of both rows aligned, so both
    // keep the same latency.
    const int length = std::max(first.getNumFrames(), second.getNumFrames());
    Signal32 joined(2, length, 0.0f);
    copySamplesInto(joined, 0, first);
    copySamplesInto(joined, 1, second);
    return joined;
}
} // namespace

FirEqualizer::FilterSettings::FilterSettings()
{
    phaseMode.configure("PhaseMode", "", {PhaseMode::minimum, PhaseMode::linear}, PhaseMode::mixed, 0);
    latency.configure("Latency", "ms", {5.0f, 120.0f}, 20.0f, 1);
    autoGain.configure("AutoGain", "", false);
    masterGain.configure("MasterGain", "dB", {-36.0f, 36.0f}, 0.0f, 1);
    for (int band = 0; band < bandCount; ++band)
    {
        // Parameter names count bands from 1, the arrays from 0: filterType[0] is "FilterType1".
        const std::string number = std::to_string(band + 1);
        const auto i = static_cast<std::size_t>(band);
        // Only the first band starts as a real shape, a peak at 0 dB; the others start unused,
        // which makeBandResponse treats as a flat response of 1.
        filterType[i].configure("FilterType" + number, "", {FilterType::lowShelf, FilterType::unused},
                                band == 0 ? FilterType::peak : FilterType::unused, 0);
        frequency[i].configure("Frequency" + number, "Hz", {20.0f, 40000.0f}, 500.0f, 1);
        gain[i].configure("Gain" + number, "dB", {-36.0f, 36.0f}, 0.0f, 1);
        bandwidth[i].configure("BandWidth" + number, "Oct.", {0.01f, 8.0f}, 1.0f, 2);
        slope[i].configure("Slope" + number, "dB/Oct.", {3.0f, 120.0f}, 12.0f, 1);
        channelMode[i].configure("ChannelMode" + number, "", {ChannelMode::both, ChannelMode::right}, ChannelMode::both,
                                 0);
        resonance[i].configure("Resonance" + number, "dB", {0.0f, 24.0f}, 0.0f, 1);
    }
}

// Written out because std::atomic cannot be copied: the solo and bypassed bands are loaded one by
// one. A member added to the struct must be added here too, or designs would run with its default
// instead of the live value.
FirEqualizer::FilterSettings::FilterSettings(const FilterSettings& other)
    : phaseMode(other.phaseMode), latency(other.latency), autoGain(other.autoGain), masterGain(other.masterGain),
      filterType(other.filterType), frequency(other.frequency), gain(other.gain), bandwidth(other.bandwidth),
      slope(other.slope), resonance(other.resonance), channelMode(other.channelMode), fftSize(other.fftSize),
      maxLength(other.maxLength), soloBand(other.soloBand.load()), bypassedBand(other.bypassedBand.load()),
      sampleRate(other.sampleRate), channelCount(other.channelCount), binFrequencies(other.binFrequencies),
      autoGainWeighting(other.autoGainWeighting)
{
}

void FirEqualizer::FilterSettings::prepare(int channels, double rate)
{
    channelCount = channels;
    sampleRate = rate;
    // 240 ms is twice the longest latency of 120 ms, so a mixed phase response with as much room
    // after its centre as before it still fits. At 48 kHz this gives 11520 samples.
    maxLength = static_cast<int>(std::nearbyint(rate * 240.0 / 1000.0));
    // At 48 kHz nextPowerOfTwo gives 16384, so the FFT has 32768 points and 16385 bins. With at
    // least twice maxLength, a response centred at N/2 has room on both sides inside the frame.
    fftSize = 2 * nextPowerOfTwo(maxLength);
    const int bins = fftSize / 2 + 1;
    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * rate / fftSize);
    Signal32 weighting = makeLowPassResponse(binFrequencies, 50.0f, 1.0f, 0.0f);
    double sum = 0.0;
    for (int k = 0; k < bins; ++k)
        sum += weighting.getReadPointer(0)[k];
    // Scaling the weights to sum to 1 makes the weighted level of a flat response exactly its
    // gain, so auto gain leaves a flat equaliser alone.
    weighting.divideByConstantInPlace(static_cast<float>(sum));
    autoGainWeighting = weighting;
}

// Swaps the six fields that prepare writes and nothing else. A field newly derived in prepare has
// to be swapped here as well, or it would keep the value of the old format. The solo and bypassed
// bands belong to the live settings and stay.
void FirEqualizer::FilterSettings::swapPreparedWith(FilterSettings& other) noexcept
{
    std::swap(channelCount, other.channelCount);
    std::swap(sampleRate, other.sampleRate);
    std::swap(maxLength, other.maxLength);
    std::swap(fftSize, other.fftSize);
    std::swap(binFrequencies, other.binFrequencies);
    std::swap(autoGainWeighting, other.autoGainWeighting);
}

int FirEqualizer::FilterSettings::getLatencySamples() const
{
    switch (phaseMode.get())
    {
    case PhaseMode::mixed:
        // 20 ms at 48 kHz gives 960 samples. The same number places the response's centre in
        // designImpulseResponse and the window in makeDesignWindow, so the three must agree.
        return static_cast<int>(std::nearbyint(latency.get() * sampleRate / 1000.0));
    case PhaseMode::linear:
        return maxLength / 2;
    default:
        return 0;
    }
}

FirEqualizer::SettingsKey FirEqualizer::FilterSettings::makeKey() const
{
    // The entries fill the array exactly: 7 for each of 12 bands plus 8 common ones make 92. A new
    // value needs a larger SettingsKey, since the index is not checked.
    SettingsKey key{};
    std::size_t i = 0;
    for (int band = 0; band < bandCount; ++band)
    {
        const auto b = static_cast<std::size_t>(band);
        key[i++] = filterType[b].getValue();
        key[i++] = frequency[b].getValue();
        key[i++] = gain[b].getValue();
        key[i++] = bandwidth[b].getValue();
        key[i++] = slope[b].getValue();
        key[i++] = resonance[b].getValue();
        key[i++] = channelMode[b].getValue();
    }
    key[i++] = masterGain.getValue();
    key[i++] = phaseMode.getValue();
    key[i++] = latency.getValue();
    key[i++] = autoGain.getValue();
    key[i++] = soloBand.load();
    key[i++] = bypassedBand.load();
    key[i++] = sampleRate;
    key[i++] = channelCount;
    return key;
}

Signal32 FirEqualizer::makeBandResponse(const FilterSettings& settings, int band, bool soloed)
{
    const auto b = static_cast<std::size_t>(band);
    const std::vector<float>& f = settings.binFrequencies;
    FilterType type = settings.filterType[b].get();
    // Only the shape changes; frequency, bandwidth, slope and resonance stay the band's own. A
    // soloed low shelf at 200 Hz is heard through a low pass at 200 Hz, and its gain no longer
    // plays a part.
    if (soloed)
        type = soloShape(type);
    const float frequency = settings.frequency[b].get();
    const float gainDb = settings.gain[b].get();
    const float bandwidth = settings.bandwidth[b].get();
    // The slope in dB per octave divided by 6 is the order of the response.
    const float order = settings.slope[b].get() / 6.0f;
    const float resonanceDb = settings.resonance[b].get();
    Signal32 response;
    switch (type)
    {
    case FilterType::lowShelf:
        response = makeLowShelfResponse(f, gainDb, frequency, order, resonanceDb);
        break;
    case FilterType::peak:
        response = makePeakingResponse(f, gainDb, frequency, bandwidth, order);
        break;
    case FilterType::highShelf:
        response = makeHighShelfResponse(f, gainDb, frequency, order, resonanceDb);
        break;
    case FilterType::lowCut:
        response = makeHighPassResponse(f, frequency, order, resonanceDb);
        break;
    case FilterType::notch:
        response = makeBandStopResponse(f, frequency, bandwidth, order);
        break;
    case FilterType::bandPass:
        response = makeBandPassResponse(f, frequency, bandwidth, order);
        break;
    case FilterType::highCut:
        response = makeLowPassResponse(f, frequency, order, resonanceDb);
        break;
    default:
        return Signal32(1, static_cast<int>(f.size()), 1.0f);
    }
    replaceNonFinite(response);
    return response;
}

// Bands in one group combine by multiplying their magnitudes, so their order does not matter. The
// groups then become one replicated stage (not stereo), one mixing stage (linear phase) or one or
// two plain stages (minimum and mixed phase).
FirEqualizer::FilterResults FirEqualizer::designFilters(const FilterSettings& settings)
{
    const int bins = settings.fftSize / 2 + 1;
    // The enumerators must keep the numbers of ChannelMode, because a band's channel mode is cast
    // to int and used directly as the accumulator index.
    enum Group
    {
        both,
        mid,
        side,
        left,
        right,
        groupCount
    };
    std::array<Signal32, groupCount> accumulator;
    for (Signal32& a : accumulator)
        a = Signal32(1, bins, 1.0f);
    bool usesMidSide = false;
    bool usesLeftRight = false;

    const int solo = settings.soloBand.load();
    const int bypassed = settings.bypassedBand.load();
    for (int band = 0; band < bandCount; ++band)
    {
        // Solo wins over bypass: with a soloed band the bypass test below is not reached for it,
        // so a band that is both soloed and bypassed is still heard.
        if (solo >= 0 && band != solo)
            continue;
        if (solo < 0 && band == bypassed)
            continue;
        const Signal32 response = makeBandResponse(settings, band, solo >= 0);
        const auto group = static_cast<int>(settings.channelMode[static_cast<std::size_t>(band)].get());
        accumulator[static_cast<std::size_t>(group)].multiplyInPlace(response);
        // The flags look at the channel mode alone, so even a flat band set to mid asks for a
        // mid/side stage.
        usesMidSide = usesMidSide || group == mid || group == side;
        usesLeftRight = usesLeftRight || group == left || group == right;
        if (solo >= 0)
        {
            // A soloed band is heard alone: the opposite group falls silent.
            const int opposite = group == mid     ? side
                                 : group == side  ? mid
                                 : group == left  ? right
                                 : group == right ? left
                                                  : -1;
            if (opposite >= 0)
                accumulator[static_cast<std::size_t>(opposite)].fill(0.0f);
        }
    }

    float t = std::pow(10.0f, settings.masterGain.get() / 20.0f);
    if (settings.autoGain.get())
    {
        double w = 0.0;
        const float* weight = settings.autoGainWeighting.getReadPointer(0);
        for (int k = 0; k < bins; ++k)
        {
            // With flat responses this is (1 * 1 * (1 + 1) + 1) / 3 = 1 in each bin, so w is 1 and
            // t stays the master gain.
            const double average =
                (double(accumulator[both].getReadPointer(0)[k]) * accumulator[mid].getReadPointer(0)[k] *
                     (double(accumulator[left].getReadPointer(0)[k]) + accumulator[right].getReadPointer(0)[k]) +
                 accumulator[side].getReadPointer(0)[k]) /
                3.0;
            w += weight[k] * average;
        }
        // A response that is silent where the weighting lies has no level to normalise.
        if (w > 1e-12 && std::isfinite(t / w))
            t = static_cast<float>(t / w);
    }

    FilterResults results;
    results.designedFrom = settings.makeKey();
    // Without a left/right pair, mid stands for the signal itself: the response is the common
    // bands times the mid bands, copied to each channel. The side, left and right accumulators do
    // not enter it.
    if (settings.channelCount != 2)
    {
        Signal32 h = designImpulseResponse(settings, product(accumulator[both], accumulator[mid]));
        h.multiplyByConstantInPlace(t);
        results.leftRightStage = makeFirFilter(h.replicateFirstChannel(std::max(settings.channelCount, 1)));
        return results;
    }

    if (settings.phaseMode.get() == PhaseMode::linear)
    {
        // One mixing stage: the left/right gains act on the inputs, then the mid/side pair and the common bands:
        // out L = (M + S)/2 G_L x L + (M - S)/2 G_R x R, out R = (M - S)/2 G_L x L + (M + S)/2 G_R x R.
        const Signal32 common = accumulator[both];
        const Signal32 sum = accumulator[mid].add(accumulator[side]).multiply(common);
        // The difference goes negative where side is louder than mid, for example 0.5 - 1 = -0.5.
        // Linear phase can take that, since the value only scales the spectrum and its sign
        // carries through; the other phase modes work with true magnitudes.
        const Signal32 difference = accumulator[mid].subtract(accumulator[side]).multiply(common);
        // The half belongs to the mid/side matrix: with mid = side = 1 the sum is 2, and 2 * t / 2
        // gives back t.
        const float half = t / 2.0f;
        auto design = [&](const Signal32& a, const Signal32& b)
        {
            Signal32 h = designImpulseResponse(settings, product(a, b));
            return h.multiplyByConstantInPlace(half);
        };
        const Signal32 leftToLeft = design(sum, accumulator[left]);
        const Signal32 rightToLeft = design(difference, accumulator[right]);
        const Signal32 leftToRight = design(difference, accumulator[left]);
        const Signal32 rightToRight = design(sum, accumulator[right]);
        // One signal per output, one row per input. The four responses need no padding, because a
        // linear phase design is maxLength samples long whatever its magnitude.
        Signal32 toLeft(2, leftToLeft.getNumFrames());
        copySamplesInto(toLeft, 0, leftToLeft);
        copySamplesInto(toLeft, 1, rightToLeft);
        Signal32 toRight(2, leftToRight.getNumFrames());
        copySamplesInto(toRight, 0, leftToRight);
        copySamplesInto(toRight, 1, rightToRight);
        results.leftRightStage = std::make_unique<FirFilter>();
        results.leftRightStage->setImpulseResponses({toLeft, toRight});
        results.linearPhase = true;
        return results;
    }

    if (usesMidSide)
    {
        // The common bands go into the first stage that exists, here mid and side. The left/right
        // stage then carries only its own bands; applying them in both would square their
        // response.
        accumulator[mid].multiplyInPlace(accumulator[both]);
        accumulator[side].multiplyInPlace(accumulator[both]);
        Signal32 h = joinPadded(designImpulseResponse(settings, accumulator[mid]),
                                designImpulseResponse(settings, accumulator[side]));
        // The master gain acts once, whether one stage or two carry the design.
        h.multiplyByConstantInPlace(t);
        results.midSideStage = std::make_unique<FirFilter>();
        results.midSideStage->setImpulseResponse(h);
    }
    // Without mid or side bands this stage is built even when no left or right band is used, so a
    // stereo design has at least one stage to carry the common bands and the gain.
    if (usesLeftRight || !usesMidSide)
    {
        if (!usesMidSide)
        {
            accumulator[left].multiplyInPlace(accumulator[both]);
            accumulator[right].multiplyInPlace(accumulator[both]);
        }
        Signal32 h = joinPadded(designImpulseResponse(settings, accumulator[left]),
                                designImpulseResponse(settings, accumulator[right]));
        if (!usesMidSide)
            h.multiplyByConstantInPlace(t);
        results.leftRightStage = std::make_unique<FirFilter>();
        results.leftRightStage->setImpulseResponse(h);
    }
    return results;
}

// Works on a full FFT frame throughout and cuts out the filter only at the end. Rows share one
// length, chosen so that it suits every channel passed in.
Signal32 FirEqualizer::designImpulseResponse(const FilterSettings& settings, const Signal32& magnitude)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = settings.fftSize;
    const PhaseMode mode = settings.phaseMode.get();
    RealFft fft;
    fft.setSize(n);

    Signal32 phase(channels, bins, 0.0f);
    if (mode == PhaseMode::minimum)
    {
        PhaseReconstruction reconstruction;
        reconstruction.computeMinimumPhase(magnitude, phase);
    }
    else
    {
        // Odd bins at pi: the zero-phase response delayed by N/2, centred in the frame.
        for (int c = 0; c < channels; ++c)
            for (int k = 1; k < bins; k += 2)
                phase.getWritePointer(c)[k] = std::numbers::pi_v<float>;
    }

    const float invN = 1.0f / static_cast<float>(n);
    ComplexSignal32 spectrum(1, bins);
    std::complex<float>* s = spectrum.getWritePointer(0);
    Signal32 h(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        const float* p = phase.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            s[k] = {m[k] * std::cos(p[k]), m[k] * std::sin(p[k])};
        float* row = h.getWritePointer(c);
        fft.inverse(s, row);
        // The inverse transform is scaled here by 1/N; the mixed phase loop below applies the same
        // factor together with its window.
        for (int i = 0; i < n; ++i)
            row[i] *= invN;
    }

    int length = settings.maxLength;
    int start = 0;
    if (mode == PhaseMode::linear)
        start = n / 2 - settings.getLatencySamples();
    else if (mode == PhaseMode::minimum)
        length = findFilterLength(h, magnitude, settings);
    else
    {
        const int delay = settings.getLatencySamples();
        // At least 2 * delay, so the response has as much room after its centre as before it, even
        // when a shorter window would meet the target.
        length = std::max(findFilterLength(h, magnitude, settings), 2 * delay);
        // Puts the centre, frame index N/2, at index delay of the returned filter. With N = 32768
        // and a delay of 960 the cut starts at 15424, and 16384 - 15424 = 960.
        start = n / 2 - delay;
    }

    const Signal32 window = makeDesignWindow(settings, length);
    const float* w = window.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        float* row = h.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            row[i] *= w[i];
    }

    if (mode == PhaseMode::mixed)
    {
        // Alternate between the target magnitude (keeping the phase) and the time window, so that the response
        // converges to the magnitude within D samples before and length - D after the centre.
        for (int iteration = 0; iteration < 16; ++iteration)
            for (int c = 0; c < channels; ++c)
            {
                float* row = h.getWritePointer(c);
                const float* m = magnitude.getReadPointer(c);
                fft.forward(row, s);
                for (int k = 0; k < bins; ++k)
                {
                    const float a = std::abs(s[k]);
                    // A bin of exactly zero has no phase to keep and would divide by zero, so it
                    // restarts from the real target value.
                    s[k] = a > 0.0f ? s[k] * (m[k] / a) : std::complex<float>(m[k], 0.0f);
                }
                fft.inverse(s, row);
                // The window comes last in each pass, so the result is exactly zero outside the
                // cut and getRegion drops nothing. The price is that the magnitude is met only
                // approximately.
                for (int i = 0; i < n; ++i)
                    row[i] *= w[i] * invN;
            }
    }
    return h.getRegion(start, length);
}

// Halves the window until the response strays too far from the target, then returns the last
// length that held. It measures with makeDesignWindow, the window the design applies afterwards,
// so the two must not drift apart.
int FirEqualizer::findFilterLength(const Signal32& impulseResponse, const Signal32& magnitude,
                                   const FilterSettings& settings)
{
    // 10^-2.4 is about 0.004, or -48 dB. Target and candidate are both raised to it, so bins where
    // both lie below count as equal, and log10 never sees zero.
    const float floor = std::pow(10.0f, -2.4f);
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = settings.fftSize;
    Signal32 target(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            target.getWritePointer(c)[k] = 20.0f * std::log10(std::max(magnitude.getReadPointer(c)[k], floor));

    RealFft fft;
    fft.setSize(n);
    Signal32 windowed(1, n);
    ComplexSignal32 candidate(1, bins);
    int a = nextPowerOfTwo(settings.maxLength);
    for (;;)
    {
        a /= 2;
        const Signal32 window = makeDesignWindow(settings, a);
        float worst = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const float* h = impulseResponse.getReadPointer(c);
            const float* w = window.getReadPointer(0);
            float* x = windowed.getWritePointer(0);
            for (int i = 0; i < n; ++i)
                x[i] = h[i] * w[i];
            fft.forward(x, candidate.getWritePointer(0));
            const std::complex<float>* s = candidate.getReadPointer(0);
            const float* goal = target.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                worst = std::max(worst, std::abs(20.0f * std::log10(std::max(std::abs(s[k]), floor)) - goal[k]));
        }
        // The test at 128 ends the search whatever its outcome, so the result is 256 or more
        // unless maxLength is smaller.
        if (!(worst < 0.1f && a > 128))
            break;
    }
    // a is the length that ended the search, so 2 * a is the one before it. At 48 kHz, passing at
    // 8192 and failing at 4096 returns 8192; failing at once at 8192 gives 16384, which is cut to
    // maxLength, 11520.
    return std::min(settings.maxLength, 2 * a);
}

Signal32 FirEqualizer::makeDesignWindow(const FilterSettings& settings, int length)
{
    const int n = settings.fftSize;
    Signal32 window(1, n, 0.0f);
    float* w = window.getWritePointer(0);
    const PhaseMode mode = settings.phaseMode.get();
    length = std::clamp(length, 0, n);
    // A minimum phase response has its energy at the front, so the window starts at full level on
    // the first sample and only fades out.
    if (mode == PhaseMode::minimum)
    {
        const Signal32 ramp = makeCosineRamp(1, length, 1.0f, 0.0f);
        std::copy_n(ramp.getReadPointer(0), length, w);
        return window;
    }

    const bool linear = mode == PhaseMode::linear;
    const int latency = settings.getLatencySamples();
    const int taper = (linear ? settings.maxLength : latency) / 2;
    const int start = n / 2 - latency;
    // A rising Hann flank that skips its end values: with taper 480 it starts near 0.00001 and
    // ends just below 1, so no sample is spent on a plain 0 or 1.
    const auto taperValue = [taper](int k)
    { return static_cast<float>(0.5 - 0.5 * std::cos((k + 1) * std::numbers::pi / (taper + 1))); };
    const auto put = [&](int index, float value)
    {
        if (index >= 0 && index < n)
            w[index] = value;
    };

    if (linear)
    {
        // Mirrored about the response's centre (frame centre N/2), so that the windowed response stays exactly
        // symmetric about its reported latency.
        const int centre = n / 2;
        for (int i = std::max(start, 0); i < std::min(start + length, n); ++i)
            w[i] = 1.0f;
        for (int k = 0; k < taper; ++k)
        {
            put(start + k, taperValue(k));
            // Reflecting about the centre differs from counting back from the last sample. At 48
            // kHz start is 10624 and the partner of k = 0 is 22144, which is start + length, one
            // past the cut, so the test leaves it out.
            const int mirror = 2 * centre - start - k;
            if (mirror < start + length)
                put(mirror, taperValue(k));
        }
        return window;
    }

    for (int k = 0; k < taper; ++k)
    {
        put(start + k, taperValue(k));
        put(start + length - 1 - k, taperValue(k));
    }
    // The search also asks for lengths shorter than the tapers. With length 256 and taper 480 the
    // falling flank reaches 224 samples before start and the rising one runs past the end; this
    // loop and the last one clear both, and the loop of ones is empty.
    for (int i = 0; i < std::min(start, n); ++i)
        w[i] = 0.0f;
    for (int i = std::max(start + taper, 0); i < std::min(start + length - taper, n); ++i)
        w[i] = 1.0f;
    for (int i = std::max(start + length, 0); i < n; ++i)
        w[i] = 0.0f;
    return window;
}
} // namespace kelm::audio
