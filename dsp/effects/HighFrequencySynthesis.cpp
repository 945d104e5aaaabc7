/*
 * Builds a synthetic high band by mapping the magnitude spectrum one octave up, running a separate
 * phase for the mapped bins and adding the equalised result to the dry spectrum. setFormats has to
 * size the per-bin state first. processSpectrum then turns a frame into magnitudes and phases,
 * compares them with those of the frame before and stores them for the next one. The equaliser
 * curve is shared between threads: a parameter change designs a new one outside the processing
 * lock and swaps it in under that lock, while the dry and effect levels are read afresh in each
 * processed frame.
 */
#include "dsp/effects/HighFrequencySynthesis.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr int overlapFactor = 8;
constexpr double twoPi = 2.0 * std::numbers::pi;

struct ParameterSpec
{
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    int precision;
};

// The rows must stay in the order of ParameterIndex: the constructor uses one index both for the
// row here and for the parameter it registers.
constexpr ParameterSpec parameterSpecs[] = {
    {"DryLevel", "dB", -48, 12, 0, 2},
    {"EffectLevel", "dB", -48, 12, 0, 2},
    {"LowCutFrequency", "Hz", 5000, 24000, 10000, 1},
    {"LowCutSlope", "dB/Oct.", 6, 96, 48, 2},
    {"LowShelfFrequency", "Hz", 5000, 24000, 12000, 1},
    {"LowShelfGain", "dB", -24, 24, 0, 2},
    {"LowShelfSlope", "dB/Oct.", 6, 96, 12, 2},
    {"HighShelfFrequency", "Hz", 5000, 24000, 14000, 1},
    {"HighShelfGain", "dB", -24, 24, 0, 2},
    {"HighShelfSlope", "dB/Oct.", 6, 96, 12, 2},
    {"HighCutFrequency", "Hz", 5000, 24000, 20000, 1},
    {"HighCutSlope", "dB/Oct.", 6, 96, 48, 2},
};

/** The power of two nearest to 10 ms; a tie takes the smaller. */
int frameSizeFor(double rate)
{
    const auto d = static_cast<long long>(rate / 100.0);
    long long e = 1;
    // Stops at the first power of two that is not below d, so the nearest one is either e or e /
    // 2. At 48 kHz d is 480 and e is 512: the distances are 32 and 224, so 512 wins. At 38.4 kHz d
    // is 384, both distances are 128, and the strict comparison picks 256. The lower limit of 1
    // keeps a very low rate from giving a frame of 0.
    while (e < d)
        e *= 2;
    return static_cast<int>(std::llabs(e - d) < std::llabs(e / 2 - d) ? e : std::max(1LL, e / 2));
}

/** Into [-pi, pi] with 2 pi in double, unlike wrapPhase's single-precision 2 pi. */
float wrapPhaseInDouble(float x)
{
    return static_cast<float>(std::remainder(static_cast<double>(x), twoPi));
}
} // namespace

HighFrequencySynthesis::HighFrequencySynthesis() : parameters(parameterCount)
{
    for (int i = 0; i < parameterCount; ++i)
    {
        const ParameterSpec& spec = parameterSpecs[i];
        parameters[static_cast<std::size_t>(i)].configure(spec.name, spec.unit, {spec.minimum, spec.maximum},
                                                          spec.defaultValue, spec.precision);
        // The base is handed pointers into the vector, which is why the vector gets its full size
        // in the initialiser list and must not grow afterwards.
        addParameter(i, &parameters[static_cast<std::size_t>(i)]);
    }
}

HighFrequencySynthesis::~HighFrequencySynthesis() = default;

