/*
 * Rescales each spectral frame by the ratio of two readings of its own smoothed magnitude
 * envelope, so broad peaks move while narrow detail stays put. Time-domain blocks enter through
 * process, which filters the input and leaves framing to the spectral base; processSpectrum then
 * takes magnitudes, calls estimateEnvelope and applies one gain per bin. Setup must come first,
 * because setFormats fixes the frame size on which the hold window, padding and kernel lengths
 * depend. Audio and setup calls share a recursive mutex, but estimateEnvelope and updateSmoothing
 * take no lock themselves.
 */
#include "dsp/effects/FormantScaling.h"

#include "dsp/filters/FirFilter.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace kelm::audio
{
namespace
{
/** The envelope floor: 48 dB under its largest value, never below 96 dB under unit level. */
constexpr float relativeFloor = 0.0039810717f; // 10^-2.4
constexpr float absoluteFloor = 1.5848932e-5f; // 10^-4.8
constexpr float maximumSmoothingHz = 2000.0f;
} // namespace

FormantScaling::FormantScaling()
{
    formantScaling.configure("FormantScaling", "%", {10.0f, 1000.0f}, 100.0f, 1);
    smoothingWidth.configure("SmoothingWidth", "Hz", {50.0f, maximumSmoothingHz}, 500.0f, 0);
    addParameter(formantScalingIndex, &formantScaling);
    addParameter(smoothingWidthIndex, &smoothingWidth);
    updateSmoothing();
}

int FormantScaling::frameSizeFor(double sampleRate) noexcept
{
    return nearestPowerOfTwoFrameSize(sampleRate, 25.0);
}

bool FormantScaling::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    if (input.sampleRate != outFormat.sampleRate || input.getNumChannels() != outFormat.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    const int n = frameSizeFor(input.sampleRate);
    // Tested before anything is stored, so a refusal leaves the previous setup intact; n = 1 would
    // give a hop of n / 2 = 0.
    if (n < 2)
        return false;
    std::lock_guard<std::recursive_mutex> guard(mutex);
    BaseAudioProcessor::setFormats(input, outFormat);
    setFrameSize(n, n / 2);
    // Comes after the format and frame size, which maxWidthBins reads, and before updateSmoothing,
    // whose kernel then fits the reserved capacity. N = 2048 gives 1025 bins.
    prepareEnvelope(n / 2 + 1);
    // Cleared before the value is read: a change arriving in between sets the flag again and is
    // picked up by the next estimateEnvelope.
    smoothingWidth.testAndClearChanged();
    updateSmoothing();
    inputGuard.prepare(input.getNumChannels(), std::max(blockSize, 4096));
    return true;
}

void FormantScaling::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    BaseSpectralProcessor::setIntSetting(newBlockSize);
    inputGuard.prepare(inputFormat.getNumChannels(), std::max(newBlockSize, 4096));
}

Signal32 FormantScaling::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return BaseSpectralProcessor::process(inputGuard.apply(input), bypass);
}

std::string FormantScaling::getName() const
{
    return "Formant scaling";
}

int FormantScaling::maxWidthBins() const noexcept
{
    const double rate = inputFormat.sampleRate;
    if (!(rate > 0.0))
        return 1;
    // The widest W the parameter range allows: 2048 * 2000 / 44100 = 92.9, so 93 bins.
    return std::max(1,
                    static_cast<int>(std::nearbyint(getFrameSize() * static_cast<double>(maximumSmoothingHz) / rate)));
}

void FormantScaling::prepareEnvelope(int maxBins)
{
    // Recursive, since setFormats already holds this mutex when it calls here.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    const int channelCount = inputFormat.getNumChannels();
    const int maxWidth = maxWidthBins();
    const int frames = std::max(maxBins, 1) + maxWidth / 2 + 1;
    // Sized for the widest hold, so that a later change of width restarts the hold without allocating.
    peakHold.setWindowLength(maxWidth);
    peakHold.prepare(channelCount, frames);
    // Back to the width in use; the reset drops any history from the earlier setup.
    peakHold.setWindowLength(width);
    peakHold.reset();
    padded = Signal32(channelCount, frames, 0.0f);
    envelope = Signal32(channelCount, std::max(maxBins, 1), 0.0f);
    magnitude = Signal32(channelCount, std::max(maxBins, 1), 0.0f);
    kernel.reserve(static_cast<std::size_t>(2 * maxWidth));
    gains.assign(static_cast<std::size_t>(std::max(maxBins, 1)), 1.0f);
    preparedBins = maxBins;
    preparedChannels = channelCount;
}

