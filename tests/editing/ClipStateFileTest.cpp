/*
 * Checks the bytes an AudioClip writes as its state, and when its state file on disk is replaced,
 * kept or reported as failing. The layout tests serialise a clip into memory and walk the bytes
 * with FieldReader, whose reads advance one shared offset, so the order of the expectations is the
 * order of the fields. The remaining tests compare the file at the clip's state path with such a
 * fresh serialisation, or with an earlier copy when a save has to fail. They cover undo, metadata
 * that cannot be written and a full disk.
 */
#include "editing/ClipStateFile.h"

#include "core/MemoryStream.h"
#include "core/Paths.h"
#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace clipstatefiletest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;

/** Reads the little-endian fields of a state file one after another. */
class FieldReader
{
public:
    // Takes the bytes over by value, so a reader can be built straight from the result of
    // writeState.
    explicit FieldReader(std::vector<char> data) : bytes(std::move(data)) {}

    // Tells whether that many bytes remain at the offset and records a test failure if not. The
    // failure is not fatal, so callers must act on the result before touching the bytes.
    bool fits(std::size_t count)
    {
        EXPECT_LE(offset + count, bytes.size());
        return offset + count <= bytes.size();
    }
    // Copies with memcpy because a field can start at an odd position, where reading through a
    // cast pointer would be undefined. The bytes are taken in host order, so the host must be
    // little-endian too.
    template <typename T>
    T next()
    {
        T value{};
        if (fits(sizeof(T)))
            std::memcpy(&value, bytes.data() + offset, sizeof(T));
        // Moves on even after a failed read, so a truncated record makes the later reads fail as
        // well instead of reading the same tail again. The value returned then is zero.
        offset += sizeof(T);
        return value;
    }
    // A text is a 32-bit byte count followed by that many bytes, with no terminator: "ISRC" takes
    // 4 + 4 = 8 bytes, an empty text just 4.
    std::string text()
    {
        // A negative count is raised to 0 before the cast, which would otherwise turn it into a
        // huge size and overflow the sum in fits.
        const auto count = static_cast<std::size_t>(std::max(next<std::int32_t>(), 0));
        if (!fits(count))
            return {};
        std::string t(bytes.data() + offset, count);
        offset += count;
        return t;
    }
    // Returns the next bytes unchanged, or an empty vector with the offset left alone if too few
    // remain. Used for the 16-byte ids.
    std::vector<unsigned char> raw(std::size_t count)
    {
        if (!fits(count))
            return {};
        std::vector<unsigned char> r(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
        offset += count;
        return r;
    }
    /** The next four bytes as text (the container's magic). */
    std::string magic() { return fits(4) ? std::string(bytes.data() + offset, 4) : std::string(); }
    // Position of the next unread byte. It is public so that a test can skip fields it has already
    // covered elsewhere; magic() looks at the position without moving it.
    std::size_t offset = 0;
    std::vector<char> bytes;
};

// Serialises the clip into memory, bypassing the file on disk. A failed write is recorded but the
// bytes are still returned, so the caller's comparisons run too.
std::vector<char> writeState(AudioClip& clip)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(clip.writeStateFile(stream));
    return stream->toVector();
}

// Gives the whole file, or an empty vector if it cannot be opened. Binary mode keeps line-end
// translation from altering bytes on platforms that do it.
std::vector<char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Consumes one store record: 16 id bytes, the audio and envelope paths, then the two end positions
// as 64-bit values. With both paths empty that is 16 + 4 + 4 + 8 + 8 = 40 bytes. The store must
// not have grown since the state was written, or the end positions differ.
void expectStoreRecord(FieldReader& in, const TemporarySegmentManager& store)
{
    const auto id = store.getId().toBytes();
    EXPECT_EQ(in.raw(16), std::vector<unsigned char>(id.begin(), id.end()));
    EXPECT_EQ(in.text(), store.getAudioPath());
    EXPECT_EQ(in.text(), store.getEnvelopePath());
    EXPECT_EQ(in.next<std::int64_t>(), store.getAudioEnd());
    EXPECT_EQ(in.next<std::int64_t>(), store.getEnvelopeEnd());
}

