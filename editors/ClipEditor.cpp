/*
 * Shows one audio clip as a waveform or a spectrogram and turns mouse, wheel and key input into
 * selections, cursor moves, zooms and clip edits. Clip notifications come in through ClipRelay,
 * are posted as messages under postMutex and are handled on the message thread, where a changed
 * clip refreshes the view. refreshView leaves a request for the render worker, which posts its
 * finished picture back, and paint draws the picture delivered last. viewEpoch and overviewEpoch
 * mark late pictures as out of date. A drag runs begin, continue, end, with dragHandle, dragAnchor
 * and dragChannel carrying its state between the calls. The destructor sets closing before it
 * stops the worker and detaches the relay, and that order must stay.
 */
#include "editors/ClipEditor.h"

#include "dsp/restoration/FilteringProcessor.h"
#include "editing/AudioProcessingReader.h"
#include "editing/Clipboard.h"
#include "editing/SegmentedAudio.h"
#include "editors/RetouchOverlay.h"

#include "KelmEditorsResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <numbers>
#include <set>

namespace kelm
{
/** Stands between the clip and the editor: the clip may be calling it on its worker while the editor is
    destroyed, so the editor detaches it under its lock and the worker releases it. */
class ClipEditor::ClipRelay final : public audio::AudioClip::Listener
{
public:
    explicit ClipRelay(ClipEditor& owner) : editor(&owner) {}
    // Waits for a notification that is being forwarded, because forward holds the same mutex for
    // the whole call. Once this returns, forwarded notifications are dropped.
    void detach()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        editor = nullptr;
    }
    void clipChanged(audio::AudioClip& clip) override
    {
        forward([&](ClipEditor& e) { e.clipChanged(clip); });
    }
    void stateRestored(audio::AudioClip& clip, const Selection& selection) override
    {
        // Undo runs on the message thread, where the editor cannot be going away meanwhile; no lock is held while
        // the selection's listeners run.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            // The null test drops an undo notification that arrives after detach.
            if (editor != nullptr)
                editor->stateRestored(clip, selection);
            return;
        }
        // Here the lock is held, but the editor's stateRestored only posts when it is off the
        // message thread, so the selection's listeners still run without it.
        forward([&](ClipEditor& e) { e.stateRestored(clip, selection); });
    }
    void taskStarted(audio::AudioClip& clip, const std::shared_ptr<BaseTask>& task, const std::string& text) override
    {
        forward([&](ClipEditor& e) { e.taskStarted(clip, task, text); });
    }
    void taskCompleted(audio::AudioClip& clip, const std::shared_ptr<BaseTask>& task) override
    {
        forward([&](ClipEditor& e) { e.taskCompleted(clip, task); });
    }
    void taskAborted(audio::AudioClip& clip, const std::shared_ptr<BaseTask>& task, const std::string& message) override
    {
        forward([&](ClipEditor& e) { e.taskAborted(clip, task, message); });
    }
    void taskProgress(audio::AudioClip& clip, const std::shared_ptr<BaseTask>& task, const std::string& status,
                      float percent) override
    {
        forward([&](ClipEditor& e) { e.taskProgress(clip, task, status, percent); });
    }
    void stateFileStatusChanged(audio::AudioClip& clip) override
    {
        forward([&](ClipEditor& e) { e.stateFileStatusChanged(clip); });
    }

private:
    // Runs call with the mutex held, so the editor cannot be detached in the middle of it. The
    // mutex is not recursive: a handler called from here must not come back to forward or detach.
    // The editor's handlers keep to this by only posting, which takes postMutex after this mutex;
    // code that takes both must use the same order.
    template <typename Call>
    void forward(Call&& call)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (editor != nullptr)
            call(*editor);
    }

    std::mutex mutex;
    // Borrowed, and null from detach on; the relay itself may outlive the editor.
    ClipEditor* editor;
};

namespace
{
// Pixels between two neighbouring lanes.
constexpr int laneGap = 8;
// Height of each of the other lanes while one channel is maximised.
constexpr int minimisedLaneHeight = 24;
// Pixels on either side of a selection's time edge where a press resizes the selection instead of
// moving its audio.
constexpr int edgeTolerance = 5;

/** (lower, upper) moved so that it lies inside (min, max), keeping its span where that fits. */
std::pair<float, float> keepInside(std::pair<float, float> range, std::pair<float, float> limits)
{
    // With limits (-1, 1), the range (0.5, 1.5) has span 1 and moves down to (0, 1). A range wider
    // than the limits, such as (-3, 3), ends as the limits themselves, since the lower end is held
    // at -1.
    const float span = range.second - range.first;
    if (range.second > limits.second)
        return {std::max(limits.first, limits.second - span), limits.second};
    // The same move upwards: (-1.5, -0.5) becomes (-1, 0).
    if (range.first < limits.first)
        return {limits.first, std::min(limits.second, limits.first + span)};
    return range;
}

// The mouse handlers get the modifiers as JUCE's raw flag bits, so these helpers wrap them again
// before testing.
bool isCtrl(int mods)
{
    return juce::ModifierKeys(mods).isCtrlDown();
}
bool isAlt(int mods)
{
    return juce::ModifierKeys(mods).isAltDown();
}
bool isShift(int mods)
{
    return juce::ModifierKeys(mods).isShiftDown();
}
} // namespace

// The editor starts on an empty clip of its own, and setAudioClip replaces null by another, so the
// code below uses audioClip without a null test. The pool has a single worker: view and miniature
// jobs run one after the other.
ClipEditor::ClipEditor(AudioIO* io)
    : BaseEditor(io), audioClip(std::make_shared<audio::AudioClip>()), renderPool(std::make_shared<ThreadPool>(1)),
      clipRelay(std::make_shared<ClipRelay>(*this))
{
    moveCursor =
        createCursorFromSvg(KelmEditorsResources::MoveCursor_svg, KelmEditorsResources::MoveCursor_svgSize, {0, 0});
    copyCursor =
        createCursorFromSvg(KelmEditorsResources::CopyCursor_svg, KelmEditorsResources::CopyCursor_svgSize, {0, 0});
    // These are fallbacks: a colour that has already been specified is left alone.
    const std::pair<int, juce::uint32> defaults[] = {{waveformColourId, 0xffffde6f},
                                                     {zoomRectangleColourId, 0x3060f060}};
    for (const auto& [id, argb] : defaults)
        if (!isColourSpecified(id))
            setColour(id, juce::Colour(argb));
    // The clip gets a plain pointer, so the relay has to be removed from the clip before the last
    // reference to it goes.
    audioClip->addListener(clipRelay.get());
    // The overlay is given plain pointers to the clip and to the clip's lock. It therefore belongs
    // to this one clip and has to be replaced together with it, which setAudioClip does.
    anchorOverlay = std::make_unique<AnchorOverlay>(this, audioClip.get(), audioClip.get(), &audioClip->getLock());
    addOverlay(anchorOverlay.get());
    retouchOverlay = std::make_unique<RetouchOverlay>(this);
    addOverlay(retouchOverlay.get());
}

void ClipEditor::setRetouchEnabled(bool enabled)
{
    retouchOverlay->setEnabled(enabled);
}

ClipEditor::~ClipEditor()
{
    // The editor was given a plain pointer to the overlay, so the overlay is taken off before it
    // is deleted.
    removeOverlay(retouchOverlay.get());
    retouchOverlay.reset();
    {
        const std::lock_guard<std::mutex> hold(postMutex);
        // Set under the mutex that post and stateRestored hold while they test it: once this block
        // is left, neither of them queues another message to this editor.
        closing = true;
    }
    // closing is already set here, so a job that finishes during the shutdown returns before it
    // posts its picture.
    renderPool->shutdown();
    if (getTransportState() != AudioIO::Stopped)
        getAudioIO()->stop();
    // Removing the relay comes first so that the clip starts no new calls through it; detach then
    // waits for a call that is still being forwarded.
    audioClip->removeListener(clipRelay.get());
    clipRelay->detach();
    // The clip may be calling the relay on its worker right now: let the worker drop the last reference once its
    // running job is over (at once when the worker has stopped).
    audioClip->getWorkerPool()->submit([relay = std::move(clipRelay)] {});
    // The overlay points into the clip, so it is taken off while audioClip still holds the clip.
    removeOverlay(anchorOverlay.get());
}

void ClipEditor::setAudioClip(std::shared_ptr<audio::AudioClip> clip)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (clip == nullptr)
        clip = std::make_shared<audio::AudioClip>();
    // The relay leaves the old clip before audioClip is replaced, because the assignment may drop
    // the last reference to that clip. A relay still listening there would also report the old
    // clip's changes as if they were the new one's.
    audioClip->removeListener(clipRelay.get());
    audioClip = std::move(clip);
    audioClip->addListener(clipRelay.get());
    replaceAnchorOverlay();
    // This only posts. The editor's length, the listeners and the miniature follow when the
    // message is handled, after the range below has been set.
    clipChanged(*audioClip);
    setRange({0, audioClip->getLength()});
}

void ClipEditor::replaceAnchorOverlay()
{
    // The old overlay comes off before the assignment below deletes it.
    removeOverlay(anchorOverlay.get());
    auto next = std::make_unique<AnchorOverlay>(this, audioClip.get(), audioClip.get(), &audioClip->getLock());
    // Bounds and range are copied by hand because the new overlay has missed the earlier calls
    // that set them; without this it would wait for the next resize or scroll.
    next->setBounds({0, 0, getWidth(), getHeight()});
    next->setVisibleRange(getRange());
    anchorOverlay = std::move(next);
    addOverlay(anchorOverlay.get());
}

void ClipEditor::addListener(Listener* listener)
{
    // Null and repeated registrations are ignored, so a listener is called once per event and one
    // removeListener is enough.
    if (listener != nullptr && !listeners.contains(listener))
        listeners.add(listener);
}

void ClipEditor::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// Clip notifications ------------------------------------------------------------------------------------------------

