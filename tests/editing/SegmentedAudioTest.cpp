/*
 * Checks SegmentedAudio by applying edits to it and comparing what its readers return with a plain
 * per-channel list of samples that receives the same edits. Regions are written to a temporary
 * store with marked samples, whose values follow from channel and mark, so a sample from the wrong
 * place or channel shows up. Most tests follow one path: makeRegion writes a region, insertRegion
 * places it, marks and expected build the model, and readAll reads back for an exact comparison.
 * Further tests cover envelopes, undo, anchors, copies and channel selections, and the last one
 * reads on a second thread while the audio is edited.
 */
#include "editing/SegmentedAudio.h"

#include "editing/EmptyAudioSource.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace segmentedaudiotest
{

using namespace kelm::audio;
using kelm::ChannelSelection;
using kelm::test::makeFormat;
using kelm::test::makeMarkedSignal;
using kelm::test::markedSample;

namespace
{
using Channels = std::vector<std::vector<float>>;

// Holds the segment store shared by a test's regions, along with the helpers that pair real audio
// with its model. A test that calls makeRegion and marks with the same channels, frames and first
// mark gets the audio and the samples it must read back as.
class SegmentedAudioTest : public testing::Test
{
protected:
    /** A committed region of marked samples whose marks start at firstMark. */
    kelm::test::CommittedRegion makeRegion(int channels, int frames, std::int64_t firstMark, double rate = 44100.0)
    {
        return kelm::test::writeRegion(store, makeMarkedSignal(channels, frames, firstMark), rate);
    }

    /** Channel i of the audio gets segment i of the region, as the writers of new audio do it: the format is set
        first, so that each channel's selection names every channel. */
    static void insertRegion(SegmentedAudio& audio, const kelm::test::CommittedRegion& region, std::int64_t at,
                             bool adjustAnchors = false)
    {
        if (audio.getNumChannels() == 0)
            audio.setFormat(region.region->getFormat());
        // ASSERT_TRUE needs a void function and returns only from this helper. A refused segment
        // therefore marks the test as failed, but the calling test body carries on with its next
        // statement.
        for (std::size_t i = 0; i < region.segments.size(); ++i)
            ASSERT_TRUE(audio.insertSegment(audio.makeChannelSelection(static_cast<int>(i)), at, region.segments[i],
                                            adjustAnchors));
    }

    // Builds the model without touching the store: frame f of channel c is markedSample(c,
    // firstMark + f). Regions that meet in one test use separate mark ranges, such as 0 and
    // 500000, so that their samples can be told apart.
    static Channels marks(int channels, int frames, std::int64_t firstMark)
    {
        Channels result(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                result[static_cast<std::size_t>(c)].push_back(markedSample(c, firstMark + f));
        return result;
    }

    // Seeks, reads one block and copies it out as vectors. The reader ends up at position + frames
    // unless it is idle, so later calls must not count on the old position.
    static Channels readAll(BaseAudioReader& reader, int channels, std::int64_t position, int frames)
    {
        reader.setPosition(position);
        // The 99.0f fill exposes frames that the reader counts but does not write; a block that
        // began as zeros would pass for silence.
        Signal32 block(channels, frames, 99.0f);
        EXPECT_EQ(reader.read(block), frames);
        Channels result(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            result[static_cast<std::size_t>(c)].assign(block.getReadPointer(c), block.getReadPointer(c) + frames);
        return result;
    }

    /** What a read of [position, position + frames) must give for the modelled channels. */
    static Channels expected(const Channels& model, std::int64_t position, int frames)
    {
        // A frame outside a channel's own length is modelled as silence, so channels of unequal
        // length need no padding first. For position -40 and 100 frames the result is 40 zeros
        // followed by samples 0 to 59. The size is cast to a signed type so that the comparison
        // works with the signed frame number.
        Channels result(model.size());
        for (std::size_t c = 0; c < model.size(); ++c)
            for (std::int64_t f = position; f < position + frames; ++f)
                result[c].push_back(f >= 0 && f < static_cast<std::int64_t>(model[c].size())
                                        ? model[c][static_cast<std::size_t>(f)]
                                        : 0.0f);
        return result;
    }

    // Declared before store because members are destroyed in reverse order: the fixture lets go of
    // its store first, and only then is the folder object destroyed.
    kelm::test::ScopedTemporaryFolder useFolder{kelm::test::makeTestFolder("segmented")};
    std::shared_ptr<TemporarySegmentManager> store = std::make_shared<TemporarySegmentManager>();
};

TEST_F(SegmentedAudioTest, ReadBeforeFrameZeroGivesSilenceThenTheAudio)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(1, 1000, 0), 0);
    auto reader = audio.createAudioReader();
    EXPECT_EQ(readAll(*reader, 1, -40, 100), expected(marks(1, 1000, 0), -40, 100));
    // The position moves by the full count, with the silent frames included: -40 + 100 = 60.
    EXPECT_EQ(reader->getPosition(), 60);
}

TEST_F(SegmentedAudioTest, ReadPastTheEndGivesSilenceAndTheFullCount)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 1000, 0), 0);
    auto reader = audio.createAudioReader();
    // This block straddles the end, with 50 frames of audio and 150 of silence. The next one
    // starts far behind the end and must still report all 64 frames.
    EXPECT_EQ(readAll(*reader, 2, 950, 200), expected(marks(2, 1000, 0), 950, 200));
    EXPECT_EQ(readAll(*reader, 2, 5000, 64), expected(marks(2, 1000, 0), 5000, 64));
}

