/*
 * Pulls the levels of selected time-frequency bins towards a reference level, frame by frame. In
 * horizontal direction the reference is a spectrum captured by setReference, in vertical direction
 * it is one bin of the frame being processed. setFormats has to run before setReference, because
 * the captured block must match the frame size and channel count in force. For each frame
 * processSpectrum turns the running position into a column time, fetches the region's weights
 * there, derives a gain per bin and writes the rescaled bins back. Settings and buffers are shared
 * under one recursive mutex; the position is atomic.
 */
#include "dsp/restoration/RetouchProcessor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kelm::audio
{
RetouchProcessor::RetouchProcessor()
{
    strength.configure("Strength", "%", {0.0f, 100.0f}, 0.0f, 1);
    direction.configure("Direction", "", {Direction::Horizontal, Direction::Vertical}, Direction::Horizontal, 0);
    method.configure("Method", "", {Method::Attenuate, Method::Replace}, Method::Attenuate, 0);
    addParameter(strengthIndex, &strength);
    addParameter(directionIndex, &direction);
    addParameter(methodIndex, &method);
    gainSmoother = makeSmoothingKernel();
}

RetouchProcessor::~RetouchProcessor() = default;

std::array<float, RetouchProcessor::smoothingTaps> RetouchProcessor::makeSmoothingKernel()
{
    std::array<double, smoothingTaps> hann{};
    double sum = 0.0;
    for (int i = 0; i < smoothingTaps; ++i)
    {
        // Sampling at i + 0.5 keeps the kernel symmetric and its end taps above zero, so every tap
        // contributes.
        hann[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / smoothingTaps);
        sum += hann[static_cast<std::size_t>(i)];
    }
    std::array<float, smoothingTaps> kernel{};
    // Dividing by the sum makes the taps add up to 1, so a flat row of gains passes through the
    // smoothing at its own level.
    for (std::size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<float>(hann[i] / sum);
    return kernel;
}

bool RetouchProcessor::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    // A frame length of 0 refuses the formats before anything is stored, so the previous setup
    // stays in force.
    const int frameLength = getSelectionFrameSize(input, outFormat);
    if (frameLength == 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::setFormats(input, outFormat);
    // The order matters from here: prepareBuffers and the mask both take their bin count from the
    // frame size and their channels from the stored format.
    setFrameSize(frameLength, frameLength / 4);
    prepareBuffers();
    // A mask left from the old framing would be read with the wrong bin count: drop it before building anew.
    region.clearMask();
    region.rebuild(inputFormat, frameLength, frameLength / 4);
    reset();
    return true;
}

// Sizes the per-frame rows to channels x (frame size / 2 + 1), so that processSpectrum can reuse
// them. unitGains stays at 1.0 and serves as the weights when no region is selected.
void RetouchProcessor::prepareBuffers()
{
    const int channelCount = inputFormat.getNumChannels();
    const int bins = getFrameSize() / 2 + 1;
    magnitude = Signal32(channelCount, bins, 0.0f);
    phase = Signal32(channelCount, bins, 0.0f);
    gain = Signal32(channelCount, bins, 1.0f);
    smoothedGain = Signal32(channelCount, bins, 1.0f);
    unitGains = Signal32(channelCount, bins, 1.0f);
}

// The mask is built under the lock, so a frame in progress finishes first and the next one waits.
// While there is no usable format only the region is stored, and setFormats builds its mask later.
void RetouchProcessor::setGeometry(const TimeFrequencyGeometry& newGeometry)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    region.setGeometry(newGeometry, inputFormat, getFrameSize(), getFrameSize() / 4);
}

TimeFrequencyGeometry RetouchProcessor::getGeometry() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return region.getGeometry();
}

