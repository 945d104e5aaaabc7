/*
 * Writes a timeline's state as nested UBF lists and chunks: settings, buses, clip groups, anchors,
 * then the tracks with their sends, processor chain, curves and clips. writeStateFile takes a
 * state copy and hands it to writeStateCopy, which opens the writer and passes it down through the
 * helpers. The order of the calls is the layout of the file, and each list a function begins it
 * also ends. Once the outermost list is open a failed write does not stop the rest; Outcome
 * carries it to the final result.
 */
#include "editing/TimelineStateFile.h"

#include "core/BinaryStream.h"
#include "core/MappedStream.h"
#include "core/Ubf.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/Timeline.h"

#include <array>
#include <cstring>

namespace kelm::editing
{
namespace
{
using namespace timelinefile;

/** Collects the outcome of many writes, so that one refused byte anywhere makes the whole file report false. */
struct Outcome
{
    bool ok = true;
    // The argument is a write that has already run by the time it is judged, so an earlier failure
    // does not skip later writes and the lists still get closed. Results true, false, true leave
    // ok false.
    void operator()(bool written) { ok = written && ok; }
};

// Appends the object's own bytes, so the width and byte order in the file are those of T in
// memory. That is why callers cast to fixed-width integers first: an int16_t adds 2 bytes, an
// int64_t 8. T must be trivially copyable.
template <typename T>
void append(std::vector<char>& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const char*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Goes through toBytes, so the file does not depend on how Guid lays out its members.
void appendGuid(std::vector<char>& bytes, const Guid& id)
{
    const auto raw = id.toBytes();
    bytes.insert(bytes.end(), raw.begin(), raw.end());
}

// An empty vector gives a chunk of size 0, with a data pointer that may be null; a track's sends
// come out that way when there are no buses.
bool writeBytesChunk(files::UbfWriter& writer, const Guid& id, const std::vector<char>& bytes)
{
    return writer.writeChunk(id, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

/** A chunk whose payload a writer of its own puts through the chunk's window (a processor chain, anchors). */
template <typename Write>
bool writeNestedChunk(files::UbfWriter& writer, const Guid& id, Write&& write)
{
    auto window = writer.beginChunk(id);
    if (!window)
        return false;
    const bool written = write(window);
    // endChunk stands first because && would otherwise skip it after a failed write and leave the
    // chunk open around what follows.
    return writer.endChunk() && written;
}

// With a null processor the chunk is still begun and ended, but the result is false, and so is
// that of the whole file.
bool writeProcessorChunk(files::UbfWriter& writer, const std::shared_ptr<audio::BaseAudioProcessor>& processor)
{
    return writeNestedChunk(writer, processorChunk,
                            [&](const std::shared_ptr<files::MappedOutputStream>& window)
                            { return processor && processor->saveState(window); });
}

bool writeCurves(files::UbfWriter& writer, const TimelineTrack& track)
{
    Outcome outcome;
    outcome(writer.beginList(curvesList));
    // The map is ordered by id, which is the file's order.
    for (const auto& [id, curve] : track.getAutomationCurves())
    {
        std::vector<char> bytes;
        // The enum is 32 bits wide but the file keeps 16, so a new curve id has to fit in an
        // int16_t.
        append(bytes, static_cast<std::int16_t>(id));
        append(bytes, static_cast<std::int32_t>(curve.getNumPoints()));
        for (const auto& point : curve.getPoints())
        {
            // The point's fields go out at their declared widths, so changing a type in
            // AutomationCurve::Point changes the file layout.
            append(bytes, point.position);
            append(bytes, point.value);
            append(bytes, point.shapeIn);
            append(bytes, point.shapeOut);
        }
        outcome(writeBytesChunk(writer, curveChunk, bytes));
    }
    outcome(writer.endList());
    return outcome.ok;
}

bool writeClip(files::UbfWriter& writer, const TimelineClip& clip)
{
    Outcome outcome;
    outcome(writer.beginList(clipList));
    const auto source = clip.getMediaSource();
    // A clip without a media source writes a default format, which keeps the format list present
    // in every clip.
    outcome(Timeline::writeAudioFormat(source ? source->getFormat() : audio::AudioFormat(), writer));
    outcome(writer.writeProperties(clip, clipPropertyChunks));
    // One chunk holds five 64-bit integers (40 bytes) followed by the clip's id; only their order
    // tells them apart.
    std::vector<char> ranges;
    const auto sourceRange = clip.getSourceRange();
    const auto timelineRange = clip.getTimelineRange();
    append(ranges, static_cast<std::int64_t>(sourceRange.start));
    append(ranges, static_cast<std::int64_t>(sourceRange.end));
    append(ranges, static_cast<std::int64_t>(clip.getSourceOffset()));
    append(ranges, static_cast<std::int64_t>(timelineRange.start));
    append(ranges, static_cast<std::int64_t>(timelineRange.end));
    appendGuid(ranges, clip.getId());
    outcome(writeBytesChunk(writer, clipRangesChunk, ranges));
    outcome(writer.endList());
    return outcome.ok;
}

bool writeTrack(files::UbfWriter& writer, const TimelineTrack& track, int busCount)
{
    Outcome outcome;
    outcome(writer.beginList(trackList));
    outcome(writer.writeProperties(track, trackPropertyChunks));
    // getSend makes the chunk hold exactly busCount factors whatever the list's length: sends {0,
    // 0.5} with three buses are written as 0, 0.5, 0, and entries past the last bus are dropped.
    std::vector<char> sends;
    for (int bus = 0; bus < busCount; ++bus)
        append(sends, TimelineTrack::getSend(track.getSends(), bus));
    outcome(writeBytesChunk(writer, sendsChunk, sends));
    outcome(writeProcessorChunk(writer, track.getProcessor()));
    outcome(writeCurves(writer, track));
    outcome(writer.beginList(clipsList));
    for (const auto& clip : track.getClips())
        outcome(writeClip(writer, *clip));
    outcome(writer.endList());
    outcome(writer.endList());
    return outcome.ok;
}
} // namespace

bool Timeline::writeAudioFormat(const audio::AudioFormat& audioFormat, files::UbfWriter& writer)
{
    Outcome outcome;
    outcome(writer.beginList(formatList));
    outcome(writer.writeChunk(sampleRateChunk, &audioFormat.sampleRate, sizeof(double)));
    // A 16-bit count, then 32 bits per channel type: two channels take 2 + 2 * 4 = 10 bytes.
    std::vector<char> channels;
    append(channels, static_cast<std::int16_t>(audioFormat.getNumChannels()));
    for (const auto type : audioFormat.channelTypes)
        append(channels, static_cast<std::int32_t>(type));
    outcome(writeBytesChunk(writer, channelsChunk, channels));
    outcome(writer.endList());
    return outcome.ok;
}

bool Timeline::writeStateFile(const Timeline& timeline, const std::shared_ptr<files::BinaryOutputStream>& stream)
{
    // One state, copied under the mutex; the writing, chains' saved states included, leaves it to the mixdown.
    const auto copy = timeline.copyState();
    return copy && writeStateCopy(*copy, stream);
}

// Returns false at once for a null stream, a writer that does not open or a refused first list.
// copy.frozen is dereferenced unchecked, so it must be set.
bool Timeline::writeStateCopy(const StateCopy& copy, const std::shared_ptr<files::BinaryOutputStream>& stream)
{
    const Timeline& timeline = *copy.frozen;
    files::UbfWriter writer;
    if (!stream || !writer.open(stream) || !writer.beginList(timelineList))
        return false;
    Outcome outcome;

    outcome(writer.beginList(settingsList));
    outcome(writeAudioFormat(timeline.format, writer));
    outcome(writer.writeProperties(timeline, timelinePropertyChunks));
    outcome(writer.endList());

    outcome(writer.beginList(busesList));
    for (const auto& [properties, processor] : copy.buses)
    {
        outcome(writer.beginList(busList));
        outcome(writer.writeProperties(properties, busPropertyChunks));
        outcome(writeProcessorChunk(writer, processor));
        outcome(writer.endList());
    }
    outcome(writer.endList());

    outcome(writer.beginList(groupsList));
    for (const auto& group : timeline.clipGroups)
    {
        std::vector<char> bytes;
        append(bytes, static_cast<std::int16_t>(group.size()));
        for (const auto& id : group)
            appendGuid(bytes, id);
        outcome(writeBytesChunk(writer, groupChunk, bytes));
    }
    outcome(writer.endList());

    outcome(writeBytesChunk(writer, anchorsChunk, copy.anchors));

    outcome(writer.beginList(tracksList));
    // Taken from the same list the buses above were written from, so every track's sends chunk has
    // one factor per bus in the file.
    const int busCount = static_cast<int>(copy.buses.size());
    for (const auto& track : timeline.tracks)
        outcome(writeTrack(writer, *track, busCount));
    outcome(writer.endList());

    outcome(writer.endList());
    return outcome.ok;
}
} // namespace kelm::editing