void ClipEditor::post(std::unique_ptr<InternalMessage> message)
{
    // Callers may be on the clip's worker. Testing closing and posting under one lock leaves no
    // gap in which the destructor could pass between the two.
    const std::lock_guard<std::mutex> hold(postMutex);
    // The message moves into a shared pointer because a lambda that captures a unique pointer
    // cannot be copied.
    if (!closing)
        messageRelay.post([this, posted = std::shared_ptr<InternalMessage>(std::move(message))]
                          { handleMessage(*posted); });
}

// Fills the message slots that handleMessage reads back: 0 the task, 1 the text, 2 the abort
// message, 3 the percentage. A slot is filled only for the types that use it, so a new type has to
// be added both here and there.
void ClipEditor::postTask(int type, const std::shared_ptr<BaseTask>& task, const std::string& text,
                          const std::string& message, std::optional<float> percent)
{
    auto posted = std::make_unique<InternalMessage>(type);
    posted->setValue(0, task, false);
    if (type == InternalMessage::TaskStarted || type == InternalMessage::TaskProgress)
        posted->setString(1, text, false);
    if (type == InternalMessage::TaskAborted)
        posted->setString(2, message, false);
    if (percent)
        posted->setFloat(3, *percent, false);
    post(std::move(posted));
}

// May run on the clip's worker with the relay's lock held, so it and the task notifications below
// touch no editor state and only queue a message.
void ClipEditor::clipChanged(audio::AudioClip&)
{
    post(std::make_unique<InternalMessage>(InternalMessage::ClipChanged));
}

void ClipEditor::taskStarted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& text)
{
    postTask(InternalMessage::TaskStarted, task, text, {}, std::nullopt);
}

void ClipEditor::taskCompleted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task)
{
    postTask(InternalMessage::TaskCompleted, task, {}, {}, std::nullopt);
}

void ClipEditor::taskAborted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& message)
{
    postTask(InternalMessage::TaskAborted, task, {}, message, std::nullopt);
}

void ClipEditor::taskProgress(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& status,
                              float percent)
{
    postTask(InternalMessage::TaskProgress, task, status, {}, percent);
}

void ClipEditor::stateFileStatusChanged(audio::AudioClip&)
{
    post(std::make_unique<InternalMessage>(InternalMessage::StateFileStatusChanged));
}

void ClipEditor::stateRestored(audio::AudioClip&, const Selection& restored)
{
    // The spectrogram view takes the saved selection whole. The waveform view shows no
    // frequencies, so it takes just the time selection derived from it.
    auto apply = [](ClipEditor& editor, const Selection& saved)
    { editor.setSelection(editor.viewMode == 1 ? saved : saved.getTimeSelection(editor.getLength())); };
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        apply(*this, restored);
        return;
    }
    // Undo normally runs on the message thread; from elsewhere the selection follows there.
    const std::lock_guard<std::mutex> hold(postMutex);
    if (!closing)
        messageRelay.post([this, restored, apply] { apply(*this, restored); });
}

void ClipEditor::changesApplied(ui::PropertyEditor*, PropertyContainer*)
{
    refreshView();
    listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
}

void ClipEditor::handleMessage(const juce::Message& message)
{
    // Messages of a foreign type are ignored, and so is one that was queued before closing was set
    // but arrives afterwards.
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    if (internal == nullptr || closing)
        return;
    // Read on demand, because only the task messages fill slot 0.
    auto task = [internal] { return internal->getValue<std::shared_ptr<BaseTask>>(0, nullptr); };
    switch (internal->getType())
    {
    case InternalMessage::ClipChanged:
        handleClipChanged();
        break;
    case InternalMessage::TaskStarted:
        listeners.call([&](Listener& l) { l.editorTaskStarted(this, task(), internal->getString(1)); });
        break;
    case InternalMessage::TaskCompleted:
        listeners.call([&](Listener& l) { l.editorTaskCompleted(this, task()); });
        break;
    case InternalMessage::TaskAborted:
        listeners.call([&](Listener& l) { l.editorTaskAborted(this, task(), internal->getString(2)); });
        break;
    case InternalMessage::TaskProgress:
        listeners.call([&](Listener& l)
                       { l.editorTaskProgress(this, task(), internal->getString(1), internal->getFloat(3)); });
        break;
    case InternalMessage::StateFileStatusChanged:
        listeners.call([this](Listener& l) { l.editorStateFileStatusChanged(this); });
        break;
    default:
        break;
    }
}

void ClipEditor::handleClipChanged()
{
    // The limits may have changed with the clip, so the shown band is moved back inside them and
    // keeps its span where that fits.
    spectrogramVisualizer.setVerticalRange(
        keepInside(spectrogramVisualizer.getVerticalRange(), spectrogramVisualizer.getVerticalLimits()));
    // This stands before setLength so that it sees the length from before the change: an editor
    // that was empty starts the new content with an empty selection at 0, while later edits keep
    // the selection.
    if (getLength() == 0)
        setSelection(Selection(std::pair<std::int64_t, std::int64_t>{0, 0}));
    setLength(audioClip->getLength());
    listeners.call([this](Listener& l) { l.clipContentChanged(this); });
    // Dropping the cached miniature makes renderOverview ask for a new one, and the raised epoch
    // makes a job still running on the old content discard its result.
    overviewImage = {};
    ++overviewEpoch;
    notifyOverviewChanged();
    refreshView();
}

// Lanes -------------------------------------------------------------------------------------------------------------

int ClipEditor::getNumChannels() const
{
    return audioClip->getNumChannels();
}

juce::Rectangle<int> ClipEditor::getChannelArea(int lane) const
{
    const int n = getNumChannels();
    // Without channels the whole area counts as one lane, which gives paint something to fill for
    // an empty clip.
    if (n <= 0)
        return area;
    const int h = area.getHeight();
    if (maximisedChannel < 0)
    {
        // The gaps are taken off first and the rest is shared. The step to the next lane rounds
        // down and the lane height rounds up: two channels in 209 pixels share 201, which gives
        // lanes of 101 at offsets 0 and 108, the second ending exactly at 209.
        const int freeHeight = h - laneGap * (n - 1);
        return {area.getX(), area.getY() + lane * (laneGap + freeHeight / n), area.getWidth(),
                (freeHeight + n - 1) / n};
    }
    // The maximised lane gets what the small ones leave. Three channels in 400 pixels leave 400 -
    // 2 * 32 = 336; with channel 1 maximised the tops are 0, 32 and 376, and the last lane ends at
    // 400.
    const int big = h - (minimisedLaneHeight + laneGap) * (n - 1);
    int top = area.getY();
    for (int j = 0; j < lane; ++j)
        top += (j == maximisedChannel ? big : minimisedLaneHeight) + laneGap;
    return {area.getX(), top, area.getWidth(), lane == maximisedChannel ? big : minimisedLaneHeight};
}

int ClipEditor::getChannelAt(int y) const
{
    const int h = area.getHeight();
    if (h <= 0)
        return 0;
    const int n = getNumChannels();
    if (maximisedChannel < 0)
    {
        // Equal bands are used here, so a gap counts to a neighbouring lane and a point always
        // finds one. The product is formed in 64 bits so that it cannot overflow.
        const auto lane = static_cast<int>(static_cast<std::int64_t>(n) * (y - area.getY()) / h);
        // A point above or below the area goes to the nearest lane. Without channels the result is
        // -1, which is why callers that need a lane index raise it to 0.
        return n <= 0 ? -1 : std::clamp(lane, 0, n - 1);
    }
    const int big = h - (minimisedLaneHeight + laneGap) * (n - 1);
    int top = area.getY();
    for (int i = 0; i < n; ++i)
    {
        // Each band includes the gap below its lane. A point outside all bands falls through to
        // lane 0, unlike in the equal layout, which takes the nearest lane.
        const int band = (i == maximisedChannel ? big : minimisedLaneHeight) + laneGap;
        if (y >= top && y < top + band)
            return i;
        top += band;
    }
    return 0;
}

float ClipEditor::amplitudeToY(float amplitude, int lane) const
{
    const auto r = getChannelArea(lane).toFloat();
    const auto [lower, upper] = waveformVisualizer.getVerticalRange();
    // Amplitudes grow upwards and y downwards, so the distance is taken from the lane's bottom.
    // With the range (-1, 1) and a lane from 0 to 200, amplitude 0 lands at 200 - 1 * 200 / 2 =
    // 100. The result is not limited to the lane.
    return r.getBottom() - (amplitude - lower) * r.getHeight() / (upper - lower);
}

float ClipEditor::yToFrequency(float y, int lane) const
{
    const auto r = getChannelArea(lane).toFloat();
    // The vertical range is kept on the display's mapped scale, not in hertz. The position is
    // interpolated on that scale and then unmapped, so the result stays right when the scale is
    // not linear.
    const auto [lower, upper] = spectrogramVisualizer.getVerticalRange();
    // A lane without height would divide by zero below; it answers with the lower end of the shown
    // band.
    if (r.getHeight() <= 0.0f)
        return spectrogramVisualizer.unmapFrequency(lower);
    return spectrogramVisualizer.unmapFrequency((r.getBottom() - y) / r.getHeight() * (upper - lower) + lower);
}

float ClipEditor::frequencyToY(float hertz, int lane) const
{
    const auto r = getChannelArea(lane).toFloat();
    const auto [lower, upper] = spectrogramVisualizer.getVerticalRange();
    // The inverse of yToFrequency. A frequency outside the shown band gives a y outside the lane,
    // and painting relies on clipping for that.
    return r.getBottom() - (spectrogramVisualizer.mapFrequency(hertz) - lower) * r.getHeight() / (upper - lower);
}

// Rendering ---------------------------------------------------------------------------------------------------------

audio::BaseAudioVisualizer& ClipEditor::getActiveVisualizer()
{
    if (viewMode == 1)
        return spectrogramVisualizer;
    return waveformVisualizer;
}

float ClipEditor::getDisplayScale() const
{
    // A source that has been set takes precedence; otherwise the first display in the list
    // decides, and 1 is used when there is none.
    if (displayScaleSource)
        return displayScaleSource();
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    return displays.isEmpty() ? 1.0f : static_cast<float>(displays.getReference(0).scale);
}

