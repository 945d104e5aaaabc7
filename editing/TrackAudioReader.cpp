/*
 * Renders one track into blocks: clips are placed on the timeline with silence in the gaps and
 * cross-fades where neighbours overlap, then gain, pan and the output mask are applied.
 * setPosition only marks a new start; the next read copies the track's clip list, and renderClips
 * walks it with currentClip and position, which carry over from block to block. The reader's own
 * lock guards that state. read takes no timeline mutex although it uses the track's clips, curves
 * and properties, so its caller has to hold it.
 */
#include "editing/TrackAudioReader.h"

#include "dsp/effects/FadeCurve.h"
#include "editing/AutomationCurve.h"
#include "editing/ClipAudioReader.h"
#include "editing/Timeline.h"
#include "editing/TimelineTrack.h"

#include <algorithm>
#include <cmath>

namespace kelm::editing
{
namespace
{
using CurveId = TimelineTrack::AutomationCurveId;

/** The cross-fade curve's range argument; the sinusoidal shape ignores it. */
constexpr float crossfadeRangeDb = -40.0f;

// Frames count from the start of the block; an empty or reversed range does nothing.
void zeroFrames(audio::Signal32& block, std::int64_t start, std::int64_t end)
{
    if (end > start)
        block.fill(0.0f, static_cast<int>(start), static_cast<int>(end));
}

// Block channels the source lacks are zeroed and surplus source channels dropped: 2 channels into
// 6 fill rows 0 and 1 and silence 2 to 5. destStart plus the source's frames must fit in the
// block.
void copyInto(audio::Signal32& block, int destStart, const audio::Signal32& source)
{
    const int frames = source.getNumFrames();
    const int shared = std::min(block.getNumChannels(), source.getNumChannels());
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* row = block.getWritePointer(c) + destStart;
        if (c < shared)
            std::copy_n(source.getReadPointer(c), frames, row);
        else
            std::fill_n(row, frames, 0.0f);
    }
}

/** The gain a pan p (-1 .. 1) gives a speaker at position v: the far side turns down linearly, the near side
    never rises. */
float panGain(float v, float p)
{
    // Blends the gain of a speaker at the very edge with the centre's 1, weighted by the distance
    // from the centre. For p = 0.5, v = -1 gives 0.5, v = -0.5 gives 0.5 * 0.5 + 0.5 = 0.75, and v
    // = 0 or 1 gives 1.
    if (v < 0.0f)
        return -v * std::min(1.0f - p, 1.0f) + (1.0f + v);
    return v * std::min(1.0f + p, 1.0f) + (1.0f - v);
}

/** Fills out (one channel) with the pan positions of the block: the rendered curve, or the property in percent
    as a constant. False when the track has neither. */
bool renderPan(const TimelineTrack& track, CurveId curveId, int propertyId, int frames, double t0, double t1,
               audio::Signal32& out)
{
    // A curve replaces the property rather than adding to it. Its values are used as positions
    // directly, whereas the property is scaled: -50 percent becomes -0.5.
    if (const auto* curve = track.findAutomationCurve(curveId))
    {
        curve->render(1, frames, t0, t1, out);
        return true;
    }
    if (track.hasProperty(propertyId))
    {
        out.setSize(1, frames);
        out.fill(track.getFloat(propertyId) / 100.0f);
        return true;
    }
    return false;
}
} // namespace

TrackAudioReader::TrackAudioReader(Timeline& owner, int trackIndex)
    : timeline(&owner), track(owner.getTrack(trackIndex))
{
    format = owner.getFormat();
    // Points at the end of the still empty list, so that comparing currentClip is valid before any
    // snapshot is taken.
    currentClip = clips.cend();
    // Speaker positions are looked up once, for the format the timeline has now; the reader keeps
    // this format for all its rendering.
    for (const auto type : format.channelTypes)
    {
        const auto description = audio::makeChannelDescription(type);
        speakerX.push_back(description.x);
        speakerY.push_back(description.y);
    }
}

TrackAudioReader::~TrackAudioReader() = default;

bool TrackAudioReader::setPosition(std::int64_t frame)
{
    std::lock_guard guard(lock);
    position = frame;
    // The clip list is left for read to copy, so this call does not touch the track. Both clip
    // readers are dropped because they belong to clips around the old position.
    snapshotDue = true;
    currentReader.reset();
    incomingReader.reset();
    return true;
}

void TrackAudioReader::takeClipSnapshot()
{
    // Copied into the list's own storage, which is kept, so repositioning allocates only when the track grew.
    if (track)
        clips.assign(track->getClips().begin(), track->getClips().end());
    else
        clips.clear();
    // assign may have moved the storage, so the old iterator is unusable. Starting at the first
    // clip is enough: renderClips steps over those that end before the position.
    currentClip = clips.cbegin();
    snapshotDue = false;
}

