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
constexpr const char* temporaryFileFailure =
    "Unable to write to temporary file. Please check your temporary file folder setting in the Preferences "
    "(Edit menu)";
constexpr const char* formatMismatch = "The audio's format doesn't match the clip's format.";
constexpr const char* beginFailure = "Unable to set the commit lock on target";
constexpr const char* endFailure = "Unable to commit changes to target";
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
    for (long long done = 0; done < total;)
    {
        const int frames = static_cast<int>(std::min<long long>(framesPerBlock, total - done));
        block.setSize(channels, frames);
        // Readers may leave the tail of a short block as it was; it must not carry the previous block's audio.
        readPaddedBlock(*source, block);
        if (writer->write(block) != frames)
            return fail(temporaryFileFailure);
        done += frames;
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
                failure = endFailure;
        }
    }
    if (failure != nullptr)
        return fail(failure);
    notifyCompleted();
}
} // namespace kelm::editing