void RetouchProcessor::setReference(const Signal32& block, float frequency)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Stored before the block is checked: vertical direction needs only the frequency, so a call
    // with an unsuitable block still moves the reference bin and leaves the captured spectrum as
    // it was.
    referenceFrequency = frequency;
    const int frameLength = getFrameSize();
    const int channelCount = inputFormat.getNumChannels();
    if (frameLength <= 0 || channelCount < 1 || block.getNumFrames() != frameLength ||
        block.getNumChannels() != channelCount)
        return;

    Signal32 windowed(channelCount, frameLength);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* in = block.getReadPointer(c);
        const float* w = analysisWindow.getReadPointer(c);
        float* out = windowed.getWritePointer(c);
        for (int i = 0; i < frameLength; ++i)
            out[i] = in[i] * w[i];
    }
    if (referenceFft.getSize() != frameLength)
        referenceFft.setSize(frameLength);
    ComplexSignal32 referenceSpectrum(channelCount, frameLength / 2 + 1);
    referenceFft.forward(windowed, referenceSpectrum);
    referenceMagnitude = referenceSpectrum.getMagnitude();
    referencePhase = referenceSpectrum.getPhase();

    // The strongest bin per channel anchors the phase in processSpectrum. The lowest of equals
    // wins, and a silent channel gives bin 0.
    referencePeakBins.assign(static_cast<std::size_t>(channelCount), 0);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* m = referenceMagnitude.getReadPointer(c);
        int peak = 0;
        for (int j = 1; j < referenceMagnitude.getNumFrames(); ++j)
            if (m[j] > m[peak])
                peak = j;
        referencePeakBins[static_cast<std::size_t>(c)] = peak;
    }
}

// Compares the stored spectrum's shape with the current framing, so a reference taken at another
// frame size or channel count counts as absent. The caller holds the mutex.
bool RetouchProcessor::hasReferenceLocked() const
{
    const int channelCount = inputFormat.getNumChannels();
    const int bins = getFrameSize() / 2 + 1;
    return getFrameSize() > 0 && channelCount >= 1 && referenceMagnitude.getNumChannels() == channelCount &&
           referenceMagnitude.getNumFrames() == bins && referencePhase.getNumChannels() == channelCount &&
           referencePhase.getNumFrames() == bins && referencePeakBins.size() == static_cast<std::size_t>(channelCount);
}

bool RetouchProcessor::hasReference() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return hasReferenceLocked();
}

float RetouchProcessor::getReferenceFrequency() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return referenceFrequency;
}

std::vector<int> RetouchProcessor::getReferencePeakBins() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return referencePeakBins;
}

// Takes no lock, so it does not wait for a frame in progress; the next frame to read the position
// starts from the new value.
void RetouchProcessor::setPosition(std::int64_t newPosition)
{
    position.store(newPosition);
}

Signal32 RetouchProcessor::process(const Signal32& input, bool bypass)
{
    return BaseSpectralProcessor::process(input, bypass);
}

std::string RetouchProcessor::getName() const
{
    return "Retouch";
}

