/*
 * Splits a short stretch of the source into spectral peaks and a leftover magnitude curve, then
 * resynthesises both for as long as it is read. setSource has to come first, because it sizes the
 * buffers the rest relies on. setPosition analyses into buffers of its own and swaps the finished
 * result in under the lock. read copies out the pending half frame and calls makeFrame when it is
 * used up, so the swapped partials and residual are what links the two sides.
 */
#include "editing/ScrubAudioReader.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace kelm::audio
{
ScrubAudioReader::ScrubAudioReader()
    : phaseNoise(0, uniformDistribution, 0.0f, 0.0f, 0), gaussNoise(0, gaussianDistribution, 0.0f, 0.0f, 0),
      seedGenerator(std::random_device{}())
{
}

ScrubAudioReader::~ScrubAudioReader() = default;

// The upper limit keeps both the cast and the rounded power of two inside int, where 2^31 would
// not fit. The lowest accepted rate, 100 Hz, gives 100 / 25 = 4, the smallest frame.
int ScrubAudioReader::frameSizeForRate(double sampleRate) noexcept
{
    // Below 100 Hz the frames would be too short to hold a spectrum worth resynthesising.
    if (!isUsableRate(sampleRate) || sampleRate < 100.0 || sampleRate / 25.0 > static_cast<double>(1 << 30))
        return 0;
    return nearestPowerOfTwo(static_cast<int>(sampleRate / 25.0));
}

void ScrubAudioReader::setSource(std::shared_ptr<BaseAudioReader> newSource)
{
    std::lock_guard guard(lock);
    source = std::move(newSource);
    format = source ? source->getFormat() : AudioFormat();
    channels = format.getNumChannels();
    frameSize = channels > 0 ? frameSizeForRate(format.sampleRate) : 0;
    // The old analysis belongs to the old source: read stays silent until the next setPosition,
    // and that call analyses even if its position is the one analysed last.
    analysed = false;
    hasAnalysedPosition = false;
    if (frameSize == 0)
        return;

    const int n = frameSize;
    numBins = n / 2 + 1;
    noiseWindow = makeSquareRootHannWindow(channels, n);
    partialWindow = makeHannWindow(channels, n);
    overlap = Signal32(channels, n, 0.0f);
    output = Signal32(channels, n / 2, 0.0f);
    // A read index of N / 2 means nothing is pending, so the first read after an analysis begins
    // with makeFrame.
    outputRead = n / 2;
    fft.setSize(n);
    analysisFft.setSize(n);

    // Seeds of our own: the C library's generator is shared with the rest of the process.
    auto nextSeed = [this] { return static_cast<int>(seedGenerator() & 0x7fffffffu); };
    // A uniform spread over ±a has standard deviation a / √3, so π / √3 corresponds to phases over
    // the whole circle, from -π to π.
    phaseNoise.initialize(channels, uniformDistribution, std::numbers::pi_v<float> / std::sqrt(3.0f), 0.0f, nextSeed());
    gaussNoise.initialize(channels, gaussianDistribution, 1.0f, 0.0f, nextSeed());

    // Peaks are never neighbours, so no channel can hold more than half its bins as partials.
    partials.assign(static_cast<std::size_t>(channels), {});
    nextPartials.assign(static_cast<std::size_t>(channels), {});
    for (auto& list : partials)
        list.reserve(static_cast<std::size_t>(numBins / 2 + 1));
    // setPosition swaps the two sets of lists, so both need the full capacity if push_back is not
    // to allocate.
    for (auto& list : nextPartials)
        list.reserve(static_cast<std::size_t>(numBins / 2 + 1));

    residualSpectrum = Signal32(channels, numBins, 0.0f);
    nextResidual = Signal32(channels, numBins, 0.0f);
    phaseValues = Signal32(channels, numBins);
    gaussValues = Signal32(channels, numBins);
    spectrum = ComplexSignal32(channels, numBins);
    noiseFrame = Signal32(channels, n);
    partialFrame = Signal32(channels, n);

    analysisBlock = Signal32(channels, n + n / 4);
    windowedFrame = Signal32(1, n);
    spectrumA = ComplexSignal32(channels, numBins);
    spectrumB = ComplexSignal32(channels, numBins);
    magnitude = Signal32(channels, numBins);
}

std::int64_t ScrubAudioReader::getLength() const
{
    std::lock_guard guard(lock);
    return source ? source->getLength() : 0;
}

bool ScrubAudioReader::setPosition(std::int64_t frame)
{
    position.store(frame);
    if (!source || frameSize == 0 || (hasAnalysedPosition && frame == analysedPosition))
        return true;

    const int n = frameSize;
    const int quarter = n / 4;
    const int total = n + quarter;
    // The block starts 3N / 4 before the position so that frame B, a quarter frame in, is centred
    // on it. With N = 2048 the block starts at frame - 1536 and B covers frame - 1024 to frame +
    // 1023.
    source->setPosition(frame - n / 2 - quarter);
    const int delivered = std::clamp(source->read(analysisBlock), 0, total);
    const float scale = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        float* x = analysisBlock.getWritePointer(c);
        for (int i = 0; i < delivered; ++i)
            x[i] *= scale;
        zeroSamples(x + delivered, total - delivered);

        // Frame A at 0 and frame B a quarter frame later: their phase difference gives each peak's frequency.
        float* windowed = windowedFrame.getWritePointer(0);
        multiplyRows(x, partialWindow.getReadPointer(c), windowed, n);
        analysisFft.forward(windowed, spectrumA.getWritePointer(c));
        multiplyRows(x + quarter, partialWindow.getReadPointer(c), windowed, n);
        analysisFft.forward(windowed, spectrumB.getWritePointer(c));
        getMagnitudes(spectrumB.getReadPointer(c), magnitude.getWritePointer(c), numBins);
    }

    nextResidual.assignCopyOf(magnitude);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        const std::complex<float>* a = spectrumA.getReadPointer(c);
        const std::complex<float>* b = spectrumB.getReadPointer(c);
        float* residual = nextResidual.getWritePointer(c);
        auto& list = nextPartials[static_cast<std::size_t>(c)];
        list.clear();
        for (int k = 1; k < numBins - 1; ++k)
        {
            // A peak must beat both neighbours and stand half as high again as the lower one.
            // Magnitudes 1.0, 1.2, 1.1 fail (1.2 < 1.5); 0.6, 1.2, 1.1 pass (1.2 > 0.9). The test
            // reads magnitude, not the residual, so bins already zeroed there cannot create false
            // peaks.
            if (!(m[k] > m[k - 1] && m[k] > m[k + 1] && m[k] > 1.5f * std::min(m[k - 1], m[k + 1])))
                continue;
            // A sinusoid at the centre of bin 3 turns 3π / 2 in N / 4 samples, which wraps to -π /
            // 2. Doubled, that is -π, the same angle as the true 3π in N / 2 samples: whole turns
            // lost by wrapping stay whole turns when doubled.
            const float phaseB = std::arg(b[k]);
            // Analysis frames lie N/4 apart, output frames N/2: twice the measured step.
            const float rotation = 2.0f * wrapPhase(phaseB - std::arg(a[k]));
            list.push_back({m[k], k, std::cos(rotation), std::sin(rotation), std::cos(phaseB), std::sin(phaseB)});
            residual[k - 1] = residual[k] = residual[k + 1] = 0.0f;
        }
    }

    // Only the handover needs the lock. If the source throws before this point, the analysis in
    // use and its recorded position are still the previous ones.
    std::lock_guard guard(lock);
    std::swap(residualSpectrum, nextResidual);
    std::swap(partials, nextPartials);
    analysed = true;
    hasAnalysedPosition = true;
    analysedPosition = frame;
    return true;
}

