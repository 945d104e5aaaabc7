#pragma once

#include "audio_io/AudioIO.h"
#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/Selection.h"
#include "editors/BaseViewRange.h"
#include "editors/OverlayHost.h"
#include "ui/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelm::audio
{
class AudioProcessingReader;
class BaseAudioProcessor;
class ScrubAudioReader;
} // namespace kelm::audio

namespace kelm
{
/** The abstract component that shows one audio source along a time axis: the view range, the source length, the
    blinking edit/play cursor, the selection, mouse gestures dispatched into modes the derived class interprets
    (1 drag, 2 selection, 3 tool), keyboard navigation, wheel zooming and scrolling, auto-scrolling while dragging,
    following the play position, playback through the audio I/O and scrubbing.

    Threads: everything on the message thread. The audio I/O may report a stop on the audio thread; that notice
    only stores an atomic, and the 25-ms timer moves the cursor back on the message thread. No lock of the audio
    I/O is held by the editor beyond the audio I/O's own calls.

    The audio I/O may be null: view and cursor work, transport calls do nothing and the state is Stopped. */
class BaseEditor : public BaseViewRange,
                   public juce::Component,
                   public juce::KeyListener,
                   public OverlayHost,
                   private juce::Timer,
                   public AudioIO::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001200,
        selectedTrackColourId = 0x2001201,
        frameColourId = 0x2001203,
        selectionColourId = 0x2001206,
        cursorColourId = 0x2001207
    };

    /** Observers of the view, the selection and the cursor (the time ruler, the overview scroll bar); called from
        the last registered to the first, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewRangeChanged(BaseEditor*) {}
        virtual void selectionChanged(BaseEditor*) {}
        virtual void cursorMoved(BaseEditor*) {}
        /** What renderOverview returns changed: the source changed, or a thumbnail rendered in the background
            is ready. */
        virtual void overviewChanged(BaseEditor*) {}
    };

    explicit BaseEditor(AudioIO* audioIO);
    ~BaseEditor() override;

    AudioIO* getAudioIO() const noexcept { return audioIO; }
    /** Keeps the view inside the new length (without the constraint). Message thread only. */
    void setLength(std::int64_t newLength);
    std::int64_t getLength() const noexcept { return length; }
    std::int64_t getCursorPosition() const noexcept { return cursor; }
    /** Repositions the audio I/O's source, start and play position to position (the loop rule applies), then
        clamps the cursor to [0, length], scrolls it into view when asked, notifies and repaints its strips. A
        position equal to the cursor changes nothing of the editor. */
    void setCursorPosition(std::int64_t position, bool scrollIntoView);
    void moveCursorBy(std::int64_t delta);
    void centreViewOn(std::int64_t position);
    Selection getSelection() const { return selection; }
    void setSelection(const Selection& newSelection);
    bool isCursorVisible() const noexcept { return cursorVisible; }

    /** Appends unless null or present. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Repaints the strip showing [range.begin, range.end], 2 pixels wider on each side. */
    void repaintRange(SampleRange range);
    void repaintRangeEdges(SampleRange oldRange, SampleRange newRange);
    /** The anchor whose start or end lies nearest to sample (ties: start before end, earlier anchor first), with
        that edge in edge; null without anchors. */
    std::shared_ptr<Anchor> findNearestAnchorEdge(std::int64_t sample, std::int64_t& edge);

    /** The SVG drawn to fit a cleared 24 x 24 image, as a cursor with the hot spot. */
    static juce::MouseCursor createCursorFromSvg(const void* svgData, size_t sizeInBytes, juce::Point<int> hotSpot);
    /** The cursor's picture: the SVG stretched over a cleared 24 x 24 ARGB image (left clear when it does not
        parse). */
    static juce::Image renderCursorImage(const void* svgData, size_t sizeInBytes);

    // Transport and scrubbing.
    /** Starts playback in mode 1 (loop the selection or everything), 3 (everything from 0) or any other (from the
        cursor to the selection's end or the end), or stops whatever the audio I/O plays. False only when the audio
        I/O refused the reader, with its text in errorMessage. */
    bool togglePlayback(int mode, juce::String& errorMessage,
                        std::shared_ptr<audio::BaseAudioProcessor> processor = nullptr);
    /** The audio I/O's state while it plays this editor's reader, else Stopped. */
    int getTransportState() const;
    void stopPlayback(bool releaseSource);
    void pausePlayback();
    void releasePlaybackSource();
    /** Sets the bypass flag of a processing playback reader; that reader, or null. */
    audio::AudioProcessingReader* setPlaybackBypassed(bool bypassed);
    bool isLooping() const noexcept { return loopFlag; }
    /** Replaces playback by the scrub reader at sample; resumeReader remembers running playback. */
    void startScrubbing(std::int64_t sample);
    /** Ends the scrub sound and resumes interrupted playback from the cursor. */
    void stopScrubbing();
    /** Audio thread or message thread: only remembers that this editor's playback stopped. */
    void transportStateChanged(std::shared_ptr<audio::BaseAudioReader> source, AudioIO::TransportState state) override;

    virtual juce::Image renderOverview(int width, int height) = 0;
    virtual AnchorSupport* getAnchorSupport() = 0;
    virtual ChangeManager* getChangeManager() = 0;
    virtual audio::AudioFormat getFormat() = 0;

    // juce::Component
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    juce::MouseCursor getMouseCursor() override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void resized() override;
    // juce::KeyListener
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    /** The editor's 25-ms tick: the stop notice, following playback, blinking and auto-scrolling. */
    void timerCallback() override;