ComplexSignal32 RetouchProcessor::processSpectrum(ComplexSignal32& spectrumIn, const Signal32& /*frame*/,
                                                  bool /*bypass*/)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int frameLength = getFrameSize();
    const int hop = getHopSize();
    const int channelCount = std::min(spectrumIn.getNumChannels(), magnitude.getNumChannels());
    const int bins = spectrumIn.getNumBins();
    // Advanced ahead of every early return, so frames passed through unchanged still move the time
    // on. fetch_add yields the value before the addition: from position 1000 with hop 512 this
    // frame counts from 1000 and the next from 1512.
    const std::int64_t columnTime = position.fetch_add(hop) + getCentredColumnOffset(frameLength, getOverlap());
    if (bins != magnitude.getNumFrames() || channelCount < 1)
        return spectrumIn;

    // An empty region means the whole plane is selected at full weight, unlike a region whose mask
    // is not available.
    Signal32 weights;
    TimeFrequencyMask* mask = region.getMaskFor(bins);
    if (region.getGeometry().isEmpty())
        weights = unitGains;
    else if (mask != nullptr)
        weights = mask->getGains(columnTime);
    else
        return spectrumIn; // a region without a usable mask selects nothing

    const Direction dir = direction.get();
    const bool horizontal = dir == Direction::Horizontal;
    if (horizontal && !hasReferenceLocked())
        return spectrumIn; // no reference of this framing: every bin keeps its level

    // The reference bin is clamped into the frame, so a frequency outside 0 ... fs / 2 reads the nearest bin.
    const double referenceBin =
        static_cast<double>(static_cast<float>(frameLength) * referenceFrequency) / inputFormat.sampleRate;
    // The fraction is cut off: 1000 Hz with 4096-sample frames at 48 kHz is 85.33, hence bin 85.
    // The limits are tested before the cast because converting an out-of-range double to int is
    // undefined.
    int r = 0;
    if (referenceBin > 0.0)
        r = referenceBin >= bins - 1 ? bins - 1 : static_cast<int>(referenceBin);

    const float strengthPercent = strength.get();
    const bool attenuate = method.get() == Method::Attenuate;

    for (int c = 0; c < channelCount; ++c)
    {
        const std::complex<float>* x = spectrumIn.getReadPointer(c);
        float* m = magnitude.getWritePointer(c);
        float* p = phase.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
        {
            m[j] = std::abs(x[j]);
            p[j] = std::arg(x[j]);
        }

        const float* w = weights.getReadPointer(std::min(c, weights.getNumChannels() - 1));
        const float* reference = horizontal ? referenceMagnitude.getReadPointer(c) : nullptr;
        float* g = gain.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
        {
            // A silent bin has no level to scale, and the ratio below would divide by zero.
            if (m[j] <= 0.0f)
            {
                g[j] = 1.0f;
                continue;
            }
            // Horizontal compares with the same bin of the captured frame, vertical with bin r of
            // this frame and channel.
            const float q = (horizontal ? reference[j] : m[r]) / m[j];
            // Strength and weight act as an exponent, so they scale the change in decibels. A
            // level of 0.8 against a reference of 0.2 gives q = 0.25; at 50 % and weight 1 the
            // gain is 0.5, halfway in dB. At exponent 0 the gain is 1. Attenuate caps q at 1 and
            // so never raises a bin, while Replace also lifts weaker ones.
            const float exponent = strengthPercent * w[j] / 100.0f;
            g[j] = attenuate ? std::pow(std::min(1.0f, q), exponent) : std::pow(q, exponent);
        }

        float* smoothed = smoothedGain.getWritePointer(c);
        if (attenuate)
        {
            // Centred, without memory. Beyond the first and last bins the edge gain continues, so that a flat row
            // stays flat: counting those bins as 0 would darken the lowest and highest three bins of every frame,
            // inside the region or not, even at strength 0.
            constexpr int half = smoothingTaps / 2;
            for (int j = 0; j < bins; ++j)
            {
                float sum = 0.0f;
                for (int t = 0; t < smoothingTaps; ++t)
                {
                    const int k = std::clamp(j + half - t, 0, bins - 1);
                    sum += gainSmoother[static_cast<std::size_t>(t)] * g[k];
                }
                smoothed[j] = sum;
            }
        }
        else
        {
            // Unsmoothed, so that at full strength and weight gain times magnitude lands on the
            // reference level itself.
            copySamples(g, smoothed, bins);
        }
    }

    for (int c = 0; c < channelCount; ++c)
    {
        std::complex<float>* x = spectrumIn.getWritePointer(c);
        const float* g = smoothedGain.getReadPointer(c);
        if (!horizontal)
        {
            // A real, non-negative gain changes the level and leaves the phase alone.
            for (int j = 0; j < bins; ++j)
                x[j] *= g[j];
            continue;
        }
        const float* m = magnitude.getReadPointer(c);
        const float* p = phase.getReadPointer(c);
        const float* referenceP = referencePhase.getReadPointer(c);
        // The check for a matching reference above guarantees an entry for each channel handled
        // here.
        const int peak = std::clamp(referencePeakBins[static_cast<std::size_t>(c)], 0, bins - 1);
        constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
        for (int j = 0; j < bins; ++j)
        {
            // The reference frame's phase pattern, turned to agree with this frame at the reference's peak.
            float phiReference = referenceP[j] - referenceP[peak] + p[peak];
            // Wrapped to -pi ... pi, the range of std::arg, before the two angles are mixed: 7.0
            // becomes about 0.717.
            phiReference -= twoPi * std::nearbyint(phiReference / twoPi);
            // The gain also sets the phase mix. At 1 or above the bin keeps its own phase, at 0.25
            // it takes three quarters of the reference angle, and at 0 all of it.
            const float a = std::clamp(g[j], 0.0f, 1.0f);
            const float phi = a * p[j] + (1.0f - a) * phiReference;
            const float level = g[j] * m[j];
            x[j] = {level * std::cos(phi), level * std::sin(phi)};
        }
    }
    return spectrumIn;
}
} // namespace kelm::audio