// Consumes the 34 bytes that describe a region inside its store: a 16-bit field expected to be 5,
// then offset and length values of 8 bytes each. The store's id is not part of it and has to be
// read beforehand.
void expectRegionRecord(FieldReader& in, const TemporaryAudio& region)
{
    EXPECT_EQ(in.next<std::int16_t>(), 5);
    EXPECT_EQ(in.next<std::int64_t>(), region.getAudioOffset());
    EXPECT_EQ(in.next<std::int64_t>(), region.getEnvelopeOffset());
    EXPECT_EQ(in.next<std::int64_t>(), region.getLength());
    EXPECT_EQ(in.next<std::int64_t>(), region.getEnvelopeLength());
}

// Consumes the metadata block of a clip on which nothing was set: eight empty texts (32 bytes) and
// then 30 bytes of numeric defaults, 62 in all.
void expectDefaultsAndEmptyTexts(FieldReader& in)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(in.text(), "");
    EXPECT_EQ(in.next<std::int16_t>(), 5);
    EXPECT_EQ(in.next<std::int32_t>(), 4);
    EXPECT_EQ(in.next<std::int32_t>(), 4);
    EXPECT_EQ(in.next<float>(), 120.0f);
    EXPECT_EQ(in.next<std::int32_t>(), 69);
    EXPECT_EQ(in.next<float>(), 0.0f);
    EXPECT_EQ(in.next<std::int32_t>(), 0);
    EXPECT_EQ(in.next<std::int32_t>(), 0);
}

// The total adds up as 8 for the rate, 2 for the channel count, 40 for the store record with empty
// paths, 62 for the metadata and 48 for the anchor container. A changed size means the layout
// changed.
TEST(ClipStateFileTest, EmptyClipWritesTheBareRecordOf160Bytes)
{
    AudioClip clip;
    FieldReader in(writeState(clip));
    ASSERT_EQ(in.bytes.size(), 160u);
    EXPECT_EQ(in.next<double>(), 0.0);
    EXPECT_EQ(in.next<std::int16_t>(), 0);
    expectStoreRecord(in, *clip.getStore());
    expectDefaultsAndEmptyTexts(in);
    // The anchor container: magic and one empty list chunk (GUID, size, item GUID, count 0).
    EXPECT_EQ(in.magic(), "UBRF");
    // Since magic() does not advance the offset, the 48 bytes include its own four.
    EXPECT_EQ(in.bytes.size() - in.offset, 48u);
}