void ClipEditor::refreshView()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (closing)
        return;
    if (audioClip->getLength() < 1)
    {
        // Raising the epoch makes a render that is still running drop its picture, which would
        // otherwise reappear over the empty clip.
        ++viewEpoch;
        viewImage = {};
        repaint();
        return;
    }
    const float scale = getDisplayScale();
    // The picture is a stack of equal strips, one per channel, each with the size of the maximised
    // lane or, without one, of lane 0. paint shrinks the strips of the minimised lanes into place.
    const auto lane = getChannelArea(maximisedChannel < 1 ? 0 : maximisedChannel);
    const int n = std::max(1, getNumChannels());
    const auto width = static_cast<int>(static_cast<float>(lane.getWidth()) * scale);
    const auto height = static_cast<int>(static_cast<float>(n * lane.getHeight()) * scale);
    // With no room to draw, nothing is requested and the last picture stays until the next resize.
    if (width < 1 || height < 1)
        return;
    if (end - begin < 1)
    {
        ++viewEpoch;
        // A collapsed range has nothing to render, so a cleared coverage picture stands in for it
        // and paint shows background and guides alone.
        viewImage = juce::Image(juce::Image::SingleChannel, width, height, true);
        repaint();
        return;
    }
    auto& visualizer = getActiveVisualizer();
    visualizer.setSource(audioClip);
    RenderRequest request;
    request.width = width;
    request.height = height;
    // The waveform is rendered as coverage only, which paint fills with the waveform colour, so a
    // new colour needs no new render. The spectrogram brings its own colours.
    request.pixelFormat = viewMode == 1 ? graphics::pixelFormatPremultipliedBgra32 : graphics::pixelFormatAlpha8;
    request.visualizer = &visualizer;
    request.range = getRange();
    // An ordinary refresh keeps the epoch, so the picture of a slightly older range may still be
    // shown until the newer one arrives.
    request.epoch = viewEpoch;
    bool queueJob = false;
    {
        const std::lock_guard<std::mutex> hold(renderMutex);
        // Only the newest request is kept. If one is already waiting, its job has not taken it yet
        // and will find this one instead, so fast scrolling costs the running render and one more,
        // however many refreshes come in.
        queueJob = !pendingRender.has_value();
        pendingRender = std::move(request);
    }
    if (queueJob)
        renderPool->submit([this] { runRenderJob(); });
}

void ClipEditor::runRenderJob()
{
    // The destructor shuts the pool down before any member goes, so this job may use the editor; the delivery runs
    // later on the message thread, through the relay that goes with the editor.
    std::optional<RenderRequest> request;
    {
        const std::lock_guard<std::mutex> hold(renderMutex);
        // Taking the request out lets a refresh made during the render queue a job of its own. It
        // also keeps the lock short, so the message thread does not wait for the rendering.
        request.swap(pendingRender);
    }
    if (!request)
        return;
    if (renderStarted)
        renderStarted();
    std::shared_ptr<graphics::BitmapImage> bitmap;
    try
    {
        // Made here rather than with the request, so a waiting request holds no bitmap: at most the running
        // render's and the shown one exist.
        bitmap = std::make_shared<graphics::BitmapImage>(request->width, request->height, request->pixelFormat);
        request->visualizer->render(*bitmap, {request->range.begin, request->range.end});
    }
    catch (const std::exception& error)
    {
        // Failed renders are counted as well, so the count says how many renders have ended, not
        // how many pictures were made.
        ++renderCount;
        // Only the first failure is printed, because a broken source would fail again at every
        // scroll step.
        if (!renderErrorReported.exchange(true))
            std::cerr << "ClipEditor: rendering the view failed: " << error.what() << '\n';
        return;
    }
    ++renderCount;
    if (closing)
        return;
    messageRelay.post(
        [this, bitmap, epoch = request->epoch]
        {
            // A render running when the clip emptied or the view collapsed must not bring its picture back.
            if (!closing && viewEpoch == epoch)
                deliver(*bitmap);
        });
}

void ClipEditor::deliver(const graphics::BitmapImage& source)
{
    auto& bitmap = const_cast<graphics::BitmapImage&>(source);
    // Coverage becomes a one-byte image that paint tints; other pictures are copied as four-byte
    // premultiplied pixels, the form JUCE keeps ARGB images in.
    const bool coverage = bitmap.getPixelFormat() == graphics::pixelFormatAlpha8;
    juce::Image image(coverage ? juce::Image::SingleChannel : juce::Image::ARGB, bitmap.getWidth(), bitmap.getHeight(),
                      false);
    {
        // The image is created uncleared, since the rows below overwrite it. The block ends the
        // write access before the image is shown.
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const std::uint8_t* rows = bitmap.lock();
        const auto rowBytes = static_cast<std::size_t>(bitmap.getWidth()) * (coverage ? 1u : 4u);
        // Copied row by row because the two images may pad their rows differently; only the pixels
        // of a row are copied, not the padding.
        for (int y = 0; y < bitmap.getHeight(); ++y)
            std::memcpy(pixels.getLinePointer(y), rows + static_cast<std::ptrdiff_t>(y) * bitmap.getStrideBytes(),
                        rowBytes);
        bitmap.unlock();
    }
    viewImage = image;
    repaint();
}

juce::Image ClipEditor::renderOverview(int width, int height)
{
    // Returns the cached miniature, or a null image while a job is making it.
    // notifyOverviewChanged then announces that it is there, so a caller must accept a null image
    // and ask again.
    JUCE_ASSERT_MESSAGE_THREAD
    if (overviewImage.isValid())
        return overviewImage;
    const float scale = getDisplayScale();
    const int w = std::max(1, static_cast<int>(static_cast<float>(width) * scale));
    const int h = std::max(1, static_cast<int>(static_cast<float>(height) * scale));
    const std::int64_t clipLength = getLength();
    // An empty clip has nothing to read, so its cleared miniature is made right here without a
    // job.
    if (clipLength <= 0)
    {
        overviewImage = juce::Image(juce::Image::SingleChannel, w, h, true);
        return overviewImage;
    }
    // The whole clip is read for it (every sample without a peak envelope): on the render worker, never in a paint.
    if (overviewRequested != overviewEpoch && !closing)
    {
        // Remembering the requested epoch allows one job per state of the clip: paints that come
        // while the job runs find the two equal and queue nothing.
        overviewRequested = overviewEpoch;
        // The job gets its own reference to the clip and copies of size, length and epoch, so it
        // does not read editor fields that setAudioClip or a clip change may replace meanwhile.
        renderPool->submit([this, clip = audioClip, w, h, clipLength, epoch = overviewEpoch]
                           { runOverviewJob(clip, w, h, clipLength, epoch); });
    }
    return {};
}

void ClipEditor::runOverviewJob(const std::shared_ptr<audio::AudioClip>& clip, int w, int h, std::int64_t frames,
                                std::uint64_t epoch)
{
    auto bitmap = std::make_shared<graphics::BitmapImage>(w, h, graphics::pixelFormatAlpha8);
    try
    {
        // A visualizer of its own keeps this job from changing the source and settings of the one
        // that draws the main view.
        audio::WaveformVisualizer visualizer;
        visualizer.setSource(clip);
        visualizer.setShowChannelsSeparately(0);
        visualizer.render(*bitmap, {0, frames});
    }
    catch (const std::exception& error)
    {
        // A clip that cannot be read shows an empty miniature until it changes, instead of being read again at
        // every paint.
        if (!overviewErrorReported.exchange(true))
            std::cerr << "ClipEditor: rendering the overview failed: " << error.what() << '\n';
        bitmap = nullptr;
    }
    if (closing)
        return;
    messageRelay.post(
        [this, bitmap, w, h, epoch]
        {
            // The epoch has moved on when the clip changed during the job. The picture is then
            // thrown away, as renderOverview starts another for the new content.
            if (closing || epoch != overviewEpoch)
                return;
            // The last argument clears the image. That is needed only after a failure, since
            // otherwise every row is copied over it.
            overviewImage = juce::Image(juce::Image::SingleChannel, w, h, bitmap == nullptr);
            if (bitmap != nullptr)
            {
                juce::Image::BitmapData pixels(overviewImage, juce::Image::BitmapData::writeOnly);
                const std::uint8_t* rows = bitmap->lock();
                for (int y = 0; y < h; ++y)
                    std::memcpy(pixels.getLinePointer(y),
                                rows + static_cast<std::ptrdiff_t>(y) * bitmap->getStrideBytes(),
                                static_cast<std::size_t>(w));
                bitmap->unlock();
            }
            notifyOverviewChanged();
        });
}

void ClipEditor::setVerticalRange(float lower, float upper)
{
    // The range is taken as given. Zooming and scrolling go through setClampedVerticalRange
    // instead, which keeps it inside the visualizer's limits.
    getActiveVisualizer().setVerticalRange({lower, upper});
    listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
    refreshView();
}

std::pair<float, float> ClipEditor::getVisibleFrequencyRange() const
{
    return spectrogramVisualizer.getVisibleFrequencyRange();
}

void ClipEditor::setClampedVerticalRange(float lower, float upper)
{
    auto& visualizer = getActiveVisualizer();
    // Limiting moves the range before it cuts it, so scrolling against a limit stops there without
    // changing the zoom.
    visualizer.setVerticalRange(keepInside({lower, upper}, visualizer.getVerticalLimits()));
    listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
    refreshView();
}

void ClipEditor::zoomVertically(float factor)
{
    const auto [lower, upper] = getActiveVisualizer().getVerticalRange();
    // A factor below 1 zooms in around the centre: (-1, 1) with factor 0.5 has a half span of 0.5
    // and becomes (-0.5, 0.5).
    const float half = (upper - lower) * factor * 0.5f;
    const float centre = (upper + lower) * 0.5f;
    setClampedVerticalRange(centre - half, centre + half);
}

