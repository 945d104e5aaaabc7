#include "dsp/processors/BaseSpectralProcessor.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/signals/SignalOperations.h"
#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
/** Blocks up to this many frames are processed without allocating even before setIntSetting. */
constexpr int defaultBlockFrames = 4096;
} // namespace

void BaseSpectralProcessor::setFrameSize(int newFrameSize, int hop)
{
    if (newFrameSize != 0)
    {
        if (!isPowerOfTwo(newFrameSize))
            throw std::invalid_argument("BaseSpectralProcessor: the frame size must be a power of two");
        if (hop <= 0 || newFrameSize % hop != 0 || newFrameSize / hop < 2)
            throw std::invalid_argument("BaseSpectralProcessor: the hop must divide the frame size at least twice");
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    frameSize = newFrameSize;
    overlap = newFrameSize == 0 ? 1 : newFrameSize / hop;
    updateWindows();
    const int n = frameSize.load();
    if (n > 0)
    {
        const int windowChannels = inputFormat.getNumChannels();
        if (analysisWindow.getNumChannels() < windowChannels || analysisWindow.getNumFrames() != n ||
            synthesisWindow.getNumChannels() < windowChannels || synthesisWindow.getNumFrames() != n)
            throw std::logic_error("BaseSpectralProcessor: updateWindows left windows of the wrong shape");
        if (fft.getSize() != n)
            fft.setSize(n);
    }
    reset();
}

void BaseSpectralProcessor::updateWindows()
{
    const int n = frameSize.load();
    const int o = overlap.load();
    const int windowChannels = inputFormat.getNumChannels();
    if (n <= 0)
    {
        analysisWindow = Signal32();
        synthesisWindow = Signal32();
        return;
    }
    // A square-root Hann window two hops long, centred in the frame: its square overlaps to exactly 1 at the hop.
    const int length = (2 * n) / o;
    const Signal32 w = makeSquareRootHannWindow(1, length);
    Signal32 frame(1, n, 0.0f);
    copySamples(w.getReadPointer(0), frame.getWritePointer(0) + (n - length) / 2, length);
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += w.getReadPointer(0)[i];
    // 2 / sum makes a sinusoid on a bin read its amplitude; the synthesis side then carries the 1 / N the
    // unscaled inverse transform needs, so that analysis x synthesis = w^2 / N.
    const float analysisScale = 2.0f / static_cast<float>(sum);
    const float synthesisScale = 1.0f / (static_cast<float>(n) * analysisScale);
    analysisWindow = frame.multiplyByConstant(analysisScale).replicateFirstChannel(windowChannels);
    synthesisWindow = frame.multiplyByConstant(synthesisScale).replicateFirstChannel(windowChannels);
}

void BaseSpectralProcessor::prepareBuffers(int blockFrames)
{
    const int n = frameSize.load();
    channels = inputFormat.getNumChannels();
    if (n <= 0)
        return;
    const int bins = n / 2 + 1;
    const int capacity = n + std::max(blockFrames, defaultBlockFrames);
    // setSize keeps storage that is already large enough, so a reset with an unchanged shape allocates nothing.
    primer.setSize(channels, n);
    windowedFrame.setSize(channels, n);
    spectrum.setSize(channels, bins);
    timeFrame.setSize(channels, n);
    accumulator.setSize(channels, n);
    if (inputBuffer.getNumChannels() != channels || inputBuffer.getNumFrames() < capacity)
        inputBuffer.setSize(channels, capacity);
    // Not made private here: a block the audio thread still holds would then be its last holder's, and freed
    // there. process writes into whichever of the two nobody else holds.
    output.setSize(channels, capacity);
    spareOutput.setSize(channels, capacity);
    longBlockSlice.makeWritable(channels, std::max(blockFrames, defaultBlockFrames));
    accumulator.clear();
}

int BaseSpectralProcessor::getLongBlockSliceFrames() const
{
    return std::max(blockSize, defaultBlockFrames);
}

void BaseSpectralProcessor::ensureInputCapacity(int frames)
{
    if (inputBuffer.getNumFrames() >= frames)
        return;
    Signal32 larger(channels, std::max(frames, 2 * inputBuffer.getNumFrames()));
    for (int c = 0; c < channels; ++c)
        copySamples(inputBuffer.getReadPointer(c) + inputStart, larger.getWritePointer(c), inputFrames);
    inputBuffer = larger;
    inputStart = 0;
}

void BaseSpectralProcessor::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    inputStart = 0;
    inputFrames = 0;
    framesProcessed = 0;
    primePending = true;
    prepareBuffers(blockSize);
}

void BaseSpectralProcessor::flush()
{
    reset();
}

void BaseSpectralProcessor::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (frameSize.load() > 0)
        ensureInputCapacity(frameSize.load() + std::max(newBlockSize, defaultBlockFrames));
}

void BaseSpectralProcessor::setZeroPriming(bool newZeroPriming)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    zeroPriming = newZeroPriming;
}

LatencyInfo BaseSpectralProcessor::getLatencyInfo()
{
    const int n = frameSize.load();
    const int o = overlap.load();
    LatencyInfo info;
    info.latency = o > 1 ? n + n / o : 2 * n;
    return info;
}