void ScrubAudioReader::makeFrame()
{
    const int n = frameSize;
    const int half = n / 2;
    phaseNoise.generateInto(phaseValues);
    gaussNoise.generateInto(gaussValues);
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* z = spectrum.getWritePointer(c);
        const float* residual = residualSpectrum.getReadPointer(c);
        const float* gauss = gaussValues.getReadPointer(c);
        const float* angle = phaseValues.getReadPointer(c);
        for (int k = 0; k < numBins; ++k)
        {
            const float amplitude = residual[k] * gauss[k];
            z[k] = {amplitude * std::cos(angle[k]), amplitude * std::sin(angle[k])};
        }
        fft.inverse(z, noiseFrame.getWritePointer(c));

        // The noise bins must go first: the loop below writes peak bins alone, and the rest would
        // sound again in the partial frame.
        std::fill(z, z + numBins, std::complex<float>());
        for (Partial& p : partials[static_cast<std::size_t>(c)])
        {
            z[p.bin] = {p.amplitude * p.phasorCos, p.amplitude * p.phasorSin};
            // Turns the phasor by one frame step through a complex product. The new cosine waits
            // in nextCos because the sine still needs the old one.
            const float nextCos = p.phasorCos * p.rotationCos - p.phasorSin * p.rotationSin;
            p.phasorSin = p.phasorCos * p.rotationSin + p.phasorSin * p.rotationCos;
            p.phasorCos = nextCos;
        }
        fft.inverse(z, partialFrame.getWritePointer(c));

        const float* noise = noiseFrame.getReadPointer(c);
        const float* partial = partialFrame.getReadPointer(c);
        const float* nw = noiseWindow.getReadPointer(c);
        const float* pw = partialWindow.getReadPointer(c);
        float* tail = overlap.getWritePointer(c);
        float* out = output.getWritePointer(c);
        // Half-overlapped Hann windows add up to a constant, which suits partials that continue in
        // phase. Successive noise frames are unrelated, so their powers add instead, and the
        // square-root window keeps that sum level.
        for (int i = 0; i < half; ++i)
            out[i] = noise[i] * nw[i] + partial[i] * pw[i] + tail[i];
        // The second half of the overlap stays zero: each frame overlaps only the one after it.
        for (int i = half; i < n; ++i)
            tail[i - half] = noise[i] * nw[i] + partial[i] * pw[i];
    }
    outputRead = 0;
}