std::int64_t TrackAudioReader::getPosition() const
{
    return position;
}

std::int64_t TrackAudioReader::getLength() const
{
    std::lock_guard timelineGuard(timeline->getLock());
    return track ? track->getEndPosition() : 0;
}

void TrackAudioReader::setAnyTrackSoloed(bool soloed)
{
    anyTrackSoloed.store(soloed ? 1 : 0);
}

// Mute is tested first and wins over solo. A negative value means setAnyTrackSoloed has not been
// called, and only then is the timeline asked.
bool TrackAudioReader::isSilenced() const
{
    if (!track || currentClip == clips.cend() || track->getBool(TimelineTrack::muteProperty, false))
        return true;
    const int told = anyTrackSoloed.load();
    const bool soloActive = told < 0 ? timeline->isAnyTrackSoloed() : told == 1;
    return soloActive && !track->getBool(TimelineTrack::soloProperty, false);
}

int TrackAudioReader::read(audio::Signal32& block)
{
    std::lock_guard guard(lock);
    if (snapshotDue)
        takeClipSnapshot();
    const int frames = block.getNumFrames();
    const std::int64_t blockStart = position;
    if (isSilenced())
    {
        block.clear();
        // Only the position moves on while silenced; currentClip stays, and renderClips catches up
        // once the track is heard again.
        position += frames;
        return frames;
    }
    renderClips(block, blockStart, blockStart + frames);
    applyGainStage(block, blockStart);
    return frames;
}

// Each pass either moves position forward or steps to the next clip, so the loop ends, with
// position at blockEnd. At most two clips sound together, the current one and its successor;
// incomingReader, when set, belongs to that successor.
void TrackAudioReader::renderClips(audio::Signal32& block, std::int64_t blockStart, std::int64_t blockEnd)
{
    const int channels = format.getNumChannels();
    while (position < blockEnd)
    {
        if (currentClip == clips.cend())
        {
            zeroFrames(block, position - blockStart, blockEnd - blockStart);
            position = blockEnd;
            break;
        }
        const TimelineClip& clip = **currentClip;
        const auto clipRange = clip.getTimelineRange();
        const std::int64_t clipStart = clipRange.start;
        const std::int64_t clipEnd = clipRange.end;
        const std::int64_t gapEnd = std::min(blockEnd, clipStart);
        if (position < gapEnd)
        {
            zeroFrames(block, position - blockStart, gapEnd - blockStart);
            position = gapEnd;
        }
        // The clip starts at or after the block's end, so it stays current for the next read.
        if (position >= blockEnd)
            break;

        // Segments are cut where the set of sounding clips changes. With clips 0 to 1000 and 800
        // to 2000, the block 512 to 1024 becomes 512 to 800 alone, 800 to 1000 cross-faded and
        // 1000 to 1024 the second clip alone. For a clip already over, max makes the segment empty
        // instead of negative.
        std::int64_t segmentEnd = std::min(std::max(clipEnd, position), blockEnd);
        const auto nextClip = std::next(currentClip);
        const bool hasNext = nextClip != clips.cend();
        std::int64_t nextStart = 0;
        std::int64_t fadeRangeStart = 0;
        std::int64_t fadeRangeEnd = 0;
        if (hasNext)
        {
            nextClipRange = (*nextClip)->getTimelineRange();
            nextStart = nextClipRange.start;
            fadeRangeStart = nextStart;
            fadeRangeEnd = std::min<std::int64_t>(clipEnd, nextClipRange.end);
            crossfadeRange = {fadeRangeStart, fadeRangeEnd};
            if (position < nextStart)
                segmentEnd = std::min(segmentEnd, nextStart);
            // A next clip that ends inside this one: past its end this clip plays alone again.
            else if (position < fadeRangeEnd)
                segmentEnd = std::min(segmentEnd, fadeRangeEnd);
        }
        if (segmentEnd > position)
        {
            const int segmentLength = static_cast<int>(segmentEnd - position);
            clipBuffer.setSize(channels, segmentLength);
            if (!currentReader)
                currentReader = std::make_shared<ClipAudioReader>(**currentClip, format);
            // Clip readers count from the clip's start: at frame 1000 a clip starting at 800 is
            // read from 200.
            currentReader->setPosition(position - clipStart);
            currentReader->read(clipBuffer);
            // Clamped to the segment, the fade range is empty when no fade falls in it, which
            // includes a next clip that starts after a gap. Because of the cuts above, a segment
            // is otherwise inside the fade from end to end.
            const std::int64_t fadeStart = std::clamp(fadeRangeStart, position, segmentEnd);
            const std::int64_t fadeEnd = std::clamp(fadeRangeEnd, position, segmentEnd);
            if (!hasNext || fadeStart == fadeEnd)
                copyInto(block, static_cast<int>(position - blockStart), clipBuffer);
            else
            {
                if (!incomingReader)
                    incomingReader = std::make_shared<ClipAudioReader>(**nextClip, format);
                incomingBuffer.setSize(channels, segmentLength);
                incomingReader->setPosition(position - nextStart);
                incomingReader->read(incomingBuffer);
                // Length and offset refer to the whole fade, not the segment, so a fade continues
                // across blocks: for a fade from 800 to 1000, a segment starting at 900 has offset
                // 100 of 200.
                const std::int64_t fadeLength = fadeRangeEnd - fadeRangeStart;
                const std::int64_t offset = position - fadeRangeStart;
                audio::applyFadeCurve(audio::FadeFunction::Sinusoidal, true, crossfadeRangeDb, offset, fadeLength,
                                      clipBuffer);
                audio::applyFadeCurve(audio::FadeFunction::Sinusoidal, false, crossfadeRangeDb, offset, fadeLength,
                                      incomingBuffer);
                clipBuffer.addInPlace(incomingBuffer);
                copyInto(block, static_cast<int>(position - blockStart), clipBuffer);
            }
            position = segmentEnd;
        }
        if (position >= clipEnd)
        {
            ++currentClip;
            // The successor's reader is kept after a cross-fade instead of being built again.
            // Without a fade it is null, and the next segment creates one.
            currentReader = std::move(incomingReader);
            incomingReader.reset();
        }
    }
}

