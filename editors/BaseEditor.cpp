/*
 * Turns mouse, wheel, key and timer input into changes of the view range, the cursor and the
 * selection, and keeps the audio transport in step with them. Overlays get each press, drag and
 * release first; a left press they decline picks a mode that the following drags and the release
 * dispatch on. Cursor moves by the user go through setCursorPosition, which also seeks the
 * transport, while playback following in the timer writes the cursor directly. Playback and
 * scrubbing use separate readers, and comparing the transport's current source with playbackReader
 * tells whether this editor is the one playing.
 */
#include "editors/BaseEditor.h"

#include "editing/AudioProcessingReader.h"
#include "editing/ScrubAudioReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelm
{
BaseEditor::BaseEditor(AudioIO* audio) : audioIO(audio)
{
    setWantsKeyboardFocus(true);
    const std::pair<int, juce::uint32> defaults[] = {{backgroundColourId, 0xff16161c},
                                                     {selectedTrackColourId, 0xff26262c},
                                                     {frameColourId, 0xff4c4c4c},
                                                     {selectionColourId, 0x4cffffff},
                                                     {cursorColourId, 0xffff0000}};
    // Set on the component itself, these colours take precedence over a look-and-feel's colours
    // for the same ids.
    for (const auto& [id, argb] : defaults)
        if (!isColourSpecified(id))
            setColour(id, juce::Colour(argb));
    startTimer(25);
    addKeyListener(this);
    if (audioIO != nullptr)
        audioIO->addListener(this);
}

BaseEditor::~BaseEditor()
{
    if (audioIO != nullptr)
    {
        // Unregistering comes first, so that clearing the source below reports no stop to an
        // editor being destroyed. The source is cleared only if it is one of this editor's
        // readers; another editor's playback goes on.
        audioIO->removeListener(this);
        // The scrub reader reads this editor's source as well: neither may outlive the editor in the device.
        const auto current = audioIO->getSource();
        if (current != nullptr && (current == playbackReader || current == scrubReader))
            audioIO->clearSource();
    }
    removeKeyListener(this);
    stopTimer();
}

void BaseEditor::setLength(std::int64_t newLength)
{
    JUCE_ASSERT_MESSAGE_THREAD
    length = newLength;
    // An empty view opens onto the whole source. A view reaching past the new end slides left and
    // keeps its width where it can: 600 to 1000 with a new length of 800 becomes 400 to 800, with
    // 300 it becomes 0 to 300. A source that grows leaves a view that isn't empty and starts at 0
    // or later as it is.
    const SampleRange old = getRange();
    SampleRange next = old;
    if (begin == end)
        next = {0, newLength};
    else if (newLength < end)
        next = {std::max<std::int64_t>(0, begin + newLength - end), newLength};
    else if (begin < 0)
        next = {0, std::min(newLength, end - begin)};
    if (next == old)
        return;
    storeRange(next);
    rangeChanged(old, next);
}

SampleRange BaseEditor::constrainRange(SampleRange r)
{
    // Four samples is the narrowest view, centred on the middle of the request: 100 to 102 becomes
    // 99 to 103. A source shorter than that still wins through the end check below, so with a
    // length of 2 the result is 0 to 2.
    if (r.end - r.begin <= 4)
    {
        const std::int64_t m = (r.begin + r.end) / 2;
        r = {m - 2, m + 2};
    }
    // Shifts rather than cuts, to keep the zoom: with a length of 1000, 900 to 1100 becomes 800 to
    // 1000. The lower bound of 0 also handles a request wider than the source, which becomes the
    // whole source.
    if (r.end > length)
        return {std::max<std::int64_t>(0, r.begin - (r.end - length)), length};
    if (r.begin < 0)
        return {0, std::min(length, r.end - r.begin)};
    return r;
}

void BaseEditor::rangeChanged(SampleRange, SampleRange)
{
    listeners.call([this](Listener& l) { l.viewRangeChanged(this); });
}

void BaseEditor::setCursorPosition(std::int64_t position, bool scrollIntoView)
{
    const std::int64_t old = cursor;
    cursor = position < 0 ? 0 : std::min(position, length);
    if (audioIO != nullptr)
    {
        if (scrubReader != nullptr)
        {
            // The scrub reader analyses here, outside the position lock the device callback waits on: the
            // transport's seek below finds it at that position already and keeps the analysis.
            scrubReader->setPosition(cursor);
            audioIO->setPlaybackPosition(cursor);
        }
        else
            audioIO->setPlaybackPosition(position);
    }
    if (position == old)
        return;
    // Scrolls by just the amount the cursor lies outside, which puts it at the view's edge: with
    // 1000 to 2000 shown and the cursor at 2300, the shift is 300. The history gets the range
    // before the scroll. This precedes the repaint because the repaint converts samples to pixels
    // with the current view.
    if (scrollIntoView)
    {
        if (cursor < begin)
        {
            pushViewHistory(getRange());
            scrollBy(cursor - begin);
        }
        if (cursor > end)
        {
            pushViewHistory(getRange());
            scrollBy(cursor - end);
        }
    }
    notifyCursorMoved();
    repaintCursorMove(old, position);
}

void BaseEditor::repaintCursorMove(std::int64_t oldPosition, std::int64_t newPosition)
{
    const int p0 = sampleToPixel(oldPosition);
    const int p1 = sampleToPixel(newPosition);
    // Moves within one pixel need no repaint. A move by one pixel is covered by a single strip; a
    // longer one repaints two narrow strips, so a jump from pixel 100 to 300 leaves the waveform
    // between them alone. Setting cursorVisible keeps a moving cursor from vanishing in the dark
    // half of its blink.
    if (p0 != p1)
    {
        cursorVisible = true;
        if (std::abs(p0 - p1) < 2)
            repaintRange({std::min(oldPosition, cursor), std::max(oldPosition, cursor)});
        else
        {
            repaintRange({cursor, cursor});
            repaintRange({oldPosition, oldPosition});
        }
    }
    if (scrubReader != nullptr)
        scrubReader->setPosition(cursor);
}

void BaseEditor::moveCursorBy(std::int64_t delta)
{
    setCursorPosition(std::clamp<std::int64_t>(cursor + delta, 0, length), true);
}

void BaseEditor::centreViewOn(std::int64_t position)
{
    // The half width is at least 1, so an empty view still yields a range. Near the ends the view
    // keeps its width and the position goes off centre: with a width of 1000, centring on 200
    // gives -300 to 700, which becomes 0 to 1000 in a longer source.
    const std::int64_t half = std::max<std::int64_t>(1, (end - begin) / 2);
    SampleRange r{position - half, position + half};
    if (r.end > length)
        r = {std::max<std::int64_t>(0, r.begin - (r.end - length)), length};
    else if (r.begin < 0)
        r = {0, std::min(length, r.end - r.begin)};
    setRange(r);
}

void BaseEditor::setSelection(const Selection& newSelection)
{
    // The new selection is stored before the hook runs, so listeners that call getSelection
    // already see it. An override of selectionChanged has to call this class's version, or the
    // listeners and the repaint are skipped.
    const Selection old = selection;
    selection = newSelection;
    selectionChanged(old, selection);
}

void BaseEditor::selectionChanged(const Selection&, const Selection&)
{
    listeners.call([this](Listener& l) { l.selectionChanged(this); });
    requestRepaint(getLocalBounds());
}

void BaseEditor::notifyCursorMoved()
{
    listeners.call([this](Listener& l) { l.cursorMoved(this); });
}

void BaseEditor::notifyOverviewChanged()
{
    listeners.call([this](Listener& l) { l.overviewChanged(this); });
}

void BaseEditor::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
}

