/*
 * Shows a timeline's tracks and clips and turns mouse gestures into edits of them. Samples and
 * pixels are converted through the visible range and the content area. Painting describes the
 * clips under the timeline's lock, draws missing waveforms outside it, then composes the view from
 * cached images. A drag picks its mode and saves the timeline's state in beginDrag, edits live in
 * continueDrag and becomes one undo step in endDrag. Timeline changes are relayed to a handler
 * that refreshes overlays, length and overview, while a timer follows recordings and pending
 * clips.
 */
#include "editors/MultitrackEditor.h"

#include "core/graphics/BitmapImage.h"
#include "dsp/effects/FadeCurve.h"
#include "dsp/effects/TimeScaleModification.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioProcessingReader.h"
#include "editing/BaseMediaSource.h"
#include "editing/CopyAudioTask.h"
#include "editing/TimelineTrack.h"
#include "editing/visualizers/WaveformVisualizer.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kelm
{
namespace
{
using editing::TimelineClip;
using editing::TimelineClipList;
using editing::TimelineTrack;

// The property number under which a track keeps its height in pixels; trackHeight falls back to
// defaultTrackHeight when it is not set.
constexpr int heightProperty = 3;
constexpr int defaultTrackHeight = 100;
// Serves both as the reach of a clip's edge for the mouse and as the distance at which a trimmed
// edge jumps to a source boundary.
constexpr int edgeGrabPixels = 5;
constexpr float crossFadeRangeDb = -40.0f;

struct CrossFadeChoice
{
    const char* text;
    audio::FadeFunction function;
};
// The function's number is also its menu item id. The values must stay above zero, because
// showCrossFadeMenu takes a result of 0 or less as no choice. The array's order is the menu's
// order.
constexpr CrossFadeChoice crossFadeChoices[] = {{"Constant power", audio::FadeFunction(5)},
                                                {"Sinusoidal", audio::FadeFunction(3)},
                                                {"Linear", audio::FadeFunction(2)},
                                                {"Exponential", audio::FadeFunction(1)},
                                                {"Logarithmic", audio::FadeFunction(4)}};

bool containsClip(const TimelineClipList& list, const std::shared_ptr<TimelineClip>& clip)
{
    // Compares pointers, so two clips with equal contents are still different clips.
    return std::find(list.begin(), list.end(), clip) != list.end();
}

audio::FadeFunction crossFadeOf(const TimelineClip& clip)
{
    // A clip without a stored function fades with function 3, listed as Sinusoidal in the menu.
    return clip.getEnum<audio::FadeFunction>(TimelineClip::fadeFunctionProperty, audio::FadeFunction(3));
}

/** The 8-bit thumbnail as the alpha of a black ARGB image. */
juce::Image toMaskImage(graphics::BitmapImage& bitmap)
{
    // The image is not cleared first, since the loop below writes every pixel.
    juce::Image image(juce::Image::ARGB, bitmap.getWidth(), bitmap.getHeight(), false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* source = bitmap.lock();
    const auto stride = static_cast<std::ptrdiff_t>(bitmap.getStrideBytes());
    for (int y = 0; y < bitmap.getHeight(); ++y)
    {
        // Rows are found by the stride, which may be larger than the width. The colour channels
        // are zero, so the pixel is valid premultiplied ARGB at any alpha: a source byte of 128
        // becomes (128, 0, 0, 0).
        const std::uint8_t* row = source + y * stride;
        std::uint8_t* line = pixels.getLinePointer(y);
        for (int x = 0; x < bitmap.getWidth(); ++x)
            reinterpret_cast<juce::PixelARGB*>(line + x * pixels.pixelStride)->setARGB(row[x], 0, 0, 0);
    }
    bitmap.unlock();
    return image;
}

/** The pixels Graphics::drawRect covers, filled as whole-pixel rectangles: drawRect goes through a float rectangle
    list and an edge table each time, which adds up over hundreds of clips. */
void drawFrame(juce::Graphics& g, juce::Rectangle<int> r, int thickness)
{
    // Each strip is cut off the rectangle before the next is filled, so corners are painted once
    // and a translucent frame has no darker or brighter spots there. A 10 by 6 frame of thickness
    // 1 gives two 10 by 1 strips and two 1 by 4 sides.
    g.fillRect(r.removeFromTop(thickness));
    g.fillRect(r.removeFromBottom(thickness));
    g.fillRect(r.removeFromLeft(thickness));
    g.fillRect(r.removeFromRight(thickness));
}

void drawClipName(juce::Graphics& g, const std::string& name, juce::Rectangle<int> bounds)
{
    // The text is inset by 4 pixels at the sides and 2 above and below. The sizes are held at zero
    // or more: a clip 6 wide would otherwise ask for a width of -2.
    g.setColour(juce::Colours::white);
    g.drawText(ui::toJuceString(name),
               juce::Rectangle<int>(bounds.getX() + 4, bounds.getY() + 2, std::max(bounds.getWidth() - 8, 0),
                                    std::max(bounds.getHeight() - 4, 0)),
               juce::Justification::topLeft, true);
}

// Room around a cached cross fade for the strokes' width and mitred joints (up to three stroke widths out).
constexpr int crossFadeMargin = 6;
// Larger cross fades are drawn directly rather than kept.
constexpr std::int64_t largestCachedCrossFade = 1 << 20;

/** Cached pictures are made at one pixel per unit: a scaled context (a high-density display) draws afresh instead,
    so curves and text stay sharp. */
bool drawsPixelForPixel(juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
}

/** The smallest part of the image holding every pixel that is not fully transparent. */
juce::Rectangle<int> findOpaqueArea(const juce::Image& image)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // The search starts from an inside-out rectangle that the first visible pixel turns right way
    // round. Right and bottom are exclusive: visible columns 2 to 5 give left 2, right 6 and width
    // 4.
    int left = image.getWidth();
    int top = image.getHeight();
    int right = 0;
    int bottom = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour(x, y).getAlpha() != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    // An image with no visible pixel keeps right at 0, so its whole bounds are returned and the
    // caller never crops to an empty area.
    return right > left ? juce::Rectangle<int>(left, top, right - left, bottom - top) : image.getBounds();
}

/** The white shade and the two curves, in the rectangle. */
void drawCrossFadeCurves(juce::Graphics& g, audio::FadeFunction function, juce::Rectangle<int> bounds)
{
    g.setColour(juce::Colour(0x4cffffff));
    g.fillRect(bounds);
    const int width = bounds.getWidth();
    const auto height = static_cast<float>(bounds.getHeight());
    for (const bool fadeOut : {true, false})
    {
        // One gain per pixel column, starting at 1 and shaped by the fade. The rectangle must be
        // at least one pixel wide because gain[0] is read below; drawCrossFade turns empty ones
        // away.
        audio::Signal32 gains(1, width, 1.0f);
        audio::applyFadeCurve(function, fadeOut, crossFadeRangeDb, 0, width, gains);
        const float* gain = gains.getReadPointer(0);
        juce::Path path;
        // Gain 1 lies at the top and gain 0 at the bottom: in a height of 98, a gain of 0.25 is
        // drawn at 73.5.
        path.startNewSubPath(0.0f, (1.0f - gain[0]) * height);
        for (int i = 1; i < width; ++i)
            path.lineTo(static_cast<float>(i), (1.0f - gain[i]) * height);
        g.setColour(juce::Colour(fadeOut ? 0xffff0000 : 0xff0000ff));
        g.strokePath(
            path, juce::PathStrokeType(1.5f),
            juce::AffineTransform::translation(static_cast<float>(bounds.getX()), static_cast<float>(bounds.getY())));
    }
}
} // namespace

MultitrackEditor::MultitrackEditor(AudioIO* io, std::shared_ptr<editing::Timeline> edited)
    : BaseEditor(io), timeline(std::move(edited))
{
    jassert(timeline != nullptr);
    audio::WaveformVisualizer::installTimelineClipRenderer();
    // Edits of the timeline, workers' included, change its anchors under the timeline's lock.
    anchorOverlay = std::make_unique<AnchorOverlay>(this, timeline.get(), timeline.get(), &timeline->getLock());
    addOverlay(anchorOverlay.get());
    // Listening begins once the anchor overlay is in place. The direct call that follows brings
    // the view up to date with what the timeline already holds, for which no notification will
    // come.
    timeline->addListener(this);
    handleTimelineChange();
}

MultitrackEditor::~MultitrackEditor()
{
    // Notifications end before the overlays go. Each overlay is taken off the editor's list, which
    // was given a raw pointer, before its owner frees it.
    timeline->removeListener(this);
    for (int i = multitrackListeners.size(); --i >= 0;)
        multitrackListeners.removeAndReturn(i);
    removeOverlay(anchorOverlay.get());
    anchorOverlay.reset();
    for (const auto& overlay : automationOverlays)
        removeOverlay(overlay.get());
    automationOverlays.clear();
    dragClip.reset();
}

template <typename Call>
void MultitrackEditor::callListeners(Call&& call)
{
    for (int i = multitrackListeners.size(); --i >= 0;)
    {
        // A listener may remove itself or others during its call, so the index is pulled back into
        // the array before each use. With three listeners, if the call for index 2 removes two,
        // the loop arrives with 1, is lowered to 0 and calls the one left.
        i = std::min(i, multitrackListeners.size() - 1);
        if (i < 0)
            break;
        call(*multitrackListeners.getUnchecked(i));
    }
}

void MultitrackEditor::addMultitrackListener(Listener* listener)
{
    // Adding a listener twice has no effect, so each gets one call per event.
    if (listener != nullptr)
        multitrackListeners.addIfNotAlreadyThere(listener);
}

void MultitrackEditor::removeMultitrackListener(Listener* listener)
{
    multitrackListeners.removeAllInstancesOf(listener);
}

int MultitrackEditor::toPixel(std::int64_t sample) const
{
    const auto range = getRange();
    const auto content = getArea();
    // An empty range would divide by zero; everything then maps to the left edge.
    if (range.end == range.begin)
        return content.getX();
    // Multiplies before dividing so that the fraction is lost only once. With a range of 0 to
    // 44100, 441 pixels and a left edge at 1, sample 22050 gives 1 + 220 = 221. Samples outside
    // the range give pixels outside the content area.
    return content.getX() + static_cast<int>((sample - range.begin) * content.getWidth() / (range.end - range.begin));
}

int MultitrackEditor::toClampedPixel(std::int64_t sample) const
{
    const auto range = getRange();
    // Clips partly out of view end at the content's edges. Those wholly outside get the same pixel
    // for both ends, hence no width, which painting uses to skip them.
    return toPixel(std::clamp(sample, range.begin, std::max(range.begin, range.end)));
}

std::int64_t MultitrackEditor::toSample(int x) const
{
    const auto range = getRange();
    const auto content = getArea();
    if (content.getWidth() == 0)
        return range.begin;
    // The inverse of toPixel, to the accuracy of one pixel: with 100 samples per pixel and a left
    // edge at 1, pixel 221 gives sample 22000, although 22050 also maps to it.
    return range.begin + static_cast<std::int64_t>(x - content.getX()) * (range.end - range.begin) / content.getWidth();
}

int MultitrackEditor::trackHeight(const TimelineTrack& track) const
{
    return track.hasProperty(heightProperty) ? track.getShort(heightProperty) : defaultTrackHeight;
}

void MultitrackEditor::updateAutomationOverlays()
{
    using CurveId = TimelineTrack::AutomationCurveId;
    constexpr int trackIndexProperty = 0;
    constexpr int curveIdProperty = 1;
    // Works in two passes: overlays whose track or curve is gone are dropped first, then each
    // existing curve gets its overlay created or refreshed. The lock covers both, so the curves
    // cannot change between the look-up and the use of their pointers.
    std::lock_guard guard(timeline->getLock());
    for (auto it = automationOverlays.begin(); it != automationOverlays.end();)
    {
        const auto track = timeline->getTrack((*it)->getInt(trackIndexProperty, -1));
        const auto id = (*it)->getEnum<CurveId>(curveIdProperty);
        if (track == nullptr || !track->hasAutomationCurve(id))
        {
            // The editor's list holds a raw pointer to the overlay, so it is taken out there
            // before the erase releases it.
            removeOverlay(it->get());
            it = automationOverlays.erase(it);
        }
        else
            ++it;
    }
    // A timeline without a positive sample rate gives its new overlays a rate of 1.
    const double rate = timeline->getFormat().sampleRate;
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrack(i);
        for (const auto id : track->getAutomationCurveIds())
        {
            auto* curve = track->findAutomationCurve(id);
            std::shared_ptr<AutomationCurveOverlay> overlay;
            // The track index and curve id stored on an overlay identify it, so an overlay is
            // reused for whatever track now stands at its index.
            for (const auto& existing : automationOverlays)
                if (existing->getInt(trackIndexProperty, -1) == i && existing->getEnum<CurveId>(curveIdProperty) == id)
                    overlay = existing;
            // A reused overlay is pointed at the curve found now, as the track may hold another
            // curve object under the same id.
            const bool created = overlay == nullptr;
            if (created)
                overlay =
                    std::make_shared<AutomationCurveOverlay>(this, timeline.get(), curve, rate > 0.0 ? rate : 1.0);
            else
                overlay->setCurve(curve);
            const auto bounds = getTrackBounds(i);
            overlay->setBounds(bounds);
            repaint(bounds);
            overlay->setRange(getRange());
            overlay->setInt(trackIndexProperty, i);
            overlay->setEnum(curveIdProperty, id);
            overlay->setHighlightOnHover();
            const auto decibels = [](const audio::AutomationCurve::Point& p)
            { return juce::String(p.value, 1) + " dB"; };
            const auto percent = [](const audio::AutomationCurve::Point& p)
            { return juce::String(p.value * 100.0f, 1) + " %"; };
            // Curves 0 and 1 are shown in decibels from -60 to 12. Curves 2 and 3 run from -1 to 1
            // and are labelled in percent, so 0.25 reads as 25.0 %. Other ids keep the overlay's
            // own defaults.
            switch (static_cast<int>(id))
            {
            case 0:
            case 1:
                overlay->setColour(juce::Colour(id == CurveId::gain ? 0xff4682b4 : 0xff20b2aa));
                overlay->setValueRange(-60.0f, 12.0f);
                overlay->setValueTextFunction(decibels);
                break;
            case 2:
            case 3:
                overlay->setColour(juce::Colour(id == CurveId::horizontalPan ? 0xffffff00 : 0xffff0000));
                overlay->setValueRange(-1.0f, 1.0f);
                overlay->setValueTextFunction(percent);
                break;
            default:
                break;
            }
            // A new overlay is registered after it has been set up; a reused one is already on
            // both lists and must not be added twice.
            if (created)
            {
                addOverlay(overlay.get());
                automationOverlays.push_back(overlay);
            }
        }
    }
}

