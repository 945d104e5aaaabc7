#include "editing/ImportAudioTask.h"

#include "core/PropertyContainer.h"
#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/Signal.h"
#include "editing/AudioClip.h"
#include "editing/BlockReading.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
constexpr const char* formatMismatch = "The audio's format doesn't match the clip's format.";
constexpr const char* beginFailure = "Unable to set the commit lock on target";
constexpr const char* notImported = "The file was not imported.";
} // namespace

ImportAudioTask::ImportAudioTask(std::string taskName, std::shared_ptr<audio::BaseAudioReader> reader,
                                 types::Range<long long> frames, std::shared_ptr<audio::AudioClip> clip,
                                 std::int64_t insertAt, std::shared_ptr<AnchorSupport> anchorsToAdd,
                                 BaseTask::Listener* firstListener)
    : BaseTask(firstListener), name(std::move(taskName)), source(std::move(reader)), range(frames),
      target(std::move(clip)), position(insertAt), anchors(std::move(anchorsToAdd))
{
    if (!source || !target)
        throw std::invalid_argument("An import needs a source and a target clip");
    format = source->getFormat();
    audio::AudioClip::ChangeLock lock(*target);
    recordUndo = target->getLength() > 0;
    // Changing the format of a clip that holds audio would drop channels and make every insert fail; a format
    // the system cannot work with is refused by run and must not stay behind on the clip.
    if (!recordUndo && target->getFormat() != format && audio::describeUnsupportedFormat(format).empty())
        target->setFormat(format);
}

ImportAudioTask::~ImportAudioTask() = default;

bool ImportAudioTask::formatFitsTarget() const
{
    return target->getLength() == 0 || target->getFormat() == format;
}

void ImportAudioTask::fail(const std::string& message)
{
    notifyFailed(translateText(message));
}

std::string ImportAudioTask::describeShortRead(long long delivered, long long total) const
{
    std::string text = translateText("#TASK#: the audio ends after #TIME# of #LENGTH#.");
    text = replacePlaceholder(std::move(text), "#TASK#", name);
    text = replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(delivered, format.sampleRate));
    text = replacePlaceholder(std::move(text), "#LENGTH#", audio::formatMessageTime(total, format.sampleRate));
    return text + " " + translateText(notImported);
}

void ImportAudioTask::run()
{
    notifyStarted(name);
    const int channels = format.getNumChannels();
    if (const std::string reason = audio::describeUnsupportedFormat(format); !reason.empty())
        return notifyFailed(reason);
    if (!formatFitsTarget())
        return fail(formatMismatch);

    auto region = target->createTemporaryAudio();
    if (!region)
        return fail(temporaryFileFailure);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (!writer)
        return fail(temporaryFileFailure);

    const long long total = std::max(0LL, range.end - range.start);
    const int framesPerBlock = static_cast<int>(std::clamp<std::size_t>(
        maximumBlockBytes / (static_cast<std::size_t>(channels) * sizeof(float)), 1, blockFrames));
    audio::Signal32 block;
    // Only a reader that stated the whole range can restate where it ends; others keep their own lengths.
    const bool statedAll = source->getLength() >= range.end;
    for (long long done = 0; done < total;)
    {
        const int frames = static_cast<int>(std::min<long long>(framesPerBlock, total - done));
        block.setSize(channels, frames);
        // Readers may leave the tail of a short block as it was; it must not carry the previous block's audio.
        const int delivered = readPaddedBlock(*source, block);
        // Silence standing in for audio the file lost must not become the user's recording: a reader that
        // wraps another (a format conversion) pads its short reads, so its report is asked after every block.
        if (const std::string problem = source->getReadError(); !problem.empty())
            return notifyFailed(problem + " " + translateText(notImported));
        // A reader that found its end before the length it first stated (an estimate) and now states where it
        // ends: the import takes exactly the audio up to there.
        const long long available = source->getLength() - range.start;
        const bool endsHere = statedAll && available < total && done + frames >= available;
        const int kept = endsHere ? static_cast<int>(std::clamp<long long>(available - done, 0, frames)) : frames;
        if (delivered < kept)
            return notifyFailed(describeShortRead(done + delivered, total));
        block.setSize(channels, kept);
        if (kept > 0 && writer->write(block) != kept)
            return fail(temporaryFileFailure);
        done += kept;
        if (endsHere)
        {
            setProgress(100.0f);
            break;
        }
        setProgress(static_cast<float>(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
        if (isCancelled())
            return notifyCancelled();
    }
    writer.reset();

    // A write that failed late (the last block is written at the commit's flush) commits nothing.
    const auto segments = target->commitTemporaryAudio(region);
    if (static_cast<int>(segments.size()) != channels)
        return fail(temporaryFileFailure);

    // Events go out after the change lock is released, so no listener runs while the clip's changes wait.
    const char* failure = nullptr;
    {
        audio::AudioClip::ChangeLock lock(*target);
        // Another change may have filled the clip since the first look.
        if (!formatFitsTarget())
            failure = formatMismatch;
        else if (!target->beginChange(recordUndo, translateText("Import audio")))
            failure = beginFailure;
        else
        {
            OpenChange change(*target);
            if (target->getLength() == 0 && target->getFormat() != format)
                target->setFormat(format);
            const std::int64_t at = std::clamp<std::int64_t>(position, 0, target->getLength());
            for (int c = 0; c < channels; ++c)
                target->insertSegment(target->makeChannelSelection(c), at, segments[static_cast<std::size_t>(c)],
                                      c == 0);
            if (const auto* metadata = dynamic_cast<const PropertyContainer*>(source.get()))
                target->copyDocumentPropertiesFrom(*metadata, false);
            if (anchors)
            {
                // Under the segment lock, which copies of the clip and the state file take to read the anchors.
                std::lock_guard anchorsGuard(target->getLock());
                anchors->copyAnchorsTo(*target, at);
            }
            if (!change.end())
                failure = endChangeFailure;
        }
    }
    if (failure != nullptr)
        return fail(failure);
    notifyCompleted();
}
} // namespace kelm::editing
