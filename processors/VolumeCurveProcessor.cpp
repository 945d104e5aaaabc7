/*
 * Multiplies audio blocks by gains rendered from a breakpoint curve that can be edited while audio
 * runs. Edits go through a CurveEdit, whose end publishes a copy for process to pick up at a later
 * block. The playing position is an offset in seconds plus a count of whole frames: reset and
 * setPosition set both, process advances the count. A new processing range rewrites the point
 * positions and then tells the listeners.
 */
#include "processors/VolumeCurveProcessor.h"

#include "editing/AutomationCurveSegment.h"
#include "processors/ProcessorEditorRegistry.h"
#include "ui/MessageThread.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
bool sameLayout(const AudioFormat& a, const AudioFormat& b)
{
    return a.sampleRate == b.sampleRate && a.channelTypes == b.channelTypes;
}
} // namespace

VolumeCurveProcessor::CurveEdit::CurveEdit(VolumeCurveProcessor& processor)
    : owner(processor), lock(processor.curveMutex)
{
}

VolumeCurveProcessor::CurveEdit::~CurveEdit()
{
    // The destructor's body runs before the lock member is destroyed, so the copy is made and
    // published with the curve mutex still held.
    owner.publishLocked();
}

Guid VolumeCurveProcessor::classId()
{
    return Guid::fromString("{DDE708A9-9570-4D22-87A0-C6411B904032}");
}

VolumeCurveProcessor::VolumeCurveProcessor()
{
    curve.setDefaultValue(1.0f);
    {
        // A first copy has to exist before any block arrives, because process dereferences the
        // published pointer without a null check.
        std::lock_guard<std::mutex> guard(curveMutex);
        publishLocked();
    }
    initialise(*this);
}

VolumeCurveProcessor::~VolumeCurveProcessor() = default;

void VolumeCurveProcessor::publishLocked()
{
    // Growing the vector moves only the owning pointers, not the curves, so the addresses in
    // published and inUse stay valid.
    copies.push_back(std::make_unique<const AutomationCurve>(curve));
    const AutomationCurve* fresh = copies.back().get();
    published.store(fresh);
    // Sequentially consistent with process: a copy process announced before this load is kept; one it announces
    // later fails its check against the fresh pointer, so process never reads a freed copy.
    const AutomationCurve* reading = inUse.load();
    std::erase_if(copies, [&](const std::unique_ptr<const AutomationCurve>& copy)
                  { return copy.get() != fresh && copy.get() != reading; });
}

bool VolumeCurveProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (!sameLayout(input, output) || !BaseAudioProcessor::setFormats(input, output))
        return false;
    gains.makeWritable(1, std::max(blockSize, 4096), std::max(blockSize, 4096));
    gains.getWritePointers();
    outputs.prepare(input.getNumChannels(), blockSize);
    if (rangePending && isUsableRate(input.sampleRate))
    {
        rangePending = false;
        remapTo(pendingRange.start, pendingRange.end);
    }
    // Must follow remapTo: reset takes the playing position from rangeStart, which the remap may
    // just have changed.
    reset();
    return true;
}

void VolumeCurveProcessor::setIntSetting(int newBlockSize)
{
    BaseAudioProcessor::setIntSetting(newBlockSize);
    gains.makeWritable(1, std::max(blockSize, 4096), std::max(blockSize, 4096));
    outputs.prepare(inputFormat.getNumChannels(), blockSize);
}

void VolumeCurveProcessor::reset()
{
    // The offset is a snapshot: a range set later moves the curve, but not the playing position
    // until the next reset.
    positionOffset.store(rangeStart.load());
    positionFrames.store(0);
}

void VolumeCurveProcessor::setPosition(std::int64_t frame)
{
    positionOffset.store(0.0);
    positionFrames.store(inputFormat.getNumChannels() > 0 && isUsableRate(inputFormat.sampleRate) ? frame : 0);
}

Signal32 VolumeCurveProcessor::process(const Signal32& input, bool bypass)
{
    const double rate = inputFormat.sampleRate;
    if (bypass || !isUsableRate(rate))
        return input;
    const int channels = input.getNumChannels();
    const int frames = input.getNumFrames();
    // Positions come from whole frames, so a breakpoint lands on the same frame however the blocks are cut.
    const std::int64_t first = positionFrames.load();
    const double offset = positionOffset.load();
    // With offset 1.5, first 48000 and 480 frames at 48000 Hz, the block covers 2.5 to 2.51
    // seconds. The next block computes its t0 from the same frame count as this t1, so no rounding
    // error builds up.
    const double t0 = offset + static_cast<double>(first) / rate;
    const double t1 = offset + static_cast<double>(first + frames) / rate;
    const AutomationCurve* current = published.load();
    // A publisher may free the copy between the load and the announcement, so until the check
    // succeeds current is only compared, never dereferenced.
    for (;;)
    {
        inUse.store(current);
        const AutomationCurve* check = published.load();
        if (check == current)
            break;
        current = check;
    }
    // A block beyond the prepared size renders into a buffer of its own: the prepared one is not freed to grow.
    Signal32& blockGains = frames > outputs.getCapacity() ? longGains : gains;
    current->render(1, frames, t0, t1, blockGains);
    // Ends the protection: the next publish may free this copy, so current must not be used below.
    inUse.store(nullptr);
    positionFrames.store(first + frames);

    Signal32& output = outputs.next(channels, frames);
    const float* g = blockGains.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = x[t] * g[t];
    }
    return output;
}

void VolumeCurveProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    std::lock_guard<std::mutex> guard(curveMutex);
    segments.push_back(makeAutomationCurveSegment(curve, rangeStart.load(), rangeEnd.load()));
}

void VolumeCurveProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    CurveEdit edit(*this);
    std::vector<AutomationCurve::Point> points;
    bool anyMatching = false;
    bool anyUsable = false;
    for (const CustomDataSegment& segment : segments)
    {
        if (segment.name != automationCurveSegmentName)
            continue;
        anyMatching = true;
        if (auto read = readAutomationCurveSegment(segment, rangeStart.load(), rangeEnd.load()))
        {
            anyUsable = true;
            points.insert(points.end(), read->begin(), read->end());
        }
    }
    // Returning here still ends the edit, which publishes an unchanged copy.
    if (anyMatching && !anyUsable)
        return;
    edit->clear();
    edit->addPoints(points);
}

void VolumeCurveProcessor::propertyChanged(int id, const Variant& value)
{
    BaseAudioProcessor::propertyChanged(id, value);
    if (id != processingRangePropertyId)
        return;
    const types::Range<long long> range =
        value.is<types::Range<long long>>() ? value.get<types::Range<long long>>() : types::Range<long long>{};
    if (range.end - range.start <= 0)
        return;
    if (!isUsableRate(inputFormat.sampleRate))
    {
        // Only one range can wait: a later one overwrites it.
        rangePending = true;
        pendingRange = range;
        return;
    }
    remapTo(range.start, range.end);
}

void VolumeCurveProcessor::remapTo(long long startFrame, long long endFrame)
{
    const double rate = inputFormat.sampleRate;
    const double newStart = static_cast<double>(startFrame) / rate;
    const double newEnd = static_cast<double>(endFrame) / rate;
    {
        CurveEdit edit(*this);
        const double newLength = automationRangeLength(newStart, newEnd);
        const double oldStart = rangeStart.load();
        const double oldLength = automationRangeLength(oldStart, rangeEnd.load());
        std::vector<AutomationCurve::Point> points(edit->getPoints().begin(), edit->getPoints().end());
        // With a range of 1 to 3 seconds mapped onto 10 to 14, lengths 2 and 4, a point at 2 moves
        // to (2 - 1) * 4 / 2 + 10 = 12.
        for (AutomationCurve::Point& point : points)
            point.position = (point.position - oldStart) * newLength / oldLength + newStart;
        AutomationCurve mapped;
        mapped.addPoints(points);
        // The new curve replaces the old one whole, so its default value has to be set again.
        mapped.setDefaultValue(1.0f);
        edit.curve() = mapped;
        // Stored while the edit holds the mutex, so getCustomData sees points and range that
        // belong together.
        rangeStart.store(newStart);
        rangeEnd.store(newEnd);
    }
    // Called after the edit has ended: a listener that reads or edits the curve takes the same
    // non-recursive mutex and would otherwise deadlock.
    tellStateLoaded();
}

void VolumeCurveProcessor::tellStateLoaded()
{
    // The listener list belongs to the message thread, which adds and removes editors while a processing task
    // sets its range from a worker: the worker's notice is told there.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    const auto self = weak_from_this();
    if (messages == nullptr || messages->isThisTheMessageThread() || self.expired())
    {
        notifyStateLoaded();
        return;
    }
    ui::postToMessageThread(
        [self]
        {
            // The shared pointer keeps the processor alive until its listeners have been told.
            if (const auto alive = self.lock())
                alive->notifyStateLoaded();
        });
}

AutomationCurve VolumeCurveProcessor::getPublishedCurve() const
{
    // Publishers free copies only under this mutex, so the curve cannot vanish while it is copied,
    // and the inUse slot stays reserved for process.
    std::lock_guard<std::mutex> guard(curveMutex);
    return *published.load();
}

std::string VolumeCurveProcessor::getName() const
{
    return "Volume Curve";
}

Guid VolumeCurveProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* VolumeCurveProcessor::createEditor()
{
    return createRegisteredEditor(*this);
}
} // namespace kelm::audio