void MultitrackEditor::setAutomationDimmed(bool dimmed)
{
    for (const auto& overlay : automationOverlays)
    {
        overlay->setDimmed(dimmed);
        repaint(overlay->getBounds());
    }
}

void MultitrackEditor::moveAutomationPoints(int trackIndex, std::pair<std::int64_t, std::int64_t> range,
                                            std::int64_t delta)
{
    std::lock_guard guard(timeline->getLock());
    const auto track = timeline->getTrack(trackIndex);
    const double rate = timeline->getFormat().sampleRate;
    // The negated test also turns away a rate that is not a number, which a plain comparison with
    // zero would let through.
    if (track == nullptr || !(rate > 0.0))
        return;
    // Curve points are in seconds, the arguments in samples. At 44100, a range of 44100 to 88200
    // with a delta of 22050 moves the points between 1 and 2 seconds by half a second.
    for (const auto id : track->getAutomationCurveIds())
        if (auto* curve = track->findAutomationCurve(id))
            curve->movePoints({static_cast<double>(range.first) / rate, static_cast<double>(range.second) / rate},
                              static_cast<double>(delta) / rate);
}

void MultitrackEditor::setSelectedTrack(int index)
{
    // With no tracks the upper limit would be -1; it is raised to 0 so that the clamp keeps a
    // valid order.
    selectedTrack = std::clamp(index, 0, std::max(0, timeline->getNumTracks() - 1));
    repaint();
}