TEST_F(SegmentedAudioTest, ReaderSlotsAnswerAsASeekableSource)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 1000, 0), 0);
    auto reader = audio.createAudioReader();
    EXPECT_TRUE(reader->isSeekable());
    EXPECT_TRUE(reader->setPosition(123));
    EXPECT_EQ(reader->getPosition(), 123);
    EXPECT_EQ(reader->getLength(), 1000);
    EXPECT_EQ(reader->getFormat(), makeFormat(2));
    // A block without channels gives a count of 0, although it asks for 10 frames.
    Signal32 none(0, 10);
    EXPECT_EQ(reader->read(none), 0);
}

// One removal of frames 10 to 20 and its expected outcome: the two channel lengths afterwards, and
// audible1, the first frame of channel 1 that reads as silence.
struct RemoveCase
{
    const char* what;
    ChannelSelection selection;
    std::int64_t length0;
    std::int64_t length1;
    int audible1;
};

std::ostream& operator<<(std::ostream& out, const RemoveCase& row)
{
    return out << row.what;
}

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second testing::Test base.
class SegmentedAudioRemoveTest : public SegmentedAudioTest, public testing::WithParamInterface<RemoveCase>
{
};

TEST_P(SegmentedAudioRemoveTest, ChannelsOfUnequalLength)
{
    // Stereo with channels of 100 and 80 frames.
    const auto region = makeRegion(2, 100, 0);
    SegmentedAudio audio;
    audio.setFormat(makeFormat(2));
    audio.insertSegment(audio.makeChannelSelection(0), 0, region.segments[0], false);
    audio.insertSegment(audio.makeChannelSelection(1), 0, AudioSegment(0, 80, 1, region.region), false);
    ASSERT_EQ(audio.getChannelLength(1), 80);

    // A selected channel is first padded with silence to the longest channel, then cut. For
    // channel 1 alone that is 80 to 100 to 90. With both selected, channel 0 goes first and drops
    // to 90, so channel 1 is padded only to 90 and ends at 80.
    audio.removeRange(GetParam().selection, 10, 20, false);
    EXPECT_EQ(audio.getChannelLength(0), GetParam().length0);
    EXPECT_EQ(audio.getChannelLength(1), GetParam().length1);

    // Channel 1: frames 0..9 and 20..79 of the region, then silence.
    auto reader = audio.createAudioReader();
    const Channels got = readAll(*reader, 2, 0, 100);
    std::vector<float> channel1;
    // Behind the cut, frame f comes from region frame f + 10. The last audible one is f = 69,
    // which is region frame 79, the end of the 80 inserted frames.
    for (int f = 0; f < 100; ++f)
        channel1.push_back(f < 10 ? markedSample(1, f) : f < GetParam().audible1 ? markedSample(1, f + 10) : 0.0f);
    EXPECT_EQ(got[1], channel1) << GetParam().what;
}

