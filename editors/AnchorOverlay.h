#pragma once

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "editors/BaseViewRange.h"
#include "editors/OverlayHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelm
{
/** Draws a document's anchors (labels, region markers, sampler loops, track splits) over a waveform view and
    edits them: drag a line to move an anchor or a region's end (snapping to other anchors within 5 pixels), drag
    it more than 16 pixels above the overlay to remove it, click a label to rename it. Each edit is one undo step
    of the change manager when there is one.

    The overlay's view range is the host editor's visible range, copied in by the editor; its area is its own
    bounds from (0, 0). A move is recorded when the gesture ends, from the anchor's place at its start, so no
    change (and no change lock) stays open while the mouse is down or a dialog is shown. Message thread only.

    When other threads change the anchor list (a clip's tasks do, under the clip's segment lock; a timeline's
    edits under the timeline's lock), that lock is given as anchorLock: the overlay holds it only to copy the list
    or to change an anchor, never while it paints, measures text or opens a change. */
class AnchorOverlay : public OverlayComponent, public BaseViewRange
{
public:
    /** The lock guarding the anchor list: any object with lock() and unlock() (a std::recursive_mutex, the
        timeline's lock), held by pointer and not owned; null for none. It must be recursive, since the overlay's
        callers may already hold it. */
    class ListLock
    {
    public:
        ListLock(std::nullptr_t = nullptr) noexcept {}
        template <typename Lockable>
        ListLock(Lockable* lockable) noexcept
            : object(lockable), lockObject([](void* o) { static_cast<Lockable*>(o)->lock(); }),
              unlockObject([](void* o) { static_cast<Lockable*>(o)->unlock(); })
        {
        }

        void lock() const
        {
            if (object != nullptr)
                lockObject(object);
        }
        void unlock() const
        {
            if (object != nullptr)
                unlockObject(object);
        }

    private:
        void* object = nullptr;
        void (*lockObject)(void*) = nullptr;
        void (*unlockObject)(void*) = nullptr;
    };

    /** The label font's height and the grab distance of anchor lines, in pixels. */
    static constexpr float fontHeight = 13.0f;
    static constexpr int defaultTolerance = 5;

    AnchorOverlay(juce::Component* host, AnchorSupport* anchors, ChangeManager* changeManager,
                  ListLock anchorLock = {});

    /** The colour of an anchor type (int value of AnchorType; 4 is a nameless range kind). */
    static juce::Colour getAnchorColour(int type);

    /** Removes the anchor of the gesture in progress as the step "Removed anchor". */
    void removeCurrentAnchor();
    /** False without a gesture in progress. */
    bool removeCurrentAnchorIfAny();

    void paint(juce::Graphics& g) override;
    void boundsChanged(const juce::Rectangle<int>& newBounds) override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent&) override { return false; }
    bool getMouseCursor(juce::Point<int> position, juce::MouseCursor& cursor) override;
    bool hitTest(int x, int y) override;

    /** The first anchor whose label box (from its line, max(16, name width) x 17) contains the point. */
    std::shared_ptr<Anchor> findLabelAt(int x, int y) const;
    /** The nearest edge of another anchor when within 5 pixels of sample, else sample. */
    std::int64_t snapToAnchors(std::int64_t sample, const std::shared_ptr<Anchor>& excluded) const;

    /** The view to show (the editor's visible range), without notice. */
    void setVisibleRange(SampleRange range) { setRange(range); }

protected:
    void rangeChanged(SampleRange, SampleRange) override { repaint(); }

private:
    enum class Part
    {
        start,
        end,
        name
    };

    /** The anchor list as it is now, copied under the anchor lock. */
    AnchorList copyAnchors() const;
    /** The anchor lock (when there is one), held until the result goes. */
    std::unique_lock<const ListLock> lockAnchors() const;
    int getNameWidth(const Anchor& anchor) const;
    void rename(const std::shared_ptr<Anchor>& anchor);
    void recordMove();

    AnchorSupport* const anchors;
    ChangeManager* const changeManager;
    const ListLock anchorLock;
    juce::Font font{fontHeight};
    int tolerance = defaultTolerance;
    std::shared_ptr<Anchor> current;
    Part currentPart = Part::start;
    /** The current anchor's place when the gesture began. */
    std::int64_t startPosition = 0;
    std::int64_t startLength = 0;
};
} // namespace kelm