juce::Rectangle<int> MultitrackEditor::getTrackBounds(int index)
{
    // updateAutomationOverlays calls this while holding the same lock, so the lock has to allow
    // being taken again by its holder.
    std::lock_guard guard(timeline->getLock());
    const auto content = getArea();
    int y = content.getY();
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const int height = trackHeight(*timeline->getTrack(i));
        if (i == index)
            return {content.getX(), y, content.getWidth(), height};
        y += height;
    }
    // An index that matches no track, -1 included, gives a rectangle of no height below the last
    // track, so callers need no check of their own.
    return {content.getX(), y, content.getWidth(), 0};
}

int MultitrackEditor::getTrackAt(juce::Point<int> point)
{
    std::lock_guard guard(timeline->getLock());
    const auto content = getArea();
    if (point.x < content.getX() || point.x >= content.getRight())
        return -1;
    int top = 0;
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const int height = trackHeight(*timeline->getTrack(i));
        // The lower bound belongs to the track and the upper one to the next, so a point on a
        // border hits one track. Points beside the content or below the last track give -1.
        if (point.y >= top && point.y < top + height)
            return i;
        top += height;
    }
    return -1;
}

std::shared_ptr<TimelineClip> MultitrackEditor::getClipAt(juce::Point<int> point)
{
    std::lock_guard guard(timeline->getLock());
    int top = getArea().getY();
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrack(i);
        const int height = trackHeight(*track);
        // The clip's rows lie one pixel inside the track at the top and the bottom; a track less
        // than 3 high leaves none and its clips cannot be hit.
        const int inner = height < 3 ? 0 : height - 2;
        for (const auto& clip : track->getClips())
        {
            const int x1 = toClampedPixel(clip->getTimelineRange().start);
            const int x2 = toClampedPixel(clip->getTimelineRange().end);
            // The reach goes edgeGrabPixels beyond both ends so that an edge can be caught from
            // just outside: a clip from pixel 100 to 200 is hit from 95 to 204. Where clips
            // overlap, the first in the track's list wins.
            if (std::min(x1 - edgeGrabPixels, x2 + edgeGrabPixels) <= point.x && point.x < x2 + edgeGrabPixels &&
                top + 1 <= point.y && point.y < top + 1 + inner)
                return clip;
        }
        top += height;
    }
    return nullptr;
}

juce::Rectangle<int> MultitrackEditor::getCrossFadeBounds(const std::shared_ptr<TimelineClip>& clip)
{
    if (clip == nullptr)
        return {};
    std::lock_guard guard(timeline->getLock());
    // Rows as paint places the clips (tracks counted from row 0, the clip one row below its track's top), so the
    // fade lies on its clip and is hit where it shows.
    int top = 0;
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrack(i);
        const int height = trackHeight(*track);
        // The clip is not asked for its track. Each track is tried in turn and the first that
        // reports an overlap of some length gives the row.
        const auto overlap = track->getOverlapWithPrevious(*clip);
        if (overlap.start != overlap.end)
        {
            const int x1 = toClampedPixel(overlap.start);
            const int x2 = toClampedPixel(overlap.end);
            return {std::min(x1, x2), top + 1, std::abs(x2 - x1), std::max(height - 2, 0)};
        }
        top += height;
    }
    return {};
}

TimelineClipList MultitrackEditor::getSelectedClips() const
{
    const auto current = getSelection();
    return current.getValue<TimelineClipList>(selectedClipsProperty, {});
}

std::int64_t MultitrackEditor::snapPosition(std::int64_t sample)
{
    // A positive gridSnap pulls the position back to the start of its beat. At 44100 and a tempo
    // of 120 a beat is 22050 samples, so 50000 becomes 44100. A tempo of zero makes the beat
    // infinite or undefined, and the check below then skips the grid.
    if (gridSnap > 0.0)
    {
        const double tempo = timeline->getFloat(editing::Timeline::tempoProperty, defaultTempo);
        const double beat = timeline->getFormat().sampleRate * 60.0 / tempo;
        if (beat > 0.0 && std::isfinite(beat))
            sample = std::llround(std::trunc(static_cast<double>(sample) / beat) * beat);
    }
    // The base snapping reads the anchor list, which the timeline's edits change under its lock.
    std::lock_guard guard(timeline->getLock());
    return BaseEditor::snapPosition(sample);
}

void MultitrackEditor::rangeChanged(SampleRange oldRange, SampleRange newRange)
{
    // The anchors, the listeners and the automation overlays get the new range before the single
    // repaint, so they are drawn for the same view as the clips.
    BaseEditor::rangeChanged(oldRange, newRange);
    if (anchorOverlay != nullptr)
        anchorOverlay->setVisibleRange(newRange);
    callListeners([&](Listener& l) { l.viewRangeChanged(this, newRange); });
    for (const auto& overlay : automationOverlays)
        overlay->setRange(newRange);
    repaint();
}

void MultitrackEditor::timelineChanged(editing::Timeline&)
{
    // Workers can edit the timeline too, so no editor state is touched here; the handler runs when
    // the relay delivers the posted call.
    relay.post([this] { handleTimelineChange(); });
}