// The selection {false, true} names channel 1 alone, while the empty selection {} stands for both
// channels. Only the padding differs between the rows, so audible1 is 70 in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentedAudioRemoveTest,
    testing::Values(RemoveCase{"channel 1 alone is padded to the longest length", {false, true}, 100, 90, 70},
                    RemoveCase{"both: channel 1 follows the already shortened channel 0", {}, 90, 80, 70}));

TEST_F(SegmentedAudioTest, InsertSegmentAdoptsTheFirstFormatAndRefusesAnother)
{
    SegmentedAudio audio;
    EXPECT_EQ(audio.getFormat(), AudioFormat{});
    const auto first = makeRegion(2, 100, 0, 48000.0);
    // A single segment is inserted, yet the audio takes on the region's whole format, with two
    // channels at 48000 Hz.
    EXPECT_TRUE(audio.insertSegment(ChannelSelection{}, 0, first.segments[0], false));
    EXPECT_EQ(audio.getFormat(), makeFormat(2, 48000.0));
    EXPECT_EQ(audio.getNumChannels(), 2);

    const auto other = makeRegion(2, 100, 0, 44100.0);
    // The channel count matches but the rate does not, and that is enough for a refusal. The
    // length of 100 checked next shows that the refused segment left nothing behind.
    EXPECT_FALSE(audio.insertSegment(ChannelSelection{}, 0, other.segments[0], false));
    EXPECT_EQ(audio.getLength(), 100);
    // A segment without a region has no format to compare and is refused as well.
    EXPECT_FALSE(audio.insertSegment(ChannelSelection{}, 0, AudioSegment(0, 10, 0, nullptr), false));
}

TEST_F(SegmentedAudioTest, SplitKeepsTheSourceChannelInBothHalves)
{
    const auto region = makeRegion(2, 100, 0);
    SegmentedAudio audio;
    // Source channel 1 goes into both audio channels. This makes the channel number kept in a
    // segment differ from the index of the audio channel 0 examined below.
    audio.insertSegment(ChannelSelection{}, 0, AudioSegment(0, 100, 1, region.region), false);
    const auto it = audio.splitAt(0, 30);
    ASSERT_NE(it, audio.getChannelSegments()[0].end());
    // Held by value, so the checks on it are unaffected by the splits that follow.
    const SegmentList list = audio.getSegments(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().start, 0);
    EXPECT_EQ(list.front().end, 30);
    EXPECT_EQ(list.back().start, 30);
    EXPECT_EQ(list.back().end, 100);
    EXPECT_EQ(list.front().channel, 1);
    EXPECT_EQ(list.back().channel, 1);

    // At a segment boundary nothing is split; at 0 a segment of length 0 stays in front.
    audio.splitAt(0, 30);
    EXPECT_EQ(audio.getSegments(0).size(), 2u);
    audio.splitAt(0, 0);
    const SegmentList atZero = audio.getSegments(0);
    ASSERT_EQ(atZero.size(), 3u);
    EXPECT_EQ(atZero.front().getLength(), 0);
    // A position behind the end splits nothing and gives the end iterator, which is why the first
    // split above is compared with end() before its result is relied on.
    EXPECT_EQ(audio.splitAt(0, 500), audio.getChannelSegments()[0].end());

    auto reader = audio.createAudioReader();
    Channels source = marks(2, 100, 0);
    // One channel is read from audio that has two. It must carry the marks of source channel 1,
    // because both audio channels were filled from there.
    EXPECT_EQ(readAll(*reader, 1, 0, 100)[0], source[1]) << "segments of length 0 contribute nothing";
}

