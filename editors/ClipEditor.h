#pragma once

#include "core/PropertyContainer.h"
#include "core/ThreadPool.h"
#include "core/graphics/BitmapImage.h"
#include "editing/AudioClip.h"
#include "editing/visualizers/SpectrogramVisualizer.h"
#include "editing/visualizers/WaveformVisualizer.h"
#include "editors/AnchorOverlay.h"
#include "editors/BaseEditor.h"
#include "ui/MessageThread.h"
#include "ui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelm
{
class RetouchOverlay;

/** The view of one audio clip: channel lanes with a waveform (or spectrogram) rendered off the message thread,
    the time selection across channels, keyboard navigation, dragging the selected audio to another place (move,
    copy, mix; one undo step each) and the reader that plays the clip through a processor, a spectral selection
    through a dynamic filter.

    Threads: the clip calls the editor on its worker or on the thread that ends a change; there the editor only
    posts an InternalMessage to itself through its message-thread relay (stateRestored excepted, which undo and
    redo send on the message thread). Renders of the view and of the thumbnail run on the editor's one-worker pool
    and come back through the same relay; the rest, listener calls included, on the message thread. The playback
    reader is read on the audio thread. */
class ClipEditor : public BaseEditor,
                   public audio::AudioClip::Listener,
                   public ui::PropertyEditor::Listener,
                   public juce::MessageListener
{
public:
    enum ColourIds
    {
        waveformColourId = 0x2001205,
        zoomRectangleColourId = 0x2001208
    };

    /** Hears the clip, the view, the selection, the cursor and the clip's tasks handed to the message thread. All
        operations are empty; the editor calls them on the message thread from the last registered listener to the
        first. Task references come by value so that every implementation releases its reference on return. */
    class Listener : public audio::AudioClip::Listener
    {
    public:
        virtual void clipContentChanged(ClipEditor*) {}
        virtual void viewRangeChanged(ClipEditor*) {}
        virtual void selectionChanged(ClipEditor*, const Selection& /*before*/, const Selection& /*after*/) {}
        virtual void cursorMoved(ClipEditor*) {}
        virtual void reserved1() {}
        virtual void reserved2() {}
        virtual void editorTaskStarted(ClipEditor*, std::shared_ptr<BaseTask>, std::string /*text*/) {}
        virtual void editorTaskCompleted(ClipEditor*, std::shared_ptr<BaseTask>) {}
        /** message is empty when the user cancelled. */
        virtual void editorTaskAborted(ClipEditor*, std::shared_ptr<BaseTask>, std::string /*message*/) {}
        virtual void editorTaskProgress(ClipEditor*, std::shared_ptr<BaseTask>, std::string /*status*/,
                                        float /*percent*/)
        {
        }
        virtual void contextMenuRequested(ClipEditor*, juce::Point<int>) {}
        /** The clip's recovery file went stale or works again (AudioClip::getStateFileError tells which). */
        virtual void editorStateFileStatusChanged(ClipEditor*) {}
    };

    /** A clip event on its way to the message thread: a type fixed at construction, its arguments as
        properties (0 task, 1 text or status, 2 message, 3 percent). */
    class InternalMessage : public juce::Message, public PropertyContainer
    {
    public:
        enum Type
        {
            ClipChanged = 0,
            TaskStarted = 1,
            TaskCompleted = 2,
            TaskAborted = 3,
            TaskProgress = 4,
            StateFileStatusChanged = 5
        };
        explicit InternalMessage(int messageType) : type(messageType) {}
        int getType() const noexcept { return type; }

    private:
        const int type;
    };

    /** A time range and the spectrogram's visible band, kept before the view changes. */
    struct ViewState
    {
        std::int64_t start = 0;
        std::int64_t end = 0;
        float lowerFrequency = 0.0f;
        float upperFrequency = 0.0f;
        friend bool operator==(const ViewState&, const ViewState&) = default;
    };

    /** A one-point position in the time-frequency plane. */
    struct TimeFrequencyPoint
    {
        float frequency = 0.0f;
        std::int64_t sample = 0;
    };

    /** Shows a new empty clip; io may be null (no transport). Starts the render worker (std::system_error when it
        cannot). */
    explicit ClipEditor(AudioIO* io);
    /** Leaves the clip first, then stops delivering renders, waits for a running one, stops this editor's
        playback. */
    ~ClipEditor() override;

    /** Shows the clip (a new empty clip for null): one registration with it, a new anchor overlay, a ClipChanged
        message and the whole clip in view. Message thread. */
    void setAudioClip(std::shared_ptr<audio::AudioClip> clip);
    std::shared_ptr<audio::AudioClip> getAudioClip() const { return audioClip; }

    /** Appends unless null or present. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    using BaseEditor::addListener;
    using BaseEditor::removeListener;

    AnchorSupport* getAnchorSupport() override { return audioClip.get(); }
    ChangeManager* getChangeManager() override { return audioClip.get(); }
    audio::AudioFormat getFormat() override { return audioClip->getFormat(); }
    AnchorOverlay* getAnchorOverlay() const noexcept { return anchorOverlay.get(); }
    RetouchOverlay* getRetouchOverlay() const noexcept { return retouchOverlay.get(); }
    /** The retouch overlay stays disabled in the application's windows; tests switch it on. */
    void setRetouchEnabled(bool enabled);

    // Lanes.
    int getNumChannels() const;
    juce::Rectangle<int> getChannelArea(int lane) const;
    /** The lane under y: -1 for a clip without channels. */
    int getChannelAt(int y) const;
    float amplitudeToY(float amplitude, int lane) const;
    float yToFrequency(float y, int lane) const;
    float frequencyToY(float hertz, int lane) const;

    // Rendering.
    /** Asks for a new view bitmap: one request waits at most, a running render completes and shows first. */
    void refreshView();
    /** The whole clip's thumbnail; rendered once per clip change (the first size asked is kept), on the render
        worker: null until it is ready, when the base editor's listeners hear overviewChanged. A clip that cannot
        be read gives an empty thumbnail (the error is logged once). Message thread. */
    juce::Image renderOverview(int width, int height) override;
    /** Stores the active visualizer's range unchecked, notifies, renders. */
    void setVerticalRange(float lower, float upper);
    std::pair<float, float> getVisibleFrequencyRange() const;
    audio::BaseAudioVisualizer& getActiveVisualizer();
    audio::WaveformVisualizer& getWaveformVisualizer() noexcept { return waveformVisualizer; }
    audio::SpectrogramVisualizer& getSpectrogramVisualizer() noexcept { return spectrogramVisualizer; }
    const juce::Image& getViewImage() const noexcept { return viewImage; }
    /** The device scale used for bitmaps; the first display's scale unless a source was set. */
    void setDisplayScaleSource(std::function<float()> source) { displayScaleSource = std::move(source); }
    float getDisplayScale() const;

    // Selection helpers.
    int getHarmonicsCount() const;
    void setHarmonicsCount(int count);
    /** Handle 0 nothing, 1 corner, 2 time edge, 3 frequency edge, and the fixed point of a drag from there. */
    std::pair<int, TimeFrequencyPoint> hitTestSelection(juce::Point<int> point);
    /** With selection kind 1, the corner (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) of the selection
        rectangle in the lane under the point whose 10 x 10 square around it holds the point; else -1. */
    int hitTestCorner(juce::Point<int> point);
    /** The brush's capsule of radius brushRadius around the pixel segment from -> to, in the lane's (sample, Hz). */
    audio::TimeFrequencyGeometry makeBrushStroke(juce::Point<int> from, juce::Point<int> to, int lane);
    ChannelSelection channelSelectionForDrag(juce::Point<int> point, int mods, bool firstCall);

    /** Members the repair page keeps at their defaults (view 0, tool 0, kind 2, no maximised lane); set
        directly by whoever offers the other views and tools. */
    int viewMode = 0;
    int editTool = 0;
    int selectionKind = 2;
    int maximisedChannel = -1;
    /** The switches of the spectrogram view (1), the selection kinds (1 time and frequency, 3 frequency only) and
        the tools (1 lasso, 2 brush, 3 magic wand, 4 zoom rectangle); no window offers them. */
    void setViewMode(int mode);
    void setSelectionKind(int kind);
    void setEditTool(int tool);
    /** What the retouch overlay's button starts the clip's retouch with. */
    int retouchStrength = 100;
    int retouchMethod = 0;

    // juce::Component, juce::KeyListener
    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    // audio::AudioClip::Listener: any thread, posts only. Final: the clip's worker calls exactly these, also while
    // a subclass's part is being destroyed.
    void clipChanged(audio::AudioClip& clip) final;
    void stateRestored(audio::AudioClip& clip, const Selection& selection) final;
    void taskStarted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& text) final;
    void taskCompleted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task) final;
    void taskAborted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& message) final;
    void taskProgress(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& status,
                      float percent) final;
    void stateFileStatusChanged(audio::AudioClip&) final;

    // ui::PropertyEditor::Listener
    void changesApplied(ui::PropertyEditor*, PropertyContainer*) override;

    // juce::MessageListener
    void handleMessage(const juce::Message& message) override;

    const std::list<ViewState>& getViewHistory() const noexcept { return viewHistory; }
    const std::list<Selection>& getSelectionHistory() const noexcept { return selectionHistory; }
    /** Renders finished (delivered or not) since construction: a test's view of the worker. */
    int getRenderCount() const noexcept { return renderCount.load(); }

