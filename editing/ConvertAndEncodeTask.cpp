#include "editing/ConvertAndEncodeTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "editing/BlockReading.h"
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
    if (!encoder || !source)
        throw std::invalid_argument("ConvertAndEncodeTask needs an encoder and a source");
    sourceFormat = source->getFormat();
}

void ConvertAndEncodeTask::run()
{
    const ExportEndGuard endGuard(*encoder);
    notifyStarted(name);
    if (!converter->setFormats(sourceFormat, targetFormat))
    {
        abandonExport(*encoder);
        notifyFailed("Unable to convert audio format.");
        return;
    }
    if (chain && !chain->setFormats(targetFormat, targetFormat))
    {
        abandonExport(*encoder);
        notifyFailed("Processing chain doesn't accept target format.");
        return;
    }

    const std::int64_t sourceLength = source->getLength();
    std::int64_t outputLength = std::llround(static_cast<double>(sourceLength) * converter->getLatencyInfo().rateRatio);
    if (chain)
        outputLength = std::llround(static_cast<double>(outputLength) * chain->getLatencyInfo().rateRatio);

    int passCount = 0;
    std::int64_t toSkip = std::max(0, converter->getLatencyInfo().outputDelay);
    if (chain)
    {
        if (!runPreAnalysis(*source, 0, sourceLength, chain, converter, passCount))
            return;
        chain->reset();
        converter->reset();
        toSkip += std::max(0, chain->getLatencyInfo().outputDelay);
    }

    audio::Signal32 block(sourceFormat.getNumChannels(), blockSize);
    source->setPosition(0);
    std::int64_t written = 0;
    while (written < outputLength)
    {
        block.setSize(sourceFormat.getNumChannels(), blockSize);
        readPaddedBlock(*source, block);
        audio::Signal32 result = converter->process(block, false);
        if (chain && !result.isEmpty())
            result = chain->process(result, false);

        int frames = result.isEmpty() ? 0 : result.getNumFrames();
        int offset = 0;
        if (toSkip > 0 && frames > 0)
        {
            if (frames <= toSkip)
            {
                toSkip -= frames;
                frames = 0;
                setProgress(passProgress(passCount, passCount, written, outputLength));
            }
            else
            {
                offset = static_cast<int>(toSkip);
                frames -= offset;
                toSkip = 0;
            }
        }
        if (frames > 0)
        {
            frames = static_cast<int>(std::min<std::int64_t>(frames, outputLength - written));
            if (offset > 0 || frames < result.getNumFrames())
                result = result.getRegion(offset, frames);
            if (encoder->write(result) != frames)
            {
                abandonExport(*encoder);
                notifyFailed(translateText("Error occurred while encoding audio."));
                return;
            }
            written += frames;
            setProgress(passProgress(passCount, passCount, written, outputLength));
        }
        if (isCancelled())
        {
            abandonExport(*encoder);
            notifyCancelled();
            return;
        }
    }

    if (!completeExport(*encoder))
    {
        notifyFailed(translateText("Error occurred while encoding audio."));
        return;
    }
    notifyCompleted();
}
} // namespace kelm::editing
