/*
 * Keeps one track's clips ordered by timeline start, beside its curves, sends, format and a
 * processor chain shared between copies. The editing methods rely on the caller holding the
 * timeline's mutex, while the listener methods take the track's own. Snapshots work by caching:
 * getSnapshotCopy freezes the clips, compares the result with the copy handed out last and builds
 * a new track only on a difference, and restoreSnapshotCopy seeds that cache in a new live track.
 */
#include "editing/TimelineTrack.h"

#include "dsp/processors/CompositeAudioProcessor.h"

#include <algorithm>
#include <utility>

namespace kelm::editing
{
TimelineTrack::TimelineTrack(const audio::AudioFormat& trackFormat)
    : processor(std::make_shared<audio::CompositeAudioProcessor>()), format(trackFormat)
{
}

// Clips are appended in the other's order, so the list stays sorted without addClip. The snapshot
// cache is not copied: the first getSnapshotCopy of the new track builds its own.
TimelineTrack::TimelineTrack(const TimelineTrack& other, bool keepClipIds)
    : PropertyContainer(), processor(other.processor), curves(other.curves), sends(other.sends), format(other.format)
{
    copyPropertiesFrom(other, false);
    clips.reserve(other.clips.size());
    for (const auto& clip : other.clips)
        clips.push_back(std::make_shared<TimelineClip>(*clip, keepClipIds));
}

// Takes the list as it is, so the clips must already be in order of timeline start.
TimelineTrack::TimelineTrack(const TimelineTrack& other, TimelineClipList trackClips)
    : PropertyContainer(), processor(other.processor), curves(other.curves), sends(other.sends), format(other.format),
      clips(std::move(trackClips))
{
    copyPropertiesFrom(other, false);
}

TimelineTrack::~TimelineTrack() = default;

std::shared_ptr<TimelineTrack> TimelineTrack::getSnapshotCopy() const
{
    TimelineClipList frozenClips;
    frozenClips.reserve(clips.size());
    for (const auto& clip : clips)
        frozenClips.push_back(clip->getSnapshotCopy());
    // The clip lists are compared by pointer, so this relies on an unchanged clip handing out the
    // same frozen object again. If one of three clips returns a new one, a new frozen track is
    // built that shares the other two. The null test has to come first, as the other two
    // dereference the cache.
    if (!snapshotCopy || snapshotCopy->clips != frozenClips || !hasSameSettingsAs(*snapshotCopy))
        snapshotCopy = std::shared_ptr<TimelineTrack>(new TimelineTrack(*this, std::move(frozenClips)));
    return snapshotCopy;
}

std::shared_ptr<TimelineTrack> TimelineTrack::restoreSnapshotCopy(const std::shared_ptr<TimelineTrack>& frozen)
{
    TimelineClipList liveClips;
    liveClips.reserve(frozen->clips.size());
    for (const auto& clip : frozen->clips)
        liveClips.push_back(TimelineClip::restoreSnapshotCopy(clip));
    const auto track = std::shared_ptr<TimelineTrack>(new TimelineTrack(*frozen, std::move(liveClips)));
    // Without this the next snapshot would build a second frozen track equal to the one just
    // restored.
    track->snapshotCopy = frozen;
    return track;
}

namespace
{
// Compares exactly, without a tolerance: a needless difference costs only one more copy, while a
// missed one would leave an edit out of the snapshot. The four-iterator std::equal also reports
// curves of different length as different.
bool haveSamePoints(const audio::AutomationCurve& first, const audio::AutomationCurve& second)
{
    const auto samePoint = [](const audio::AutomationCurve::Point& a, const audio::AutomationCurve::Point& b)
    { return a.position == b.position && a.value == b.value && a.shapeIn == b.shapeIn && a.shapeOut == b.shapeOut; };
    return first.getDefaultValue() == second.getDefaultValue() &&
           std::equal(first.getPoints().begin(), first.getPoints().end(), second.getPoints().begin(),
                      second.getPoints().end(), samePoint);
}
} // namespace

// The chain is compared by pointer, so a change inside the processor does not count as a
// difference. Sends of different length do, even where getSend would read the same factors: {0}
// differs from {0, 0}.
bool TimelineTrack::hasSameSettingsAs(const TimelineTrack& other) const
{
    // Curves are compared point by point: findAutomationCurve lets a caller change one in place.
    return processor == other.processor && sends == other.sends && format == other.format &&
           haveSamePropertyHandles(*this, other) &&
           std::equal(curves.begin(), curves.end(), other.curves.begin(), other.curves.end(),
                      [](const auto& a, const auto& b)
                      { return a.first == b.first && haveSamePoints(a.second, b.second); });
}

void TimelineTrack::addClip(std::shared_ptr<TimelineClip> clip)
{
    if (!clip)
        return;
    const auto start = clip->getTimelineRange().start;
    // The search trusts the list to be sorted: with starts 0, 100, 200 a new clip at 100 goes in
    // at index 2. Nothing here sorts again when a held clip's range changes.
    const auto later = std::find_if(clips.begin(), clips.end(),
                                    [start](const auto& held) { return held->getTimelineRange().start > start; });
    clips.insert(later, std::move(clip));
}

void TimelineTrack::removeClip(const std::shared_ptr<TimelineClip>& clip)
{
    std::erase(clips, clip);
}

// Looks at every clip because the last to start need not be the last to end: clips 0 to 500 and
// 100 to 200 give 500.
std::int64_t TimelineTrack::getEndPosition() const
{
    std::int64_t end = 0;
    for (const auto& clip : clips)
        end = std::max<std::int64_t>(end, clip->getTimelineRange().end);
    return end;
}

TimelineClip::Range TimelineTrack::getOverlapWithPrevious(const TimelineClip& clip) const
{
    // Searches by address, so an equal copy of a held clip is not found.
    const auto found =
        std::find_if(clips.begin(), clips.end(), [&clip](const auto& held) { return held.get() == &clip; });
    if (found == clips.end() || found == clips.begin())
        return {0, 0};
    const auto range = clip.getTimelineRange();
    const auto previousEnd = (*std::prev(found))->getTimelineRange().end;
    if (previousEnd < range.start)
        return {0, 0};
    // Previous 0 to 100 and clip 80 to 200 give (80, 100); a clip 80 to 90 inside the previous one
    // gives (80, 90). Clips that only touch at 100 give the empty range (100, 100).
    return {range.start, std::min(previousEnd, range.end)};
}

std::set<TimelineTrack::AutomationCurveId> TimelineTrack::getAutomationCurveIds() const
{
    std::set<AutomationCurveId> ids;
    for (const auto& entry : curves)
        ids.insert(entry.first);
    return ids;
}

audio::AutomationCurve* TimelineTrack::findAutomationCurve(AutomationCurveId id)
{
    const auto found = curves.find(id);
    return found == curves.end() ? nullptr : &found->second;
}

const audio::AutomationCurve* TimelineTrack::findAutomationCurve(AutomationCurveId id) const
{
    const auto found = curves.find(id);
    return found == curves.end() ? nullptr : &found->second;
}

void TimelineTrack::setAutomationCurve(AutomationCurveId id, const audio::AutomationCurve& curve)
{
    // Replacing assigns into the existing map entry, so a pointer from findAutomationCurve stays
    // valid and sees the new curve.
    curves.insert_or_assign(id, curve);
}

void TimelineTrack::setAuxSend(float factor)
{
    if (sends.size() < 2)
        sends.resize(2, 0.0f);
    sends[1] = factor;
}

void TimelineTrack::setSend(int busIndex, float factor)
{
    if (busIndex < 0)
        return;
    const auto index = static_cast<std::size_t>(busIndex);
    // The list only grows here: {1} with bus 3 set to 0.5 becomes {1, 0, 0, 0.5}.
    if (sends.size() <= index)
        sends.resize(index + 1, 0.0f);
    sends[index] = factor;
}

float TimelineTrack::getSend(const std::vector<float>& list, int busIndex)
{
    return busIndex >= 0 && busIndex < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(busIndex)] : 0.0f;
}

void TimelineTrack::addListener(std::shared_ptr<BlockListener> listener)
{
    std::lock_guard guard(mutex);
    trackListeners.push_back(std::move(listener));
}

void TimelineTrack::removeListener(const std::shared_ptr<BlockListener>& listener)
{
    std::lock_guard guard(mutex);
    std::erase(trackListeners, listener);
}

// The mutex is held during the calls and is not recursive, so a listener must not add or remove
// listeners of this track from its callback. Null entries are skipped because addListener accepts
// them.
void TimelineTrack::notifyListeners(const audio::Signal32& block)
{
    std::lock_guard guard(mutex);
    for (const auto& listener : trackListeners)
        if (listener)
            listener->trackBlockRendered(block);
}
} // namespace kelm::editing