bool HighFrequencySynthesis::setFormats(const AudioFormat& input, const AudioFormat& requestedOutput)
{
    if (input.sampleRate != requestedOutput.sampleRate || input.getNumChannels() != requestedOutput.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The base stores the format first, because updateFilterCurve and updateWindows read the
    // channel count from inputFormat.
    BaseAudioProcessor::setFormats(input, requestedOutput);
    const int n = frameSizeFor(input.sampleRate);
    const int channelCount = input.getNumChannels();
    bins = n / 2 + 1;
    // With 512-sample frames, 5 kHz lies at 58.05 bins at 44.1 kHz and at 53.33 bins at 48 kHz,
    // which round to 58 and 53.
    peakStartBin = static_cast<int>(std::nearbyint(n * 5000.0 / input.sampleRate));
    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * input.sampleRate / n);
    // The function leads from an image bin back to its source bin: image bin 200 reads around bin
    // 100. processSpectrum uses the same relation for the phases and the reverse one (2 * p) for
    // the peaks.
    octaveMap.setup(bins, bins, [](double x) { return x * 0.5; });
    for (Signal32* buffer : {&magnitude, &phase, &previousPhase, &previousMagnitude, &synthesisPhase, &image})
    {
        *buffer = Signal32(channelCount, bins, 0.0f);
        buffer->getWritePointers();
    }
    hasPrevious = false;
    peaks.clear();
    // No channel can have more peaks than bins, so the emplace_back calls in processSpectrum stay
    // within this reservation and do not allocate.
    peaks.reserve(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(bins));
    // Needs the bin frequencies and the stored input format, so it comes after both.
    updateFilterCurve();
    setFrameSize(n, n / overlapFactor);
    reset();
    return true;
}

void HighFrequencySynthesis::reset()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    BaseSpectralProcessor::reset();
    // The next processed frame then starts the synthesis phase again from its own analysis phase
    // instead of continuing the old one.
    hasSynthesisPhase = false;
}

std::string HighFrequencySynthesis::getName() const
{
    return "Zestora";
}

void HighFrequencySynthesis::updateWindows()
{
    const int n = getFrameSize();
    const int channelCount = std::max(1, inputFormat.getNumChannels());
    // 10 to the power 4.8 is the amplitude ratio of 96 dB (20 * 4.8).
    analysisWindow = makeChebyshevWindow(channelCount, n, std::pow(10.0, 4.8));
    const int hannLength = 2 * n / overlapFactor;
    const Signal32 hann = makeHannWindow(1, hannLength);
    synthesisWindow = Signal32(channelCount, n, 0.0f);
    const int start = (n - hannLength) / 2;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* a = analysisWindow.getReadPointer(c);
        float* s = synthesisWindow.getWritePointer(c);
        // Dividing by the analysis window cancels it, so that the two windows multiplied give Hann
        // / n. With n = 512 the Hann window has 128 samples and starts at 192; outside it the
        // synthesis window stays 0. Successive frames are 64 samples apart, so neighbouring Hann
        // windows overlap by half. Changing overlapFactor therefore changes this window as well as
        // the hop.
        for (int i = 0; i < hannLength; ++i)
            s[start + i] = hann.getReadPointer(0)[i] / a[start + i] / static_cast<float>(n);
    }
}

// Multiplies the four responses bin by bin, which adds their gains in dB. A slope divided by 6
// becomes a filter order, since each order contributes 6 dB per octave: 48 dB/Oct. gives order 8.
// One row is designed and then repeated for the channels, with at least one row even when no
// channel is set.
Signal32 HighFrequencySynthesis::designFilterCurve(const std::vector<float>& frequencies, int rows) const
{
    const auto value = [this](int index) { return parameters[static_cast<std::size_t>(index)].get(); };
    Signal32 curve =
        makeHighPassResponse(frequencies, value(lowCutFrequencyIndex), value(lowCutSlopeIndex) / 6.0f, 0.0f);
    curve.multiplyInPlace(makeLowShelfResponse(frequencies, value(lowShelfGainIndex), value(lowShelfFrequencyIndex),
                                               value(lowShelfSlopeIndex) / 6.0f, 0.0f));
    curve.multiplyInPlace(makeHighShelfResponse(frequencies, value(highShelfGainIndex), value(highShelfFrequencyIndex),
                                                value(highShelfSlopeIndex) / 6.0f, 0.0f));
    curve.multiplyInPlace(
        makeLowPassResponse(frequencies, value(highCutFrequencyIndex), value(highCutSlopeIndex) / 6.0f, 0.0f));
    return curve.replicateFirstChannel(std::max(1, rows));
}

void HighFrequencySynthesis::updateFilterCurve()
{
    filterCurve = designFilterCurve(binFrequencies, inputFormat.getNumChannels());
}