void ClipEditor::scrollVertically(float fraction)
{
    const auto [lower, upper] = getActiveVisualizer().getVerticalRange();
    // The step is a share of the visible span, so it looks the same at each zoom. A positive
    // fraction lowers the range: (0, 1) with 0.25 asks for (-0.25, 0.75), which is then kept
    // inside the limits.
    const float d = (upper - lower) * fraction;
    setClampedVerticalRange(lower - d, upper - d);
}

std::int64_t ClipEditor::snapPosition(std::int64_t sample)
{
    // The snapping of the base class runs under the clip's lock, because the clip's worker may be
    // changing the anchors.
    std::lock_guard guard(audioClip->getLock());
    return BaseEditor::snapPosition(sample);
}

void ClipEditor::rangeChanged(SampleRange oldRange, SampleRange newRange)
{
    BaseEditor::rangeChanged(oldRange, newRange);
    anchorOverlay->setVisibleRange(newRange);
    listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
    refreshView();
}

void ClipEditor::resized()
{
    BaseEditor::resized();
    // The margin of one pixel leaves room for the frames, which paint draws just outside the
    // lanes.
    setArea({1, 1, getWidth() - 2, getHeight() - 2});
    refreshView();
}

// Painting ----------------------------------------------------------------------------------------------------------

void ClipEditor::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const int lanes = std::max(getNumChannels(), 1);
    for (int i = 0; i < lanes; ++i)
    {
        const auto lane = getChannelArea(i);
        // A coverage picture leaves the lane's ground open, so background and guides are painted
        // first and the waveform over them. A spectrogram strip fills its lane and skips both.
        // With no picture yet, the lane still gets its background.
        const bool mask = !viewImage.isValid() || viewImage.getFormat() == juce::Image::SingleChannel;
        if (mask)
        {
            g.setColour(findColour(backgroundColourId));
            g.fillRect(lane);
            paintGuides(g, i, lane);
            g.setColour(findColour(waveformColourId));
        }
        if (viewImage.isValid())
        {
            const int w = viewImage.getWidth();
            const int stripHeight = viewImage.getHeight() / lanes;
            // Strip i of the picture is scaled into lane i. With the last argument set, the
            // picture's alpha acts as a stencil for the waveform colour set above.
            g.drawImage(viewImage, lane.getX(), lane.getY(), lane.getWidth(), lane.getHeight(), 0, i * stripHeight, w,
                        stripHeight, mask);
        }
    }
    // Selection, cursor and overlays go over the pictures of all lanes; the frames follow last so
    // that none of these cover them.
    paintSelectionAndCursor(g);
    paintOverlays(g);
    for (int i = 0; i < lanes; ++i)
    {
        const auto lane = getChannelArea(i);
        g.setColour(findColour(frameColourId));
        g.drawRect(lane.getX() - 1, lane.getY() - 1, std::max(0, lane.getWidth() + 2),
                   std::max(0, lane.getHeight() + 2), 1);
    }
}

void ClipEditor::paintGuides(juce::Graphics& g, int laneIndex, juce::Rectangle<int> lane)
{
    if (waveformVisualizer.getBool(audio::WaveformVisualizer::showZeroLineProperty, true))
    {
        const int y0 = juce::roundToInt(amplitudeToY(0.0f, laneIndex));
        // A zero line outside the lane, or on its border, is left out; it would otherwise be
        // painted into the neighbouring lane or the frame.
        if (lane.getY() < y0 && y0 < lane.getBottom())
        {
            g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x33)));
            g.fillRect(lane.getX(), y0, lane.getWidth(), 1);
        }
    }
    if (waveformVisualizer.getBool(audio::WaveformVisualizer::showIllegalRangeProperty, true))
    {
        g.setColour(juce::Colours::red.withAlpha(static_cast<juce::uint8>(0x19)));
        auto band = [&](float a, float b)
        {
            // Both ends are held inside the lane, so a band out of view shrinks to no height. With
            // (-1, 1) shown, the band from -2 to -1 has both ends on the lane's bottom and paints
            // nothing.
            const int ya = std::clamp(juce::roundToInt(amplitudeToY(a, laneIndex)), lane.getY(), lane.getBottom());
            const int yb = std::clamp(juce::roundToInt(amplitudeToY(b, laneIndex)), lane.getY(), lane.getBottom());
            g.fillRect(lane.getX(), std::min(ya, yb), lane.getWidth(), std::abs(yb - ya));
        };
        band(-2.0f, -1.0f);
        band(1.0f, 2.0f);
    }
}