protected:
    void rangeChanged(SampleRange oldRange, SampleRange newRange) override;
    /** Snaps under the clip's segment lock: the snapping reads the anchor list, which the clip's tasks change. */
    std::int64_t snapPosition(std::int64_t sample) override;
    void zoomVertically(float factor) override;
    void scrollVertically(float fraction) override;
    juce::Rectangle<int> getContentArea() override { return getChannelArea(dragChannel); }
    int getMouseMode(juce::Point<int> point, int mods) override;
    void prepareDrag(Selection& current) override;
    void beginDrag(juce::Point<int> point, int mods) override;
    void continueDrag(juce::Point<int> point, int mods) override;
    void endDrag(juce::Point<int> point, int mods) override;
    void toolMouseDown(juce::Point<int> point) override;
    void toolMouseDrag(juce::Point<int> point) override;
    void toolMouseUp(juce::Point<int> point, int mods) override;
    void continueSelectionDrag(juce::Point<int> point, int mods) override;
    void selectionDragEnded(const Selection& source, std::int64_t target, int mods) override;
    void showContextMenu(juce::Point<int> screenPosition) override;
    void notifyCursorMoved() override;
    void pushViewHistory(const SampleRange& range) override;
    void selectionChanged(const Selection& before, const Selection& after) override;
    std::shared_ptr<audio::BaseAudioReader>
    createPlaybackReader(int mode, std::shared_ptr<audio::BaseAudioProcessor> processor) override;

    /** Runs on the render worker once a job has taken its request, before it draws (tests hold a render in
        progress here). Set before the first render. */
    std::function<void()> renderStarted;