void HighFrequencySynthesis::setParameterValue(int index, float value, const void* source, bool notify)
{
    // The base stores the value first, because installFilterCurve designs from the stored
    // parameters. The two level parameters precede lowCutFrequencyIndex and need no design, so the
    // test relies on the enum keeping the equaliser parameters together at its end.
    BaseSpectralProcessor::setParameterValue(index, value, source, notify);
    if (index >= lowCutFrequencyIndex && index < parameterCount)
        installFilterCurve();
}

void HighFrequencySynthesis::resetParameter(int index, bool notify, const void* source)
{
    BaseSpectralProcessor::resetParameter(index, notify, source);
    if (index >= lowCutFrequencyIndex && index < parameterCount)
        installFilterCurve();
}

void HighFrequencySynthesis::installFilterCurve()
{
    // Designed on the thread that changed the equaliser, so the audio thread only ever swaps curves.
    const std::lock_guard<std::mutex> designing(curveDesignMutex);
    // The copy of the bin frequencies is sized and written before the lock that the audio thread takes: made under
    // it, its allocation and first page faults kept the audio thread waiting (3.9 ms in a catalogue case).
    std::vector<float> frequencies;
    int rows = 0;
    // The size is read under one lock and the contents under a second one. If setFormats changed
    // the number of bins in between, the prepared copy has the wrong size and the loop starts
    // over.
    for (bool copied = false; !copied;)
    {
        std::size_t frequencyCount = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            frequencyCount = binFrequencies.size();
        }
        frequencies.assign(frequencyCount, 0.0f);
        std::lock_guard<std::recursive_mutex> guard(mutex);
        copied = binFrequencies.size() == frequencyCount;
        if (copied)
        {
            std::copy(binFrequencies.begin(), binFrequencies.end(), frequencies.begin());
            rows = inputFormat.getNumChannels();
        }
    }
    // Designed without the processing lock. After the swap this variable holds the old curve, and
    // because it is declared before the guard, it is freed once the lock has been released.
    Signal32 curve = designFilterCurve(frequencies, rows);
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // A format change meanwhile designed its own curve.
    if (frequencies == binFrequencies && rows == inputFormat.getNumChannels())
        std::swap(filterCurve, curve);
}