void ClipEditor::paintSelectionAndCursor(juce::Graphics& g)
{
    const int n = getNumChannels();
    if (n <= 0)
        return;
    Selection sel = getSelection();
    try
    {
        sel = sel.expandHarmonics(getLength());
    }
    catch (const std::exception&)
    {
        // A degenerate region cannot be expanded; it is painted as stored.
    }
    const auto channels = sel.getChannelSelection();
    // A selection with a drawn outline is painted from that outline; the time and frequency ranges
    // it may also carry are ignored here.
    const bool hasGeometry = sel.hasProperty(Selection::geometryProperty);
    for (int i = 0; i < n; ++i)
    {
        const auto lane = getChannelArea(i);
        juce::Graphics::ScopedSaveState state(g);
        // Regions and edges may lie outside the lane, so painting is clipped to it. The saved
        // state undoes the clipping before the next lane.
        g.reduceClipRegion(lane);
        // This skips the whole rest of the loop body, so a lane whose channel is not selected gets
        // neither cursor nor zoom rectangle.
        if (!channels.isSelected(i))
            continue;
        g.setColour(findColour(selectionColourId));
        if (!hasGeometry)
        {
            // The rectangle starts as the full lane and each range the selection has narrows it in
            // its own direction: time sideways, frequency up and down.
            int left = lane.getX(), right = lane.getRight(), top = lane.getY(), bottom = lane.getBottom();
            if (sel.hasTimeRange())
            {
                const int a = sampleToPixel(sel.getTimeRange().first);
                const int b = sampleToPixel(sel.getTimeRange().second);
                left = std::min(a, b);
                right = std::max(a, b);
            }
            if (sel.hasFrequencyRange())
            {
                const int a = juce::roundToInt(frequencyToY(sel.getFrequencyRange().first, i));
                const int b = juce::roundToInt(frequencyToY(sel.getFrequencyRange().second, i));
                top = std::min(a, b);
                bottom = std::max(a, b);
            }
            // An edge that is out of view stops 3 pixels outside the lane, where its outline is
            // clipped away. Drawn on the lane's border, it would look like the real end of the
            // selection.
            const auto limit = lane.expanded(3);
            left = std::max(left, limit.getX());
            right = std::min(right, limit.getRight());
            top = std::max(top, limit.getY());
            bottom = std::min(bottom, limit.getBottom());
            const juce::Rectangle<int> rect(left, top, std::max(0, right - left), std::max(0, bottom - top));
            if (!sel.isEmpty())
            {
                g.fillRect(rect);
                if (viewMode == 1)
                {
                    // In a direction the selection does not limit, the outline is pushed 3 pixels
                    // past the lane and clipped there: a selection in time alone shows its left
                    // and right edges, one in frequency alone its top and bottom.
                    auto outline = rect.toFloat();
                    if (sel.hasTimeRange() && !sel.hasFrequencyRange())
                        outline = outline.expanded(0.0f, 3.0f);
                    else if (sel.hasFrequencyRange() && !sel.hasTimeRange())
                        outline = outline.expanded(3.0f, 0.0f);
                    // The wide black line under a narrow white one keeps the outline visible on
                    // light and dark parts of the spectrogram.
                    g.setColour(juce::Colours::black);
                    g.drawRect(outline, 2.0f);
                    g.setColour(juce::Colours::white);
                    g.drawRect(outline, 1.0f);
                }
                else
                {
                    // A grid of k parts needs k - 1 lines, hence the loop from 1 to below k: a
                    // selection from 0 to 1000 with k = 4 gets lines at 250, 500 and 750. Each is
                    // placed from the start, so rounding does not add up.
                    const int k = waveformVisualizer.getInt(audio::WaveformVisualizer::selectionGridProperty, 0);
                    if (k > 1 && sel.hasTimeRange())
                    {
                        const auto [s, e] = sel.getTimeRange();
                        g.setColour(juce::Colours::white);
                        for (int j = 1; j < k; ++j)
                        {
                            const double at = static_cast<double>(s) + static_cast<double>(j) *
                                                                           static_cast<double>(e - s) /
                                                                           static_cast<double>(k);
                            const int x = sampleToPixel(static_cast<std::int64_t>(at));
                            g.fillRect(x, rect.getY() + 3, 1, std::max(0, rect.getHeight() - 6));
                        }
                    }
                }
            }
        }
        else
        {
            // Finished polygons gather in closed, which is filled and stroked. The one still being
            // drawn stays in open and is only stroked, because filling would close it early.
            juce::Path open, closed;
            for (const auto& command : sel.getTimeFrequencyGeometry().makePath())
            {
                const auto x = static_cast<float>(sampleToPixel(command.time));
                const float y = frequencyToY(command.frequency, i);
                if (command.type == audio::TimeFrequencyGeometry::PathCommand::moveTo)
                    open.startNewSubPath(x, y);
                else if (command.type == audio::TimeFrequencyGeometry::PathCommand::lineTo)
                    open.lineTo(x, y);
                else
                {
                    open.closeSubPath();
                    closed.addPath(open);
                    open.clear();
                }
            }
            if (!closed.isEmpty())
                g.fillPath(closed);
            for (const auto* path : {&closed, &open})
            {
                g.setColour(juce::Colours::black);
                g.strokePath(*path,
                             juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
                g.setColour(juce::Colours::white);
                g.strokePath(*path,
                             juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }
        }
        // The cursor line is left out while a tool other than plain selection is dragging, where
        // it would run through the outline being drawn.
        if (isCursorVisible() && !(getCurrentMouseMode() == 1 && editTool != 0))
        {
            g.setColour(findColour(cursorColourId));
            g.fillRect(sampleToPixel(getCursorPosition()), lane.getY(), 1, lane.getHeight());
        }
        if (getCurrentMouseMode() == 3)
        {
            const int a = sampleToPixel(zoomRange.first);
            const int b = sampleToPixel(zoomRange.second);
            // In the waveform view a zoom changes the time range only, so its rectangle covers the
            // full lane height.
            int top = lane.getY(), bottom = lane.getBottom();
            if (viewMode == 1)
            {
                const int fa = juce::roundToInt(frequencyToY(zoomFrequencyRange.first, i));
                const int fb = juce::roundToInt(frequencyToY(zoomFrequencyRange.second, i));
                top = std::min(fa, fb);
                bottom = std::max(fa, fb);
            }
            g.setColour(findColour(zoomRectangleColourId));
            g.fillRect(std::min(a, b), top, std::abs(b - a), bottom - top);
        }
    }
}

// Selection, navigation and keys ------------------------------------------------------------------------------------

std::int64_t ClipEditor::sampleAt(int x) const
{
    return pixelToSample(x);
}

// Decides what a press at point starts: 1 drags a selection or a tool's outline, 2 moves the
// selected audio, 3 draws the zoom rectangle, and 0 is returned for an unknown tool.
int ClipEditor::getMouseMode(juce::Point<int> point, int mods)
{
    if (editTool >= 1 && editTool <= 3)
        return 1;
    if (editTool == 4)
        return 3;
    if (editTool != 0)
        return 0;
    const Selection sel = getSelection();
    // With Ctrl or Alt the press changes the selection, so it must not pick the audio up. Only a
    // selection of kind 2, in time alone, can be moved.
    if (isCtrl(mods) || isAlt(mods) || !sel.hasTimeRange() || selectionKind != 2)
        return 1;
    const auto [start, stop] = sel.getTimeRange();
    const std::int64_t s = sampleAt(point.x);
    if (s < start || s > stop)
        return 1;
    if (!sel.getChannelSelection().isSelected(getChannelAt(point.y)))
        return 1;
    // An edge at pixel 100 is taken from 95 to 105. This is tested after the range, so it reserves
    // a strip just inside the selection for resizing.
    if (std::abs(point.x - sampleToPixel(start)) <= edgeTolerance ||
        std::abs(point.x - sampleToPixel(stop)) <= edgeTolerance)
        return 1;
    return 2;
}

void ClipEditor::prepareDrag(Selection& current)
{
    // Keeps the selection as it was before the drag. A new drag starts a new branch of the
    // history, so the undone selections are forgotten.
    selectionHistory.push_back(current);
    selectionRedo.clear();
}

juce::Rectangle<int> ClipEditor::selectionRectangle(const Selection& sel, int lane)
{
    auto r = getChannelArea(lane);
    if (sel.hasTimeRange())
    {
        const int a = sampleToPixel(sel.getTimeRange().first);
        const int b = sampleToPixel(sel.getTimeRange().second);
        r.setLeft(std::min(a, b));
        r.setWidth(std::abs(b - a));
    }
    if (sel.hasFrequencyRange())
    {
        // With harmonics, the rectangle spans the bounds of the whole stack, so the handles sit on
        // its outer edges rather than on those of the first band.
        const auto bounds = sel.getHarmonics() == 1 ? sel.getFrequencyRange() : sel.getFrequencyBounds();
        const int a = juce::roundToInt(frequencyToY(bounds.second, lane));
        const int b = juce::roundToInt(frequencyToY(bounds.first, lane));
        r.setTop(std::min(a, b));
        r.setHeight(std::abs(b - a));
    }
    return r;
}

// Returns the handle under the point (1 a corner, 2 a left or right edge, 3 a top or bottom edge,
// 0 none) and the point that stays fixed while it is dragged, which lies opposite to what was
// grabbed.
std::pair<int, ClipEditor::TimeFrequencyPoint> ClipEditor::hitTestSelection(juce::Point<int> point)
{
    const Selection sel = getSelection();
    const int lane = std::max(0, getChannelAt(point.y));
    const auto r = selectionRectangle(sel, lane);
    // Corners are tested before edges because their squares overlap the edge strips, and a corner
    // moves time and frequency together.
    if (const int corner = hitTestCorner(point); corner >= 0)
    {
        // The drag keeps the opposite corner fixed.
        const auto times = sel.hasTimeRange() ? sel.getTimeRange() : std::pair<std::int64_t, std::int64_t>{0, 0};
        const auto bounds = !sel.hasFrequencyRange()  ? std::pair<float, float>{0.0f, 0.0f}
                            : sel.getHarmonics() == 1 ? sel.getFrequencyRange()
                                                      : sel.getFrequencyBounds();
        // The order matches hitTestCorner: top left, top right, bottom right, bottom left.
        // Grabbing the top left corner, the early time and high frequency, fixes the low frequency
        // and the end time.
        const TimeFrequencyPoint opposite[] = {{bounds.first, times.second},
                                               {bounds.first, times.first},
                                               {bounds.second, times.first},
                                               {bounds.second, times.second}};
        return {1, opposite[corner]};
    }
    // The rectangle is widened by 5 pixels on each side, so an edge can be caught from outside as
    // well.
    const bool inside = point.x >= r.getX() - 5 && point.x < r.getX() - 5 + std::max(0, r.getWidth() + 10) &&
                        point.y >= r.getY() - 5 && point.y < r.getY() - 5 + std::max(0, r.getHeight() + 10);
    if (inside)
    {
        const auto times = sel.hasTimeRange() ? sel.getTimeRange() : std::pair<std::int64_t, std::int64_t>{0, 0};
        const auto bounds = !sel.hasFrequencyRange()  ? std::pair<float, float>{0.0f, 0.0f}
                            : sel.getHarmonics() == 1 ? sel.getFrequencyRange()
                                                      : sel.getFrequencyBounds();
        // Kind 3 selects frequencies alone and has no time edges to grab; kind 2 likewise has no
        // frequency edges, which the next test skips.
        if (selectionKind != 3)
        {
            if (std::abs(r.getX() - point.x) < 5)
                return {2, {bounds.first, times.second}};
            if (std::abs(r.getRight() - point.x) < 5)
                return {2, {bounds.first, times.first}};
        }
        if (selectionKind != 2)
        {
            if (std::abs(r.getY() - point.y) < 5)
                return {3, {bounds.first, times.first}};
            if (std::abs(r.getBottom() - point.y) < 5)
                return {3, {bounds.second, times.first}};
        }
    }
    // Nothing was hit, so the point itself becomes the anchor of a new drag. Its frequency is read
    // in dragChannel's lane: a caller that uses the anchor must set dragChannel first.
    return {0, {yToFrequency(static_cast<float>(point.y), dragChannel), sampleAt(point.x)}};
}

ChannelSelection ClipEditor::channelSelectionForDrag(juce::Point<int> point, int mods, bool firstCall)
{
    const int n = getNumChannels();
    const auto current = getSelection().getChannelSelection();
    const bool anyModifier = isShift(mods) || isCtrl(mods) || isAlt(mods);
    if (n == 2 && !anyModifier)
    {
        // In stereo the middle half of the height selects both channels and the outer quarters one
        // each. In an area 400 high starting at 0, a y below 100 gives the first channel, a y
        // above 300 the second, and the rest both.
        const int c = area.getY() + area.getHeight() / 2;
        const int q = area.getHeight() / 4;
        if (point.y < c - q)
            return ChannelSelection{true, false};
        if (point.y > c + q)
            return ChannelSelection{false, true};
        return ChannelSelection{true, true};
    }
    // With more channels, Ctrl adds to the current set and Alt turns all on. A plain press on an
    // unselected lane selects that lane alone; firstCall limits this to the press, so crossing
    // other lanes during the drag does not replace the set.
    if (n > 2)
    {
        const int k = getChannelAt(point.y);
        ChannelSelection result;
        if (isCtrl(mods))
            result = current;
        else if (isAlt(mods))
            result = ChannelSelection(std::vector<bool>(static_cast<std::size_t>(n), true));
        else if (current.isSelected(k) || !firstCall)
            result = current;
        else
        {
            std::vector<bool> only(static_cast<std::size_t>(n), false);
            only[static_cast<std::size_t>(k)] = true;
            result = ChannelSelection(only);
        }
        // With a modifier, the lanes from the one where the drag began to the one under the
        // pointer are switched on, whichever way the pointer moved.
        if (isCtrl(mods) || isAlt(mods))
            for (int lane = std::min(dragChannel, k); lane <= std::max(dragChannel, k); ++lane)
                result.setSelected(lane, true);
        return result;
    }
    // Reached by mono clips, and by stereo clips with a modifier held: the channels stay as they
    // are.
    return current;
}

void ClipEditor::beginDrag(juce::Point<int> point, int mods)
{
    if (editTool != 0)
    {
        beginToolDrag(point, mods);
        return;
    }
    // Set before the hit test, which converts y to a frequency in this lane. It stays fixed for
    // the whole drag, so crossing into another lane does not make the frequency jump.
    dragChannel = std::max(0, getChannelAt(point.y));
    Selection sel = getSelection();
    std::tie(dragHandle, dragAnchor) = hitTestSelection(point);
    // A plain press away from the handles starts afresh but keeps the channels. With a modifier,
    // or on a handle, the existing selection is carried on.
    if (!isShift(mods) && !isCtrl(mods) && !isAlt(mods) && dragHandle == 0)
    {
        Selection fresh;
        fresh.setChannelSelection(sel.getChannelSelection());
        sel = fresh;
    }
    // Handles and selection kinds share their numbers: 1 time and frequency, 2 time alone, 3
    // frequency alone. A press on no handle can therefore take the kind as its handle, and the
    // tests below serve both cases.
    if (dragHandle == 0)
        dragHandle = selectionKind;
    if (dragHandle != 2)
    {
        const float f = yToFrequency(static_cast<float>(point.y), dragChannel);
        sel.setFrequencyRange({std::min(dragAnchor.frequency, f), std::max(dragAnchor.frequency, f)});
    }
    if (dragHandle != 3)
    {
        const std::int64_t at = sampleAt(point.x);
        // During playback the cursor is left to the transport; otherwise it goes to the pressed
        // point.
        if (getTransportState() != AudioIO::Playing)
            setCursorPosition(at, true);
        const std::int64_t s = snapPosition(at);
        std::pair<std::int64_t, std::int64_t> range{std::min(s, dragAnchor.sample), std::max(s, dragAnchor.sample)};
        const Selection old = getSelection();
        if (isCtrl(mods) && old.hasTimeRange())
        {
            // Ctrl stretches the old selection to the press and moves the anchor to the far side.
            // With 100 to 200 selected and no snapping, a press at 500 joins to 100 to 500 and
            // anchors at 100; a press at 50 joins to 50 to 200 and anchors at 200.
            const std::pair<std::int64_t, std::int64_t> joined{std::min(range.first, old.getTimeRange().first),
                                                               std::max(range.second, old.getTimeRange().second)};
            dragAnchor.sample = joined.first < dragAnchor.sample ? joined.first : joined.second;
            range = joined;
        }
        sel.setTimeRange(range);
    }
    // Only a selection in time lets the pointer's height choose channels; in the other kinds the
    // height already sets the frequency.
    if (selectionKind == 2)
        sel.setChannelSelection(channelSelectionForDrag(point, mods, true));
    setSelection(sel);
}

void ClipEditor::continueDrag(juce::Point<int> point, int mods)
{
    if (editTool != 0)
    {
        continueToolDrag(point);
        return;
    }
    Selection sel = getSelection();
    if (dragHandle != 2)
    {
        const float f = yToFrequency(static_cast<float>(point.y), dragChannel);
        sel.setFrequencyRange({std::min(dragAnchor.frequency, f), std::max(dragAnchor.frequency, f)});
    }
    if (dragHandle != 3)
    {
        const std::int64_t s = snapPosition(sampleAt(point.x));
        // The pointer may leave the view during a drag, so both ends are held inside the clip.
        // Ordering them lets the drag cross its anchor.
        const std::int64_t a = std::clamp<std::int64_t>(std::min(s, dragAnchor.sample), 0, getLength());
        const std::int64_t b = std::clamp<std::int64_t>(std::max(s, dragAnchor.sample), 0, getLength());
        sel.setTimeRange({a, b});
        // The cursor stays at the selection's start, whichever end is being dragged.
        if (getTransportState() != AudioIO::Playing)
            setCursorPosition(a, false);
    }
    if (selectionKind == 2)
        sel.setChannelSelection(channelSelectionForDrag(point, mods, false));
    setSelection(sel);
    if (viewMode == 1)
        strokePoint = {yToFrequency(static_cast<float>(point.y), dragChannel), sampleAt(point.x)};
}

void ClipEditor::endDrag(juce::Point<int> point, int)
{
    if (editTool >= 1 && editTool <= 3)
        endToolDrag(point);
    const Selection sel = getSelection();
    if (editTool == 0)
    {
        // A click without movement leaves a range with equal ends. Such a selection is replaced by
        // an empty one that keeps the channels, so a click deselects.
        const bool emptyTime = sel.hasTimeRange() && sel.getTimeRange().first == sel.getTimeRange().second;
        const bool emptyBand =
            sel.hasFrequencyRange() && sel.getFrequencyRange().first == sel.getFrequencyRange().second;
        if (emptyTime || emptyBand)
        {
            Selection fresh;
            fresh.setChannelSelection(sel.getChannelSelection());
            setSelection(fresh);
        }
    }
    if (sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty))
    {
        const auto& geometry = sel.getTimeFrequencyGeometry();
        if (!geometry.isEmpty())
        {
            // A drawn outline also gets its bounding time and frequency ranges, so code that reads
            // only the ranges still finds where the region lies. The cursor goes to its start.
            setCursorPosition(geometry.getTimeRange().first, true);
            Selection bounded = getSelection();
            bounded.setTimeRange(geometry.getTimeRange());
            bounded.setFrequencyRange(geometry.getFrequencyRange());
            setSelection(bounded);
        }
    }
}

void ClipEditor::selectionChanged(const Selection& before, const Selection& after)
{
    if (before.hasTimeRange() && after.hasTimeRange() && before.getChannelSelection() == after.getChannelSelection())
    {
        const auto [s0, e0] = before.getTimeRange();
        const auto [s1, e1] = after.getTimeRange();
        const bool sameBand =
            before.hasFrequencyRange() == after.hasFrequencyRange() &&
            (!before.hasFrequencyRange() || before.getFrequencyBounds() == after.getFrequencyBounds());
        // The grid lines divide the whole selection, so moving one edge shifts them all; painting
        // just the edge strips would leave old lines behind.
        const bool grid =
            viewMode == 0 && waveformVisualizer.getInt(audio::WaveformVisualizer::selectionGridProperty, 0) > 0;
        if (sameBand && editTool == 0 && !grid)
        {
            // When only the time edges moved, it is enough to repaint what lies between their old
            // and new places: going from 100 to 200 to 100 to 250 repaints from 200 to 250 and
            // nothing at the start.
            repaintRange({std::min(s0, s1), std::max(s0, s1)});
            repaintRange({std::min(e0, e1), std::max(e0, e1)});
        }
        else
            repaintRange({std::min(s0, s1), std::max(e0, e1)});
    }
    else
        requestRepaint(getLocalBounds());
    // Also applied to the running playback, so switching a channel during playback does not need a
    // new reader.
    updatePlayingChannels(after.getChannelSelection());
    listeners.call([&](Listener& l) { l.selectionChanged(this, before, after); });
}

void ClipEditor::updatePlayingChannels(const ChannelSelection& channels)
{
    auto reader = getPlaybackReader();
    // createPlaybackReader may have wrapped the clip's reader in a processing one, so that layer
    // is taken off first. Without a reader both casts give null and nothing happens.
    if (auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get()))
        reader = processing->getSource();
    if (auto* segments = dynamic_cast<audio::SegmentedAudio::AudioReader*>(reader.get()))
        segments->setChannelSelection(channels);
}