void BaseEditor::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void BaseEditor::repaintRange(SampleRange range)
{
    // The margin makes an empty range a strip 4 pixels wide, which is how the cursor line is
    // repainted. The range must not be inverted, since the width is the end pixel minus the start
    // pixel.
    const int x0 = sampleToPixel(range.begin);
    const int w = sampleToPixel(range.end) - x0;
    requestRepaint({x0 - 2, area.getY(), w + 4, area.getHeight()});
}

void BaseEditor::repaintRangeEdges(SampleRange oldRange, SampleRange newRange)
{
    // Repaints just the bands the two edges moved across: from 100 to 500 to 150 to 500, that is
    // 100 to 150 and a thin strip at 500.
    repaintRange({std::min(oldRange.begin, newRange.begin), std::max(oldRange.begin, newRange.begin)});
    repaintRange({std::min(oldRange.end, newRange.end), std::max(oldRange.end, newRange.end)});
}

std::shared_ptr<Anchor> BaseEditor::findNearestAnchorEdge(std::int64_t sample, std::int64_t& edge)
{
    // The smallest integer stands for an edge infinitely far away, so the first real edge replaces
    // it. It is also what the caller gets when there is no anchor, so test the returned pointer
    // before using edge.
    edge = std::numeric_limits<std::int64_t>::min();
    std::shared_ptr<Anchor> nearest;
    auto* support = getAnchorSupport();
    if (support == nullptr)
        return nearest;
    // The differences are taken in double because subtracting the smallest 64-bit integer from a
    // sample position would overflow.
    const auto distance = [sample](std::int64_t p)
    { return std::abs(static_cast<double>(p) - static_cast<double>(sample)); };
    for (const auto& anchor : support->anchors)
    {
        if (distance(anchor->getPosition()) < distance(edge))
        {
            edge = anchor->getPosition();
            nearest = anchor;
        }
        if (distance(anchor->getEnd()) < distance(edge))
        {
            edge = anchor->getEnd();
            nearest = anchor;
        }
    }
    return nearest;
}