void MultitrackEditor::handleTimelineChange()
{
    updateAutomationOverlays();
    // Leaves a tenth of free room behind the last clip, and the length never shrinks here. A
    // timeline of 1000000 samples asks for 1100000, but an editor already at 2000000 stays there.
    const auto grown = static_cast<std::int64_t>(static_cast<double>(timeline->getLength()) * 1.1);
    setLength(std::max(getLength(), grown));
    // Emptying the image is what makes the next renderOverview draw again. It has to happen before
    // the listeners are told, as they may ask for the overview during the call.
    overviewImage = {};
    callListeners([&](Listener& l) { l.timelineChanged(this, nullptr); });
    const int tracks = timeline->getNumTracks();
    // Tracks may have been removed, so the selected index is brought back into range; with one
    // track or none it is 0.
    selectedTrack = tracks < 2 ? 0 : std::clamp(selectedTrack, 0, tracks - 1);
    repaint();
}

juce::Image MultitrackEditor::renderOverview(int width, int height)
{
    if (overviewImage.isValid())
        return overviewImage;
    overviewImage = juce::Image(juce::Image::RGB, std::max(width, 1), std::max(height, 1), false);
    juce::Graphics g(overviewImage);
    g.fillAll(findColour(backgroundColourId));
    // At least 1, since clip positions are divided by it below.
    const auto editorLength = static_cast<float>(std::max<std::int64_t>(getLength(), 1));
    std::lock_guard guard(timeline->getLock());
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrack(i);
        const auto count = static_cast<float>(timeline->getNumTracks());
        g.setColour(juce::Colour(track->getValue<std::uint32_t>(TimelineTrack::colourProperty, defaultTrackColour)));
        for (const auto& clip : track->getClips())
        {
            const auto range = clip->getTimelineRange();
            // Tracks share the height equally, whatever their height in the editor. In 60 pixels,
            // four tracks get 15 each and fill 14.5, which leaves a thin gap; the fill never drops
            // under half a pixel.
            g.fillRect(static_cast<float>(range.start) * static_cast<float>(width) / editorLength,
                       static_cast<float>(i) * static_cast<float>(height) / count,
                       static_cast<float>(range.end - range.start) * static_cast<float>(width) / editorLength,
                       std::max(static_cast<float>(height) / count - 0.5f, 0.5f));
        }
    }
    return overviewImage;
}

void MultitrackEditor::paint(juce::Graphics& g)
{
    const auto content = getArea();
    g.setColour(juce::Colour(0xff000000));
    g.fillRect(content);
    const auto selected = getSelectedClips();
    // The stamp for cached pictures used by this paint. It must advance before any clip is drawn,
    // since the clean-up at the end drops entries that carry another number.
    ++paintCount;
    // What the paint needs of the timeline is taken under its lock; thumbnails that are not cached are drawn
    // after it from frozen copies of their clips, since drawing reads peak files.
    std::vector<TrackPaint> rows;
    {
        // The lock is held while the rows are described and no longer. The drawing below works
        // from these descriptions, not from the live tracks.
        std::lock_guard guard(timeline->getLock());
        const bool showNames = timeline->getBool(editing::Timeline::showClipNamesProperty);
        int y = 0;
        for (int i = 0; i < timeline->getNumTracks(); ++i)
        {
            const auto track = timeline->getTrack(i);
            TrackPaint& row = rows.emplace_back();
            row.selected = i == selectedTrack;
            row.y = y;
            row.height = trackHeight(*track);
            const juce::Colour colour(
                track->getValue<std::uint32_t>(TimelineTrack::colourProperty, defaultTrackColour));
            for (const auto& clip : track->getClips())
                row.clips.push_back(describeClip(*track, clip, colour, row.y, row.height, showNames));
            y += row.height;
        }
    }
    // Remembers whether a waveform had to be drawn, so a paint served wholly from the cache does
    // not take the lock a second time.
    bool drawn = false;
    for (auto& row : rows)
        for (auto& item : row.clips)
            if (item.frozen != nullptr)
            {
                // A frozen copy is set only when no cached waveform was found. The result is used
                // by this paint even if the clip has changed meanwhile and the picture is not
                // stored.
                item.picture =
                    item.frozen->drawWaveformImage(item.shown, item.bounds.getWidth(), item.bounds.getHeight());
                drawn = true;
            }
    if (drawn)
    {
        std::lock_guard guard(timeline->getLock());
        for (const auto& row : rows)
            for (const auto& item : row.clips)
                // A clip changed since it was described keeps no picture of its old state.
                if (item.frozen != nullptr && item.clip->getSnapshotCopy() == item.frozen)
                    item.clip->storeWaveformImage(item.picture, item.shown);
    }
    // The order decides what lies on top: row backgrounds, clips, the frame, the cursor and
    // finally the overlays.
    for (const auto& row : rows)
    {
        g.setColour(findColour(row.selected ? selectedTrackColourId : backgroundColourId));
        g.fillRect(content.getX() + 1, row.y + 1, std::max(content.getWidth() - 2, 0), std::max(row.height - 2, 0));
        for (const auto& item : row.clips)
            paintClip(g, item, selected);
    }
    // Only what this paint used stays: pictures of clips out of view or redrawn at another size go.
    std::erase_if(clipFaces, [this](const auto& entry) { return entry.second.lastPaint != paintCount; });
    std::erase_if(crossFadePictures, [this](const auto& entry) { return entry.second.lastPaint != paintCount; });
    g.setColour(findColour(frameColourId));
    g.drawRect(content.expanded(1), 1);
    if (isCursorVisible())
    {
        g.setColour(findColour(cursorColourId));
        g.fillRect(toPixel(getCursorPosition()), content.getY(), 1, content.getHeight());
    }
    paintOverlays(g);
}

MultitrackEditor::ClipPaint MultitrackEditor::describeClip(const TimelineTrack& track,
                                                           const std::shared_ptr<TimelineClip>& clip,
                                                           juce::Colour colour, int y, int height, bool showNames)
{
    // Called with the timeline's lock held. It collects what paintClip needs by value or shared
    // pointer, so that drawing can go on after the lock is released.
    ClipPaint item;
    item.clip = clip;
    item.colour = colour;
    item.range = clip->getTimelineRange();
    const int x1 = toClampedPixel(item.range.start);
    const int x2 = toClampedPixel(item.range.end);
    item.bounds = {std::min(x1, x2), y + 1, std::abs(x2 - x1), height < 3 ? 0 : height - 2};
    // The clip is out of view or narrower than a pixel. Returning now avoids the waveform look-up
    // and the frozen copy for something paintClip skips anyway.
    if (item.bounds.getWidth() == 0)
        return item;
    // A clip whose task is still running is not ready: status and progress are filled in for the
    // text shown in place of its waveform.
    item.ready = clip->getTaskState(item.status, item.progress);
    if (item.ready && item.bounds.getHeight() > 0)
    {
        const auto view = getRange();
        // The visible part, counted from the clip's start. With a view of 1000 to 5000 and a clip
        // at 3000 to 9000 this is 0 to 2000.
        item.shown = {std::max<long long>(view.begin, item.range.start) - item.range.start,
                      std::min<long long>(view.end, item.range.end) - item.range.start};
        // The cached waveform has to match both the visible part and the pixel size, so scrolling
        // through a clip or zooming leads to a new drawing.
        item.picture = clip->findWaveformImage(item.shown, item.bounds.getWidth(), item.bounds.getHeight());
        if (item.picture == nullptr)
            item.frozen = clip->getSnapshotCopy();
    }
    if (showNames)
        item.name = clip->getString(TimelineClip::nameProperty);
    // The track being painted holds the clip: these are the bounds getCrossFadeBounds gives (the clip's rows),
    // without searching every track.
    const auto overlap = track.getOverlapWithPrevious(*clip);
    if (overlap.start != overlap.end)
    {
        const int f1 = toClampedPixel(overlap.start);
        const int f2 = toClampedPixel(overlap.end);
        item.crossFade = {std::min(f1, f2), y + 1, std::abs(f2 - f1), std::max(height - 2, 0)};
        item.crossFadeFunction = crossFadeOf(*clip);
    }
    return item;
}