protected:
    SampleRange constrainRange(SampleRange requested) override;
    void rangeChanged(SampleRange oldRange, SampleRange newRange) override;
    virtual void zoomVertically(float) {}
    virtual void scrollVertically(float) {}
    virtual juce::Rectangle<int> getContentArea() { return area; }
    virtual int getMouseMode(juce::Point<int> point, int mods) = 0;
    virtual void beginDrag(juce::Point<int> point, int mods) = 0;
    virtual void continueDrag(juce::Point<int> point, int mods) = 0;
    virtual void endDrag(juce::Point<int> point, int mods) = 0;
    virtual void toolMouseDown(juce::Point<int>) {}
    virtual void toolMouseDrag(juce::Point<int>) {}
    virtual void toolMouseUp(juce::Point<int>, int) {}
    virtual void continueSelectionDrag(juce::Point<int>, int) {}
    virtual void selectionDragEnded(const Selection&, std::int64_t, int) {}
    virtual void showContextMenu(juce::Point<int>) {}
    virtual void notifyCursorMoved();
    /** Tells the listeners that renderOverview's thumbnail changed. */
    void notifyOverviewChanged();
    virtual void pushViewHistory(const SampleRange&) {}
    virtual void prepareDrag(Selection&) {}
    virtual void selectionChanged(const Selection& oldSelection, const Selection& newSelection);
    virtual std::shared_ptr<audio::BaseAudioReader>
    createPlaybackReader(int mode, std::shared_ptr<audio::BaseAudioProcessor> processor) = 0;
    /** begin or end within 5 pixels of the view's edges, else an anchor edge within 5 pixels, else sample. */
    virtual std::int64_t snapPosition(std::int64_t sample);
    virtual void handleDrag(juce::Point<int> point, int mods);
    /** Where the mouse is now, in component coordinates (auto-scrolling follows it between events). */
    virtual juce::Point<int> getCurrentMousePosition() { return getMouseXYRelative(); }
    /** Every repaint of the editor passes here. */
    virtual void requestRepaint(juce::Rectangle<int> region) { repaint(region); }

    int getCurrentMouseMode() const noexcept { return mouseMode; }
    /** The range the last togglePlayback plays, set before it asks for the reader. */
    SampleRange getPlayRange() const noexcept { return playRange; }
    const std::shared_ptr<audio::BaseAudioReader>& getPlaybackReader() const noexcept { return playbackReader; }

private:
    void repaintCursorMove(std::int64_t oldPosition, std::int64_t newPosition);
    /** Runs the stop notice now when one is waiting (message thread). */
    void takeStopNotice();
    void updateCursor();

    std::shared_ptr<audio::BaseAudioReader> playbackReader;
    AudioIO* const audioIO;
    bool loopFlag = false;
    SampleRange playRange;
    std::shared_ptr<audio::ScrubAudioReader> scrubReader;
    std::shared_ptr<audio::BaseAudioReader> resumeReader;
    int mouseMode = 0;
    bool dragFromMouse = true;
    std::int64_t length = 0;
    juce::Point<int> mouseDownPoint;
    std::int64_t mouseDownSample = 0;
    int mouseDownMods = 0;
    bool cursorVisible = true;
    int blinkPeriod = 500;
    juce::int64 lastBlink = 0;
    juce::ListenerList<Listener> listeners;
    std::int64_t cursor = 0;
    Selection selection;
    Selection dragStartSelection;
    /** The reader the audio thread compares a stop notice with, and the notice itself: the audio thread raises its
        flag, the editor's ticks and transport calls run it (the cursor goes to where playback stopped). */
    std::atomic<const audio::BaseAudioReader*> playbackReaderAddress{nullptr};
    ui::CoalescedCall stopNotice{[this]
                                 {
                                     if (audioIO != nullptr)
                                         setCursorPosition(audioIO->getPlaybackPosition(), true);
                                 }};
};
} // namespace kelm