TEST_F(SegmentedAudioTest, MonoPastedIntoStereoPlaysInBothChannels)
{
    SegmentedAudio stereo;
    insertRegion(stereo, makeRegion(2, 1000, 0), 0);
    SegmentedAudio mono;
    insertRegion(mono, makeRegion(1, 300, 500000), 0);

    // The empty selection sends the single mono channel into both stereo channels, so each grows
    // by 300 frames, from 1000 to 1300.
    EXPECT_TRUE(stereo.insertAudio(mono, 400, ChannelSelection{}));
    EXPECT_EQ(stereo.getLength(), 1300);
    EXPECT_TRUE(SegmentedAudio::segmentListsDiffer(stereo.getSegments(0), stereo.getSegments(1), 1));

    Channels model = marks(2, 1000, 0);
    const Channels pasted = marks(1, 300, 500000);
    for (auto& channel : model)
        channel.insert(channel.begin() + 400, pasted[0].begin(), pasted[0].end());
    auto reader = stereo.createAudioReader();
    EXPECT_EQ(readAll(*reader, 2, 0, 1300), expected(model, 0, 1300));
}

TEST_F(SegmentedAudioTest, PlaybackSelectionSilencesClearedChannels)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(3, 200, 0), 0);
    // The cast reaches setChannelSelection on the concrete reader type.
    auto reader = std::dynamic_pointer_cast<SegmentedAudio::AudioReader>(audio.createAudioReader());
    // Two bits for three channels: bit 1 silences channel 1, and channel 2 has no bit, which
    // counts as selected.
    reader->setChannelSelection(ChannelSelection{true, false});
    const Channels got = readAll(*reader, 3, 0, 200);
    const Channels source = marks(3, 200, 0);
    EXPECT_EQ(got[0], source[0]);
    EXPECT_EQ(got[1], std::vector<float>(200, 0.0f));
    EXPECT_EQ(got[2], source[2]) << "channels beyond the selection's bits play";
}

TEST_F(SegmentedAudioTest, IdleReaderPlaysSilenceWithoutMoving)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(1, 1000, 0), 0);
    auto reader = audio.createAudioReader();
    reader->setPosition(100);
    reader->setIdle(true);
    for (int i = 0; i < 3; ++i)
    {
        // Filled with 5.0f so that the idle reader has to write the silence itself; merely
        // returning the count of 64 would leave the old values in place.
        Signal32 block(1, 64, 5.0f);
        EXPECT_EQ(reader->read(block), 64);
        EXPECT_EQ(block.getReadPointer(0)[63], 0.0f);
    }
    EXPECT_EQ(reader->getPosition(), 100);

    // A seek made while idle is kept and takes effect once the reader is active again, so the next
    // read starts at frame 500.
    reader->setPosition(500);
    reader->setIdle(false);
    Signal32 block(1, 4);
    reader->read(block);
    EXPECT_EQ(block.getReadPointer(0)[0], markedSample(0, 500));
}

TEST_F(SegmentedAudioTest, ReaderSeesEditsMadeAfterItWasCreated)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 1000, 0), 0);
    auto reader = audio.createAudioReader();
    Signal32 block(2, 100);
    // Moves the reader to frame 100, exactly where the coming removal starts, so its next read has
    // to use the edited segments from there on.
    reader->read(block);

    audio.removeRange(ChannelSelection{}, 100, 200, false);
    insertRegion(audio, makeRegion(2, 50, 700000), 150);
    Channels model = marks(2, 1000, 0);
    const Channels inserted = marks(2, 50, 700000);
    for (std::size_t c = 0; c < 2; ++c)
    {
        // The model takes the same edits in the same order, since the insertion position 150
        // refers to the audio after the removal. The lengths run 1000, 900, 950.
        model[c].erase(model[c].begin() + 100, model[c].begin() + 200);
        model[c].insert(model[c].begin() + 150, inserted[c].begin(), inserted[c].end());
    }
    Signal32 next(2, 200);
    reader->read(next);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::vector<float>(next.getReadPointer(c), next.getReadPointer(c) + 200),
                  std::vector<float>(model[c].begin() + 100, model[c].begin() + 300));
    EXPECT_EQ(reader->getLength(), 950);
}

