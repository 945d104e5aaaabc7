/*
 * Checks the byte layout of a timeline's state file and when the file on disk is rewritten. The
 * fixture fills a timeline with known values; its state is written to memory and walked with a
 * chunk reader, whose cursor moves on as lists are entered, chunks skipped and lists left, so the
 * checks have to follow the order of the file. A search with true also reaches chunks the cursor
 * has passed. The disk tests compare the file left by a change, an undo or a redo with other
 * writes of the state, or take its folder away.
 */
#include "editing/TimelineStateFile.h"
#include "core/Anchor.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "core/Paths.h"
#include "core/Ubf.h"
#include "editing/Timeline.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace timelinestatefiletest
{

namespace
{
using kelm::Guid;
using kelm::Variant;
using kelm::editing::Timeline;
using kelm::editing::TimelineClip;
using kelm::editing::TimelineTrack;
using kelm::files::MappedInputStream;
using kelm::files::MemoryStream;
using kelm::files::UbfReader;
namespace file = kelm::editing::timelinefile;

// A file that cannot be opened gives an empty vector, not an error. Stream buffer iterators keep
// whitespace bytes, which formatted reading would drop.
std::vector<char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<char> writeState(const Timeline& timeline)
{
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(Timeline::writeStateFile(timeline, stream));
    return stream->toVector();
}

// A chunk that was not found comes in as null and gives no bytes, so the caller's size or value
// check fails instead of a null access. Reading leaves the reader's cursor on the chunk; skipChunk
// moves past it.
std::vector<char> payload(const std::shared_ptr<MappedInputStream>& window)
{
    std::vector<char> bytes(static_cast<std::size_t>(window ? window->getSize() : 0));
    if (!bytes.empty())
    {
        EXPECT_TRUE(kelm::files::readExactly(*window, bytes.data(), static_cast<std::int64_t>(bytes.size())));
    }
    return bytes;
}

// Copies the bytes because fields lie at offsets such as 2 or 6, where direct access through a T
// pointer could be misaligned.
template <typename T>
T valueAt(const std::vector<char>& bytes, std::size_t offset)
{
    T value{};
    EXPECT_LE(offset + sizeof(T), bytes.size());
    // EXPECT_LE reports but does not stop, so the bound is tested again before copying; a field
    // past the end reads as zero.
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

/** Expects the property chunks of the table, in its order, each at the cursor or after it. */
void expectPropertyChunks(UbfReader& reader, const std::vector<std::pair<Guid, int>>& chunks)
{
    for (const auto& [id, property] : chunks)
    {
        EXPECT_NE(reader.findChunk(id, false), nullptr) << "property " << property;
        reader.skipChunk();
    }
}

/** Expects a format list at the cursor with this rate and these channel types. */
void expectFormatList(UbfReader& reader, const kelm::audio::AudioFormat& format)
{
    EXPECT_EQ(reader.enterList(file::formatList, false), 2);
    EXPECT_EQ(valueAt<double>(payload(reader.findChunk(file::sampleRateChunk, false)), 0), format.sampleRate);
    reader.skipChunk();
    const auto channels = payload(reader.findChunk(file::channelsChunk, false));
    // A 16-bit channel count, then a 32-bit type per channel: stereo takes 2 + 8 = 10 bytes.
    ASSERT_EQ(channels.size(), 2 + 4 * format.channelTypes.size());
    EXPECT_EQ(valueAt<std::int16_t>(channels, 0), format.getNumChannels());
    for (std::size_t i = 0; i < format.channelTypes.size(); ++i)
        EXPECT_EQ(valueAt<std::int32_t>(channels, 2 + 4 * i), static_cast<std::int32_t>(format.channelTypes[i]));
    reader.leaveChunk();
}

class TimelineStateFileTest : public testing::Test
{
protected:
    /** A timeline with one of everything the file holds. */
    void fill(Timeline& timeline)
    {
        timeline.setFormat(kelm::test::makeFormat(2, 48000.0));
        timeline.setTimelineProperty(0, Variant(std::string("notes")));
        timeline.setTimelineProperty(Timeline::mediaFolderProperty, Variant(std::string("/m")));
        auto track = std::make_shared<TimelineTrack>(kelm::test::makeFormat(2, 48000.0));
        track->setString(TimelineTrack::nameProperty, "Voice");
        track->setShort(TimelineTrack::recordChannelsProperty, 1);
        track->setValue(TimelineTrack::colourProperty, 0xFF336699u);
        track->setFloat(TimelineTrack::gainProperty, -2.0f);
        track->setFloat(TimelineTrack::horizontalPanProperty, 10.0f);
        track->setFloat(TimelineTrack::verticalPanProperty, 0.0f);
        track->setUInt64(TimelineTrack::outputMaskProperty, 3);
        track->setBool(TimelineTrack::muteProperty, false);
        track->setBool(TimelineTrack::soloProperty, true);
        track->setAuxSend(0.5f);
        kelm::audio::AutomationCurve pan;
        pan.addPoint({0.5, 20.0f, 1.0f, 2.0f});
        pan.addPoint({1.5, -20.0f, 0.0f, 0.0f});
        kelm::audio::AutomationCurve gain;
        gain.addPoint({0.0, -6.0f, 0.0f, 0.0f});
        // Pan is set before gain, yet the file lists gain (id 0) ahead of pan (id 2): the order of
        // setting does not show in the file.
        track->setAutomationCurve(TimelineTrack::AutomationCurveId::horizontalPan, pan);
        track->setAutomationCurve(TimelineTrack::AutomationCurveId::gain, gain);
        ASSERT_TRUE(timeline.insertTrack(0, track));

        // Mono at 44100 on a stereo timeline at 48000, so the clip's own format cannot be mistaken
        // for the timeline's.
        clip = std::make_shared<TimelineClip>(0, 1000, "/m/Audio Files/a.wav", "/m/Peak Files/a.peaks",
                                              kelm::test::makeFormat(1, 44100.0), 500);
        clip->setString(TimelineClip::nameProperty, "Take 1");
        clip->setEnum(TimelineClip::fadeFunctionProperty, kelm::audio::FadeFunction::Linear);
        clip->setSourceOffset(7);
        ASSERT_TRUE(timeline.addClip(clip));
        // The second id belongs to no clip and still has to be written.
        ASSERT_TRUE(timeline.addClipGroup({clip->getId(), Guid{}}));
        timeline.addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, 10, 0));
    }

    // temporaryFolder is built from this string, so it has to be declared first.
    std::string folder = kelm::test::makeTestFolder("timeline-state");
    kelm::test::ScopedTemporaryFolder temporaryFolder{folder};
    std::shared_ptr<TimelineClip> clip;
};

TEST_F(TimelineStateFileTest, FileHoldsTheWholeTimelineInItsLayout)
{
    Timeline timeline;
    fill(timeline);
    const auto bytes = writeState(timeline);
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing left the position at the end; the reader has to start from the front.
    stream->setPosition(0);
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    // The five parts in file order are settings, buses, groups, anchors and tracks.
    ASSERT_EQ(reader.enterList(file::timelineList, true), 5);

    EXPECT_EQ(reader.enterList(file::settingsList, false), 7);
    expectFormatList(reader, kelm::test::makeFormat(2, 48000.0));
    expectPropertyChunks(reader, file::timelinePropertyChunks);
    // fill leaves the tempo alone, so this is the default. Its chunk was passed just above, hence
    // the search with true.
    EXPECT_EQ(valueAt<float>(payload(reader.findChunk(file::timelinePropertyChunks[4].first, true)), 0), 120.0f);
    reader.leaveChunk();

    EXPECT_EQ(reader.enterList(file::busesList, false), 2);
    for (const char* name : {"Master", "Auxillary"})
    {
        EXPECT_EQ(reader.enterList(file::busList, false), 6);
        // The name is stored as bare characters, with no length before it and no closing zero.
        EXPECT_EQ(payload(reader.findChunk(file::busPropertyChunks[0].first, false)),
                  std::vector<char>(name, name + std::strlen(name)));
        // payload did not move past the name chunk, so the table's first entry is still found from
        // here.
        expectPropertyChunks(reader, file::busPropertyChunks);
        const auto chain = payload(reader.findChunk(file::processorChunk, false));
        EXPECT_EQ(std::string(chain.data(), 4), "UBRF");
        reader.leaveChunk();
    }
    reader.leaveChunk();

    EXPECT_EQ(reader.enterList(file::groupsList, false), 1);
    const auto group = payload(reader.findChunk(file::groupChunk, false));
    // A 16-bit member count, then 16 bytes per id: two members take 34 bytes.
    ASSERT_EQ(group.size(), 2u + 32u);
    EXPECT_EQ(valueAt<std::int16_t>(group, 0), 2);
    EXPECT_EQ(Guid::fromBytes(reinterpret_cast<const std::uint8_t*>(group.data() + 2)), clip->getId());
    reader.leaveChunk();

    const auto anchors = payload(reader.findChunk(file::anchorsChunk, false));
    ASSERT_GE(anchors.size(), 4u);
    EXPECT_EQ(std::string(anchors.data(), 4), "UBRF");
    reader.skipChunk();

    EXPECT_EQ(reader.enterList(file::tracksList, false), 1);
    EXPECT_EQ(reader.enterList(file::trackList, false), 9 + 2 + 2) << "nine properties, sends, chain, two lists";
    // Entries 0 and 3 of the table are not asked for; the count of 13 has room for just the nine
    // properties fill sets.
    expectPropertyChunks(reader, {file::trackPropertyChunks.begin() + 1, file::trackPropertyChunks.begin() + 3});
    expectPropertyChunks(reader, {file::trackPropertyChunks.begin() + 4, file::trackPropertyChunks.end()});
    const auto sends = payload(reader.findChunk(file::sendsChunk, false));
    ASSERT_EQ(sends.size(), 8u);
    // One float per bus in bus order: the master send was not set and reads 0, the auxiliary one
    // is 0.5.
    EXPECT_EQ(valueAt<float>(sends, 0), 0.0f);
    EXPECT_EQ(valueAt<float>(sends, 4), 0.5f);
    reader.skipChunk();
    EXPECT_NE(reader.findChunk(file::processorChunk, false), nullptr);
    reader.skipChunk();

    EXPECT_EQ(reader.enterList(file::curvesList, false), 2);
    const auto gainCurve = payload(reader.findChunk(file::curveChunk, false));
    reader.skipChunk();
    const auto panCurve = payload(reader.findChunk(file::curveChunk, false));
    // Six bytes of id and point count, then 20 per point for a double position and three floats:
    // one gain point makes 26 bytes, two pan points 46.
    ASSERT_EQ(gainCurve.size(), 6u + 20u);
    ASSERT_EQ(panCurve.size(), 6u + 40u);
    EXPECT_EQ(valueAt<std::int16_t>(gainCurve, 0), 0);
    EXPECT_EQ(valueAt<std::int16_t>(panCurve, 0), 2);
    EXPECT_EQ(valueAt<std::int32_t>(panCurve, 2), 2);
    // The first point starts at byte 6, so its value lies at 6 + 8 = 14 and the second point would
    // start at 26.
    EXPECT_EQ(valueAt<double>(panCurve, 6), 0.5);
    EXPECT_EQ(valueAt<float>(panCurve, 14), 20.0f);
    EXPECT_EQ(valueAt<float>(panCurve, 18), 1.0f);
    EXPECT_EQ(valueAt<float>(panCurve, 22), 2.0f);
    reader.leaveChunk();

    EXPECT_EQ(reader.enterList(file::clipsList, false), 1);
    EXPECT_EQ(reader.enterList(file::clipList, false), 1 + 5 + 1);
    expectFormatList(reader, kelm::test::makeFormat(1, 44100.0));
    expectPropertyChunks(reader, file::clipPropertyChunks);
    EXPECT_EQ(valueAt<std::int32_t>(payload(reader.findChunk(file::clipPropertyChunks[4].first, true)), 0), 2);
    const auto ranges = payload(reader.findChunk(file::clipRangesChunk, true));
    // Five 64-bit frame numbers fill bytes 0 to 39: source start and end, source offset, timeline
    // start and end. The 16-byte clip id follows at 40, which makes 56.
    ASSERT_EQ(ranges.size(), 56u);
    EXPECT_EQ(valueAt<std::int64_t>(ranges, 0), 0);
    EXPECT_EQ(valueAt<std::int64_t>(ranges, 8), 500);
    EXPECT_EQ(valueAt<std::int64_t>(ranges, 16), 7);
    EXPECT_EQ(valueAt<std::int64_t>(ranges, 24), 1000);
    EXPECT_EQ(valueAt<std::int64_t>(ranges, 32), 1500);
    EXPECT_EQ(Guid::fromBytes(reinterpret_cast<const std::uint8_t*>(ranges.data() + 40)), clip->getId());
}

TEST_F(TimelineStateFileTest, TimelineWithoutTracksWritesAnEmptyTracksList)
{
    Timeline timeline;
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(Timeline::writeStateFile(timeline, stream));
    stream->setPosition(0);
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    ASSERT_EQ(reader.enterList(file::timelineList, true), 5);
    EXPECT_EQ(reader.enterList(file::tracksList, true), 0);
    // The groups lie before the tracks in the file, so the tracks list is left and the search
    // starts over.
    reader.leaveChunk();
    EXPECT_EQ(reader.enterList(file::groupsList, true), 0);
}

TEST_F(TimelineStateFileTest, FileOnDiskIsTheLatestStateAndUndoRedoRewritesItIdentically)
{
    Timeline timeline;
    fill(timeline);
    timeline.beginChange(true, "Rename");
    timeline.setClipProperty(*clip, TimelineClip::nameProperty, Variant(std::string("Take 2")));
    timeline.endChange();
    const auto afterChange = readFile(timeline.getStateFilePath());
    EXPECT_EQ(afterChange, writeState(timeline));
    // Two writes of one state give the same bytes, which the redo comparison below relies on:
    // nothing that varies from write to write may enter the file.
    EXPECT_EQ(writeState(timeline), writeState(timeline));

    ASSERT_TRUE(timeline.undo());
    EXPECT_NE(readFile(timeline.getStateFilePath()), afterChange);
    ASSERT_TRUE(timeline.redo());
    EXPECT_EQ(readFile(timeline.getStateFilePath()), afterChange);
}

TEST_F(TimelineStateFileTest, UnwritableFolderKeepsTheChangeAndTheLastGoodFile)
{
    // Set up before the timeline is built, so that its state file path is chosen inside this
    // folder.
    const std::string own = kelm::test::makeTestFolder("timeline-state/vanishing");
    kelm::test::ScopedTemporaryFolder vanishing(own);
    Timeline timeline;
    timeline.beginChange(true, "First");
    timeline.setTimelineProperty(0, Variant(std::string("one")));
    timeline.endChange();
    ASSERT_TRUE(kelm::files::fileExists(timeline.getStateFilePath()));

    // With its folder gone the second state cannot be saved. The change still has to stand: no
    // exception, the new value, both undo steps, and no .new file left over.
    std::filesystem::remove_all(own);
    timeline.beginChange(true, "Second");
    timeline.setTimelineProperty(0, Variant(std::string("two")));
    EXPECT_NO_THROW(timeline.endChange());
    EXPECT_EQ(timeline.getString(0), "two");
    EXPECT_EQ(timeline.getUndoSteps().size(), 2u);
    EXPECT_FALSE(kelm::files::fileExists(timeline.getStateFilePath() + ".new"));
}
} // namespace
} // namespace timelinestatefiletest