Signal32 BaseSpectralProcessor::getAnalysisWindow() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return analysisWindow;
}

Signal32 BaseSpectralProcessor::getSynthesisWindow() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return synthesisWindow;
}

void BaseSpectralProcessor::processFrame(const Signal32& source, int offset, bool bypass, int& outputPosition)
{
    const int n = frameSize.load();
    const int o = overlap.load();
    const int hop = n / o;
    const int bins = n / 2 + 1;

    for (int c = 0; c < channels; ++c)
        multiplyRows(source.getReadPointer(c) + offset, analysisWindow.getReadPointer(c),
                     windowedFrame.getWritePointer(c), n);
    fft.forward(windowedFrame, spectrum);
    const ComplexSignal32 result = processSpectrum(spectrum, windowedFrame, bypass);
    if (result.getNumChannels() < channels || result.getNumBins() != bins)
        checkVectorStatus(vectorSizeError);
    fft.inverse(result, timeFrame);

    // The hop at the front of the sum is complete once the next frame arrives; it leaves one frame later still,
    // so the output keeps the timing the latency report describes.
    if (framesProcessed >= o)
    {
        for (int c = 0; c < channels; ++c)
            copySamples(accumulator.getReadPointer(c), output.getWritePointer(c) + outputPosition, hop);
        outputPosition += hop;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* sum = accumulator.getWritePointer(c);
        const float* t = timeFrame.getReadPointer(c);
        const float* w = synthesisWindow.getReadPointer(c);
        multiplyAddRows(sum + hop, t, w, sum, n - hop);
        multiplyRows(t + n - hop, w + n - hop, sum + n - hop, hop);
    }
    ++framesProcessed;
}

Signal32 BaseSpectralProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int n = frameSize.load();
    if (n <= 0)
        return input;
    const int blockFrames = input.getNumFrames();
    if (blockFrames > getLongBlockSliceFrames())
        return processInSlicesKeepingAll(
            input, getLongBlockSliceFrames(), blockFrames + n, longBlockSlice, longBlockOutput,
            [this, bypass](const Signal32& slice) { return BaseSpectralProcessor::process(slice, bypass); });
    const int o = overlap.load();
    const int hop = n / o;
    const int inputChannels = input.getStorage() != nullptr ? input.getNumChannels() : 0;

    if (inputStart + inputFrames + blockFrames > inputBuffer.getNumFrames())
    {
        for (int c = 0; c < channels && inputStart > 0; ++c)
            copySamples(inputBuffer.getReadPointer(c) + inputStart, inputBuffer.getWritePointer(c), inputFrames);
        inputStart = 0;
        ensureInputCapacity(inputFrames + blockFrames);
    }
    for (int c = 0; c < channels; ++c)
    {
        float* dest = inputBuffer.getWritePointer(c) + inputStart + inputFrames;
        if (c < inputChannels)
            copySamples(input.getReadPointer(c), dest, blockFrames);
        else
            zeroSamples(dest, blockFrames);
    }
    inputFrames += blockFrames;

    // Frames are cut while more than a frame is queued; every frame past the first overlap frames (primers
    // included) releases one hop.
    const std::int64_t newFrames = inputFrames > n ? (inputFrames - n - 1) / hop + 1 : 0;
    const std::int64_t primers = primePending && newFrames > 0 ? o - 1 : 0;
    const std::int64_t after = framesProcessed + primers + newFrames;
    const std::int64_t hops = std::max<std::int64_t>(0, after - o) - std::max<std::int64_t>(0, framesProcessed - o);
    const int outputFrames = static_cast<int>(hops) * hop;
    // A caller that still holds the last block (out = p.process(in)) would make the next write copy it; write
    // into the other buffer instead, so streaming stays allocation-free.
    if (output.getStorage().use_count() > 1 && spareOutput.getStorage().use_count() <= 1)
        std::swap(output, spareOutput);
    const auto& outputStorage = output.getStorage();
    if (outputStorage == nullptr || outputStorage->frames < outputFrames || outputStorage->channels < channels)
        output.setSize(channels, 2 * outputFrames);
    output.setSize(channels, outputFrames);

    int outputPosition = 0;
    for (std::int64_t f = 0; f < newFrames; ++f)
    {
        if (primePending)
        {
            // The frames that would have covered the signal's start over silence complete the window sum there.
            for (int i = 1; i < o; ++i)
            {
                const int filled = zeroPriming ? 0 : i * hop;
                for (int c = 0; c < channels; ++c)
                {
                    float* p = primer.getWritePointer(c);
                    zeroSamples(p, n - filled);
                    copySamples(inputBuffer.getReadPointer(c) + inputStart, p + n - filled, filled);
                }
                processFrame(primer, 0, bypass, outputPosition);
            }
            primePending = false;
        }
        processFrame(inputBuffer, inputStart, bypass, outputPosition);
        inputStart += hop;
        inputFrames -= hop;
    }
    // The queue moves back to the front of its buffer only when a block no longer fits behind it (above).
    return output;
}
} // namespace kelm::audio
