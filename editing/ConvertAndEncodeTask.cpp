/*
 * Takes one job from format negotiation through optional analysis passes to the final render into
 * the encoder. The converter and the chain serve both the analysis and the render, so their state
 * has to be cleared in between. A refused format, a failed write or a cancelled render abandons
 * the export before listeners are told.
 */
#include "editing/ConvertAndEncodeTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "editing/AlignedProcessorStream.h"
#include "editing/ExportFileWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::editing
{
ConvertAndEncodeTask::ConvertAndEncodeTask(std::string taskName, std::shared_ptr<audio::BaseAudioWriter> audioEncoder,
                                           std::shared_ptr<audio::BaseAudioReader> audioSource,
                                           std::shared_ptr<audio::BaseAudioProcessor> processingChain,
                                           const audio::AudioFormat& target, int frames, Listener* firstListener)
    : BasePreAnalysisTask(frames, firstListener), name(std::move(taskName)), encoder(std::move(audioEncoder)),
      source(std::move(audioSource)), chain(std::move(processingChain)), targetFormat(target),
      converter(std::make_shared<audio::AudioFormatConversion>())
{
    // Tests the members, because the parameters have been moved from; run dereferences both
    // without another check.
    if (!encoder || !source)
        throw std::invalid_argument("ConvertAndEncodeTask needs an encoder and a source");
    sourceFormat = source->getFormat();
}

void ConvertAndEncodeTask::run()
{
    // Lives until run returns, so it also covers the return after the analysis, the one exit that
    // neither abandons nor completes the export itself.
    const ExportEndGuard endGuard(*encoder);
    notifyStarted(name);
    if (!converter->setFormats(sourceFormat, targetFormat))
    {
        abandonExport(*encoder);
        notifyFailed("Unable to convert audio format.");
        return;
    }
    // The chain works behind the converter, so the target format is both its input and its output.
    if (chain && !chain->setFormats(targetFormat, targetFormat))
    {
        abandonExport(*encoder);
        notifyFailed("Processing chain doesn't accept target format.");
        return;
    }

    const std::int64_t sourceLength = source->getLength();
    // The ratio is read after setFormats has settled the rates; 1,000 source frames at a ratio of
    // 0.5 give 500.
    std::int64_t outputLength = std::llround(static_cast<double>(sourceLength) * converter->getLatencyInfo().rateRatio);
    if (chain)
        outputLength = std::llround(static_cast<double>(outputLength) * chain->getLatencyInfo().rateRatio);

    int passCount = 0;
    if (chain)
    {
        if (!runPreAnalysis(*source, 0, sourceLength, chain, converter, passCount))
            return;
        // The analysis has run audio through both processors, and what they still hold would
        // otherwise leak into the start of the file.
        chain->reset();
        converter->reset();
    }

    AlignedProcessorStream stream(*source, sourceFormat.getNumChannels(), blockSize, {converter.get(), chain.get()});
    source->setPosition(0);
    stream.restart(stream.getOutputDelay(), outputLength);
    AlignedProcessorStream::RenderOptions rendering;
    rendering.skippedBlocks = AlignedProcessorStream::SkippedBlockProgress::report;
    // The render counts as one more pass after the analyses: with one analysis pass and half the
    // output written, progress is 75 percent.
    rendering.percent = [passCount](std::int64_t written, std::int64_t total)
    { return passProgress(passCount, passCount, written, total); };
    switch (stream.renderInto(*encoder, *this, rendering))
    {
    case AlignedProcessorStream::RenderEnd::completed:
        break;
    case AlignedProcessorStream::RenderEnd::writeFailed:
        abandonExport(*encoder);
        notifyFailed(translateText("Error occurred while encoding audio."));
        return;
    case AlignedProcessorStream::RenderEnd::cancelled:
        abandonExport(*encoder);
        notifyCancelled();
        return;
    }

    // Written blocks alone are no success; completion is announced only once the file has been
    // finished too.
    if (!completeExport(*encoder))
    {
        notifyFailed(translateText("Error occurred while encoding audio."));
        return;
    }
    notifyCompleted();
}
} // namespace kelm::editing
