#include "editing/ExportAudioTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "editing/BlockReading.h"
#include "editing/ExportFileWriter.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
const char* const encodingError = "Error occurred while encoding audio.";

/** The encoding error, followed by the system's reason where the writer knows it (a full disk, a vanished
    folder), so that a log tells the user what to mend. */
std::string describeEncodingError(const audio::BaseAudioWriter& encoder)
{
    std::string text = translateText(encodingError);
    if (const auto* file = dynamic_cast<const ExportFileWriter*>(&encoder); file != nullptr)
        if (const std::string& reason = file->getFailureReason(); !reason.empty())
            text += " " + reason;
    return text;
}
} // namespace

ExportAudioTask::ExportAudioTask(std::string taskName, std::shared_ptr<audio::BaseAudioWriter> audioEncoder,
                                 std::shared_ptr<audio::BaseAudioReader> audioSource, std::int64_t rangeBegin,
                                 std::int64_t rangeEnd, Listener* firstListener)
    : BaseTask(firstListener), name(std::move(taskName)), encoder(std::move(audioEncoder)),
      source(std::move(audioSource)), begin(rangeBegin), end(rangeEnd)
{
    if (!encoder || !source)
        throw std::invalid_argument("ExportAudioTask needs an encoder and a source");
}

ExportAudioTask::ExportAudioTask(std::string taskName, std::shared_ptr<audio::BaseAudioWriter> audioEncoder,
                                 std::shared_ptr<audio::AudioProcessingReader> audioSource, std::int64_t rangeBegin,
                                 std::int64_t rangeEnd, Listener* firstListener)
    : ExportAudioTask(std::move(taskName), std::move(audioEncoder),
                      std::shared_ptr<audio::BaseAudioReader>(audioSource), rangeBegin, rangeEnd, firstListener)
{
    processingSource = std::move(audioSource);
}

void ExportAudioTask::run()
{
    const ExportEndGuard endGuard(*encoder);
    // A task stopped while it waited in the queue reads and encodes nothing; its temporary file goes at once.
    if (isCancelled())
    {
        abandonExport(*encoder);
        notifyCancelled();
        return;
    }
    notifyStarted(name);
    const int channels = source->getFormat().getNumChannels();
    // Without this the chain's output delay would shift the track late and cut its last frames.
    if (processingSource)
        processingSource->setDelayHandling(audio::AudioProcessingReader::DelayHandling::SkipOutputDelay);
    source->setPosition(begin);

    if (begin < end)
    {
        audio::Signal32 block(channels, static_cast<int>(std::min<std::int64_t>(exportBlockFrames, end - begin)));
        for (std::int64_t p = begin; p < end;)
        {
            const int frames = static_cast<int>(std::min<std::int64_t>(exportBlockFrames, end - p));
            block.setSize(channels, frames);
            readPaddedBlock(*source, block);
            // A stop that came while the chain worked spares the encoder the block: nothing more reaches the file.
            if (isCancelled())
            {
                abandonExport(*encoder);
                notifyCancelled();
                return;
            }
            if (encoder->write(block) != frames)
            {
                // The hidden temporary file goes before the end is told, not when the task is released.
                const std::string message = describeEncodingError(*encoder);
                abandonExport(*encoder);
                notifyFailed(message);
                return;
            }
            p += frames;
            setProgress(static_cast<float>(static_cast<double>(p - begin) * 100.0 / static_cast<double>(end - begin)));
            if (isCancelled())
            {
                abandonExport(*encoder);
                notifyCancelled();
                return;
            }
        }
    }

    // A file whose closing writes failed (a full disk) is an encoding error, never a completed export.
    if (!completeExport(*encoder))
    {
        const auto* file = dynamic_cast<const ExportFileWriter*>(encoder.get());
        if (file != nullptr && file->destinationExisted())
            notifyFailed(file->getDestinationPath() + translateText(" already exists."));
        else
            notifyFailed(describeEncodingError(*encoder));
        return;
    }
    notifyCompleted();
}
} // namespace kelm::editing