void MultitrackEditor::paintClip(juce::Graphics& g, const ClipPaint& item, const TimelineClipList& selected)
{
    const auto& bounds = item.bounds;
    if (bounds.getWidth() == 0)
        return;
    const bool isSelected = containsClip(selected, item.clip);
    auto colour = item.colour;
    // Selected clips are paler and brighter, with the brightness capped at 1: 0.5 becomes 0.75,
    // while 0.8 reaches the cap.
    if (isSelected)
        colour = colour.withSaturation(std::min(colour.getSaturation() * 0.8f, 1.0f))
                     .withBrightness(std::min(colour.getBrightness() * 1.5f, 1.0f));
    const auto& picture = item.picture;
    const auto& name = item.name;
    // The finished face can be used only if it fits the clip pixel for pixel. Otherwise the same
    // layers are drawn one by one below: colour, waveform, name.
    if (picture != nullptr && picture->getWidth() == bounds.getWidth() && picture->getHeight() == bounds.getHeight() &&
        drawsPixelForPixel(g))
    {
        // Blending (or copying) one cached image is far cheaper than filling, shading and laying out text anew.
        g.setOpacity(1.0f);
        g.drawImageAt(getClipFace(picture, colour, name), bounds.getX(), bounds.getY());
    }
    else
    {
        g.setColour(colour);
        g.fillRect(bounds);
        if (picture != nullptr)
        {
            // The mask is filled with the current colour, so the waveform appears as black at
            // about half strength where the mask is full, and the clip's colour shows through.
            g.setColour(juce::Colour(0x7f000000));
            g.drawImageAt(toMaskImage(*picture), bounds.getX(), bounds.getY(), true);
        }
        else if (!item.ready)
        {
            // The placeholders are replaced after translation, so a translated sentence may put
            // them in another order.
            const auto text = ui::translate("#TASK#, #PROGRESS#% done")
                                  .replace("#TASK#", ui::toJuceString(item.status))
                                  .replace("#PROGRESS#", juce::String(item.progress, 1));
            g.setColour(juce::Colours::white);
            g.drawText(text, bounds, juce::Justification::centred, true);
        }
        if (!name.empty())
            drawClipName(g, name, bounds);
    }

    // Drawn over the waveform and before the frame, so the frame stays visible along the edges of
    // a cross fade.
    if (!item.crossFade.isEmpty())
        drawCrossFade(g, item.crossFadeFunction, item.crossFade);
    if (isSelected)
    {
        g.setColour(juce::Colours::white);
        // Expanded by one pixel and two thick, the frame lies half outside and half inside the
        // clip.
        drawFrame(g, bounds.expanded(1), 2);
    }
    else
    {
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        drawFrame(g, bounds, 1);
    }
}

void MultitrackEditor::drawCrossFade(juce::Graphics& g, const TimelineClip& clip, juce::Rectangle<int> bounds)
{
    drawCrossFade(g, crossFadeOf(clip), bounds);
}

void MultitrackEditor::drawCrossFade(juce::Graphics& g, audio::FadeFunction function, juce::Rectangle<int> bounds)
{
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;
    const int pictureWidth = bounds.getWidth() + 2 * crossFadeMargin;
    const int pictureHeight = bounds.getHeight() + 2 * crossFadeMargin;
    // The product is taken in 64 bits so that large sizes cannot overflow. A fade of 1000 by 500
    // needs 1012 by 512, or 518144 pixels, and is kept; 2100 by 500 needs 1081344, over the limit
    // of 1048576, and is drawn directly.
    if (static_cast<std::int64_t>(pictureWidth) * pictureHeight > largestCachedCrossFade || !drawsPixelForPixel(g))
    {
        drawCrossFadeCurves(g, function, bounds);
        return;
    }
    // A timeline's cross fades share a few shapes and sizes: each is stroked once, then blended.
    auto& picture = crossFadePictures[{static_cast<int>(function), bounds.getWidth(), bounds.getHeight()}];
    if (!picture.image.isValid())
    {
        picture.image = juce::Image(juce::Image::ARGB, pictureWidth, pictureHeight, true);
        {
            // The drawing context ends with this block, so it is finished before the pixels are
            // searched.
            juce::Graphics pictureGraphics(picture.image);
            drawCrossFadeCurves(pictureGraphics, function, bounds.withPosition(crossFadeMargin, crossFadeMargin));
        }
        // Only the drawn part is blended at each paint, not the empty margin.
        const auto drawn = findOpaqueArea(picture.image);
        picture.image = picture.image.getClippedImage(drawn);
        // Where the cropped picture starts in relation to the fade's corner. If the first visible
        // pixel is at (5, 6), the origin is (-1, 0) and the picture begins one pixel to the left,
        // where the stroke reached out.
        picture.origin = drawn.getPosition() - juce::Point<int>(crossFadeMargin, crossFadeMargin);
    }
    // Marks the picture as used, whether new or reused, so the clean-up at the end of paint keeps
    // it.
    picture.lastPaint = paintCount;
    g.setOpacity(1.0f);
    g.drawImageAt(picture.image, bounds.getX() + picture.origin.x, bounds.getY() + picture.origin.y);
}

const juce::Image& MultitrackEditor::getClipFace(const std::shared_ptr<graphics::BitmapImage>& picture,
                                                 juce::Colour colour, const std::string& name)
{
    // Faces are found by the address of the waveform picture. The stamp is set at once, before
    // either return, so a reused face also survives the clean-up.
    auto& face = clipFaces[picture.get()];
    face.lastPaint = paintCount;
    // An expired entry may name a new picture at a reused address: only the same live picture reuses the face.
    if (face.picture.lock() == picture && face.colour == colour && face.name == name)
        return face.image;
    // The entry is new, its address is reused, or the clip's colour or name has changed, as
    // happens when it is selected. The face is then composed again from its three layers.
    face.picture = picture;
    face.colour = colour;
    face.name = name;
    // Opaque clip colours (the usual case) make an opaque face, which is copied rather than blended.
    face.image = juce::Image(colour.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, picture->getWidth(),
                             picture->getHeight(), true);
    juce::Graphics g(face.image);
    const auto bounds = face.image.getBounds();
    g.setColour(colour);
    g.fillRect(bounds);
    g.setColour(juce::Colour(0x7f000000));
    g.drawImageAt(toMaskImage(*picture), 0, 0, true);
    if (!name.empty())
        drawClipName(g, name, bounds);
    return face.image;
}