private:
    class ClipRelay;

    struct RenderRequest
    {
        int width = 0;
        int height = 0;
        int pixelFormat = graphics::pixelFormatAlpha8;
        audio::BaseAudioVisualizer* visualizer = nullptr;
        SampleRange range;
        /** The viewEpoch the request was made in. */
        std::uint64_t epoch = 0;
    };

    void post(std::unique_ptr<InternalMessage> message);
    void postTask(int type, const std::shared_ptr<BaseTask>& task, const std::string& text, const std::string& message,
                  std::optional<float> percent);
    void handleClipChanged();
    void runRenderJob();
    void runOverviewJob(const std::shared_ptr<audio::AudioClip>& clip, int w, int h, std::int64_t frames,
                        std::uint64_t epoch);
    void deliver(const graphics::BitmapImage& bitmap);
    void paintGuides(juce::Graphics& g, int lane, juce::Rectangle<int> area);
    void paintSelectionAndCursor(juce::Graphics& g);
    void replaceAnchorOverlay();
    /** Stores (lower, upper) clamped by keeping the span inside the limits, then notifies and renders. */
    void setClampedVerticalRange(float lower, float upper);
    std::int64_t sampleAt(int x) const;
    juce::Rectangle<int> selectionRectangle(const Selection& selection, int lane);
    void updatePlayingChannels(const ChannelSelection& channels);
    void beginToolDrag(juce::Point<int> point, int mods);
    void continueToolDrag(juce::Point<int> point);
    void endToolDrag(juce::Point<int> point);
    juce::MouseCursor getToolCursor() const;

    std::list<ViewState> viewHistory, viewRedo;
    std::list<Selection> selectionHistory, selectionRedo;
    std::shared_ptr<audio::AudioClip> audioClip;
    std::shared_ptr<ThreadPool> renderPool;
    /** What the clip calls instead of the editor (registered in its place). */
    std::shared_ptr<ClipRelay> clipRelay;
    juce::ListenerList<Listener> listeners;
    std::pair<std::int64_t, std::int64_t> zoomRange{0, 0};
    std::pair<float, float> zoomFrequencyRange{0.0f, 0.0f};
    int dragHandle = 0;
    int brushRadius = 7;
    float wandThreshold = 6.0f;
    TimeFrequencyPoint strokePoint, dragAnchor, zoomAnchor;
    juce::MouseCursor moveCursor, copyCursor;
    int dragChannel = 0;
    /** Set first by the destructor; the clip's threads check it under postMutex before posting. */
    std::atomic<bool> closing{false};
    std::mutex postMutex;
    std::unique_ptr<AnchorOverlay> anchorOverlay;
    /** Before the anchor overlay in the list; made once, at construction. */
    std::unique_ptr<RetouchOverlay> retouchOverlay;
    juce::Image viewImage;
    juce::Image overviewImage;
    /** Counts the clip changes that dropped overviewImage; a thumbnail rendered for an older count is dropped. */
    std::uint64_t overviewEpoch = 0;
    /** The count the last background thumbnail was asked for. */
    std::optional<std::uint64_t> overviewRequested;
    std::atomic<bool> overviewErrorReported{false};
    audio::SpectrogramVisualizer spectrogramVisualizer;
    audio::WaveformVisualizer waveformVisualizer;
    std::function<float()> displayScaleSource;

    /** The one waiting render request, replaced by each refreshView. */
    std::mutex renderMutex;
    std::optional<RenderRequest> pendingRender;
    /** Counts the times the view was emptied or given its placeholder on the message thread; deliveries of older
        requests are dropped. */
    std::uint64_t viewEpoch = 0;
    std::atomic<int> renderCount{0};
    std::atomic<bool> renderErrorReported{false};
    /** Every hand-off to the message thread (clip events, deliveries); the last member, so it goes first. */
    ui::MessageThreadRelay messageRelay;
};
} // namespace kelm
