#pragma once

#include "core/PropertyContainer.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AutomationCurve.h"
#include "editing/TimelineClip.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kelm::audio
{
class BaseAudioProcessor;
class Signal32;
} // namespace kelm::audio

namespace kelm::editing
{
/** One track of a timeline: its clips sorted by timeline start, mixing properties, automation curves, a send
    factor per bus and a processor chain (shared with the track's copies).

    Properties (none set by the track; absence means what the readers assume): 0 and 3 uninterpreted, 1 name
    (text), 2 recorded channels (16-bit int, absent means 2), 4 colour 0xAARRGGBB (32-bit unsigned), 5 gain in dB
    (float), 6 horizontal and 7 vertical pan in percent (float), 8 output channel mask (64-bit unsigned),
    9 mute and 10 solo (bool, absent means false).

    Threads: the clips, curves, sends and properties are the timeline's, guarded by its recursive mutex
    (Timeline::getLock); no editing operation here locks. The track's own mutex guards only the block
    listeners. */
class TimelineTrack : public PropertyContainer
{
public:
    enum class AutomationCurveId : std::int32_t
    {
        gain = 0,
        auxSend = 1,
        horizontalPan = 2,
        verticalPan = 3,
    };

    /** Hears every block the mixdown renders for the track (a level meter, for instance), on a mixdown thread
        under the track's mutex while the mixing thread holds the timeline's: it must not block, and must never
        take the timeline's mutex (that would wait for the block it is part of). An exception silences the
        block. */
    class BlockListener
    {
    public:
        virtual ~BlockListener() = default;
        virtual void trackBlockRendered(const audio::Signal32& block) = 0;
    };

    static constexpr int nameProperty = 1;
    static constexpr int recordChannelsProperty = 2;
    static constexpr int colourProperty = 4;
    static constexpr int gainProperty = 5;
    static constexpr int horizontalPanProperty = 6;
    static constexpr int verticalPanProperty = 7;
    static constexpr int outputMaskProperty = 8;
    static constexpr int muteProperty = 9;
    static constexpr int soloProperty = 10;

    /** A new track of that format: an empty processor chain, no clips, curves, sends or properties. */
    explicit TimelineTrack(const audio::AudioFormat& format);
    /** Clips copied (ids kept with keepClipIds), properties, curves, sends and format copied, the processor
        chain shared; no block listeners. */
    TimelineTrack(const TimelineTrack& other, bool keepClipIds);
    ~TimelineTrack() override;
    TimelineTrack(const TimelineTrack&) = delete;
    TimelineTrack& operator=(const TimelineTrack&) = delete;

    /** The frozen copy an undo snapshot holds: the clips' frozen copies (TimelineClip::getSnapshotCopy),
        properties, curves, sends, format and chain. The one handed out last while nothing of that changed,
        otherwise a new one kept for the next call; snapshots share these copies from step to step, so no one may
        edit them. No block listeners. Under the timeline's mutex; allocates. */
    std::shared_ptr<TimelineTrack> getSnapshotCopy() const;
    /** A new live track, its clips new live clips (TimelineClip::restoreSnapshotCopy), with the frozen copy's
        state; its getSnapshotCopy hands out that frozen copy again while nothing changes. Allocates. */
    static std::shared_ptr<TimelineTrack> restoreSnapshotCopy(const std::shared_ptr<TimelineTrack>& frozen);

    const TimelineClipList& getClips() const noexcept { return clips; }
    /** Inserts before the first clip that starts later; equal starts keep the order of addition. A null clip is
        ignored. */
    void addClip(std::shared_ptr<TimelineClip> clip);
    /** Removes every entry holding that object. */
    void removeClip(const std::shared_ptr<TimelineClip>& clip);
    /** The largest timeline end of the clips; 0 without clips. */
    std::int64_t getEndPosition() const;
    /** The cross-fade range with the clip before: (start, min(previous end, end)) when the previous clip ends at
        or after this one's start; (0, 0) otherwise, for the first clip and for a clip the track does not hold. */
    TimelineClip::Range getOverlapWithPrevious(const TimelineClip& clip) const;

    std::set<AutomationCurveId> getAutomationCurveIds() const;
    bool hasAutomationCurve(AutomationCurveId id) const { return curves.count(id) > 0; }
    /** The curve held in the map (valid while it stays there), null when absent. */
    audio::AutomationCurve* findAutomationCurve(AutomationCurveId id);
    const audio::AutomationCurve* findAutomationCurve(AutomationCurveId id) const;
    /** Stores a copy of the curve under the id (replacing one there). */
    void setAutomationCurve(AutomationCurveId id, const audio::AutomationCurve& curve);
    void removeAutomationCurve(AutomationCurveId id) { curves.erase(id); }
    const std::map<AutomationCurveId, audio::AutomationCurve>& getAutomationCurves() const noexcept { return curves; }

    audio::AudioFormat getFormat() const { return format; }
    void setFormat(const audio::AudioFormat& newFormat) { format = newFormat; }
    const std::shared_ptr<audio::BaseAudioProcessor>& getProcessor() const noexcept { return processor; }

    /** Linear send factors by bus index (missing entries mean 0). */
    const std::vector<float>& getSends() const noexcept { return sends; }
    /** The send factor to bus 1, growing the list to two entries (new ones 0) first. */
    void setAuxSend(float factor);
    /** The send factor to any bus (0 the master), growing the list (new entries 0) first; a new track sends
        nothing until a send is set. Nothing for a negative index. */
    void setSend(int busIndex, float factor);
    /** sends[busIndex], 0 past the list's end or for a negative index. */
    static float getSend(const std::vector<float>& sends, int busIndex);

    /** Appends under the track's mutex (any thread). */
    void addListener(std::shared_ptr<BlockListener> listener);
    /** Removes every entry holding that object, under the track's mutex. */
    void removeListener(const std::shared_ptr<BlockListener>& listener);
    /** Hands the block to every listener in order, under the track's mutex. */
    void notifyListeners(const audio::Signal32& block);

private:
    /** Everything of the other's but its clips and listeners; the clips given instead. */
    TimelineTrack(const TimelineTrack& other, TimelineClipList trackClips);
    /** Properties, curves, sends, format and chain equal the other's (property payloads by identity). */
    bool hasSameSettingsAs(const TimelineTrack& other) const;

    std::shared_ptr<audio::BaseAudioProcessor> processor;
    std::map<AutomationCurveId, audio::AutomationCurve> curves;
    std::vector<float> sends;
    audio::AudioFormat format;
    std::mutex mutex;
    std::vector<std::shared_ptr<BlockListener>> trackListeners;
    TimelineClipList clips;
    // The frozen copy last handed to a snapshot; guarded by the timeline's mutex.
    mutable std::shared_ptr<TimelineTrack> snapshotCopy;
};
} // namespace kelm::editing
