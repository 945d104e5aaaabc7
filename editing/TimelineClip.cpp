/*
 * Keeps the state of one clip and serves it to three kinds of users. Undo snapshots get a frozen
 * copy that is reused until some compared state or property handle differs. A preparing task
 * reports through the listener callbacks, which write the task state under its own mutex, and
 * while that state is not ready no waveform picture is handed out. Views get one cached picture,
 * found, drawn and stored in separate steps, with the drawing done by a renderer shared by the
 * whole process.
 */
#include "editing/TimelineClip.h"

#include "core/Paths.h"
#include "core/graphics/BitmapImage.h"
#include "editing/ClipMediaSource.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelm::editing
{
namespace
{
// Guards the installed renderer and is held only while it is copied or replaced, not while a
// picture is drawn.
std::mutex rendererMutex;
TimelineClip::WaveformRenderer& renderer()
{
    static TimelineClip::WaveformRenderer installed;
    return installed;
}

// Returns a copy, so a long drawing runs without the mutex and keeps its own function even if
// setWaveformRenderer replaces the installed one meanwhile.
TimelineClip::WaveformRenderer currentRenderer()
{
    std::lock_guard guard(rendererMutex);
    return renderer();
}
} // namespace

TimelineClip::TimelineClip(int index, std::int64_t position, const std::string& audioPath, const std::string& peakPath,
                           const audio::AudioFormat& format, std::int64_t length,
                           std::shared_ptr<BaseTask> preparingTask)
    : mediaSource(std::make_shared<ClipMediaSource>(audioPath, peakPath, format, length)), id(files::makeRandomGuid()),
      trackIndex(index), sourceRange(0, length), timelineRange(position, position + length)
{
    // The pending state is written without the mutex because no callback can reach this clip
    // before addListener, which therefore comes last.
    if (preparingTask)
    {
        ready = false;
        statusText = preparingTask->getStatusText();
        task = preparingTask;
        // A weak reference beside the owning one: completion or abort drops the owning one, while
        // the destructor still has to find the task to deregister.
        listenedTask = preparingTask;
        preparingTask->addListener(this);
    }
    setString(audioPathProperty, audioPath);
    setString(peakPathProperty, peakPath);
    setInt64(lengthProperty, length);
}

TimelineClip::TimelineClip(const TimelineClip& other, bool keepId)
    : PropertyContainer(), BaseTask::Listener(), mediaSource(other.mediaSource),
      id(keepId ? other.id : files::makeRandomGuid()), sourceOffset(other.sourceOffset), trackIndex(other.trackIndex),
      sourceRange(other.sourceRange), timelineRange(other.timelineRange), stretchRatio(other.stretchRatio)
{
    copyPropertiesFrom(other, false);
}

std::shared_ptr<TimelineClip> TimelineClip::getSnapshotCopy() const
{
    if (!snapshotCopy || !hasSameStateAs(*snapshotCopy))
        snapshotCopy = std::make_shared<TimelineClip>(*this, true);
    return snapshotCopy;
}

std::shared_ptr<TimelineClip> TimelineClip::restoreSnapshotCopy(const std::shared_ptr<TimelineClip>& frozen)
{
    auto clip = std::make_shared<TimelineClip>(*frozen, true);
    clip->snapshotCopy = frozen;
    return clip;
}

bool TimelineClip::hasSameStateAs(const TimelineClip& other) const
{
    return id == other.id && mediaSource == other.mediaSource && sourceOffset == other.sourceOffset &&
           trackIndex == other.trackIndex && sourceRange == other.sourceRange && timelineRange == other.timelineRange &&
           stretchRatio == other.stretchRatio && haveSamePropertyHandles(*this, other);
}

bool haveSamePropertyHandles(const PropertyContainer& first, const PropertyContainer& second)
{
    const auto& firstProperties = first.getProperties();
    const auto& secondProperties = second.getProperties();
    // The form with both end iterators returns false when the counts differ instead of running
    // past the shorter container. Comparing the payload pointers keeps the cost independent of
    // payload size.
    return std::equal(firstProperties.begin(), firstProperties.end(), secondProperties.begin(), secondProperties.end(),
                      [](const auto& a, const auto& b)
                      { return a.first == b.first && a.second.getImpl() == b.second.getImpl(); });
}

TimelineClip::~TimelineClip()
{
    if (auto listened = listenedTask.lock())
        listened->removeListener(this);
}

void TimelineClip::setMediaSource(std::shared_ptr<BaseMediaSource> source)
{
    mediaSource = std::move(source);
    clearWaveformImage();
}

void TimelineClip::setSourceOffset(std::int64_t offset)
{
    const std::int64_t length = sourceRange.end - sourceRange.start;
    // The remainder keeps the sign of the offset, hence the added length and second remainder.
    // With length 5, -7 gives -2, then 3, and stays 3; 12 gives 2, then 7, and ends at 2.
    sourceOffset = length <= 0 ? 0 : ((offset % length) + length) % length;
}

bool TimelineClip::getTaskState(std::string& text, float& percent) const
{
    std::lock_guard guard(taskStateMutex);
    text = statusText;
    percent = progress;
    return ready;
}

bool TimelineClip::isPending() const
{
    std::lock_guard guard(taskStateMutex);
    return !ready;
}

TimelineClip::Range TimelineClip::getShownWaveformRange(const Range& range) const
{
    // Only the length is scaled, the start stays. Range (100, 400) at ratio 1.5 gives 300 / 1.5 =
    // 200 frames, so (100, 300).
    return {range.start, range.start + std::llround(static_cast<double>(range.end - range.start) / stretchRatio)};
}

std::shared_ptr<graphics::BitmapImage> TimelineClip::getWaveformImage(const Range& range, int width, int height)
{
    if (isPending())
        return nullptr;
    if (auto cached = findWaveformImage(range, width, height))
        return cached;
    auto picture = drawWaveformImage(range, width, height);
    storeWaveformImage(picture, range);
    return picture;
}

std::shared_ptr<graphics::BitmapImage> TimelineClip::findWaveformImage(const Range& range, int width, int height) const
{
    // The cache key holds the scaled range, so a changed stretch ratio that alters this range
    // misses the cache even when the view asks for the same timeline range.
    if (isPending() || !waveformImage || waveformImage->getWidth() != width || waveformImage->getHeight() != height ||
        waveformRange != getShownWaveformRange(range))
        return nullptr;
    return waveformImage;
}

std::shared_ptr<graphics::BitmapImage> TimelineClip::drawWaveformImage(const Range& range, int width, int height) const
{
    auto picture = std::make_shared<graphics::BitmapImage>(width, height, graphics::pixelFormatAlpha8);
    const audio::AudioFormat format = mediaSource ? mediaSource->getFormat() : audio::AudioFormat();
    // An empty function tests false here, which leaves the new picture as it was created.
    if (format.getNumChannels() > 0 && format.sampleRate > 0.0)
        if (const auto draw = currentRenderer())
            draw(*this, getShownWaveformRange(range), *picture);
    return picture;
}

void TimelineClip::storeWaveformImage(std::shared_ptr<graphics::BitmapImage> picture, const Range& range)
{
    waveformRange = getShownWaveformRange(range);
    waveformImage = std::move(picture);
}

void TimelineClip::clearWaveformImage()
{
    waveformImage.reset();
}

void TimelineClip::setWaveformRenderer(WaveformRenderer newRenderer)
{
    std::lock_guard guard(rendererMutex);
    renderer() = std::move(newRenderer);
}

void TimelineClip::taskStarted(BaseTask*, const std::string& description)
{
    std::lock_guard guard(taskStateMutex);
    ready = false;
    progress = 0.0f;
    statusText = description;
}

void TimelineClip::taskCompleted(BaseTask*)
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // task's destructor runs with the mutex already released.
    std::shared_ptr<BaseTask> released;
    std::lock_guard guard(taskStateMutex);
    ready = true;
    progress = 100.0f;
    released.swap(task);
}

void TimelineClip::taskAborted(BaseTask*, const std::string& message)
{
    std::shared_ptr<BaseTask> released;
    std::lock_guard guard(taskStateMutex);
    // An aborted clip stays pending for good unless the task starts and completes again, so it
    // shows the message and no waveform.
    ready = false;
    progress = 100.0f;
    statusText = message;
    released.swap(task);
}

void TimelineClip::taskProgress(BaseTask*, const std::string& status, float percent)
{
    std::lock_guard guard(taskStateMutex);
    progress = percent;
    statusText = status;
}
} // namespace kelm::editing
