/*
 * Changes pitch frame by frame in the frequency domain and sums up to four shifted copies. For
 * each frame, processSpectrum splits the spectrum into magnitude and phase, takes the phase change
 * since the last frame, lists the peaks and optionally flattens the magnitudes by their envelope;
 * synthesizeVoice then builds each enabled voice, and the envelope is put back on the sum. Each
 * voice keeps its own running phase, which together with the previous spectrum carries state from
 * frame to frame. setFormats must come first, as it sizes the buffers. One recursive mutex covers
 * set-up and processing.
 */
#include "dsp/effects/PitchScaleModification.h"

#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr float twoPiFloat = 2.0f * std::numbers::pi_v<float>;
constexpr float pi = std::numbers::pi_v<float>;
} // namespace

PitchScaleModification::PitchScaleModification()
{
    for (int v = 0; v < voiceCount; ++v)
    {
        Voice& voice = voices[static_cast<std::size_t>(v)];
        const std::string number = std::to_string(v);
        voice.enable.configure("EnableVoice" + number, "", v == 0);
        voice.interval.configure("TransposeInterval" + number, "", {0, 12}, 0, 0);
        voice.direction.configure("TransposeDirection" + number, "", {TransposeDirection::up, TransposeDirection::down},
                                  TransposeDirection::up, 0);
        voice.fineTuning.configure("FineTuning" + number, "", {-100.0f, 100.0f}, 0.0f, 0);
        voice.volume.configure("Volume" + number, "", {-48.0f, 12.0f}, 0.0f, 0);
        voice.pan.configure("Pan" + number, "", {-100.0f, 100.0f}, 0.0f, 0);
        addParameter(enableVoiceIndex + v, &voice.enable);
        addParameter(transposeIntervalIndex + v, &voice.interval);
        addParameter(transposeDirectionIndex + v, &voice.direction);
        addParameter(fineTuningIndex + v, &voice.fineTuning);
        addParameter(volumeIndex + v, &voice.volume);
        addParameter(panIndex + v, &voice.pan);
    }
    maintainTimbre.configure("MaintainTimbre", "", true);
    timbreSmoothing.configure("TimbreSmoothing", "Hz", {10.0f, 2000.0f}, 500.0f, 1);
    addParameter(maintainTimbreIndex, &maintainTimbre);
    addParameter(timbreSmoothingIndex, &timbreSmoothing);
}

int PitchScaleModification::frameSizeFor(double sampleRate) noexcept
{
    return nearestPowerOfTwoFrameSize(sampleRate, 12.5);
}

double PitchScaleModification::getPitchRatio(int v) const noexcept
{
    const Voice& voice = voices[static_cast<std::size_t>(v)];
    const double sign = voice.direction.get() == TransposeDirection::down ? -1.0 : 1.0;
    // FineTuning keeps its own sign whatever the direction: 7 semitones down with +50 gives
    // 2^(-6.5 / 12), about 0.687. The extremes, 13 semitones either way, give about 0.472 and
    // 2.119.
    return std::pow(2.0, (voice.fineTuning.get() / 100.0 + sign * voice.interval.get()) / 12.0);
}

bool PitchScaleModification::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    if (input.sampleRate != outFormat.sampleRate || input.getNumChannels() != outFormat.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    const int n = frameSizeFor(input.sampleRate);
    if (n < 16)
        return false;
    std::lock_guard<std::recursive_mutex> guard(mutex);
    BaseAudioProcessor::setFormats(input, outFormat);
    setFrameSize(n, n / 8);
    if (!timbre.setFormats(input, outFormat))
        return false;
    const int channelCount = input.getNumChannels();
    const int bins = n / 2 + 1;
    timbre.prepareEnvelope(bins);
    timbre.setParameterValue(FormantScaling::smoothingWidthIndex, timbreSmoothing.get(), nullptr, false);
    timbreSmoothing.testAndClearChanged();

    magnitude = Signal32(channelCount, bins, 0.0f);
    phase = Signal32(channelCount, bins, 0.0f);
    phaseDelta = Signal32(channelCount, bins, 0.0f);
    previousPhase = Signal32(channelCount, bins, 0.0f);
    previousMagnitude = Signal32(channelCount, bins, 0.0f);
    mapped = Signal32(channelCount, bins, 0.0f);
    voiceSpectrum = ComplexSignal32(channelCount, bins);
    sum = ComplexSignal32(channelCount, bins);
    // The next frame then serves as its own predecessor, with a phase change of 0 in every bin.
    hasPrevious = false;
    // A peak needs a larger neighbour on neither side, so at most every other bin of every channel is one.
    peaks.reserve(static_cast<std::size_t>(channelCount * (bins / 2 + 1)));
    for (Voice& voice : voices)
    {
        voice.phase = Signal32(channelCount, bins, 0.0f);
        voice.hasPhase = false;
        // The widest band (the lowest ratio, about 0.47) spans three bins.
        voice.map.reserve(bins, 4);
    }
    updateFrequencyMaps(true);
    inputGuard.prepare(channelCount, std::max(blockSize, 4096));
    reset();
    return true;
}