void MultitrackEditor::resized()
{
    layOutOverlays(getWidth(), getHeight());
    // One pixel is left around the content for the frame, which paint draws on the area expanded
    // by one. The area is set before the track bounds are read, as those are derived from it.
    setArea(getLocalBounds().reduced(1));
    BaseEditor::resized();
    for (const auto& overlay : automationOverlays)
    {
        // Property 0 is the track index that updateAutomationOverlays stored. An overlay without
        // one gets -1 and so a rectangle of no height.
        const auto bounds = getTrackBounds(overlay->getInt(0, -1));
        overlay->setBounds(bounds);
        repaint(bounds);
    }
}

void MultitrackEditor::mouseDown(const juce::MouseEvent& e)
{
    // A press on an overlay goes to the base class alone and leaves the cursor and the selected
    // track as they are.
    if (hitTestOverlays(e.x, e.y) != nullptr)
    {
        BaseEditor::mouseDown(e);
        return;
    }
    BaseEditor::mouseDown(e);
    if (getTransportState() != 0)
    {
        const auto content = getArea();
        // A press on the frame around the content counts as one on the nearest content pixel, so
        // the cursor stays in the visible range.
        const int x = std::clamp(e.x, content.getX(), std::max(content.getX(), content.getRight() - 1));
        setCursorPosition(toSample(x), true);
    }
    // A press outside the tracks stores -1, and paint then highlights no row until a track is
    // chosen or the timeline changes.
    selectedTrack = getTrackAt({e.x, e.y});
    repaint();
}

void MultitrackEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The overlay under the mouse gets the double click (a curve removes a point with it); only one that declines
    // leaves it to the listeners.
    if (overlayMouseDoubleClick(e))
        return;
    callListeners([&](Listener& l) { l.doubleClicked(this, timeline.get()); });
}

void MultitrackEditor::showContextMenu(juce::Point<int> screenPosition)
{
    callListeners([&](Listener& l) { l.contextMenuRequested(this, screenPosition); });
}

void MultitrackEditor::notifyCursorMoved()
{
    BaseEditor::notifyCursorMoved();
    callListeners([&](Listener& l) { l.cursorMoved(this); });
}

std::shared_ptr<audio::BaseAudioReader>
MultitrackEditor::createPlaybackReader(int, std::shared_ptr<audio::BaseAudioProcessor>)
{
    return timeline->createPlaybackReader();
}

void MultitrackEditor::beginDrag(juce::Point<int> point, int mods)
{
    // The selection is edited in this copy and set back in one go, and only if the press does not
    // open the cross-fade menu.
    auto copy = getSelection();
    dragStartTrack = getTrackAt(point);
    const TimelineClipList old = copy.getValue<TimelineClipList>(selectedClipsProperty, {});
    dragClip = getClipAt(point);
    dragDownSample = toSample(point.x);
    setAutomationDimmed(true);
    // Pressing a clip that is already selected, or holding a modifier, keeps the selection. With A
    // and B selected, a plain press on C leaves only C; with shift it gives A, B and C.
    const bool keep =
        containsClip(old, dragClip) || (mods & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                                                juce::ModifierKeys::altModifier)) != 0;
    TimelineClipList list = keep ? old : TimelineClipList{};
    if (dragClip != nullptr)
    {
        if (!containsClip(list, dragClip))
            list.push_back(dragClip);
        // Clips grouped with the pressed one join the selection, so the group moves as a whole.
        // Members already listed are skipped, which keeps a clip from being moved twice.
        for (const auto& member : timeline->getClipGroup(dragClip))
            if (member != nullptr && !containsClip(list, member))
                list.push_back(member);
    }
    // The clip under a cross fade is the earlier one (hit testing goes by start), while the fade belongs to the
    // later one: look the fade up by its own bounds, or its menu could never open.
    if (const auto faded = getCrossFadeClipAt(point))
    {
        // The menu takes the place of the drag: the selection is not written and gestureOpen stays
        // false, so the release records no step.
        showCrossFadeMenu(faded);
        return;
    }
    copy.setValue(selectedClipsProperty, list);
    setSelection(copy);
    // Modes: 0 trims the start, 1 trims the end, 2 stretches and 3 moves. Moving is the default,
    // and the edges below may change it.
    dragMode = 3;
    if (dragClip != nullptr)
    {
        const auto range = dragClip->getTimelineRange();
        // How far into the clip the press was. continueDrag subtracts it so that the clip keeps
        // its place under the mouse instead of jumping to start there.
        dragClipOffset = toSample(point.x) - range.start;
        // Trimming and stretching need a single clip; with several selected, or a group, an edge
        // moves them like any other point.
        if (list.size() == 1)
        {
            const auto trackBounds = getTrackBounds(dragClip->getTrackIndex());
            if (std::abs(point.x - toPixel(range.start)) < edgeGrabPixels)
                dragMode = 0;
            else if (std::abs(point.x - toPixel(range.end)) < edgeGrabPixels)
            {
                // The end has two uses: its upper half trims and its lower half stretches. The
                // length is kept as the base for the stretch ratio, since the clip's own length
                // changes during the drag.
                dragMode = point.y < trackBounds.getY() + trackBounds.getHeight() / 2 ? 1 : 2;
                dragClipLength = range.end - range.start;
            }
        }
    }
    gestureOpen = !list.empty();
    if (gestureOpen)
    {
        // The step is recorded at the release, with the state of this press: no lock is held between the events,
        // so the mixdown and the transport go on while the button is down.
        const char* names[] = {"Trim clip", "Trim clip", "Time stretch clip", "Move clip(s)"};
        gestureStepName = ui::toStdString(ui::translate(names[dragMode]));
        gestureStartState = timeline->getState();
    }
    repaint();
}

std::shared_ptr<TimelineClip> MultitrackEditor::getCrossFadeClipAt(juce::Point<int> point)
{
    std::lock_guard guard(timeline->getLock());
    int top = 0;
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrack(i);
        const int height = trackHeight(*track);
        // Only the clips of the track under the point are compared, and the first whose fade
        // contains the point is returned.
        if (point.y >= top && point.y < top + height)
            for (const auto& clip : track->getClips())
                if (getCrossFadeBounds(clip).contains(point))
                    return clip;
        top += height;
    }
    return nullptr;
}

void MultitrackEditor::showCrossFadeMenu(const std::shared_ptr<TimelineClip>& clip)
{
    const auto current = crossFadeOf(*clip);
    juce::PopupMenu menu;
    for (const auto& choice : crossFadeChoices)
        menu.addItem(static_cast<int>(choice.function), ui::translate(choice.text), true, choice.function == current);
    const int result = ui::getModalInteractions().showPopupMenu(menu, juce::PopupMenu::Options());
    // Closing the menu without a choice, or picking the function already in use, leaves no empty
    // undo step.
    if (result <= 0 || result == static_cast<int>(current))
        return;
    timeline->beginChange(true, ui::toStdString(ui::translate("Change cross fade function")));
    timeline->setClipProperty(*clip, TimelineClip::fadeFunctionProperty, Variant(audio::FadeFunction(result)));
    timeline->endChange();
    repaint();
}