// A segment over silence (left when channels of unequal length lose a range) has kind 1 and nothing after it;
// a region of another store brings that store's record once, at the first segment that points into it.
TEST(ClipStateFileTest, SegmentRecordsNameRegionsSilenceAndEachForeignStoreOnce)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("state-segments"));
    AudioClip clip;
    const auto own = test::writeRegion(clip.getStore(), test::makeMarkedSignal(2, 1000));
    auto otherStore = std::make_shared<TemporarySegmentManager>();
    const auto foreign = test::writeRegion(otherStore, test::makeMarkedSignal(2, 50));

    // Shortens channel 0 by 100 frames first, so the channels are of unequal length when both lose
    // ten more. Channel 1 is then 1000 - 10 = 990 frames long, which is why the foreign segments
    // go in at 990.
    clip.beginChange(false, "Build");
    clip.setFormat(test::makeFormat(2));
    for (int c = 0; c < 2; ++c)
        clip.insertSegment(clip.makeChannelSelection(c), 0, own.segments[static_cast<std::size_t>(c)], false);
    clip.removeRange(clip.makeChannelSelection(0), 0, 100, false);
    clip.removeRange(clip.makeAllChannelsSelection(), 0, 10, false);
    clip.endChange();
    // Both channels end with a segment of the foreign store; its record comes once.
    for (int c = 0; c < 2; ++c)
        clip.insertSegment(clip.makeChannelSelection(c), 990, foreign.segments[static_cast<std::size_t>(c)], false);
    // These four values land in different places of the metadata block: the first and the eighth
    // text, the second 32-bit number and the first float. A swapped or shifted field would
    // therefore show up.
    clip.setString(4096, "Title");
    clip.setString(4103, "ISRC");
    clip.setInt(4107, 3);
    clip.setFloat(4108, 98.5f);

    FieldReader in(writeState(clip));
    EXPECT_EQ(in.next<double>(), 44100.0);
    EXPECT_EQ(in.next<std::int16_t>(), 2);
    EXPECT_EQ(in.next<std::int16_t>(), static_cast<std::int16_t>(ChannelType::Left));
    EXPECT_EQ(in.next<std::int16_t>(), static_cast<std::int16_t>(ChannelType::Right));
    expectStoreRecord(in, *clip.getStore());

    // Each channel's list as the clip holds it: regions of the clip's store, silence (kind 1, nothing after)
    // and the foreign region, whose store record comes once, at its first segment (channel 0).
    int silenceSegments = 0;
    // Goes up for every segment that points into the foreign region, so it ends at 2, while the
    // store record is read only when the old value was 0.
    int foreignRecords = 0;
    for (int c = 0; c < 2; ++c)
    {
        const SegmentList list = clip.getSegments(c);
        EXPECT_EQ(in.next<std::int32_t>(), static_cast<std::int32_t>(list.size()));
        for (const auto& segment : list)
        {
            EXPECT_EQ(in.next<std::int64_t>(), segment.start);
            EXPECT_EQ(in.next<std::int64_t>(), segment.end);
            EXPECT_EQ(in.next<std::int16_t>(), segment.channel);
            // A source that is not a TemporaryAudio gives null here and is expected as kind 1;
            // regions are kind 0.
            const auto* region = dynamic_cast<const TemporaryAudio*>(segment.source.get());
            EXPECT_EQ(in.next<std::int16_t>(), region != nullptr ? 0 : 1);
            if (region == nullptr)
            {
                ++silenceSegments;
                continue;
            }
            const auto id = region->getManager()->getId().toBytes();
            EXPECT_EQ(in.raw(16), std::vector<unsigned char>(id.begin(), id.end()));
            // The region test comes first, so segments of the clip's own store leave the counter
            // alone. Their store was already described ahead of the segment lists and gets no
            // second record here.
            if (region == foreign.region.get() && foreignRecords++ == 0)
            {
                EXPECT_EQ(c, 0);
                expectStoreRecord(in, *otherStore);
            }
            expectRegionRecord(in, *region);
        }
    }
    // Guards the setup itself: channel 0 must hold its own region, the silence and the foreign
    // region, channel 1 only two regions. Without this the loop above could pass on a clip that
    // never contained silence.
    EXPECT_EQ(clip.getSegments(0).size(), 3u);
    EXPECT_EQ(clip.getSegments(1).size(), 2u);
    EXPECT_EQ(silenceSegments, 1);
    EXPECT_EQ(foreignRecords, 2);

    EXPECT_EQ(in.text(), "Title");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(in.text(), "");
    EXPECT_EQ(in.text(), "ISRC");
    EXPECT_EQ(in.next<std::int16_t>(), 5);
    EXPECT_EQ(in.next<std::int32_t>(), 4);
    EXPECT_EQ(in.next<std::int32_t>(), 3);
    EXPECT_EQ(in.next<float>(), 98.5f);
    // Skips the last four numeric fields, 4 bytes each, which keep the defaults checked by
    // expectDefaultsAndEmptyTexts.
    in.offset += 16;
    EXPECT_EQ(in.magic(), "UBRF");
}

// The file is replaced through a temporary name, so a shorter state leaves no tail of a longer one behind.
TEST(ClipStateFileTest, EveryChangeReplacesTheFileWithTheCurrentStateExactly)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("state-rewrite"));
    AudioClip clip;
    const auto own = test::writeRegion(clip.getStore(), test::makeMarkedSignal(1, 500));
    // Both inserts belong to one change, so the single undo below has enough to take back for the
    // state to become clearly shorter.
    clip.beginChange(true, "Insert");
    clip.insertSegment(clip.makeChannelSelection(0), 0, own.segments[0], false);
    clip.insertSegment(clip.makeChannelSelection(0), 100, own.segments[0], false);
    clip.endChange();
    const auto longer = readFile(clip.getStatePath());
    EXPECT_EQ(longer, writeState(clip));

    // Undo has to save as well. Comparing the whole file with a fresh serialisation would reveal
    // leftover bytes, and the size check makes sure that the second state really is the shorter
    // one.
    ASSERT_TRUE(clip.undo());
    const auto shorter = readFile(clip.getStatePath());
    EXPECT_EQ(shorter, writeState(clip));
    EXPECT_LT(shorter.size(), longer.size());
    EXPECT_FALSE(files::fileExists(clip.getStatePath() + ".new"));
}