void PitchScaleModification::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    BaseSpectralProcessor::setIntSetting(newBlockSize);
    inputGuard.prepare(inputFormat.getNumChannels(), std::max(newBlockSize, 4096));
}

Signal32 PitchScaleModification::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // One non-finite sample would reach every bin through the transform, and the running voice
    // phases would carry it into later frames.
    return BaseSpectralProcessor::process(inputGuard.apply(input), bypass);
}

void PitchScaleModification::reset()
{
    BaseSpectralProcessor::reset();
}

std::string PitchScaleModification::getName() const
{
    return "Change pitch";
}

void PitchScaleModification::updateWindows()
{
    const int n = getFrameSize();
    const int channelCount = inputFormat.getNumChannels();
    if (n <= 0)
    {
        analysisWindow = Signal32();
        synthesisWindow = Signal32();
        return;
    }
    const Signal32 analysis = makeChebyshevWindow(1, n, std::pow(10.0, 4.8));
    // For n = 4096 and overlap 8 the Hann window is 1024 samples long and starts at 1536. Outside
    // it the synthesis window stays 0, so the division below avoids the small values near the
    // analysis window's ends.
    const int length = (2 * n) / getOverlap();
    const Signal32 hann = makeHannWindow(1, length);
    Signal32 synthesis(1, n, 0.0f);
    const int offset = (n - length) / 2;
    const float* a = analysis.getReadPointer(0);
    float* s = synthesis.getWritePointer(0);
    // Analysis x synthesis is the Hann window of two hops (unity overlap-add), the 1 / N of the unscaled inverse
    // transform folded in.
    for (int i = 0; i < length; ++i)
        s[offset + i] = hann.getReadPointer(0)[i] / a[offset + i] / static_cast<float>(n);
    analysisWindow = analysis.replicateFirstChannel(std::max(channelCount, 1));
    synthesisWindow = synthesis.replicateFirstChannel(std::max(channelCount, 1));
}

void PitchScaleModification::updateFrequencyMaps(bool force)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    const int bins = getFrameSize() / 2 + 1;
    for (int v = 0; v < voiceCount; ++v)
    {
        Voice& voice = voices[static_cast<std::size_t>(v)];
        // Every flag is read, so that each change is taken once.
        const bool intervalChanged = voice.interval.testAndClearChanged();
        const bool directionChanged = voice.direction.testAndClearChanged();
        const bool tuningChanged = voice.fineTuning.testAndClearChanged();
        if (!(force || intervalChanged || directionChanged || tuningChanged))
            continue;
        const double r = getPitchRatio(v);
        // Ratio and map are replaced together so that a voice's phases and magnitudes move by the
        // same factor. At r = 2, output bin 100 reads input position 50.
        voice.ratio = static_cast<float>(r);
        voice.map.setup(bins, bins, [r](double x) { return x / r; });
    }
}