ComplexSignal32 HighFrequencySynthesis::processSpectrum(ComplexSignal32& x, const Signal32&, bool bypass)
{
    if (bypass)
        return x;
    // An equaliser change has its curve installed by the thread that made it.
    for (int i = 0; i < parameterCount; ++i)
        parameters[static_cast<std::size_t>(i)].testAndClearChanged();

    const int channelCount = std::min(x.getNumChannels(), magnitude.getNumChannels());
    // The phase that a tone at the centre of bin 1 gains in one hop: 2 pi / 8, since the hop is an
    // eighth of the frame. Bin v gains v times as much.
    const float g = static_cast<float>(twoPi / overlapFactor);
    for (int c = 0; c < channelCount; ++c)
    {
        std::complex<float>* bin = x.getWritePointer(c);
        float* mag = magnitude.getWritePointer(c);
        float* ph = phase.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            if (!std::isfinite(bin[k].real()) || !std::isfinite(bin[k].imag()))
                bin[k] = {};
            mag[k] = std::abs(bin[k]);
            ph[k] = std::arg(bin[k]);
        }
    }
    // Without a predecessor the frame is compared with itself, so no bin counts as a sudden rise
    // and the phase difference is 0.
    if (!hasPrevious)
    {
        previousPhase.copySamplesFrom(phase);
        previousMagnitude.copySamplesFrom(magnitude);
        hasPrevious = true;
    }

    peaks.clear();
    for (int c = 0; c < channelCount; ++c)
    {
        const float* mag = magnitude.getReadPointer(c);
        // The range leaves two bins free on both sides of a peak. A peak must be strictly above
        // both neighbours, so two equal adjacent maxima give none.
        for (int i = std::max(peakStartBin, 2); i <= bins - 3; ++i)
            if (mag[i] > std::max(mag[i - 1], mag[i + 1]))
                peaks.emplace_back(c, i);
    }

    octaveMap.map(magnitude, image);
    if (!hasSynthesisPhase)
    {
        synthesisPhase.copySamplesFrom(phase);
        hasSynthesisPhase = true;
    }
    for (int c = 0; c < channelCount; ++c)
    {
        const float* mag = magnitude.getReadPointer(c);
        const float* ph = phase.getReadPointer(c);
        const float* previousMag = previousMagnitude.getReadPointer(c);
        const float* previousPh = previousPhase.getReadPointer(c);
        float* psi = synthesisPhase.getWritePointer(c);
        psi[0] = ph[0];
        for (int j = 0; j < bins; ++j)
        {
            // Half values round to the even number: j = 3 gives 2 and j = 5 also gives 2. The
            // lower limit keeps the first bins from using bin 0 as their source.
            const int v = std::max(1, static_cast<int>(std::nearbyint(j * 0.5)));
            if (v >= bins)
                continue;
            // A rise of more than 30 % (about 2.3 dB) since the last frame is taken as an onset:
            // the phase restarts from the input instead of being carried on from the sound before
            // it.
            if (mag[v] > 1.3f * previousMag[v])
            {
                psi[j] = ph[j];
                continue;
            }
            // Deviation of the measured phase advance from the expected one, reduced below to
            // within half a turn. An octave up doubles the advance. For v = 8 the expected advance
            // is 2 pi; if the phase moved by 0.1, dev is -6.183, k is -1 and the remainder is 0.1.
            // The synthesis phase then advances by 2 * (6.283 + 0.1), which wraps to 0.2.
            const float dev = (ph[v] - previousPh[v]) - static_cast<float>(v) * g;
            const float k = std::nearbyint(dev / static_cast<float>(twoPi));
            psi[j] = wrapPhaseInDouble(psi[j] + 2.0f * static_cast<float>(v) * g +
                                       2.0f * (dev - static_cast<float>(twoPi) * k));
        }
        float* a = image.getWritePointer(c);
        const float* curve = filterCurve.getReadPointer(std::min(c, filterCurve.getNumChannels() - 1));
        for (int k = 0; k < bins; ++k)
            a[k] *= curve[k];
    }

    for (const auto& [c, p] : peaks)
    {
        // A peak at bin 100 has its image at 200. With 257 bins, peaks from 127 upwards share the
        // last position, 254, where idx + 2 is still inside the row.
        const int idx = std::clamp(2 * p, 2, bins - 3);
        float* a = image.getWritePointer(c);
        float* psi = synthesisPhase.getWritePointer(c);
        // The edge level and the centre phase are read before the loop overwrites them. The five
        // bins take the lower edge level, so the tonal image no longer stands out, and their
        // phases alternate by half a turn. The phases written here are also the ones from which
        // the next frame continues.
        const float w = std::min(a[idx - 2], a[idx + 2]);
        const float s = psi[idx];
        const float opposite = wrapPhaseInDouble(s - static_cast<float>(std::numbers::pi));
        for (int k = -2; k <= 2; ++k)
        {
            a[idx + k] = w;
            psi[idx + k] = (k % 2 == 0) ? s : opposite;
        }
    }

    // Must follow the phase loop, which still needs the spectra of the frame before.
    previousPhase.copySamplesFrom(phase);
    previousMagnitude.copySamplesFrom(magnitude);

    const float dry = std::pow(10.0f, parameters[dryLevelIndex].get() / 20.0f);
    const float effect = std::pow(10.0f, parameters[effectLevelIndex].get() / 20.0f);
    for (int c = 0; c < channelCount; ++c)
    {
        std::complex<float>* bin = x.getWritePointer(c);
        const float* a = image.getReadPointer(c);
        const float* psi = synthesisPhase.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            bin[k] = bin[k] * dry + std::polar(a[k] * effect, psi[k]);
    }
    return x;
}

Signal32 HighFrequencySynthesis::getFilterCurve() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return filterCurve.getChannel(0);
}

Signal32 HighFrequencySynthesis::getLastSynthesisMagnitude() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    Signal32 copy;
    copy.assignCopyOf(image);
    return copy;
}

std::vector<std::pair<int, int>> HighFrequencySynthesis::getLastPeaks() const
{
    // Copied under the lock, because the vector is cleared and refilled in each processed frame.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return peaks;
}

int HighFrequencySynthesis::getPeakStartBin() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return peakStartBin;
}
} // namespace kelm::audio