TEST_F(SegmentedAudioTest, RandomEditsReadLikeAPlainSampleModel)
{
    // A fixed seed repeats the same edits on each run. Values are taken with % because the output
    // of mt19937 is fixed by the standard, while that of the distribution classes may differ
    // between libraries.
    std::mt19937 random(20240611);
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 3000, 0), 0);
    Channels model = marks(2, 3000, 0);
    // Marks advance by 10000 per insertion and an insertion has at most 500 frames, so no two
    // insertions share marks.
    std::int64_t nextMark = 100000;

    for (int step = 0; step < 40; ++step)
    {
        const auto length = static_cast<std::int64_t>(std::max(model[0].size(), model[1].size()));
        const int kind = static_cast<int>(random() % 4);
        if (kind == 0)
        {
            // New audio into every channel.
            const int frames = static_cast<int>(random() % 500) + 1;
            // The + 1 allows an insertion right at the end and keeps the divisor above zero when
            // the audio is empty.
            const auto at = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(length + 1));
            insertRegion(audio, makeRegion(2, frames, nextMark), at);
            const Channels inserted = marks(2, frames, nextMark);
            nextMark += 10000;
            for (std::size_t c = 0; c < 2; ++c)
            {
                // Inserting past a shorter channel's end appends without a gap.
                const auto where = std::min<std::size_t>(static_cast<std::size_t>(at), model[c].size());
                model[c].insert(model[c].begin() + static_cast<std::ptrdiff_t>(where), inserted[c].begin(),
                                inserted[c].end());
            }
        }
        else if (kind == 1 || kind == 2)
        {
            // A range out of both channels, or out of one.
            const auto from = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(length + 1));
            // The end is limited to the longest channel. When from equals the length the range is
            // empty, so removing nothing is tried too.
            const std::int64_t to = std::min<std::int64_t>(length, from + static_cast<std::int64_t>(random() % 400));
            const ChannelSelection selection = kind == 1 ? ChannelSelection{} : audio.makeChannelSelection(step % 2);
            audio.removeRange(selection, from, to, false);
            for (std::size_t c = 0; c < 2; ++c)
            {
                if (!selection.isSelected(static_cast<int>(c)))
                    continue;
                // Computed anew for each channel, because the one before may just have been
                // shortened. This is the padding rule of the unequal-length test: 100 and 80
                // frames give a target of 100 for channel 0 and then 90 for channel 1.
                const auto target = static_cast<std::size_t>(std::max(model[0].size(), model[1].size()));
                model[c].resize(std::max(model[c].size(), target), 0.0f);
                model[c].erase(model[c].begin() + from, model[c].begin() + to);
            }
        }
        else
        {
            // A copy of a range pasted back (the lists stop being aligned once channels differ).
            const auto from = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(length + 1));
            // The end may lie behind the audio. The copy then has to carry silence for the excess,
            // as expected() does in the model, so both channels of the piece are to - from frames
            // long.
            const std::int64_t to = from + static_cast<std::int64_t>(random() % 300);
            const auto at = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(length + 1));
            const SegmentedAudio copy = audio.copyRange(from, to);
            audio.insertAudio(copy, at, ChannelSelection{});
            const Channels piece = expected(model, from, static_cast<int>(to - from));
            for (std::size_t c = 0; c < 2; ++c)
            {
                // Applied to each channel separately: at = 500 lands at 400 in a channel of 400
                // frames and at 500 in a longer one.
                const auto where = std::min<std::size_t>(static_cast<std::size_t>(at), model[c].size());
                model[c].insert(model[c].begin() + static_cast<std::ptrdiff_t>(where), piece[c].begin(),
                                piece[c].end());
            }
        }
        // Lengths are compared after each edit so that a failure names the step where audio and
        // model part; the samples are compared only once, after the last edit.
        ASSERT_EQ(audio.getChannelLength(0), static_cast<std::int64_t>(model[0].size())) << "step " << step;
        ASSERT_EQ(audio.getChannelLength(1), static_cast<std::int64_t>(model[1].size())) << "step " << step;
    }

    auto reader = audio.createAudioReader();
    const auto length = static_cast<std::int64_t>(std::max(model[0].size(), model[1].size()));
    // Blocks of 333 frames start 257 apart, so neighbours overlap by 76 frames and the reader
    // seeks back between them. The first covers -300 to 32 and so crosses frame zero.
    for (std::int64_t position = -300; position < length + 300; position += 257)
        ASSERT_EQ(readAll(*reader, 2, position, 333), expected(model, position, 333)) << "at " << position;
}