void ClipEditor::pushViewHistory(const SampleRange& range)
{
    if (range.getLength() == 0)
        return;
    const auto [lower, upper] = spectrogramVisualizer.getVerticalRange();
    // The band is stored in hertz rather than on the display's mapped scale.
    const ViewState state{range.begin, range.end, spectrogramVisualizer.unmapFrequency(lower),
                          spectrogramVisualizer.unmapFrequency(upper)};
    // A view equal to the last entry adds nothing, and it also leaves the redo list intact.
    if (!viewHistory.empty() && viewHistory.back() == state)
        return;
    viewHistory.push_back(state);
    viewRedo.clear();
}

void ClipEditor::notifyCursorMoved()
{
    BaseEditor::notifyCursorMoved();
    listeners.call([this](Listener& l) { l.cursorMoved(this); });
}

void ClipEditor::showContextMenu(juce::Point<int> screenPosition)
{
    listeners.call([&](Listener& l) { l.contextMenuRequested(this, screenPosition); });
}

void ClipEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (overlayMouseDoubleClick(e))
        return;
    // While the transport is not stopped, a double click moves playback to the cursor and leaves
    // the selection alone.
    if (getTransportState() != AudioIO::Stopped)
    {
        getAudioIO()->setPlaybackPosition(getCursorPosition());
        return;
    }
    const std::int64_t b = sampleAt(e.x);
    std::int64_t d = 0;
    std::int64_t c = getLength();
    std::set<std::int64_t> anchorPositions;
    {
        // The clip's worker changes the anchors under this lock.
        const std::lock_guard guard(audioClip->getLock());
        anchorPositions = audioClip->getAnchorPositions();
    }
    // Finds the closest anchor on each side of the click, starting from the clip's two ends. With
    // anchors at 100, 500 and 900, a click at 600 selects 500 to 900. An anchor exactly at the
    // click belongs to neither side, so a click at 500 selects 100 to 900.
    for (const std::int64_t p : anchorPositions)
    {
        if (p < b)
            d = std::max(d, p);
        else if (p > b)
            c = std::min(c, p);
    }
    const Selection old = getSelection();
    // Ctrl widens the result to take in the old selection, including what lies between the two. A
    // selection of no length is not counted.
    if (e.mods.isCtrlDown() && old.hasTimeRange() && old.getTimeRange().first != old.getTimeRange().second)
    {
        d = std::min(d, old.getTimeRange().first);
        c = std::max(c, old.getTimeRange().second);
    }
    setCursorPosition(d, true);
    setSelection(Selection(std::pair<std::int64_t, std::int64_t>{d, c}));
    repaint();
}

void ClipEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Inertial events are left to the base class, since the run-on of a flick would otherwise keep
    // changing the harmonics.
    if (e.mods.isAltDown() && !wheel.isInertial)
    {
        const int n = getHarmonicsCount();
        // One step per event whatever its size, and not below one harmonic. At 1, a downward step
        // changes nothing but is still consumed.
        const int next = std::max(1, wheel.deltaY > 0.0f ? n + 1 : n - 1);
        if (next != n)
            setHarmonicsCount(next);
        return;
    }
    BaseEditor::mouseWheelMove(e, wheel);
}

int ClipEditor::getHarmonicsCount() const
{
    return getSelection().getHarmonics();
}

void ClipEditor::setHarmonicsCount(int count)
{
    Selection sel = getSelection();
    sel.setHarmonics(count);
    setSelection(sel);
    repaint();
}