void MultitrackEditor::continueDrag(juce::Point<int> point, int)
{
    // A press on empty space has no clip to drag, and a clip still waiting for its task is not
    // edited.
    if (dragClip == nullptr || dragClip->isPending())
        return;
    std::lock_guard guard(timeline->getLock());
    const auto range = dragClip->getTimelineRange();
    const auto source = dragClip->getSourceRange();
    const std::int64_t sourceLength = source.end - source.start;
    const std::int64_t offset = dragClip->getSourceOffset();
    if (dragMode == 0)
    {
        long long s = snapPosition(toSample(point.x));
        // Where the source's first sample falls on the timeline; the edge jumps there when close.
        // For a clip starting at 1000 with offset 300 that is 700. If the offset is past the
        // source's length, the boundary moves on by one length.
        long long boundary = range.start - offset;
        if (offset >= sourceLength)
            boundary += sourceLength;
        if (std::abs(toPixel(s) - toPixel(boundary)) < edgeGrabPixels)
            s = boundary;
        s = std::min(s, range.end);
        // The offset changes by as much as the start, so the audio stays in place while the edge
        // moves over it. Dragging from 1000 to 900 turns an offset of 300 into 200. The start
        // cannot pass the clip's end.
        dragClip->setSourceOffset(offset + s - range.start);
        timeline->setClipTimelineRange(dragClip, {s, range.end});
    }
    else if (dragMode == 1)
    {
        long long s = snapPosition(toSample(point.x));
        if (sourceLength > 0)
        {
            // Adding half a length before the remainder finds the repeat boundary nearest to the
            // current end. With a source of 1000, offset 0 and a clip from 0 to 2100, the
            // remainder is 600 and the boundary 500 + 2100 - 600 = 2000. An end at 2600 gives
            // 3000.
            const std::int64_t half = sourceLength / 2;
            auto wrapped = (offset + half + range.end - range.start) % sourceLength;
            // The remainder takes the sign of a negative offset, so it is brought back into the
            // range from zero to the source's length.
            if (wrapped < 0)
                wrapped += sourceLength;
            const long long boundary = half + range.end - wrapped;
            if (std::abs(toPixel(s) - toPixel(boundary)) < edgeGrabPixels)
                s = boundary;
        }
        timeline->setClipTimelineRange(dragClip, {range.start, std::max(s, range.start)});
    }
    else if (dragMode == 2 && dragClipLength > 0)
    {
        long long s = snapPosition(toSample(point.x));
        // Measured against the length at the press, so the ratio does not build up from event to
        // event.
        double ratio = static_cast<double>(s - range.start) / static_cast<double>(dragClipLength);
        if (ratio > 4.0)
        {
            // The end and the ratio are limited together, or the clip's length would not match its
            // stretch. With a start of 500 and a length of 1000, dragging to 6500 asks for 6 and
            // ends at 4500 with 4. A position before the start gives a negative ratio and lands on
            // a quarter.
            s = range.start + 4 * dragClipLength;
            ratio = 4.0;
        }
        else if (ratio < 0.25)
        {
            s = range.start + dragClipLength / 4;
            ratio = 0.25;
        }
        timeline->setClipTimelineRange(dragClip, {range.start, s});
        dragClip->setStretchRatio(ratio);
    }
    else if (dragMode == 3)
    {
        const auto clips = getSelectedClips();
        if (!clips.empty())
        {
            // The step from the clip's present start to its snapped new one, so each event adds
            // just what is still missing. Without snapping, a clip at 1000 pressed at 1200 and
            // dragged to 1700 starts at 1500, a step of 500.
            const std::int64_t timeDelta = snapPosition(toSample(point.x) - dragClipOffset) - range.start;
            const int track = getTrackAt(point);
            // Outside the tracks the clips stay on theirs rather than jumping to track 0.
            const int trackDelta = track < 0 ? 0 : track - dragClip->getTrackIndex();
            timeline->moveClips(clips, timeDelta, trackDelta);
        }
    }
    repaint();
}

void MultitrackEditor::endDrag(juce::Point<int>, int mods)
{
    // The undo step opens here but starts from the state saved at the press, so one undo takes
    // back the whole drag.
    if (gestureOpen)
        timeline->beginChangeFrom(gestureStartState, gestureStepName);
    gestureStartState = Variant();
    // Taken before a stretch replaces the dragged clip. The replacement gets the same range, so
    // the positions read from this list below still fit.
    const auto moved = getSelectedClips();
    if (dragMode == 2 && dragClip != nullptr && dragClipLength > 0)
        finishTimeStretch();
    // Only a gesture moves points: after a press that opened the cross-fade menu, dragClipOffset is the previous
    // gesture's and would move the selected clips' points by a stale distance, outside any undo step.
    if (gestureOpen && (dragMode == 2 || dragMode == 3) && dragClip != nullptr &&
        dragClip->getTrackIndex() == dragStartTrack && (mods & juce::ModifierKeys::altModifier) == 0)
    {
        // How far the clip's start has moved since the press: pressed at 1200 in a clip at 1000
        // and now at 1500, this is 200 + 1500 - 1200 = 500. A stretch keeps the start, so it gives
        // 0. Points stay put if alt is held or the clip has changed track.
        const std::int64_t delta = dragClipOffset + dragClip->getTimelineRange().start - dragDownSample;
        if (delta != 0)
            for (const auto& clip : moved)
            {
                const auto range = clip->getTimelineRange();
                // The clip has already moved, so its points are looked for where it was, one delta
                // back.
                moveAutomationPoints(clip->getTrackIndex(), {range.start - delta, range.end - delta}, delta);
            }
    }
    setAutomationDimmed(false);
    // Closed after the stretch and the moved points, so they belong to the same undo step as the
    // clip.
    if (gestureOpen)
        timeline->endChange();
    gestureOpen = false;
    // Back to the neutral mode: getMouseCursor shows a fixed shape for modes 0 to 2 and looks at
    // what is under the mouse for mode 3.
    dragMode = 3;
    repaint();
}

void MultitrackEditor::dropThumbnails()
{
    {
        std::lock_guard guard(timeline->getLock());
        for (int i = 0; i < timeline->getNumTracks(); ++i)
            for (const auto& clip : timeline->getTrack(i)->getClips())
                clip->clearWaveformImage();
    }
    repaint();
}

