/*
 * Sets up the frame geometry and windows for overlapped spectral processing. setRepairFormats must
 * succeed before startFrames, which passes the stored frameLength to the base with a hop of a
 * quarter frame. updateWindows then builds one row of each window for the current frame size and
 * copies it to every channel.
 */
#include "dsp/restoration/SpectralRepairProcessor.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"

#include <mutex>

namespace kelm::audio
{
namespace
{
constexpr double minSampleRate = 1000.0;
constexpr double repairMaxSampleRate = 10'000'000.0;
constexpr int repairOverlapFactor = 4;
} // namespace

bool acceptsRepairFormats(const AudioFormat& input, const AudioFormat& output)
{
    // The rates must match exactly; a NaN rate fails these comparisons and is refused.
    return input.getNumChannels() > 0 && input.getNumChannels() == output.getNumChannels() &&
           input.sampleRate == output.sampleRate && input.sampleRate >= minSampleRate &&
           input.sampleRate <= repairMaxSampleRate;
}

void makeRepairWindows(int channels, int frameSize, int overlap, Signal32& analysis, Signal32& synthesis)
{
    Signal32 a = makeSquareRootHannWindow(1, frameSize);
    double sum = 0.0;
    for (int i = 0; i < frameSize; ++i)
        sum += a.getReadPointer(0)[i];
    a.multiplyByConstantInPlace(static_cast<float>(1.0 / sum));

    // Only the middle two hops are resynthesised: there Hann / analysis makes analysis x synthesis a Hann window
    // of two hops, whose copies a hop apart sum to 1.
    const int length = (2 * frameSize) / overlap;
    // With frameSize 2048 and overlap 4, length is 1024 and offset 512, so samples 512 to 1535 are
    // resynthesised.
    const Signal32 h = makeHannWindow(1, length);
    const int offset = (frameSize - length) / 2;
    Signal32 s(1, frameSize, 0.0f);
    float* out = s.getWritePointer(0);
    const float* w = a.getReadPointer(0);
    const float inverseSize = 1.0f / static_cast<float>(frameSize);
    // w already carries the 1 / sum scale, so dividing by it cancels that too and the product of
    // both windows is h / frameSize. At overlap 4 the span starts a quarter into the frame, clear
    // of the analysis window's near-zero ends.
    for (int i = 0; i < length; ++i)
        out[offset + i] = h.getReadPointer(0)[i] / w[offset + i] * inverseSize;

    analysis = a.replicateFirstChannel(channels);
    synthesis = s.replicateFirstChannel(channels);
}

void SpectralRepairProcessor::updateWindows()
{
    const int n = getFrameSize();
    if (n <= 0)
    {
        BaseSpectralProcessor::updateWindows();
        return;
    }
    makeRepairWindows(inputFormat.getNumChannels(), n, getOverlap(), analysisWindow, synthesisWindow);
}

bool SpectralRepairProcessor::setRepairFormats(const AudioFormat& input, const AudioFormat& outFormat,
                                               double framesPerSecond)
{
    std::lock_guard lock(mutex);
    if (!acceptsRepairFormats(input, outFormat))
        return false;
    BaseAudioProcessor::setFormats(input, outFormat);
    channelCount = input.getNumChannels();
    sampleRate = input.sampleRate;
    // For example, 48000 Hz at 25 frames per second gives 1920, hence frameLength 2048 and
    // binCount 1025.
    frameLength = nearestPowerOfTwo(static_cast<int>(sampleRate / framesPerSecond));
    binCount = frameLength / 2 + 1;
    transform.setSize(frameLength);
    return true;
}

void SpectralRepairProcessor::startFrames()
{
    setFrameSize(frameLength, frameLength / repairOverlapFactor);
}
} // namespace kelm::audio
