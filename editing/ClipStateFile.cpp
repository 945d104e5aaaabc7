/*
 * Writes a clip's content as one sequential record: format, store, segment lists per channel,
 * properties and anchors. Every write goes through StateWriter, which remembers a refusal but lets
 * the later writes go on, and its flag becomes the result. writeSegment shares a set of store ids
 * with writeClipState, so that a store used by many segments is recorded only once.
 */
#include "editing/ClipStateFile.h"

#include "core/BinaryStream.h"
#include "editing/SegmentedAudio.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"
#include "formats/AudioFileProperty.h"

#include <set>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
using files::AudioFileProperty;

// Typed as int16 because value passes its argument's own type on to writeValue.
constexpr std::int16_t regionSource = 0;
constexpr std::int16_t otherSource = 1;

/** Collects the stream's answers so a refused byte anywhere makes the whole write report false. */
class StateWriter
{
public:
    explicit StateWriter(const std::shared_ptr<files::BinaryOutputStream>& output) : stream(output) {}

    template <typename T>
    void value(const T& v)
    {
        // The write stands before "&& ok" on purpose: the other way round, one failure would skip
        // all later writes.
        ok = files::writeValue(*stream, v) && ok;
    }
    void text(const std::string& t) { ok = files::writeString(*stream, t) && ok; }
    void bytes(const void* data, std::int64_t count) { ok = files::writeExactly(*stream, data, count) && ok; }
    void record(bool written) { ok = written && ok; }

    // A reference to the caller's pointer, which must outlive the writer.
    const std::shared_ptr<files::BinaryOutputStream>& stream;
    bool ok = true;
};

void writeSegment(StateWriter& out, const AudioSegment& segment, std::set<Guid>& storesWritten)
{
    out.value(static_cast<std::int64_t>(segment.start));
    out.value(static_cast<std::int64_t>(segment.end));
    out.value(static_cast<std::int16_t>(segment.channel));
    const auto* region = dynamic_cast<const TemporaryAudio*>(segment.source.get());
    // A region without a manager has no store id to write, so it is recorded as the other kind,
    // with nothing after the kind.
    if (region == nullptr || !region->getManager())
    {
        out.value(otherSource);
        return;
    }
    out.value(regionSource);
    const auto& store = *region->getManager();
    const auto id = store.getId().toBytes();
    out.bytes(id.data(), static_cast<std::int64_t>(id.size()));
    // insert reports true only for a new id. Three segments from one foreign store write its id
    // three times but its record once, after the first id.
    if (storesWritten.insert(store.getId()).second)
        out.record(store.save(out.stream));
    out.record(region->save(out.stream));
}
} // namespace

bool writeClipState(const SegmentedAudio& content, const std::shared_ptr<TemporarySegmentManager>& store,
                    const std::shared_ptr<files::BinaryOutputStream>& stream)
{
    if (!store || !stream)
        throw std::invalid_argument("The clip state needs a store and a stream");
    StateWriter out(stream);
    // Held until the function returns, because the segment lists below are used by reference and
    // not copied.
    std::lock_guard guard(content.getLock());

    const AudioFormat format = content.getFormat();
    out.value(format.sampleRate);
    out.value(static_cast<std::int16_t>(format.getNumChannels()));
    for (const ChannelType type : format.channelTypes)
        out.value(static_cast<std::int16_t>(type));

    out.record(store->save(stream));
    // The clip's own store has just been written, so its id is entered in advance and its segments
    // add no second record.
    std::set<Guid> storesWritten{store->getId()};

    // One list per channel of the format, even if the lists were ever fewer; a missing list reads as empty.
    const auto& lists = content.getChannelSegments();
    for (int channel = 0; channel < format.getNumChannels(); ++channel)
    {
        static const SegmentList none;
        const SegmentList& list =
            channel < static_cast<int>(lists.size()) ? lists[static_cast<std::size_t>(channel)] : none;
        // The count comes before the segments, so an empty list still leaves a 0 and the channels
        // stay in step.
        out.value(static_cast<std::int32_t>(list.size()));
        for (const auto& segment : list)
            writeSegment(out, segment, storesWritten);
    }

    // Both end ids are included. An absent text is written as an empty string, so the fields after
    // it keep their order.
    for (int id = AudioFileProperty::Title; id <= AudioFileProperty::Isrc; ++id)
        out.text(content.getString(id, {}));

    // The casts fix the type of each field in the record, whatever type the getters return.
    out.value(static_cast<std::int16_t>(files::getNumberFormat(content, NumberFormat::float32)));
    out.value(static_cast<std::int32_t>(content.getInt(AudioFileProperty::MeterDenominator, 4)));
    out.value(static_cast<std::int32_t>(content.getInt(AudioFileProperty::MeterNumerator, 4)));
    out.value(content.getFloat(AudioFileProperty::Tempo, 120.0f));
    out.value(static_cast<std::int32_t>(content.getInt(AudioFileProperty::MidiUnityNote, 69)));
    out.value(content.getFloat(AudioFileProperty::MidiPitchFraction, 0.0f));
    out.value(static_cast<std::int32_t>(content.getInt(AudioFileProperty::NumberOfBeats, 0)));
    out.value(static_cast<std::int32_t>(content.getInt(AudioFileProperty::AcidFlags, 0)));

    out.record(content.writeAnchors(stream));
    return out.ok;
}
} // namespace kelm::audio