ComplexSignal32 PitchScaleModification::processSpectrum(ComplexSignal32& spectrumIn, const Signal32&, bool bypass)
{
    // Returns before any mark is read, so changes made during bypass are picked up by the first
    // processed frame after it.
    if (bypass)
        return spectrumIn;
    const int channelCount = spectrumIn.getNumChannels();
    const int bins = spectrumIn.getNumBins();
    if (timbreSmoothing.testAndClearChanged())
        timbre.setParameterValue(FormantScaling::smoothingWidthIndex, timbreSmoothing.get(), nullptr, false);
    updateFrequencyMaps(false);
    std::array<bool, voiceCount> enableChanged{};
    for (int v = 0; v < voiceCount; ++v)
    {
        Voice& voice = voices[static_cast<std::size_t>(v)];
        enableChanged[static_cast<std::size_t>(v)] = voice.enable.testAndClearChanged();
        voice.volume.testAndClearChanged();
        voice.pan.testAndClearChanged();
    }
    maintainTimbre.testAndClearChanged();

    magnitude.makeWritable(channelCount, bins);
    phase.makeWritable(channelCount, bins);
    for (int c = 0; c < channelCount; ++c)
        getMagnitudes(spectrumIn.getReadPointer(c), magnitude.getWritePointer(c), bins);
    spectrumIn.getPhaseInto(phase);

    for (int v = 0; v < voiceCount; ++v)
        if (enableChanged[static_cast<std::size_t>(v)])
        {
            Voice& voice = voices[static_cast<std::size_t>(v)];
            // A voice just switched on starts from the input's current phase instead of the one it
            // stopped with.
            voice.phase.assignCopyOf(phase);
            voice.hasPhase = true;
        }
    if (!hasPrevious)
    {
        previousPhase.assignCopyOf(phase);
        previousMagnitude.assignCopyOf(magnitude);
        hasPrevious = true;
    }
    phaseDelta.makeWritable(channelCount, bins);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* p = phase.getReadPointer(c);
        const float* q = previousPhase.getReadPointer(c);
        float* d = phaseDelta.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            d[j] = p[j] - q[j];
    }

    // Peaks: local maxima ten times above the mean magnitude.
    peaks.clear();
    double total = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
            total += m[j];
    }
    // The sum spans N / 2 + 1 bins but is divided by N: with bins averaging 1.0 at N = 4096 the
    // threshold is 10 x 2049 / 4096, about 5.0. It is shared by all channels, so a much quieter
    // channel may yield no peaks.
    const auto threshold = static_cast<float>(10.0 * total / std::max(channelCount, 1) / getFrameSize());
    for (int c = 0; c < channelCount; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        // The range leaves out the first and last bin, so both neighbours exist; the capacity test
        // keeps push_back from allocating on the audio thread.
        for (int j = 1; j + 1 < bins; ++j)
            if (m[j] > threshold && m[j] > std::max(m[j - 1], m[j + 1]) && peaks.size() < peaks.capacity())
                peaks.push_back({j, c});
    }

    const bool keepTimbre = maintainTimbre.get();
    const Signal32* envelope = nullptr;
    if (keepTimbre)
    {
        // Runs after the peak search, which thus sees the unflattened magnitudes. A partial of 0.6
        // under an envelope of 0.2 becomes 3.0; moved at unity gain to a bin where the envelope is
        // 0.5, it leaves as 1.5.
        envelope = &timbre.estimateEnvelope(magnitude);
        for (int c = 0; c < channelCount; ++c)
        {
            const float* e = envelope->getReadPointer(c);
            float* m = magnitude.getWritePointer(c);
            for (int j = 0; j < bins; ++j)
                m[j] /= e[j];
        }
    }

    sum.makeWritable(channelCount, bins);
    sum.fill({0.0f, 0.0f});
    for (int v = 0; v < voiceCount; ++v)
        if (voices[static_cast<std::size_t>(v)].enable.get())
        {
            synthesizeVoice(v, magnitude, phase, phaseDelta, voiceSpectrum);
            sum.addInPlace(voiceSpectrum);
        }

    // Stored only now, because synthesizeVoice still compares against the last frame's magnitudes.
    previousPhase.assignCopyOf(phase);
    previousMagnitude.assignCopyOf(magnitude);
    if (envelope != nullptr)
        for (int c = 0; c < channelCount; ++c)
        {
            std::complex<float>* z = sum.getWritePointer(c);
            scaleComplex(envelope->getReadPointer(c), z, z, bins);
        }
    return sum;
}