void MultitrackEditor::finishTimeStretch()
{
    const auto mediaSource = dragClip->getMediaSource();
    auto reader = mediaSource != nullptr ? mediaSource->createAudioReader() : nullptr;
    // Without audio to read, the clip keeps the range and the ratio set during the drag.
    if (reader == nullptr)
        return;
    std::lock_guard guard(timeline->getLock());
    const auto range = dragClip->getTimelineRange();
    // The new length over the one at the press: from 2000 to 3000 is 1.5, which is passed on as
    // 150 percent.
    const double ratio = static_cast<double>(range.end - range.start) / static_cast<double>(dragClipLength);
    auto name = dragClip->getString(TimelineClip::nameProperty, ui::toStdString(ui::translate("Untitled")));
    const auto suffix = ui::toStdString(ui::translate(" (stretched)"));
    // A clip stretched before already carries the suffix, so it is not added again.
    if (name.find(suffix) == std::string::npos)
        name += suffix;

    const auto format = mediaSource->getFormat();
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline->createRecordingWriter(name, format, audioPath, peakPath);
    // Leaving here is possible because the clip has not been touched yet; the swap comes last.
    if (writer == nullptr)
        return;
    auto stretch = std::make_shared<audio::TimeScaleModification>();
    stretch->setFormats(format, format);
    stretch->setParameterValue(audio::TimeScaleModification::timeScaleFactorIndex, static_cast<float>(ratio * 100.0),
                               nullptr, false);
    // The new audio is pulled through a chain: the task reads from this reader, which runs the
    // clip's source through the stretcher, and writes to the recording writer.
    auto stretched = std::make_shared<audio::AudioProcessingReader>(reader, stretch);
    const auto taskName = ui::translate("Stretching #CLIP#").replace("#CLIP#", ui::toJuceString(name));
    auto task = std::make_shared<editing::CopyAudioTask>(ui::toStdString(taskName), stretched, writer, format);
    // The task's worker only posts; the call does nothing once the editor is gone.
    task->setCompletionCallback(
        [editor = juce::Component::SafePointer<MultitrackEditor>(this)]
        {
            ui::postToMessageThread(
                [editor]
                {
                    if (auto* self = editor.getComponent())
                        self->dropThumbnails();
                });
        });

    const auto source = dragClip->getSourceRange();
    // Source length and offset are both scaled by the ratio, so the clip starts at the same
    // musical spot. At 1.5, a source of 88200 becomes 132300 and an offset of 1000 becomes 1500.
    const auto stretchedLength = std::llround(static_cast<double>(source.end - source.start) * ratio);
    auto replacement = std::make_shared<TimelineClip>(dragClip->getTrackIndex(), range.start, audioPath, peakPath,
                                                      format, stretchedLength, task);
    replacement->setSourceOffset(std::llround(static_cast<double>(dragClip->getSourceOffset()) * ratio));
    replacement->setTimelineRange(range);
    replacement->setString(TimelineClip::nameProperty, name);
    // The old clip leaves, the new one enters, and only then does the task start, so its clip is
    // in the timeline before any audio is written.
    timeline->removeClip(dragClip);
    timeline->addClip(replacement);
    timeline->startTask(task);
    // endDrag goes on to use dragClip, which must be the clip now on the timeline and not the
    // removed one.
    dragClip = replacement;
}

void MultitrackEditor::startRecordingTake(const std::shared_ptr<TimelineTrack>& track)
{
    const int index = timeline->indexOfTrack(track);
    // A track that is not in the timeline has no row to record to.
    if (index < 0)
        return;
    selectedTrack = std::min(index, timeline->getNumTracks() - 1);
    repaint();

    auto format = timeline->getFormat();
    {
        std::lock_guard guard(timeline->getLock());
        // The take uses the timeline's format with the track's own channel count, two if none is
        // stored.
        format = audio::makeChannelLayout(format, track->getShort(TimelineTrack::recordChannelsProperty, 2));
    }
    const auto now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own structure, unlike localtime, whose result is shared between threads.
    localtime_r(&now, &local);
    const auto name = editing::makeTakeName(local);
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline->createRecordingWriter(name, format, audioPath, peakPath);
    if (writer == nullptr)
        return;
    // The clip starts at the cursor with length 0; timerCallback lengthens it as recording goes
    // on.
    auto clip = std::make_shared<TimelineClip>(selectedTrack, getCursorPosition(), audioPath, peakPath, format, 0);
    clip->setString(TimelineClip::nameProperty, name);
    timeline->addRecordingClip(clip);

    auto* io = getAudioIO();
    if (io == nullptr)
        return;
    // The length is reset and the target set before recording starts, so the first samples count
    // from zero and have somewhere to go. Playback starts last, with recording already armed.
    io->resetRecordedLength();
    io->setRecordingTarget(format, writer);
    io->startRecording();
    juce::String error;
    if (!togglePlayback(0, error))
    {
        // Nothing may stay armed when playback cannot start.
        io->stopRecording();
        io->clearRecordingTarget();
        // Closes the recording clip at length 0, since no take was made.
        timeline->updateRecordingClip(0, true);
        ui::MessageBoxRequest request;
        request.icon = juce::MessageBoxIconType::WarningIcon;
        request.title = ui::translate("Sorry, an error occured :(");
        request.message = error;
        request.buttons = {ui::translate("OK")};
        request.associatedComponent = this;
        ui::getModalInteractions().showNotice(request);
    }
}

void MultitrackEditor::transportStateChanged(std::shared_ptr<audio::BaseAudioReader> source,
                                             AudioIO::TransportState state)
{
    BaseEditor::transportStateChanged(std::move(source), state);
    // Leaves only a flag here; stopping the recording and closing its clip are left to
    // timerCallback.
    if (state == AudioIO::Stopped)
        recordingStopNotice.store(true);
}

void MultitrackEditor::timerCallback()
{
    BaseEditor::timerCallback();
    auto* io = getAudioIO();
    // The exchange reads and clears the flag in one step, so a stop is handled once and one
    // arriving meanwhile is seen at the next tick. Without a recording clip there is nothing to
    // close.
    if (io != nullptr && recordingStopNotice.exchange(false) && timeline->getRecordingClip() != nullptr)
    {
        io->stopRecording();
        io->clearRecordingTarget();
        timeline->updateRecordingClip(io->getRecordedLength(), true);
        repaint();
    }
    if (io != nullptr && io->getRecordingState() == AudioIO::Recording && timeline->getRecordingClip() != nullptr)
    {
        // While recording runs, the clip follows the recorded length but stays open; the true
        // passed above is what finishes it.
        timeline->updateRecordingClip(io->getRecordedLength(), false);
        repaint();
    }
    // Pending clips show their progress as text, which needs a repaint at each tick.
    if (timeline->hasPendingClips())
        repaint();
}

juce::MouseCursor MultitrackEditor::getMouseCursor()
{
    const auto mods = juce::ModifierKeys::getCurrentModifiers();
    if (getTransportState() == 0 && !mods.isAltDown())
        return {};
    // During a trim or stretch the cursor keeps its shape even when the mouse leaves the edge.
    // Otherwise the overlays are asked first, then the clip under the mouse.
    if (dragMode == 0 || dragMode == 1)
        return resizeCursor;
    if (dragMode == 2)
        return juce::MouseCursor::LeftRightResizeCursor;
    const auto point = getMouseXYRelative();
    for (auto* overlay : getOverlays())
        if (juce::MouseCursor overlayCursor; overlay->getMouseCursor(point, overlayCursor))
            return overlayCursor;
    const auto clip = getClipAt(point);
    if (clip == nullptr || clip->isPending())
        return {};
    const auto range = clip->getTimelineRange();
    if (std::abs(point.x - toPixel(range.start)) < edgeGrabPixels)
        return resizeCursor;
    if (std::abs(point.x - toPixel(range.end)) < edgeGrabPixels)
    {
        const auto bounds = getTrackBounds(clip->getTrackIndex());
        // Uses the same reach and the same halves as beginDrag, so the cursor shows what a press
        // would do: trim above, stretch below. The two must change together.
        return point.y < bounds.getY() + bounds.getHeight() / 2 ? resizeCursor
                                                                : juce::MouseCursor::LeftRightResizeCursor;
    }
    return {};
}
} // namespace kelm