std::int64_t BaseEditor::snapPosition(std::int64_t sample)
{
    // Distances are compared in pixels, so the snap feels the same at each zoom level. The test is
    // strict: 4 pixels away snaps, 5 does not. The view's edges win over anchors.
    const int p = sampleToPixel(sample);
    if (std::abs(p - area.getX()) < 5)
        return begin;
    if (std::abs(p - area.getRight()) < 5)
        return end;
    std::int64_t edge = 0;
    if (findNearestAnchorEdge(sample, edge) != nullptr && std::abs(sampleToPixel(edge) - p) < 5)
        return edge;
    return sample;
}

juce::MouseCursor BaseEditor::createCursorFromSvg(const void* svgData, size_t sizeInBytes, juce::Point<int> hotSpot)
{
    return juce::MouseCursor(renderCursorImage(svgData, sizeInBytes), hotSpot.x, hotSpot.y);
}

juce::Image BaseEditor::renderCursorImage(const void* svgData, size_t sizeInBytes)
{
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    if (auto drawable = juce::Drawable::createFromImageData(svgData, sizeInBytes))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, {0.0f, 0.0f, 24.0f, 24.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    return image;
}

// Mouse, wheel and keys.

void BaseEditor::mouseMove(const juce::MouseEvent& e)
{
    overlayMouseMove(e);
}

void BaseEditor::mouseDown(const juce::MouseEvent& e)
{
    if (overlayMouseDown(e) || !e.mods.isLeftButtonDown())
        return;
    // Kept because the timer repeats the drag while auto-scrolling and has no event to read
    // modifiers from.
    mouseDownMods = e.mods.getRawFlags();
    mouseDownPoint = {e.x, e.y};
    mouseDownSample = pixelToSample(e.x);
    mouseMode = getMouseMode(mouseDownPoint, mouseDownMods);
    dragFromMouse = e.source.isMouse();
    if (mouseMode == 1)
    {
        // prepareDrag receives the selection itself, not a copy, and may change it in place before
        // beginDrag; such a change doesn't pass through setSelection and so notifies nobody.
        prepareDrag(selection);
        beginDrag(mouseDownPoint, mouseDownMods);
    }
    else if (mouseMode == 2)
        dragStartSelection = selection;
    else if (mouseMode == 3)
        toolMouseDown(mouseDownPoint);
    updateCursor();
    requestRepaint(getLocalBounds());
}

void BaseEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!overlayMouseDrag(e) && e.mods.isLeftButtonDown())
        handleDrag({e.x, e.y}, e.mods.getRawFlags());
}