int ScrubAudioReader::read(Signal32& block)
{
    const int frames = block.getNumFrames();
    const int rows = block.getNumChannels();
    std::lock_guard guard(lock);
    if (!analysed || frameSize == 0)
    {
        for (int c = 0; c < rows; ++c)
            zeroSamples(block.getWritePointer(c), frames);
        return frames;
    }
    const int half = frameSize / 2;
    for (int done = 0; done < frames;)
    {
        // Leftovers carry over between calls, so any block size works. With N = 2048 and a fresh
        // start, a block of 1500 takes 1024 frames, then 476 of the next half frame, leaving 548.
        if (outputRead >= half)
            makeFrame();
        const int count = std::min(half - outputRead, frames - done);
        for (int c = 0; c < rows; ++c)
        {
            float* to = block.getWritePointer(c) + done;
            if (c < channels)
                copySamples(output.getReadPointer(c) + outputRead, to, count);
            else
                zeroSamples(to, count);
        }
        outputRead += count;
        done += count;
    }
    return frames;
}

std::vector<ScrubAudioReader::Partial> ScrubAudioReader::getPartials(int channel) const
{
    std::lock_guard guard(lock);
    if (channel < 0 || channel >= static_cast<int>(partials.size()))
        return {};
    return partials[static_cast<std::size_t>(channel)];
}

Signal32 ScrubAudioReader::getResidualSpectrum() const
{
    std::lock_guard guard(lock);
    Signal32 copy;
    copy.assignCopyOf(residualSpectrum);
    return copy;
}
} // namespace kelm::audio