bool ClipEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (!mods.isAltDown())
    {
        // The step is the number of samples under one pixel, so the cursor moves about a pixel at
        // each zoom. A view of 44100 samples on 441 pixels steps by 100, and by 2000 with Ctrl.
        std::int64_t step = area.getWidth() > 0 ? (end - begin) / area.getWidth() : 1;
        // When a pixel shows less than one sample, the division gives 0 and the cursor would not
        // move.
        step = std::max<std::int64_t>(1, step);
        if (mods.isCtrlDown())
            step *= 20;
        std::optional<std::int64_t> target;
        if (code == juce::KeyPress::leftKey)
            target = getCursorPosition() - step;
        else if (code == juce::KeyPress::rightKey)
            target = getCursorPosition() + step;
        else if (code == juce::KeyPress::homeKey && !mods.isCtrlDown())
            target = 0;
        else if (code == juce::KeyPress::endKey && !mods.isCtrlDown())
            target = getLength();
        if (target)
        {
            const std::int64_t old = getCursorPosition();
            setCursorPosition(std::clamp<std::int64_t>(*target, 0, getLength()), true);
            const std::int64_t now = getCursorPosition();
            // Shift carries along the selection edge the cursor stood on: with 100 to 200 selected
            // and the cursor at 200, a move to 210 gives 100 to 210. An edge may cross the other,
            // hence the sorting below. A cursor on neither edge collapses the range to its new
            // position.
            if (now != old && mods.isShiftDown())
            {
                Selection sel = getSelection();
                std::pair<std::int64_t, std::int64_t> range{now, now};
                if (sel.isEmpty() || !sel.hasTimeRange())
                    range = {old, now};
                else if (sel.getTimeRange().first == old)
                    range = {now, sel.getTimeRange().second};
                else if (sel.getTimeRange().second == old)
                    range = {sel.getTimeRange().first, now};
                sel.setTimeRange({std::min(range.first, range.second), std::max(range.first, range.second)});
                setSelection(sel);
            }
            return true;
        }
    }
    const juce::juce_wchar typed = key.getTextCharacter();
    // The digits 1 to 8 switch the channels 0 to 7. The last selected channel cannot be switched
    // off this way.
    if (typed >= '1' && typed <= '8')
    {
        const int k = static_cast<int>(typed - '1');
        const int n = getNumChannels();
        Selection sel = getSelection();
        auto channels = sel.getChannelSelection();
        if (channels.isSelected(k))
        {
            if (channels.getNumSelected(n) > 1)
                channels.setSelected(k, false);
        }
        else
            channels.setSelected(k, true);
        sel.setChannelSelection(channels);
        setSelection(sel);
        // Returning false lets the digit travel on to other key handlers although it has been used
        // here.
        return false;
    }
    if (code == juce::KeyPress::deleteKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown())
        return anchorOverlay->removeCurrentAnchorIfAny();
    return false;
}

juce::MouseCursor ClipEditor::getMouseCursor()
{
    const auto mouse = getMouseXYRelative();
    juce::MouseCursor overlayCursor;
    // An overlay under the pointer decides first, as it does for double clicks.
    if (overlayMouseCursor(mouse, overlayCursor))
        return overlayCursor;
    // During a drag the grabbed handle decides the shape, so the cursor does not change when the
    // pointer runs ahead of the edge; otherwise the handle under the pointer is looked up.
    const int handle = getCurrentMouseMode() == 1 ? dragHandle : hitTestSelection(mouse).first;
    if (getCurrentMouseMode() == 2)
        return juce::ModifierKeys::currentModifiers.isCtrlDown() ? copyCursor : moveCursor;
    if (editTool != 0)
        return getToolCursor();
    if (editTool == 0)
    {
        if (handle == 1)
        {
            // Corners 0 and 2, top left and bottom right, lie on one diagonal and share a cursor;
            // the other two share the mirrored one.
            const int corner = hitTestCorner(mouse);
            return corner == 0 || corner == 2 ? juce::MouseCursor::BottomRightCornerResizeCursor
                                              : juce::MouseCursor::BottomLeftCornerResizeCursor;
        }
        if (handle == 2)
            return juce::MouseCursor::LeftRightResizeCursor;
        if (handle == 3)
            return juce::MouseCursor::UpDownResizeCursor;
    }
    return juce::MouseCursor::NormalCursor;
}

// Drag and drop, playback -------------------------------------------------------------------------------------------

void ClipEditor::continueSelectionDrag(juce::Point<int> point, int mods)
{
    // While audio is being moved, only the target channels follow the pointer; the time range is
    // set once, on the drop.
    Selection sel = getSelection();
    sel.setChannelSelection(channelSelectionForDrag(point, mods, false));
    setSelection(sel);
}

void ClipEditor::selectionDragEnded(const Selection& source, std::int64_t target, int mods)
{
    if (!source.hasTimeRange())
        return;
    const auto [start, stop] = source.getTimeRange();
    const std::int64_t len = stop - start;
    Selection dest = getSelection();
    // The target keeps the source's length, so a range from 100 to 200 dropped at 500 becomes 500
    // to 600.
    dest.setTimeRange({target, target + len});
    auto clipboard = std::make_shared<editing::Clipboard>();
    auto& clip = *audioClip;
    if (isCtrl(mods))
    {
        // Copy and paste are bracketed as a single change, so one undo takes the whole drop back.
        clip.beginChange(true, juce::translate("Drag and drop copy").toStdString());
        clip.copyToClipboard(source, clipboard);
        clip.paste(dest, target, *clipboard, false);
        clip.endChange();
        setSelection(dest);
    }
    else if (isAlt(mods))
    {
        // The mix runs as the clip's own task and records its own step, so no change wraps it here: an outer
        // change would close empty before the task commits and show as a second, empty step.
        clip.copyToClipboard(source, clipboard);
        clip.mixPaste(dest, target, *clipboard);
    }
    else if (target < start || target > stop)
    {
        clip.beginChange(true, juce::translate("Drag and drop move").toStdString());
        // The clipboard must be filled by this cut before the paste below. Dropped inside its own
        // range, the audio has nowhere to go, which is why this branch is not entered then.
        clip.cut(source, clipboard, false);
        std::int64_t at = target;
        // The cut has closed the gap, so positions behind it have moved forward by its length: 100
        // to 200 dropped at 500 is pasted at 400 and ends where the 500 mark was.
        if (at > stop)
            at -= len;
        dest.setTimeRange({at, at + len});
        clip.paste(dest, at, *clipboard, false);
        clip.endChange();
        setSelection(dest);
    }
}

// Builds the source for playback: the clip's reader limited to the selected channels, wrapped in a
// spectral filter, in the given processor, or in neither. With a filter the processor goes inside
// it as its mask source. updatePlayingChannels takes one such wrapper off again, so a second layer
// would have to be handled there.
std::shared_ptr<audio::BaseAudioReader>
ClipEditor::createPlaybackReader(int mode, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    auto reader = audioClip->createAudioReader();
    const Selection sel = getSelection();
    if (auto* segments = dynamic_cast<audio::SegmentedAudio::AudioReader*>(reader.get()))
        segments->setChannelSelection(sel.getChannelSelection());
    const auto format = reader->getFormat();
    const std::int64_t playStart = getPlayRange().begin;
    if (processor != nullptr)
    {
        // The previous reader, still the engine's source, may go on pulling (silence, while stopped) through this
        // very chain on the device thread: it is let go first, so that the chain is never prepared beside process.
        if (auto* io = getAudioIO(); io != nullptr && io->getSource() != nullptr)
            io->clearSource();
        // The formats are set before the position and before the clip prepares the processor, so
        // the preparation finds both in place.
        processor->setFormats(format, format);
        processor->setPosition(playStart);
        audioClip->prepareProcessor(sel, processor);
    }
    const bool spectral = sel.hasFrequencyRange() || sel.hasProperty(Selection::geometryProperty);
    if (mode < 2 && spectral)
    {
        auto filter = std::make_shared<audio::FilteringProcessor>();
        // Outside gain 0 and inside gain 1 let only the selected region be heard.
        filter->setParameterValue(audio::FilteringProcessor::outsideGainIndex, 0.0f, nullptr, false);
        filter->setParameterValue(audio::FilteringProcessor::insideGainIndex, 1.0f, nullptr, false);
        // The harmonics are expanded first, so an outline passed to the filter covers the whole
        // stack and not just the first band.
        const Selection expanded = sel.expandHarmonics(getLength());
        filter->setFormats(format, format);
        if (expanded.hasProperty(Selection::geometryProperty))
            filter->setGeometry(expanded.getTimeFrequencyGeometry());
        filter->setMaskSource(processor);
        filter->setPosition(playStart);
        return std::make_shared<audio::AudioProcessingReader>(reader, filter);
    }
    if (processor != nullptr)
        return std::make_shared<audio::AudioProcessingReader>(reader, processor);
    return reader;
}
// Spectral tools ----------------------------------------------------------------------------------------------------

void ClipEditor::setViewMode(int mode)
{
    viewMode = mode;
    refreshView();
    repaint();
}

void ClipEditor::setSelectionKind(int kind)
{
    // Kinds are 1 for time and frequency, 2 for time alone and 3 for frequency alone, the same
    // numbers beginDrag uses for handles.
    selectionKind = kind;
    repaint();
}

void ClipEditor::setEditTool(int tool)
{
    // Tool 0 is the plain selection, 1 the lasso, 2 the brush, 3 the magic wand and 4 the zoom
    // rectangle.
    editTool = tool;
    repaint();
}

int ClipEditor::hitTestCorner(juce::Point<int> point)
{
    // Only a selection in both time and frequency has corners to grab.
    if (selectionKind != 1)
        return -1;
    const auto r = selectionRectangle(getSelection(), std::max(0, getChannelAt(point.y)));
    // Clockwise from the top left. hitTestSelection's table of opposite corners and the cursor
    // choice in getMouseCursor depend on this order.
    const juce::Point<int> corners[] = {r.getTopLeft(), r.getTopRight(), r.getBottomRight(), r.getBottomLeft()};
    for (int i = 0; i < 4; ++i)
        if (juce::Rectangle<int>(corners[i].x - 5, corners[i].y - 5, 10, 10).contains(point))
            return i;
    return -1;
}

