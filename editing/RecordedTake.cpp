#include "editing/RecordedTake.h"

#include "editing/AudioClip.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"

#include <mutex>
#include <vector>

namespace kelm::editing
{
bool hasRecordableFormat(const audio::AudioFormat& format)
{
    return format.getNumChannels() > 0 && audio::isUsableRate(format.sampleRate);
}

TakeCommitResult commitRecordedTake(audio::AudioClip& clip, const std::shared_ptr<audio::TemporaryAudio>& region,
                                    std::int64_t insertPosition, bool overwrite, const AnchorSupport& labels,
                                    const std::string& stepName)
{
    if (region == nullptr || region->getLength() == 0)
        return TakeCommitResult::noTake;
    // Committed before the change opens: a region whose writes failed gives no segments, and the clip must then
    // stay as it was rather than (with overwrite) lose the range and gain nothing.
    const std::vector<audio::AudioSegment> segments = clip.commitTemporaryAudio(region);
    if (segments.empty())
        return TakeCommitResult::writeFailed;
    const bool adoptFormat = !hasRecordableFormat(clip.getFormat());
    const int channels = adoptFormat ? region->getFormat().getNumChannels() : clip.getNumChannels();
    if (static_cast<int>(segments.size()) != channels || (!adoptFormat && region->getFormat() != clip.getFormat()))
        return TakeCommitResult::refused;
    const std::int64_t takeLength = segments.front().getLength();

    if (!clip.beginChange(true, stepName))
        return TakeCommitResult::refused;
    OpenChange change(clip);
    // Adopted inside the change, so undoing the take gives the empty clip back.
    if (adoptFormat)
        clip.setFormat(region->getFormat());
    {
        std::lock_guard guard(clip.getLock());
        if (overwrite)
            clip.removeRange(clip.makeAllChannelsSelection(), insertPosition, insertPosition + takeLength, true);
        for (int channel = 0; channel < channels; ++channel)
            clip.insertSegment(clip.makeChannelSelection(channel), insertPosition,
                               segments[static_cast<std::size_t>(channel)], channel == 0);
        labels.copyAnchorsTo(clip, insertPosition);
    }
    change.end();
    return TakeCommitResult::committed;
}
} // namespace kelm::editing
