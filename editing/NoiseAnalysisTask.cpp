/*
 * Measures the noise in a clip as one magnitude row per channel. prepare takes the frame length
 * and window from a Denoiser and sizes the scratch signals; analyzeBlock then windows and
 * transforms each full frame and hands the spectrum to the estimator, whose estimate getResult
 * wraps. prepare has to run first, since analyzeBlock relies on its block size, buffers and
 * estimator mode.
 */
#include "editing/NoiseAnalysisTask.h"

#include "core/TranslationHook.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/signals/SignalOperations.h"

#include <stdexcept>

namespace kelm::editing
{
NoiseAnalysisTask::NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& analysed,
                                     int quietestFrames, BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Analyzing noise"), std::move(clip), analysed, listener),
      useQuietestFrames(quietestFrames)
{
}

NoiseAnalysisTask::~NoiseAnalysisTask() = default;

int NoiseAnalysisTask::frameSizeForRate(double sampleRate)
{
    // The profile must have exactly the noise reducer's bins, so its own rule decides.
    return audio::Denoiser::frameSizeFor(sampleRate);
}

void NoiseAnalysisTask::prepare(const audio::AudioFormat& format)
{
    // At 44.1 kHz n is 2048, which gives a hop of 512 and 1025 bins. A refused rate gives 0 and
    // throws before any member is changed.
    const int n = frameSizeForRate(format.sampleRate);
    audio::Denoiser reducer;
    if (n == 0 || !reducer.setFormats(format, format))
        throw std::invalid_argument(translateText("The noise profile cannot be measured at this sample rate."));
    blockSize = n;
    hopSize = n / 4;

    estimator.prepare(format, hopSize);
    estimator.setMode(useQuietestFrames != 0 ? audio::NoiseEstimator::historyMode : audio::NoiseEstimator::learnMode,
                      1.0f);
    estimator.reset();
    const int bins = n / 2 + 1;
    estimator.reserve(bins);

    // The reducer is destroyed when prepare returns, so its window is copied into a member for
    // analyzeBlock.
    window.assignCopyOf(reducer.getAnalysisWindow());
    const int channels = format.getNumChannels();
    windowed.makeWritable(channels, n);
    spectrum = audio::ComplexSignal32(channels, bins);
    magnitude.makeWritable(channels, bins);
    phase.makeWritable(channels, bins);
}

void NoiseAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    // The base shortens the blocks that start less than one frame before the range's end: never analysed.
    if (block.getNumFrames() != blockSize)
        return;
    // The plan is built at the first full frame and kept for later ones of the same size.
    if (!fft.hasPlan() || fft.getSize() != blockSize)
        fft.setSize(blockSize);

    const int channels = block.getNumChannels();
    const int bins = blockSize / 2 + 1;
    for (int c = 0; c < channels; ++c)
    {
        audio::multiplyRows(block.getReadPointer(c), window.getReadPointer(c), windowed.getWritePointer(c), blockSize);
        fft.forward(windowed.getReadPointer(c), spectrum.getWritePointer(c));
        audio::getMagnitudes(spectrum.getReadPointer(c), magnitude.getWritePointer(c), bins);
    }
    // Only the history branch below reads the phase; learning takes magnitudes alone.
    spectrum.getPhaseInto(phase);

    if (useQuietestFrames != 0)
        estimator.addToHistory(magnitude, phase);
    else
        estimator.learn(magnitude);
}

void NoiseAnalysisTask::finish() {}

std::shared_ptr<AnalysisResult> NoiseAnalysisTask::getResult()
{
    return std::make_shared<AnalysisResult>(estimator.getEstimate());
}
} // namespace kelm::editing