// Magnitudes come from the voice's map; phases are advanced in voice.phase, which persists to the
// next call, and then locked around the peaks. Besides its arguments it reads the members peaks
// and previousMagnitude, so peaks must already describe this frame and previousMagnitude still the
// last one.
void PitchScaleModification::synthesizeVoice(int v, const Signal32& mag, const Signal32& inputPhase,
                                             const Signal32& delta, ComplexSignal32& out)
{
    Voice& voice = voices[static_cast<std::size_t>(v)];
    const int channelCount = mag.getNumChannels();
    const int bins = mag.getNumFrames();
    mapped.makeWritable(channelCount, bins);
    voice.map.map(mag, mapped);

    const float r = voice.ratio;
    // Nominal phase advance per bin number and hop: with overlap 8, bin h turns by h x pi / 4
    // between frames.
    const float e = twoPiFloat / static_cast<float>(getOverlap());
    if (!voice.hasPhase)
    {
        voice.phase.assignCopyOf(inputPhase);
        voice.hasPhase = true;
    }
    for (int c = 0; c < channelCount; ++c)
    {
        float* psi = voice.phase.getWritePointer(c);
        const float* current = inputPhase.getReadPointer(c);
        const float* m = mag.getReadPointer(c);
        const float* previous = previousMagnitude.getReadPointer(c);
        const float* d = delta.getReadPointer(c);
        psi[0] = current[0];
        for (int j = 1; j < bins; ++j)
        {
            // At r = 0.5 output bin 1500 would need source bin 3000, past the last bin 2048 of a
            // 4096 frame, and keeps its old phase. The lower bound of 1 keeps the 0 Hz bin from
            // steering others.
            const int h = std::max(1, static_cast<int>(std::nearbyint(static_cast<float>(j) / r)));
            if (h >= bins)
                continue;
            if (m[h] > 1.5f * previous[h])
                psi[j] = current[j];
            else
            {
                // The source bin's true frequency: its deviation from the nominal advance, wrapped, scaled by r.
                const float deviation = d[h] - static_cast<float>(h) * e;
                // Example with h = 10 and e = pi / 4: the nominal advance is 7.854, and a measured
                // d of 1.771 gives a deviation of -6.083, which is -1 turn plus 0.200. The true
                // advance is 8.054, so at r = 2 the voice advances by 16.108 before wrapping.
                const float turns = std::nearbyint(deviation / twoPiFloat);
                psi[j] =
                    wrapPhaseInFloat(psi[j] + r * static_cast<float>(h) * e + r * (deviation - twoPiFloat * turns));
            }
        }
    }
    for (const Peak& peak : peaks)
    {
        // A peak at bin 100 with r = 1.5 lands on 150, and bins 149 and 151 are set half a turn
        // from it, as neighbouring bins in the main lobe of a frame-centred window are. This must
        // follow the phase loop, which would otherwise advance those bins on their own.
        const int g = static_cast<int>(std::nearbyint(static_cast<float>(peak.bin) * r));
        // Clamped so both neighbours exist; a peak shifted past the top acts on bin bins - 2.
        const int index = g < 1 ? 1 : std::min(g, bins - 2);
        float* psi = voice.phase.getWritePointer(peak.channel);
        psi[index - 1] = psi[index + 1] = psi[index] - pi;
    }

    // A downward voice squeezes each partial's spectral lobe into fewer bins; averaging the bins a band spans
    // would lower a partial by the ratio (6 dB an octave down), so the squeezed bands are summed instead.
    const float squeezeGain = r < 1.0f ? 1.0f / r : 1.0f;
    mapped.multiplyByConstantInPlace(squeezeGain * std::pow(10.0f, voice.volume.get() / 20.0f));
    if (channelCount == 2)
    {
        // Balance: the far side falls to nothing at full pan, the near side keeps unity.
        const float pan = voice.pan.get() / 100.0f;
        // Pan 50 gives gains 0.5 and 1, Pan -100 gives 1 and 0. Layouts other than two channels
        // ignore Pan.
        const std::array<float, 2> panGains{std::min(1.0f, 1.0f - pan), std::min(1.0f, 1.0f + pan)};
        mapped.applyChannelGains(panGains.data());
    }
    out.setFromPolar(mapped, voice.phase);
}
} // namespace kelm::audio