// Metadata of the wrong type makes the state unwritable, but the change it mirrors still stands.
TEST(ClipStateFileTest, MetadataOfTheWrongTypeSkipsTheWriteButNotTheChange)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("state-badtype"));
    AudioClip clip;
    const auto own = test::writeRegion(clip.getStore(), test::makeMarkedSignal(1, 500));
    clip.beginChange(true, "Insert");
    clip.insertSegment(clip.makeChannelSelection(0), 0, own.segments[0], false);
    clip.endChange();
    const auto before = readFile(clip.getStatePath());

    // Stores a number under an id that lies between the two text ids 4096 and 4103 used above.
    clip.setInt(4098, 7);
    auto stream = std::make_shared<files::MemoryStream>();
    // A direct write lets the exception out, whereas endChange below has to swallow it, or an edit
    // could fail because of its state file.
    EXPECT_THROW(clip.writeStateFile(stream), std::runtime_error);
    EXPECT_TRUE(clip.beginChange(true, "Remove"));
    clip.removeRange(clip.makeAllChannelsSelection(), 0, 100, false);
    EXPECT_NO_THROW(clip.endChange());
    // The edit took effect, 500 - 100 = 400 frames, while the file still holds the state from
    // before it.
    EXPECT_EQ(clip.getLength(), 400);
    EXPECT_EQ(readFile(clip.getStatePath()), before);
}

/** Counts the state-file status events and notes the status each one found. */
class StateFileStatusListener : public AudioClip::Listener
{
public:
    // Reads the error inside the callback, which proves that the clip updates its status before it
    // notifies.
    void stateFileStatusChanged(AudioClip& clip) override { errors.push_back(clip.getStateFileError()); }
    std::vector<std::string> errors;
};

// When the disk filled while the anchors were written, the truncated state was renamed over the good file and
// the failure went only to the debug output.
TEST(ClipStateFileTest, DiskFullWhileAnchorsAreWrittenKeepsTheLastGoodFileAndIsReported)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("state-diskfull"));
    AudioClip clip;
    StateFileStatusListener listener;
    clip.addListener(&listener);
    const auto own = test::writeRegion(clip.getStore(), test::makeMarkedSignal(1, 500));
    // Makes each marker a change of its own, so every call triggers a save. The 200-character name
    // gives the anchor list its bulk.
    const auto addMarker = [&clip](std::int64_t position)
    {
        clip.beginChange(true, "Add marker");
        auto marker = std::make_shared<Anchor>(AnchorType::Label, position, 0);
        marker->setName(std::string(200, 'm'));
        clip.AnchorSupport::addAnchor(marker);
        clip.endChange();
    };
    clip.beginChange(true, "Insert");
    clip.insertSegment(clip.makeChannelSelection(0), 0, own.segments[0], false);
    clip.endChange();
    for (int i = 0; i < 20; ++i)
        addMarker(i * 10);
    const auto good = readFile(clip.getStatePath());
    // Twenty names of 200 characters alone make 4000 bytes, so a limit 2000 bytes below this size
    // cuts into the anchors rather than the record before them.
    ASSERT_GT(good.size(), 4000u);
    EXPECT_TRUE(listener.errors.empty()) << "no event while saving works";

    {
        // Room for the record and part of the anchor list only.
        test::ScopedFileSizeLimit diskFull(good.size() - 2000);
        addMarker(300);
    }
    EXPECT_EQ(clip.anchors.size(), 21u) << "the change stands";
    EXPECT_EQ(readFile(clip.getStatePath()), good);
    EXPECT_FALSE(files::fileExists(clip.getStatePath() + ".new"));
    EXPECT_EQ(clip.getStateFileError(), "Unable to write to temporary file. Please check your temporary file folder "
                                        "setting in the Preferences (Edit menu)");
    // One event for the failure and, further down, one for the recovery: listeners hear of a
    // status change, not of every save.
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0], clip.getStateFileError());

    // The limit ended with the block above, so this save succeeds, catches up with the marker the
    // file had missed and clears the error.
    addMarker(310);
    EXPECT_EQ(readFile(clip.getStatePath()), writeState(clip));
    EXPECT_EQ(clip.getStateFileError(), "");
    ASSERT_EQ(listener.errors.size(), 2u);
    EXPECT_EQ(listener.errors[1], "");
    // The listener was declared after the clip and is destroyed before it, so it has to be taken
    // off the clip first.
    clip.removeListener(&listener);
}
} // namespace
} // namespace clipstatefiletest