// Makes the area a round brush covers between two points: 30 vertices 12 degrees apart, the first
// 15 on the half circle behind from, the rest on the one ahead of to. For a stroke to the right,
// the outline starts below from, passes its left side, then crosses over to the point above to and
// rounds its right side. Equal points give a full circle.
audio::TimeFrequencyGeometry ClipEditor::makeBrushStroke(juce::Point<int> from, juce::Point<int> to, int lane)
{
    const double r = brushRadius;
    const double a =
        std::atan2(static_cast<double>(to.y - from.y), static_cast<double>(to.x - from.x)) - std::numbers::pi / 2.0;
    // The circle is computed on screen and each vertex converted on its own, so the brush looks
    // round at each zoom. Fractional pixels are kept, unlike in sampleAt.
    const auto toSample = [this](double x)
    {
        if (area.getWidth() == 0)
            return begin;
        return begin + static_cast<std::int64_t>((x - area.getX()) * static_cast<double>(end - begin) /
                                                 static_cast<double>(area.getWidth()));
    };
    audio::TimeFrequencyGeometry stroke;
    for (int k = 0; k < 30; ++k)
    {
        const auto centre = (k < 15 ? from : to).toDouble();
        const double ak = a + k * std::numbers::pi / 15.0;
        const double x = centre.x - r * std::cos(ak);
        const double y = centre.y - r * std::sin(ak);
        const auto sample = toSample(x);
        const float hertz = yToFrequency(static_cast<float>(y), lane);
        if (k == 0)
            stroke.beginPolygon(sample, hertz);
        else
            stroke.addVertex(sample, hertz);
    }
    stroke.correctOrientation();
    return stroke;
}

void ClipEditor::beginToolDrag(juce::Point<int> point, int mods)
{
    dragChannel = std::max(0, getChannelAt(point.y));
    Selection sel = getSelection();
    std::tie(dragHandle, dragAnchor) = hitTestSelection(point);
    if (!isShift(mods) && !isCtrl(mods) && !isAlt(mods) && dragHandle == 0)
    {
        Selection fresh;
        fresh.setChannelSelection(sel.getChannelSelection());
        sel = fresh;
    }
    const bool hasGeometry = sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty);
    // Lasso and brush add to an outline that survived above, so a modifier extends the region. The
    // lasso opens a new polygon at the press; the brush only notes the point, and its first area
    // comes with the first movement. The wand starts from an empty outline unless Shift keeps the
    // old one.
    if (editTool == 1 || editTool == 2)
    {
        auto geometry = hasGeometry ? sel.copyTimeFrequencyGeometry() : audio::TimeFrequencyGeometry();
        strokePoint = {yToFrequency(static_cast<float>(point.y), dragChannel), sampleAt(point.x)};
        if (editTool == 1)
            geometry.beginPolygon(strokePoint.sample, strokePoint.frequency);
        sel.setTimeFrequencyGeometry(geometry);
    }
    else if (editTool == 3 && !(hasGeometry && isShift(mods)))
        sel.setTimeFrequencyGeometry(audio::TimeFrequencyGeometry());
    setSelection(sel);
}

void ClipEditor::continueToolDrag(juce::Point<int> point)
{
    Selection sel = getSelection();
    const bool hasGeometry = sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty);
    if (hasGeometry && (editTool == 1 || editTool == 2))
    {
        auto geometry = sel.copyTimeFrequencyGeometry();
        if (editTool == 1)
        {
            if (!geometry.isEmpty())
                geometry.addVertex(sampleAt(point.x), yToFrequency(static_cast<float>(point.y), dragChannel));
        }
        else
        {
            // The previous point is stored as sample and frequency, so it is turned back into
            // pixels, the space the brush outline is built in.
            const juce::Point<int> from(sampleToPixel(strokePoint.sample),
                                        juce::roundToInt(frequencyToY(strokePoint.frequency, dragChannel)));
            try
            {
                geometry.unite(makeBrushStroke(from, point, dragChannel));
            }
            catch (const std::runtime_error& error)
            {
                // A degenerate step leaves the stroke as it was; the next one continues it.
                std::cerr << "Brush: " << error.what() << '\n';
            }
        }
        sel.setTimeRange(geometry.getTimeRange());
        sel.setTimeFrequencyGeometry(geometry);
        setSelection(sel);
    }
    // The brush draws its next piece from here, so advancing the point at each step makes the
    // pieces join into one stroke.
    if (viewMode == 1)
        strokePoint = {yToFrequency(static_cast<float>(point.y), dragChannel), sampleAt(point.x)};
}

void ClipEditor::endToolDrag(juce::Point<int> point)
{
    Selection sel = getSelection();
    const bool hasGeometry = sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty);
    auto geometry = hasGeometry ? sel.copyTimeFrequencyGeometry() : audio::TimeFrequencyGeometry();
    if (editTool == 1)
    {
        geometry.correctOrientation();
        try
        {
            geometry.unite(geometry);
        }
        catch (const std::runtime_error& error)
        {
            std::cerr << "Lasso: " << error.what() << '\n';
        }
        sel.setTimeFrequencyGeometry(geometry);
        setSelection(sel);
    }
    else if (editTool == 2)
    {
        // The brush was pressed but not moved, so nothing was painted: the click clears the
        // selection, channels included, and sets the cursor.
        if (geometry.isEmpty())
        {
            setSelection(Selection());
            setCursorPosition(sampleAt(point.x), true);
        }
    }
    else if (editTool == 3)
    {
        const int k = getChannelAt(point.y);
        audio::TimeFrequencyGeometry region;
        try
        {
            // Without channels k is -1 and the region stays empty. The threshold is in decibels
            // and is passed as a linear factor: -20 gives 10 to the power -1, that is 0.1.
            if (k >= 0)
                spectrogramVisualizer.selectSimilarRegion(
                    k, sampleAt(point.x), yToFrequency(static_cast<float>(point.y), k), {0, getLength()},
                    std::pow(10.0f, wandThreshold / 20.0f), region);
        }
        catch (const std::exception& error)
        {
            // An unreadable source selects nothing; the selection stays as it was.
            std::cerr << "Magic wand: " << error.what() << '\n';
            // Drops whatever had been gathered before the failure.
            region = {};
        }
        // The outline is non-empty here when Shift kept it, and the new region is then united with
        // it. An empty region leaves it unchanged.
        if (geometry.isEmpty())
            geometry = region;
        else if (!region.isEmpty())
        {
            try
            {
                geometry.unite(region);
            }
            catch (const std::runtime_error& error)
            {
                std::cerr << "Magic wand: " << error.what() << '\n';
            }
        }
        sel.setTimeFrequencyGeometry(geometry);
        setSelection(sel);
    }
}

void ClipEditor::toolMouseDown(juce::Point<int> point)
{
    dragChannel = std::max(0, getChannelAt(point.y));
    const float f = yToFrequency(static_cast<float>(point.y), dragChannel);
    const std::int64_t s = sampleAt(point.x);
    // The pressed point stays fixed for the zoom drag. The range starts with no length, so a
    // release without movement zooms nowhere.
    zoomAnchor = {f, s};
    zoomRange = {s, s};
    zoomFrequencyRange = {f, f};
    repaint();
}

void ClipEditor::toolMouseDrag(juce::Point<int> point)
{
    const std::int64_t s = sampleAt(point.x);
    if (viewMode == 1)
    {
        const auto limits = spectrogramVisualizer.getVerticalLimits();
        const auto hertz = spectrogramVisualizer.unmapFrequencyRange(limits);
        // The limits are mapped to hertz and ordered first, because std::clamp needs its lower
        // bound not to exceed the upper one. Both ends of the rectangle are then held inside them.
        const auto clampHz = [&](float f)
        { return std::clamp(f, std::min(hertz.first, hertz.second), std::max(hertz.first, hertz.second)); };
        const float a = clampHz(zoomAnchor.frequency);
        const float b = clampHz(yToFrequency(static_cast<float>(point.y), dragChannel));
        zoomFrequencyRange = {std::min(a, b), std::max(a, b)};
    }
    zoomRange = {std::min(zoomAnchor.sample, s), std::max(zoomAnchor.sample, s)};
    repaint();
}

void ClipEditor::toolMouseUp(juce::Point<int>, int)
{
    // A click, or a drag without width, leaves the view as it is. In the spectrogram the rectangle
    // must have height as well, as the next test demands.
    if (zoomRange.first >= zoomRange.second)
        return;
    if (viewMode == 1 && !(zoomFrequencyRange.second > zoomFrequencyRange.first))
        return;
    setRange({zoomRange.first, zoomRange.second});
    if (viewMode == 1)
    {
        // The rectangle was kept in hertz, while the visualizer takes its range on the mapped
        // scale.
        spectrogramVisualizer.setVerticalRange(spectrogramVisualizer.mapFrequencyRange(zoomFrequencyRange));
        listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
        refreshView();
    }
}

juce::MouseCursor ClipEditor::getToolCursor() const
{
    const bool active = getCurrentMouseMode() != 0;
    switch (editTool)
    {
    case 1:
        return active ? juce::MouseCursor::NoCursor : juce::MouseCursor::CrosshairCursor;
    case 2:
    {
        // While drawing, the growing outline shows where the pointer is, so the cursor is hidden.
        if (active)
            return juce::MouseCursor::NoCursor;
        const int r = brushRadius;
        // The disc has the radius makeBrushStroke uses and its hot spot in the centre, so it shows
        // the area the next stroke will cover.
        juce::Image brush(juce::Image::ARGB, 2 * r, 2 * r, true);
        juce::Graphics g(brush);
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillEllipse(0.0f, 0.0f, 2.0f * r, 2.0f * r);
        return juce::MouseCursor(brush, r, r);
    }
    case 3:
        return juce::MouseCursor::CrosshairCursor;
    case 4:
        if (!active)
            return juce::MouseCursor::NormalCursor;
        // The resize arrow tells what the zoom will change: both directions in the spectrogram,
        // time alone in the waveform.
        return viewMode == 1 ? juce::MouseCursor::BottomRightCornerResizeCursor
                             : juce::MouseCursor::LeftRightResizeCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}
} // namespace kelm
