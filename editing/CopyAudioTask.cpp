#include "editing/CopyAudioTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "editing/AlignedProcessorStream.h"
#include "editing/BaseAnalysisTask.h"

#include <stdexcept>

namespace kelm::editing
{
namespace
{
bool sameLayoutAndRate(const audio::AudioFormat& a, const audio::AudioFormat& b)
{
    return a.sampleRate == b.sampleRate && a.channelTypes == b.channelTypes;
}
} // namespace

CopyAudioTask::CopyAudioTask(std::string taskName, std::shared_ptr<audio::BaseAudioReader> reader,
                             std::shared_ptr<audio::BaseAudioWriter> writer, const audio::AudioFormat& target)
    : name(std::move(taskName)), source(std::move(reader)), destination(std::move(writer)), targetFormat(target)
{
    if (!source || !destination)
        throw std::invalid_argument("A copy needs a source and a destination");
    setStatusText(name);
    end = source->getLength();
    const audio::AudioFormat sourceFormat = source->getFormat();
    if (!sameLayoutAndRate(sourceFormat, targetFormat))
    {
        converter = std::make_unique<audio::AudioFormatConversion>();
        converter->setParameterValue(1, 20.0f, nullptr, false);
        converter->setParameterValue(2, 99.0f, nullptr, false);
        converter->setParameterValue(3, 1024.0f, nullptr, false);
        converter->setParameterValue(4, 1.0f, nullptr, false);
        formatsAccepted = converter->setFormats(sourceFormat, targetFormat);
    }
}

CopyAudioTask::~CopyAudioTask() = default;

void CopyAudioTask::run()
{
    notifyStarted(name);
    // A rate the converter refuses would write unconverted audio, or nothing, and call it done.
    if (!formatsAccepted)
        return notifyFailed(translateText("Error occurred while encoding audio."));
    if (begin >= end)
        return notifyCompleted();

    const audio::AudioFormat sourceFormat = source->getFormat();
    const double ratio = converter != nullptr ? targetFormat.sampleRate / sourceFormat.sampleRate : 1.0;
    const std::int64_t total = audio::roundToInt64(static_cast<double>(end - begin) * ratio);
    source->setPosition(begin);
    AlignedProcessorStream stream(*source, sourceFormat.getNumChannels(),
                                  BaseAnalysisTask::blockSizeForRate(sourceFormat.sampleRate), {converter.get()});
    // The converter's delay is skipped and its tail read out past the end, so nothing shifts or goes missing.
    stream.restart(stream.getOutputDelay(), total);
    // The copy reports where it stands before each block (the stream's rendering reports after it, as export and
    // processing want).
    while (!stream.isComplete())
    {
        setProgress(
            static_cast<float>(static_cast<double>(stream.getFramesHandedOn()) * 100.0 / static_cast<double>(total)));
        const auto piece = stream.pull();
        if (!piece.output.isEmpty() && destination->write(piece.output) != piece.output.getNumFrames())
            return notifyFailed(translateText("Error occurred while encoding audio."));
        if (isCancelled())
            return notifyCancelled();
    }
    notifyCompleted();
}
} // namespace kelm::editing