void BaseEditor::handleDrag(juce::Point<int> point, int mods)
{
    // The pointer can leave the component during a drag, so the sample is limited to the source.
    const std::int64_t s = std::clamp<std::int64_t>(pixelToSample(point.x), 0, length);
    switch (mouseMode)
    {
    case 1:
        continueDrag(point, mods);
        break;
    case 2:
    {
        // The selection is updated first, because the cursor placement below reads it. While this
        // editor plays or is paused, the cursor is left to the transport. Otherwise, with 1000 to
        // 3000 selected and the pointer at 3000, a plain drag puts the cursor at 1000, while one
        // with Shift, Ctrl or Alt puts it at 3000.
        continueSelectionDrag(point, mods);
        if (getTransportState() != AudioIO::Stopped)
            break;
        const auto range = selection.getTimeRange();
        const juce::ModifierKeys keys(mods);
        const bool plain = !keys.isShiftDown() && !keys.isCtrlDown() && !keys.isAltDown();
        if (selection.hasTimeRange() && range.first <= s && s <= range.second && plain)
            setCursorPosition(range.first, true);
        else
            setCursorPosition(s, true);
        break;
    }
    case 3:
        toolMouseDrag(point);
        break;
    default:
        break;
    }
}

void BaseEditor::mouseUp(const juce::MouseEvent& e)
{
    if (overlayMouseUp(e))
        return;
    // In a JUCE release event the modifiers still include the button that was let go, so these
    // tests name the released button.
    if (e.mods.isRightButtonDown())
    {
        showContextMenu(localPointToGlobal(juce::Point<int>(e.x, e.y)));
        return;
    }
    if (!e.mods.isLeftButtonDown())
        return;
    const juce::Point<int> point{e.x, e.y};
    const int mods = e.mods.getRawFlags();
    if (mouseMode == 1)
    {
        endDrag(point, mods);
        if (getTransportState() == AudioIO::Playing)
        {
            // The drag may have changed the selection, so running playback gets a new range. The
            // selection is used only if the play position is still before its end: at 2500 with
            // 1000 to 2000 selected, the whole source is played instead. The Playing state implies
            // a non-null audioIO.
            const auto range = selection.getTimeRange();
            if (selection.hasTimeRange() && range.first < range.second && audioIO->getPlaybackPosition() < range.second)
                audioIO->setPlaybackRange({range.first, range.second});
            else
                audioIO->setPlaybackRange({0, length});
        }
    }
    else if (mouseMode == 2)
    {
        // A release in the press's pixel column counts as a click, whatever the vertical movement.
        // It collapses the time range to the clicked sample on a copy, which keeps the rest of the
        // selection.
        if (e.x == e.getMouseDownX())
        {
            const std::int64_t p = pixelToSample(e.x);
            Selection click = selection;
            click.setTimeRange({p, p});
            setSelection(click);
            setCursorPosition(p, true);
        }
        else
            selectionDragEnded(dragStartSelection, pixelToSample(e.x), mods);
    }
    else if (mouseMode == 3)
        toolMouseUp(point, mods);
    // Returning to 0 also ends the timer's auto-scrolling.
    mouseMode = 0;
    updateCursor();
}

void BaseEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const bool ctrl = e.mods.isCommandDown();
    const bool shift = e.mods.isShiftDown();
    const float delta = wheel.deltaY;
    if (ctrl && shift)
        scrollVertically(delta * 0.5f);
    else if (ctrl)
        zoomVertically(std::pow(2.0f, -3.0f * delta));
    else if (shift)
    {
        // Momentum events after a trackpad flick add no history entries, so one flick doesn't
        // flood the history.
        if (!wheel.isInertial)
            pushViewHistory(getRange());
        scrollBy(static_cast<std::int64_t>(static_cast<double>(end - begin) * 0.1 * delta));
    }
    else if (!e.mods.isAltDown())
    {
        if (!wheel.isInertial)
            pushViewHistory(getRange());
        // The exponential makes opposite turns cancel: a delta of 0.1 gives a factor of about 0.81
        // and -0.1 about 1.23, whose product is 1.
        zoomAround(cursor, std::pow(2.0f, -3.0f * delta));
    }
}

juce::MouseCursor BaseEditor::getMouseCursor()
{
    juce::MouseCursor overlayCursor;
    if (overlayMouseCursor(getMouseXYRelative(), overlayCursor))
        return overlayCursor;
    return juce::MouseCursor::NormalCursor;
}