// Takes blockStart as an argument because renderClips has already moved position to the block's
// end. The negated comparison also turns away a NaN sample rate; the block then stays as rendered.
void TrackAudioReader::applyGainStage(audio::Signal32& block, std::int64_t blockStart)
{
    const int frames = block.getNumFrames();
    const int channels = block.getNumChannels();
    if (frames == 0 || channels == 0 || !(format.sampleRate > 0.0))
        return;
    // Curves are rendered over seconds: frame 48000 at 48 kHz is 1.0.
    const double t0 = static_cast<double>(blockStart) / format.sampleRate;
    const double t1 = static_cast<double>(blockStart + frames) / format.sampleRate;
    float* const* rows = block.getWritePointers();

    if (const auto* curve = track->findAutomationCurve(CurveId::gain))
    {
        curve->render(1, frames, t0, t1, gainCurve);
        float* gains = gainCurve.getWritePointer(0);
        // The curve holds decibels and is converted in place: -20 becomes 0.1, 0 becomes 1.
        for (int i = 0; i < frames; ++i)
            gains[i] = std::pow(10.0f, gains[i] / 20.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                rows[c][i] *= gains[i];
    }
    else if (track->hasProperty(TimelineTrack::gainProperty))
    {
        const float gain = std::pow(10.0f, track->getFloat(TimelineTrack::gainProperty) / 20.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                rows[c][i] *= gain;
    }

    const bool hasHorizontal =
        renderPan(*track, CurveId::horizontalPan, TimelineTrack::horizontalPanProperty, frames, t0, t1, horizontalPan);
    const bool hasVertical =
        renderPan(*track, CurveId::verticalPan, TimelineTrack::verticalPanProperty, frames, t0, t1, verticalPan);
    // Without the property all bits are set and every channel plays. Bit c stands for channel c,
    // so mask 1 silences the second channel of a stereo block; from channel 64 on the bits repeat.
    const unsigned long long mask = track->getUInt64(TimelineTrack::outputMaskProperty, ~0ull);
    for (int c = 0; c < channels; ++c)
    {
        float* row = rows[c];
        if (((mask >> (c % 64)) & 1ull) == 0)
        {
            std::fill_n(row, frames, 0.0f);
            continue;
        }
        if (!hasHorizontal && !hasVertical)
            continue;
        // A channel beyond the reader's format counts as a speaker in the centre, for which
        // panGain returns 1, so panning leaves it unchanged.
        const bool known = c < static_cast<int>(speakerX.size());
        const float x = known ? speakerX[static_cast<std::size_t>(c)] : 0.0f;
        const float y = known ? speakerY[static_cast<std::size_t>(c)] : 0.0f;
        const float* px = hasHorizontal ? horizontalPan.getReadPointer(0) : nullptr;
        const float* py = hasVertical ? verticalPan.getReadPointer(0) : nullptr;
        for (int i = 0; i < frames; ++i)
        {
            const float gx = px ? panGain(x, px[i]) : 1.0f;
            const float gy = py ? panGain(y, py[i]) : 1.0f;
            row[i] *= gx * gy;
        }
    }
}
} // namespace kelm::editing