TEST_F(SegmentedAudioTest, EnvelopeReaderFollowsSegmentsCutOnEnvelopeBoundaries)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 441 * 20, 0), 0);
    // Edit positions and lengths are multiples of 441, the frames behind one envelope value. No
    // value mixes frames from two segments, so stored minima and maxima must match those computed
    // from the model exactly. The length becomes 20 + 4 - 1 = 23 values.
    insertRegion(audio, makeRegion(2, 441 * 4, 300000), 441 * 6);
    audio.removeRange(ChannelSelection{}, 441 * 2, 441 * 3, false);
    Channels model = marks(2, 441 * 20, 0);
    const Channels inserted = marks(2, 441 * 4, 300000);
    for (std::size_t c = 0; c < 2; ++c)
    {
        model[c].insert(model[c].begin() + 441 * 6, inserted[c].begin(), inserted[c].end());
        model[c].erase(model[c].begin() + 441 * 2, model[c].begin() + 441 * 3);
    }

    auto reader = audio.createEnvelopeReader();
    EXPECT_EQ(reader->getSamplesPerPeak(), 441);
    // Positions of this reader count envelope values, not frames: value k of the result covers the
    // 441 frames from (k + 1) * 441.
    reader->setPosition(1);
    const int values = 25;
    Signal32 minima(2, values);
    Signal32 maxima(2, values);
    ASSERT_TRUE(reader->read(minima, maxima));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < values; ++k)
        {
            const std::size_t first = static_cast<std::size_t>(k + 1) * 441;
            // Of the 25 values asked for, k = 0 to 21 lie inside the 23 that exist, since reading
            // began at value 1. The last three are behind the end and must be 0 in both blocks.
            const bool inside = first < model[static_cast<std::size_t>(c)].size();
            const auto& row = model[static_cast<std::size_t>(c)];
            const float low = inside ? *std::min_element(row.begin() + first, row.begin() + first + 441) : 0.0f;
            const float high = inside ? *std::max_element(row.begin() + first, row.begin() + first + 441) : 0.0f;
            EXPECT_EQ(minima.getReadPointer(c)[k], low) << c << " " << k;
            EXPECT_EQ(maxima.getReadPointer(c)[k], high) << c << " " << k;
        }
}

TEST_F(SegmentedAudioTest, FramesPerEnvelopeValueComesFromChannelZerosFirstSource)
{
    SegmentedAudio audio;
    EXPECT_EQ(audio.getFramesPerEnvelopeValue(), 1);
    audio.setFormat(makeFormat(2, 48000.0));
    // A format alone is not enough: the value stays 1 until channel 0 holds a segment whose source
    // can supply it. At 48000 Hz it is then 480, as it is 441 at 44100 Hz.
    EXPECT_EQ(audio.getFramesPerEnvelopeValue(), 1) << "channel 0 empty";
    insertRegion(audio, makeRegion(2, 100, 0, 48000.0), 0);
    EXPECT_EQ(audio.getFramesPerEnvelopeValue(), 480);
}

TEST_F(SegmentedAudioTest, UndoRestoresTheSnapshotSharingTheRegions)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 1000, 0), 0);
    audio.addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, 500, 0));
    audio.setString(4096, "title");

    // The removal and the new string sit between beginChange and endChange, so the single undo()
    // below takes back both.
    audio.beginChange(true, "Cut");
    audio.removeRange(ChannelSelection{}, 100, 900, true);
    audio.setString(4096, "changed");
    audio.endChange();
    EXPECT_EQ(audio.getLength(), 200);
    // The label at 500 lay inside the removed range 100 to 900 and went with it, because the
    // removal was told to adjust anchors.
    EXPECT_TRUE(audio.anchors.empty());

    ASSERT_TRUE(audio.undo());
    EXPECT_EQ(audio.getLength(), 1000);
    ASSERT_EQ(audio.anchors.size(), 1u);
    EXPECT_EQ(audio.anchors.front()->getPosition(), 500);
    EXPECT_EQ(audio.getString(4096), "title");
    auto reader = audio.createAudioReader();
    // Comparing samples as well as the length shows that the restored segments still reach their
    // region data.
    EXPECT_EQ(readAll(*reader, 2, 0, 1000), marks(2, 1000, 0));

    ASSERT_TRUE(audio.redo());
    EXPECT_EQ(audio.getLength(), 200);
}

