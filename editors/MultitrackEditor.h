#pragma once

#include "core/Variant.h"
#include "dsp/effects/FadeFunction.h"
#include "editing/Timeline.h"
#include "editing/TimelineClip.h"
#include "editors/AnchorOverlay.h"
#include "editors/AutomationCurveOverlay.h"
#include "editors/BaseEditor.h"
#include "ui/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kelm
{
/** The editor of a multitrack document: the timeline's tracks stacked from top to bottom, each with its clips on
    the common time line, the timeline's anchors on top. Mouse gestures select clips, trim a clip's start, move its
    end (the source repeats past it), stretch it by the lower half of its end, move the selected clips in time and
    across tracks, and choose a clip's cross-fade shape from a menu; each gesture is one undo step of the timeline.

    Threads: everything on the message thread. Timeline notifications arrive on any thread and are handed to the
    message thread (dropped once the editor is gone); track lists are read under the timeline's lock. Per-track
    automation lanes hook in at updateAutomationOverlays. */
class MultitrackEditor : public BaseEditor, public editing::Timeline::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewRangeChanged(MultitrackEditor*, SampleRange) {}
        virtual void timelineChanged(MultitrackEditor*, void*) {}
        virtual void doubleClicked(MultitrackEditor*, editing::Timeline*) {}
        virtual void contextMenuRequested(MultitrackEditor*, juce::Point<int>) {}
        virtual void cursorMoved(MultitrackEditor*) {}
    };

    /** The property of the editor's Selection that holds the selected clips (an editing::TimelineClipList). */
    static constexpr int selectedClipsProperty = 3;
    static constexpr float defaultTempo = 120.0f;
    static constexpr juce::uint32 defaultTrackColour = 0xff4682b4;

    /** Registers with the timeline, shows its anchors, installs the clip thumbnail drawer and sets the length as
        a timeline change does. The timeline must not be null. */
    MultitrackEditor(AudioIO* audioIO, std::shared_ptr<editing::Timeline> timeline);
    ~MultitrackEditor() override;

    const std::shared_ptr<editing::Timeline>& getTimeline() const noexcept { return timeline; }
    /** Shows and edits the timeline's anchors, reading them under the timeline's lock. */
    AnchorOverlay* getAnchorOverlay() const noexcept { return anchorOverlay.get(); }

    void addMultitrackListener(Listener* listener);
    void removeMultitrackListener(Listener* listener);

    int getSelectedTrack() const noexcept { return selectedTrack; }
    /** Clamped to the tracks; repaints. */
    void setSelectedTrack(int index);
    /** Rows content top + heights of the tracks before it, the track's height high (0 without that track). */
    juce::Rectangle<int> getTrackBounds(int index);
    /** The track under the point, counting rows from the component's top; -1 outside the tracks. */
    int getTrackAt(juce::Point<int> point);
    /** The first clip whose rectangle, widened by 5 pixels on both sides, holds the point. */
    std::shared_ptr<editing::TimelineClip> getClipAt(juce::Point<int> point);
    /** The overlap of the clip with the clip before it on its track, on the rows the clip is painted on;
        (0, 0, 0, 0) without one. */
    juce::Rectangle<int> getCrossFadeBounds(const std::shared_ptr<editing::TimelineClip>& clip);
    /** The selected clips (empty without any). */
    editing::TimelineClipList getSelectedClips() const;
    int getDragMode() const noexcept { return dragMode; }
    double getGridSnap() const noexcept { return gridSnap; }
    /** Beats are snapped to when positive. */
    void setGridSnap(double snap) noexcept { gridSnap = snap; }

    /** Moves the points of every curve of the track lying in [a, b) (samples) by delta samples; points where the
        moved ones land are deleted. The curves stay in position order. Nothing for another track index. */
    void moveAutomationPoints(int trackIndex, std::pair<std::int64_t, std::int64_t> range, std::int64_t delta);
    const std::list<std::shared_ptr<AutomationCurveOverlay>>& getAutomationOverlays() const noexcept
    {
        return automationOverlays;
    }

    /** Fade-out red and fade-in blue over a white shade at alpha 0x4c, drawn into the rectangle. */
    void drawCrossFade(juce::Graphics& g, const editing::TimelineClip& clip, juce::Rectangle<int> bounds);

    juce::Image renderOverview(int width, int height) override;
    AnchorSupport* getAnchorSupport() override { return timeline.get(); }
    ChangeManager* getChangeManager() override { return timeline.get(); }
    audio::AudioFormat getFormat() override { return timeline->getFormat(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;

    /** Any thread: hands the reaction to the message thread. */
    void timelineChanged(editing::Timeline& changed) override;

    /** Records a new take "Take <date at time>" into the track at the cursor (one undo step "Record audio clip"),
        then plays from the cursor. A track not in the timeline does nothing; when playback cannot start, the
        recording is stopped and the clip finished, and an error box says why. */
    void startRecordingTake(const std::shared_ptr<editing::TimelineTrack>& track);
    /** Audio thread or message thread: a stop only raises a flag that the timer takes up. */
    void transportStateChanged(std::shared_ptr<audio::BaseAudioReader> source, AudioIO::TransportState state) override;
    /** The base tick, then a waiting stop of recording, the growing recording clip and pending clips. */
    void timerCallback() override;

    /** With a positive gridSnap first down to whole beats of the timeline's tempo (toward zero), then the base
        snapping to view and anchor edges. */
    std::int64_t snapPosition(std::int64_t sample) override;

protected:
    void rangeChanged(SampleRange oldRange, SampleRange newRange) override;
    int getMouseMode(juce::Point<int>, int) override { return 1; }
    void beginDrag(juce::Point<int> point, int mods) override;
    void continueDrag(juce::Point<int> point, int mods) override;
    void endDrag(juce::Point<int> point, int mods) override;
    void showContextMenu(juce::Point<int> screenPosition) override;
    void notifyCursorMoved() override;
    std::shared_ptr<audio::BaseAudioReader> createPlaybackReader(int mode,
                                                                 std::shared_ptr<audio::BaseAudioProcessor>) override;

private:
    /** The pixel of a sample with int64 arithmetic (the view's begin for an empty view). */
    int toPixel(std::int64_t sample) const;
    int toClampedPixel(std::int64_t sample) const;
    std::int64_t toSample(int x) const;
    int trackHeight(const editing::TimelineTrack& track) const;
    /** The reaction to a timeline change, on the message thread. */
    void handleTimelineChange();
    /** One overlay per track and curve, in step with the timeline: overlays of deleted curves go, new curves get
        one appended, every overlay points at its track's current curve (an undo replaces the curve objects). */
    void updateAutomationOverlays();
    void setAutomationDimmed(bool dimmed);
    /** What a paint draws of one clip, taken under the timeline's lock. */
    struct ClipPaint
    {
        std::shared_ptr<editing::TimelineClip> clip;
        juce::Colour colour;
        editing::TimelineClip::Range range;
        juce::Rectangle<int> bounds;
        bool ready = false;
        std::string status;
        float progress = 0.0f;
        std::string name;
        /** The part of the clip in view, as its thumbnail shows it. */
        editing::TimelineClip::Range shown;
        /** The cached thumbnail; or, while it is empty, the frozen copy it is drawn from after the lock. */
        std::shared_ptr<graphics::BitmapImage> picture;
        std::shared_ptr<editing::TimelineClip> frozen;
        /** The cross fade with the clip before, empty without one. */
        juce::Rectangle<int> crossFade;
        audio::FadeFunction crossFadeFunction{};
    };
    struct TrackPaint
    {
        bool selected = false;
        int y = 0;
        int height = 0;
        std::vector<ClipPaint> clips;
    };
    /** Timeline's lock held. */
    ClipPaint describeClip(const editing::TimelineTrack& track, const std::shared_ptr<editing::TimelineClip>& clip,
                           juce::Colour colour, int y, int height, bool showNames);
    void paintClip(juce::Graphics& g, const ClipPaint& item, const editing::TimelineClipList& selected);
    void drawCrossFade(juce::Graphics& g, audio::FadeFunction function, juce::Rectangle<int> bounds);
    /** The clip's body as one image: its colour, the thumbnail shaded over it and the name (when not empty), made
        again only when the picture, colour or name changes. */
    const juce::Image& getClipFace(const std::shared_ptr<graphics::BitmapImage>& picture, juce::Colour colour,
                                   const std::string& name);
    /** Every clip draws its thumbnail afresh at the next paint. */
    void dropThumbnails();
    /** Replaces the stretched clip by a new one whose audio a task renders through the time stretch. */
    void finishTimeStretch();
    /** The clip whose cross fade covers the point, if any. */
    std::shared_ptr<editing::TimelineClip> getCrossFadeClipAt(juce::Point<int> point);
    void showCrossFadeMenu(const std::shared_ptr<editing::TimelineClip>& clip);
    template <typename Call>
    void callListeners(Call&& call);

    std::list<std::shared_ptr<AutomationCurveOverlay>> automationOverlays;
    // Painting caches (message thread): a clip's face and a cross fade's drawing (shape, width, height) live while
    // the paints keep using them.
    struct ClipFace
    {
        std::weak_ptr<graphics::BitmapImage> picture;
        juce::Colour colour;
        std::string name;
        juce::Image image;
        std::uint64_t lastPaint = 0;
    };
    std::unordered_map<const graphics::BitmapImage*, ClipFace> clipFaces;
    struct CrossFadePicture
    {
        juce::Image image;
        // Where the image's top left lies relative to the cross fade's.
        juce::Point<int> origin;
        std::uint64_t lastPaint = 0;
    };
    std::map<std::tuple<int, int, int>, CrossFadePicture> crossFadePictures;
    std::uint64_t paintCount = 0;
    std::shared_ptr<editing::Timeline> timeline;
    double gridSnap = 0.0;
    juce::Image overviewImage;
    juce::MouseCursor resizeCursor{juce::MouseCursor::LeftEdgeResizeCursor};
    int selectedTrack = 0;
    std::shared_ptr<editing::TimelineClip> dragClip;
    std::int64_t dragClipOffset = 0;
    std::int64_t dragClipLength = 0;
    int dragStartTrack = 0;
    int dragMode = 3;
    std::int64_t dragDownSample = 0;
    bool gestureOpen = false;
    /** The timeline as the press found it and the name of the step the release records. */
    Variant gestureStartState;
    std::string gestureStepName;
    std::unique_ptr<AnchorOverlay> anchorOverlay;
    juce::Array<Listener*> multitrackListeners;
    /** Raised by a transport stop (any thread), taken by the timer. */
    std::atomic<bool> recordingStopNotice{false};
    ui::MessageThreadRelay relay;
};
} // namespace kelm