void BaseEditor::modifierKeysChanged(const juce::ModifierKeys&)
{
    updateCursor();
}

void BaseEditor::updateCursor()
{
    updateMouseCursor();
}

void BaseEditor::resized()
{
    layOutOverlays(getWidth(), getHeight());
}

bool BaseEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    if (mods.isAltDown())
        return false;
    // Before the first layout there are no pixels: step by single samples.
    std::int64_t step = area.getWidth() > 0 ? (end - begin) / area.getWidth() : 1;
    // A step is the number of samples one pixel shows: 44100 samples over 800 pixels give 55, or
    // 1100 with the command key. When zoomed in beyond one sample per pixel the division gives 0,
    // hence the minimum of 1.
    step = std::max<std::int64_t>(1, step);
    if (mods.isCommandDown())
        step *= 20;
    std::int64_t target = 0;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey)
        target = cursor - step;
    else if (code == juce::KeyPress::rightKey)
        target = cursor + step;
    else if (code == juce::KeyPress::homeKey && !mods.isCommandDown())
        target = 0;
    else if (code == juce::KeyPress::endKey && !mods.isCommandDown())
        target = length;
    else
        return false;
    setCursorPosition(std::clamp<std::int64_t>(target, 0, length), true);
    return true;
}

void BaseEditor::timerCallback()
{
    // Taken before the state is read, so the cursor's return after a stop is finished before this
    // tick blinks or scrolls.
    takeStopNotice();
    const bool playing = getTransportState() == AudioIO::Playing;
    if (playing)
    {
        const std::int64_t q = audioIO->getPlaybackPosition();
        // Pages forward by at least one view width. With 0 to 1000 shown, a play position of 1005
        // scrolls by 1000, and one of 2500 scrolls by 2500, so that the view starts at the play
        // position.
        if (q > end)
            scrollBy(std::max(end - begin, q - begin));
        const std::int64_t old = cursor;
        // Assigned directly, since setCursorPosition would seek the transport on each tick.
        cursor = q;
        notifyCursorMoved();
        repaintCursorMove(old, q);
    }
    const auto now = juce::Time::currentTimeMillis();
    if (now - lastBlink > blinkPeriod)
    {
        lastBlink = now;
        cursorVisible = playing ? true : !cursorVisible;
        repaintRange({cursor, cursor});
    }
    if (dragFromMouse && mouseMode != 0)
    {
        const auto c = getContentArea();
        const auto m = getCurrentMousePosition();
        // Without a width the speed computed below would divide by zero.
        if (c.getWidth() <= 0)
            return;
        // Scrolling speeds up with the pointer's distance from the edge: 100 pixels outside a
        // 500-pixel area showing 10000 samples scrolls 400 samples per tick. Repeating the drag
        // after each scroll extends the gesture to the newly shown samples even if the mouse
        // rests.
        const std::int64_t perTick = static_cast<std::int64_t>(c.getWidth()) * 5;
        if (m.x < c.getX())
        {
            scrollBy(static_cast<std::int64_t>(m.x - c.getX()) * (end - begin) / perTick);
            handleDrag(m, mouseDownMods);
        }
        if (m.x > c.getRight())
        {
            scrollBy(static_cast<std::int64_t>(m.x - c.getRight()) * (end - begin) / perTick);
            handleDrag(m, mouseDownMods);
        }
    }
}

// Transport and scrubbing.

void BaseEditor::transportStateChanged(std::shared_ptr<audio::BaseAudioReader> source, AudioIO::TransportState state)
{
    // Compares with the atomic address because the message thread may be replacing playbackReader
    // at this moment. The stored pointer is compared and not dereferenced here.
    if (state == AudioIO::Stopped && source != nullptr && source.get() == playbackReaderAddress.load())
        stopNotice.requestFromAudioThread();
}

void BaseEditor::takeStopNotice()
{
    stopNotice.poll();
}

int BaseEditor::getTransportState() const
{
    // The editor's own scrub reader also counts as Stopped, since it is not playbackReader.
    if (audioIO == nullptr || playbackReader == nullptr || audioIO->getSource() != playbackReader)
        return AudioIO::Stopped;
    return audioIO->getTransportState();
}

