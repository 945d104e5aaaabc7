#include "editing/ReverseTask.h"

#include "core/TranslationHook.h"
#include "editing/AudioClip.h"
#include "editing/BaseAnalysisTask.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::editing
{
ReverseTask::ReverseTask(audio::AudioClip* edited, const Selection& reversed) : selection(reversed), clip(edited)
{
    if (clip == nullptr)
        throw std::invalid_argument("A reverse needs a clip");
}

ReverseTask::~ReverseTask() = default;

void ReverseTask::fail(const char* message)
{
    notifyFailed(translateText(message));
}

void ReverseTask::run()
{
    notifyStarted(translateText("Reverse"));
    // A clip that went away cancels its pending tasks; such a task must not touch it.
    if (isCancelled())
        return notifyCancelled();

    const audio::AudioFormat format = clip->getFormat();
    const int channels = format.getNumChannels();
    const auto [start, selectedEnd] = selection.getTimeRange();
    const std::int64_t end = std::max(start, selectedEnd);

    const auto region = clip->createTemporaryAudio();
    if (!region)
        return fail(temporaryFileFailure);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (!writer)
        return fail(temporaryFileFailure);
    const auto reader = clip->createAudioReader();
    const int blockFrames = BaseAnalysisTask::blockSizeForRate(format.sampleRate);

    audio::Signal32 block(channels, blockFrames);
    audio::Signal32 reversed(channels, blockFrames);
    for (std::int64_t p = start; p < end;)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(blockFrames, end - p));
        block.setSize(channels, n);
        reversed.setSize(channels, n);
        // Blocks are taken from the end of the range towards its start.
        reader->setPosition(start + (end - p) - n);
        const int got = std::clamp(reader->read(block), 0, n);
        if (got < n)
            block.fill(0.0f, got, n);
        for (int c = 0; c < channels; ++c)
            std::reverse_copy(block.getReadPointer(c), block.getReadPointer(c) + n, reversed.getWritePointer(c));
        // A refused write (a full disk) would commit whatever the file holds there.
        if (writer->write(reversed) < n)
            return fail(temporaryFileFailure);
        setProgress(static_cast<float>(static_cast<double>(p - start) * 100.0 / static_cast<double>(end - start)));
        p += n;
        if (isCancelled())
            return notifyCancelled();
    }
    writer.reset();

    if (const char* failure = commit(region, format, start, end))
        return fail(failure);
    notifyCompleted();
}

const char* ReverseTask::commit(const std::shared_ptr<audio::TemporaryAudio>& region, const audio::AudioFormat& format,
                                std::int64_t start, std::int64_t end)
{
    // Held across the commit, so no other change slips in between the region's commit and the edit; released
    // before the completion event, so listeners hear of the change first.
    audio::AudioClip::ChangeLock lock(*clip);
    const int channels = format.getNumChannels();
    const auto segments = clip->commitTemporaryAudio(region);
    if (static_cast<int>(segments.size()) != channels)
        return temporaryFileFailure;
    if (!clip->beginChange(true, translateText("Reverse")))
        return beginChangeFailure;
    OpenChange change(*clip);
    if (clip->getFormat() != format)
        clip->setFormat(format);

    const ChannelSelection edited = selection.getChannelSelection({});
    int selectedCount = 0;
    for (int c = 0; c < channels; ++c)
        selectedCount += edited.isSelected(c) ? 1 : 0;
    const bool allChannels = selectedCount == channels;
    clip->removeRange(edited, start, end, allChannels);
    bool anchorsShifted = false;
    for (int c = 0; c < channels; ++c)
        if (edited.isSelected(c))
        {
            // Only the first insertion moves the anchors back, so those behind the range end where they were.
            clip->insertSegment(clip->makeChannelSelection(c), start, segments[static_cast<std::size_t>(c)],
                                allChannels && !anchorsShifted);
            anchorsShifted = true;
        }
    return change.end() ? nullptr : endChangeFailure;
}
} // namespace kelm::editing