void FormantScaling::updateSmoothing()
{
    const double rate = inputFormat.sampleRate;
    const float product = static_cast<float>(getFrameSize()) * smoothingWidth.get();
    // At 44.1 kHz and 500 Hz, 2048 * 500 / 44100 = 23.2 gives W = 23 and a kernel of 46 taps.
    // Without a valid rate W is 1.
    const int w = rate > 0.0 ? std::max(1, static_cast<int>(std::nearbyint(product / rate))) : 1;
    if (w != peakHold.getWindowLength())
    {
        peakHold.setWindowLength(w);
        peakHold.reset();
    }
    width = w;
    const int taps = 2 * w;
    kernel.resize(static_cast<std::size_t>(taps));
    // The Hann window of 2W taps scaled to unit sum (its periodic form sums to W).
    for (int i = 0; i < taps; ++i)
        kernel[static_cast<std::size_t>(i)] =
            static_cast<float>((0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / taps)) * 2.0 / taps);
}

const Signal32& FormantScaling::estimateEnvelope(const Signal32& mag)
{
    if (smoothingWidth.testAndClearChanged())
        updateSmoothing();
    formantScaling.testAndClearChanged();

    const int channelCount = mag.getNumChannels();
    const int bins = mag.getNumFrames();
    // Extra positions that let the trailing hold see bins above k: with W = 23, pad is 11, and the
    // result for bin k is read at k + 11.
    const int pad = width / 2;
    padded.makeWritable(channelCount, bins + pad);
    for (int c = 0; c < channelCount; ++c)
    {
        float* p = padded.getWritePointer(c);
        copySamples(mag.getReadPointer(c), p, bins);
        zeroSamples(p + bins, pad);
    }
    envelope.makeWritable(channelCount, bins);
    {
        // The hold at position pad + k covers bins k - (W - W/2) ... k + W/2; the zeros the previous call appended
        // are the history the first positions kept here reach back to.
        const Signal32 heldPeaks = peakHold.process(padded);
        float largest = 0.0f;
        for (int c = 0; c < channelCount; ++c)
        {
            const float* h = heldPeaks.getReadPointer(c) + pad;
            // The input magnitudes are no longer needed, so padded now carries the held peaks into
            // the smoothing.
            float* e = padded.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
            {
                e[k] = h[k];
                largest = std::max(largest, h[k]);
            }
        }
        // One floor for all channels, taken from the loudest. Once the largest peak drops below
        // about 0.004 the absolute floor takes over, so silence still yields an envelope above
        // zero to divide by.
        const float floor = std::max(largest * relativeFloor, absoluteFloor);
        for (int c = 0; c < channelCount; ++c)
        {
            float* e = padded.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                e[k] = std::max(e[k], floor);
        }
    }
    for (int c = 0; c < channelCount; ++c)
        convolveCentredRow(kernel.data(), static_cast<int>(kernel.size()), padded.getReadPointer(c),
                           envelope.getWritePointer(c), bins);
    return envelope;
}

ComplexSignal32 FormantScaling::processSpectrum(ComplexSignal32& spectrumIn, const Signal32&, bool bypass)
{
    if (bypass)
        return spectrumIn;
    const int channelCount = spectrumIn.getNumChannels();
    const int bins = spectrumIn.getNumBins();
    magnitude.makeWritable(channelCount, bins);
    for (int c = 0; c < channelCount; ++c)
        getMagnitudes(spectrumIn.getReadPointer(c), magnitude.getWritePointer(c), bins);
    const Signal32& env = estimateEnvelope(magnitude);
    const float factor = formantScaling.get() / 100.0f;
    // Grows only for spectra longer than prepareEnvelope allowed for.
    if (gains.size() < static_cast<std::size_t>(bins))
        gains.resize(static_cast<std::size_t>(bins));
    for (int c = 0; c < channelCount; ++c)
    {
        const float* e = env.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
        {
            // Reading at j * factor moves peaks the opposite way: at 200 % an envelope peak at bin
            // 100 lands on bin 50, at 50 % on bin 200. Positions past the last bin give gain 0, so
            // with 1025 bins and 200 % everything from bin 513 up is muted.
            const float position = std::nearbyint(static_cast<float>(j) * factor);
            const float scaled = position < static_cast<float>(bins) ? e[static_cast<int>(position)] : 0.0f;
            gains[static_cast<std::size_t>(j)] = scaled / e[j];
        }
        std::complex<float>* z = spectrumIn.getWritePointer(c);
        scaleComplex(gains.data(), z, z, bins);
    }
    return spectrumIn;
}
} // namespace kelm::audio