bool BaseEditor::togglePlayback(int mode, juce::String& errorMessage,
                                std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    if (length <= 0 || audioIO == nullptr)
        return true;
    if (audioIO->getTransportState() == AudioIO::Playing)
    {
        audioIO->stop();
        // Moves the cursor back now instead of at the next tick.
        takeStopNotice();
        return true;
    }
    std::int64_t start = cursor;
    const auto range = selection.getTimeRange();
    const bool hasRange = selection.hasTimeRange() && range.first < range.second;
    // With the cursor at 500, 1000 to 2000 selected and a length of 5000, mode 1 loops 1000 to
    // 2000, mode 3 plays 0 to 5000 and other modes play 500 to 2000. An empty selection counts as
    // none.
    if (mode == 1)
        playRange = hasRange ? SampleRange{range.first, range.second} : SampleRange{0, length};
    else if (mode == 3)
    {
        start = 0;
        playRange = {0, length};
    }
    else
        playRange = {cursor, hasRange ? range.second : length};
    loopFlag = mode == 1;

    playbackReader = createPlaybackReader(mode, std::move(processor));
    // Published before the transport gets the reader, so that a stop reported right after
    // setSource or play is recognised. On refusal both the reader and its address are dropped
    // again.
    playbackReaderAddress.store(playbackReader.get());
    if (!audioIO->setSource(playbackReader))
    {
        errorMessage = audioIO->getLastError();
        playbackReader.reset();
        playbackReaderAddress.store(nullptr);
        return false;
    }
    audioIO->play(start, {playRange.begin, playRange.end}, loopFlag);
    return true;
}

void BaseEditor::stopPlayback(bool releaseSource)
{
    if (audioIO == nullptr)
        return;
    audioIO->stop();
    if (releaseSource)
        audioIO->clearSource();
    takeStopNotice();
}

void BaseEditor::pausePlayback()
{
    if (audioIO != nullptr)
        audioIO->pause();
}

void BaseEditor::releasePlaybackSource()
{
    if (audioIO != nullptr)
        audioIO->clearSource();
}

audio::AudioProcessingReader* BaseEditor::setPlaybackBypassed(bool bypassed)
{
    // Casting a null pointer gives null, so having no reader and having one of another type end
    // the same way.
    auto* processing = dynamic_cast<audio::AudioProcessingReader*>(playbackReader.get());
    if (processing != nullptr)
        processing->setProcessFlag(bypassed);
    return processing;
}

void BaseEditor::startScrubbing(std::int64_t sample)
{
    if (audioIO == nullptr)
        return;
    // Read before the stop and the clearing below, after which the state would be Stopped and
    // there would be nothing to resume.
    resumeReader = getTransportState() == AudioIO::Playing ? playbackReader : nullptr;
    audioIO->stop();
    audioIO->clearSource();
    // The stop's cursor return belongs before the scrub position, as it would had it run synchronously.
    takeStopNotice();
    if (length <= 0)
        return;
    auto reader = std::make_shared<audio::ScrubAudioReader>();
    reader->setSource(createPlaybackReader(3, nullptr));
    reader->setPosition(sample);
    // Must be set before setCursorPosition is called, which then positions the scrub reader ahead
    // of the transport.
    scrubReader = reader;
    audioIO->setPlaybackRange({0, length});
    audioIO->setSource(scrubReader);
    setCursorPosition(sample, true);
}

void BaseEditor::stopScrubbing()
{
    if (audioIO == nullptr)
        return;
    audioIO->clearSource();
    if (resumeReader != nullptr && audioIO->setSource(resumeReader))
    {
        // Scrubbing may have left the old range behind: with 1000 to 2000 playing and the cursor
        // now at 2500, playback resumes over the whole source. The loop flag is kept.
        if (cursor >= playRange.end)
            playRange = {0, length};
        audioIO->play(cursor, {playRange.begin, playRange.end}, loopFlag);
    }
    // From here on setCursorPosition addresses the transport alone.
    scrubReader.reset();
}
} // namespace kelm