TEST_F(SegmentedAudioTest, SetStateWithAnotherTypeThrowsAndChangesNothing)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(1, 100, 0), 0);
    try
    {
        audio.setState(kelm::Variant(42), {});
        // FAIL() records the failure and returns from the test without throwing, so the catch
        // below sees only what setState throws.
        FAIL() << "setState must throw";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "Variant::get: Invalid type exception.");
    }
    EXPECT_EQ(audio.getLength(), 100);
}

TEST_F(SegmentedAudioTest, AnchorsFollowEditsOfAllChannelsOnly)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 3000, 0), 0);
    audio.addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, 2000, 0));

    audio.removeRange(audio.makeChannelSelection(1), 0, 500, true);
    EXPECT_EQ(audio.anchors.front()->getPosition(), 2000) << "one channel of two: anchors stay";
    // With both channels cut, the label moves forward by the 500 removed frames, from 2000 to
    // 1500.
    audio.removeRange(ChannelSelection{}, 0, 500, true);
    EXPECT_EQ(audio.anchors.front()->getPosition(), 1500);

    // insertSegment moves them whatever the selection.
    const auto region = makeRegion(2, 100, 800000);
    audio.insertSegment(audio.makeChannelSelection(0), 0, region.segments[0], true);
    EXPECT_EQ(audio.anchors.front()->getPosition(), 1600);
}

TEST_F(SegmentedAudioTest, CopiesCarryTheRegionsInsideAndPasteBringsThemBack)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 3000, 0), 0);
    audio.addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::RegionMarker, 500, 1000));
    audio.addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, 1200, 0));

    const SegmentedAudio copy = audio.copyRange(1000, 2000);
    EXPECT_EQ(copy.getLength(), 1000);
    EXPECT_EQ(copy.getFormat(), makeFormat(2));
    ASSERT_EQ(copy.anchors.size(), 1u) << "point anchors are not copied";
    // The marker covers 500 to 1500 and the copied range starts at 1000, so the part 1000 to 1500
    // is kept and counted from the start of the copy: 0 to 500.
    EXPECT_EQ(copy.anchors.front()->getRange(), (std::pair<std::int64_t, std::int64_t>{0, 500}));

    audio.insertAudio(copy, 100, ChannelSelection{});
    EXPECT_EQ(audio.getLength(), 4000);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& anchor : audio.anchors)
        ranges.push_back(anchor->getRange());
    // Pasting 1000 frames at 100 moves the two existing anchors back by 1000, and the copied
    // marker arrives at 100 + 0 to 100 + 500. The list is compared in its own order, in which the
    // pasted anchor comes last although it starts first.
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1500, 2500}, {2200, 2200}, {100, 600}}));
}

TEST_F(SegmentedAudioTest, CopyChannelsKeepsSourceChannelsInTheStandardLayout)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(2, 500, 0), 0);
    const SegmentedAudio right = audio.copyChannels(ChannelSelection{false, true});
    EXPECT_EQ(right.getFormat(), makeFormat(1));
    // Channel 0 of the mono copy still refers to source channel 1. Renumbering the segment to
    // match the new layout would play the left channel.
    EXPECT_EQ(right.getSegments(0).front().channel, 1);
    SegmentedAudio readable(right);
    auto reader = readable.createAudioReader();
    EXPECT_EQ(readAll(*reader, 1, 0, 500)[0], marks(2, 500, 0)[1]);
}

TEST_F(SegmentedAudioTest, ChannelSelectionsOfTheAudio)
{
    SegmentedAudio audio;
    audio.setFormat(makeFormat(2));
    EXPECT_EQ(audio.makeChannelSelection(0).getBits(), (std::vector<bool>{true, false}));
    // A channel the stereo audio lacks: bits 0 and 1 are cleared, and the bits added behind them
    // are set up to index 3, so channel 2 is selected as well.
    EXPECT_EQ(audio.makeChannelSelection(3).getBits(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(audio.makeAllChannelsSelection().getBits(), (std::vector<bool>{true, true}));
    audio.setFormat(makeFormat(1));
    EXPECT_EQ(audio.getNumChannels(), 1);
}

TEST_F(SegmentedAudioTest, ExtractedSegmentsCoverExactlyTheRange)
{
    SegmentedAudio audio;
    insertRegion(audio, makeRegion(1, 100, 0), 0);
    // The ranges lie before the audio, across its start, across its end, behind it, and one is
    // empty. Gaps must be filled: 20 to 180 takes 80 frames of audio and 80 of silence, 160 in
    // total. Only lengths are checked here, not content.
    for (auto [from, to] :
         {std::pair<std::int64_t, std::int64_t>{-50, -10}, {-10, 30}, {20, 180}, {150, 160}, {40, 40}})
    {
        SegmentList list;
        audio.extractSegments(0, from, to, list);
        std::int64_t total = 0;
        for (const auto& segment : list)
            total += segment.getLength();
        EXPECT_EQ(total, std::max<std::int64_t>(0, to - from)) << from << " " << to;
    }
}
TEST_F(SegmentedAudioTest, ReadingWhileAnotherThreadEditsSeesWholeStates)
{
    // Every region holds one constant value per channel, so any frame read must be one of those values or
    // silence; a torn list or a freed segment would show up as something else (or as a sanitizer report).
    SegmentedAudio audio;
    std::vector<kelm::test::CommittedRegion> regions;
    // Small whole numbers are exact in float, so the player can compare its samples with == and
    // needs no tolerance.
    for (int k = 1; k <= 4; ++k)
    {
        regions.push_back({});
        regions.back() = kelm::test::writeRegion(store, Signal32(2, 2000, static_cast<float>(k)));
    }
    insertRegion(audio, regions[0], 0);

    std::atomic<bool> stop{false};
    std::atomic<int> badFrames{0};
    std::atomic<int> reads{0};
    std::thread player(
        [&]
        {
            auto reader = audio.createAudioReader();
            Signal32 block(2, 256);
            while (!stop.load())
            {
                // Going back to -100 keeps the player crossing the frames being edited: insertions
                // start below 3000 and removals cover 500 to 2500.
                if (reader->getPosition() > 6000)
                    reader->setPosition(-100);
                reader->read(block);
                ++reads;
                for (int c = 0; c < 2; ++c)
                    for (int f = 0; f < 256; ++f)
                    {
                        const float x = block.getReadPointer(c)[f];
                        if (x != 0.0f && x != 1.0f && x != 2.0f && x != 3.0f && x != 4.0f)
                            ++badFrames;
                    }
            }
        });
    // Waits are bounded so that a reader that stops making progress fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the read count differs from seen and tells whether it did. The deadline is
    // shared by all the waits of this test, 60 seconds in total and not per call.
    const auto waitForRead = [&](int seen)
    {
        while (reads.load() == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return reads.load() != seen;
    };
    // Holds back the first edit until the player has finished a read, so the edits do not run
    // before the thread has started.
    bool progressing = waitForRead(0);
    for (int step = 0; step < 150 && progressing; ++step)
    {
        insertRegion(audio, regions[static_cast<std::size_t>(step % 4)], (step * 337) % 3000);
        // Each third step cuts channel 1 alone, so the two channels come to differ in length and
        // the player also meets lists that are not aligned.
        audio.removeRange(step % 3 == 0 ? audio.makeChannelSelection(1) : ChannelSelection{}, 500, 2500, false);
        // Let the player read between edits, so reads and edits really interleave.
        progressing = waitForRead(reads.load());
    }
    // The player uses locals of this test by reference, and destroying a joinable std::thread ends
    // the program. Nothing between its start and join() may therefore return early, which is why
    // the body itself uses no ASSERT there.
    stop = true;
    player.join();
    EXPECT_TRUE(progressing) << "the reader stopped making progress while the audio was edited";
    EXPECT_EQ(badFrames.load(), 0);
    // One read before the first edit and at least one more after each of the 150 steps make 151 or
    // more when progress never stops.
    EXPECT_GE(reads.load(), 150);
}
} // namespace
} // namespace segmentedaudiotest
