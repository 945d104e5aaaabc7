/*
 * Writes marked signals into regions of a TemporarySegmentManager and checks what lands in the
 * audio file, in the envelope records and in the saved region record. A region gets its format
 * first, then a writer that collects frames into blocks; flushing, destroying the writer or
 * committing the region sends out the rest. Readers then fetch frames or envelope records back by
 * position. The block size, and whether there is a writer at all, depend on the sample rate and
 * the channel count.
 */
#include "editing/TemporaryAudio.h"

#include "core/MemoryStream.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

namespace temporaryaudiotest
{

using namespace kelm::audio;
using kelm::test::makeFormat;
using kelm::test::makeMarkedSignal;
using kelm::test::markedSample;

namespace
{
class TemporaryAudioTest : public testing::Test
{
protected:
    // The format has to be set before a writer is requested, since a region without a usable
    // format returns none.
    std::shared_ptr<TemporaryAudio> makeRegion(int channels, double rate = 44100.0)
    {
        auto region = store->createTemporaryAudio(store);
        EXPECT_NE(region, nullptr);
        region->setFormat(makeFormat(channels, rate));
        return region;
    }

    // Size on disk, which shows what the writer has really sent out, as opposed to the frames it
    // still holds.
    std::uintmax_t audioFileSize() const { return std::filesystem::file_size(store->getAudioPath()); }

    // Declared before the store, so the folder is in place when the store is created and is
    // removed only after the store is gone.
    kelm::test::ScopedTemporaryFolder useFolder{kelm::test::makeTestFolder("regions")};
    std::shared_ptr<TemporarySegmentManager> store = std::make_shared<TemporarySegmentManager>();
};

struct BlockCase
{
    double rate;
    int blockFrames;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.rate << "Hz";
}

class TemporaryAudioBlockTest : public TemporaryAudioTest, public testing::WithParamInterface<BlockCase>
{
};

// An envelope block lasts 10 ms. At 44100 Hz that is 441 frames, and 148 x 441 = 65268 is the last
// multiple that fits, as 149 x 441 = 65709 exceeds 65536. At 22050 Hz it is 297 x 220 = 65340.
TEST_P(TemporaryAudioBlockTest, BlocksAreTheLargestMultipleOfTheEnvelopeBlockUpTo65536)
{
    auto region = makeRegion(1, GetParam().rate);
    // getBlockFrames is reached through the concrete writer class, hence the cast.
    auto writer = std::dynamic_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->getBlockFrames(), GetParam().blockFrames);
}

INSTANTIATE_TEST_SUITE_P(Rates, TemporaryAudioBlockTest,
                         testing::Values(BlockCase{44100.0, 65268}, BlockCase{48000.0, 65280},
                                         BlockCase{96000.0, 65280}, BlockCase{22050.0, 65340},
                                         BlockCase{8000.0, 65520}));

struct WideCase
{
    int channels;
    double rate;
    int blockFrames; // 0: no writer
};

class TemporaryAudioWideTest : public TemporaryAudioTest, public testing::WithParamInterface<WideCase>
{
};

// The writer's block buffer was channels x ~65,268 frames whatever the channel count or rate (17 GB for 65,535
// channels); it is held to 8 MiB, in whole envelope blocks.
TEST_P(TemporaryAudioWideTest, BlocksOfManyChannelsStayWithinTheBudget)
{
    auto region = makeRegion(GetParam().channels, GetParam().rate);
    auto writer = std::dynamic_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    if (GetParam().blockFrames == 0)
    {
        EXPECT_EQ(writer, nullptr);
        return;
    }
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->getBlockFrames(), GetParam().blockFrames);
    EXPECT_EQ(writer->getBlockFrames() % region->getFramesPerEnvelopeValue(), 0);
}

// 8 MiB hold 8388608 / (33 x 4) = 63550 frames of 33 channels, which rounds down to 144 x 441 =
// 63504. At 10 MHz one envelope block is 100000 frames; it is used whole despite the limit of
// 65536, as it still fits the budget. With 64 channels at 6553600 Hz a single envelope block would
// take 16 MiB, so there is no writer.
INSTANTIATE_TEST_SUITE_P(Formats, TemporaryAudioWideTest,
                         testing::Values(WideCase{32, 44100.0, 65268}, WideCase{33, 44100.0, 63504},
                                         WideCase{64, 44100.0, 32634}, WideCase{64, 768000.0, 30720},
                                         WideCase{1, 10000000.0, 100000}, WideCase{64, 6553600.0, 0}),
                         [](const testing::TestParamInfo<WideCase>& row)
                         {
                             return std::to_string(row.param.channels) + "ChannelsAt" +
                                    std::to_string(static_cast<long long>(row.param.rate)) + "Hz";
                         });

// A region of one frame took a whole block of memory for its format (16.7 MB for 64 channels).
TEST_F(TemporaryAudioTest, AShortRegionTakesMemoryForItsFramesNotItsFormat)
{
    // Starts before the region exists, so the writer's buffer is counted in the peak. A full block
    // of 64 channels would take 32634 x 64 x 4 bytes, about 8 MB, far above the 1 MiB allowed
    // below.
    kelm::test::AllocationCounter counter;
    {
        auto region = makeRegion(64);
        auto writer = region->createAudioWriter();
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(writer->write(makeMarkedSignal(64, 1)), 1);
        // Destroying the writer flushes its single frame, and the commit then returns one segment
        // per channel.
        writer.reset();
        EXPECT_EQ(store->commitTemporaryAudio(region).size(), 64u);
    }
    EXPECT_LT(counter.peakBytes(), 1 << 20);
}

TEST_F(TemporaryAudioTest, FullBlockWaitsForMoreFramesOrTheFlush)
{
    auto region = makeRegion(2);
    auto writer = region->createAudioWriter();
    // Exactly one full block: the writer accepts all frames but keeps them, so neither the file
    // nor the region's length changes yet.
    EXPECT_EQ(writer->write(makeMarkedSignal(2, 65268)), 65268);
    EXPECT_EQ(audioFileSize(), 0u);
    EXPECT_EQ(region->getLength(), 0);

    EXPECT_EQ(writer->write(makeMarkedSignal(2, 1, 65268)), 1);
    // A stereo frame takes 2 x 4 = 8 bytes. The one new frame stays behind in the writer until the
    // flush below.
    EXPECT_EQ(audioFileSize(), 65268u * 8) << "one more frame sends the held block";
    EXPECT_EQ(region->getLength(), 65268);
    EXPECT_EQ(region->getEnvelopeLength(), 148);

    writer.reset();
    EXPECT_EQ(audioFileSize(), 65269u * 8) << "destroying the writer flushes";
    EXPECT_EQ(region->getLength(), 65269);
}

struct EnvelopeLengthCase
{
    int frames;
    std::int64_t envelopeLength;
};

void PrintTo(const EnvelopeLengthCase& c, std::ostream* os)
{
    *os << c.frames << "Frames";
}

class TemporaryAudioEnvelopeLengthTest : public TemporaryAudioTest,
                                         public testing::WithParamInterface<EnvelopeLengthCase>
{
};

TEST_P(TemporaryAudioEnvelopeLengthTest, OnlyWholeEnvelopeBlocksGetRecords)
{
    // The region's length counts all frames, while its envelope drops an incomplete block at the
    // end: 65269 = 148 x 441 + 1 gives 148 records, and 200000 / 441 = 453.5 gives 453.
    auto region = makeRegion(1);
    auto writer = std::dynamic_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    writer->write(makeMarkedSignal(1, GetParam().frames));
    EXPECT_TRUE(writer->flush());
    EXPECT_EQ(region->getLength(), GetParam().frames);
    EXPECT_EQ(region->getEnvelopeLength(), GetParam().envelopeLength);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TemporaryAudioEnvelopeLengthTest,
                         testing::Values(EnvelopeLengthCase{440, 0}, EnvelopeLengthCase{441, 1},
                                         EnvelopeLengthCase{882, 2}, EnvelopeLengthCase{65269, 148},
                                         EnvelopeLengthCase{200000, 453}));

TEST_F(TemporaryAudioTest, ReaderReadsBackWhatWasWrittenFromAnyFrame)
{
    const auto committed = kelm::test::writeRegion(store, makeMarkedSignal(2, 150000), 44100.0, 10000);
    auto reader = committed.region->createAudioReader();
    // Frames 65267 and 65268 lie on either side of the writer's first block boundary, and 149990
    // is the last start with 10 frames left.
    for (std::int64_t start : {0, 1, 65267, 65268, 149990})
    {
        ASSERT_TRUE(reader->setPosition(start));
        Signal32 block(2, 10);
        ASSERT_EQ(reader->read(block), 10);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 10; ++f)
                ASSERT_EQ(block.getReadPointer(c)[f], markedSample(c, start + f)) << start;
    }

    // The reader does not stop at the region's end; what the file does not hold reads as 0.
    reader->setPosition(149995);
    // The fill value of 7 shows that the reader itself writes the zeros. From frame 149995 on,
    // five frames exist: index 4 is frame 149999, the last one, and index 5 lies beyond it.
    Signal32 block(2, 10, 7.0f);
    EXPECT_EQ(reader->read(block), 10);
    EXPECT_EQ(block.getReadPointer(1)[4], markedSample(1, 149999));
    EXPECT_EQ(block.getReadPointer(1)[5], 0.0f);
}

TEST_F(TemporaryAudioTest, ReaderRefusesAnotherChannelCountAndCannotTell)
{
    const auto committed = kelm::test::writeRegion(store, makeMarkedSignal(2, 1000));
    auto reader = committed.region->createAudioReader();
    // A refused read returns 0 and leaves the caller's buffer as it was, which the fill value of 3
    // makes visible.
    Signal32 mono(1, 10, 3.0f);
    EXPECT_EQ(reader->read(mono), 0);
    EXPECT_EQ(mono.getReadPointer(0)[0], 3.0f);

    // setPosition works for frames from 0 on even though the reader reports itself as not seekable
    // and does not give its position, format or length.
    EXPECT_TRUE(reader->setPosition(5));
    EXPECT_FALSE(reader->setPosition(-1));
    EXPECT_FALSE(reader->isSeekable());
    EXPECT_EQ(reader->getFormat(), AudioFormat{});
    EXPECT_EQ(reader->getLength(), 0);
    try
    {
        reader->getPosition();
        FAIL() << "getPosition must throw";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "Call to tell in source that's not seekable");
    }
}

TEST_F(TemporaryAudioTest, EnvelopeReaderReadsTheRegionsRecords)
{
    // This region goes first so that the records of the next one do not start at offset 0 of the
    // store, and a reader that ignored its region's offset would return the wrong values.
    kelm::test::writeRegion(store, makeMarkedSignal(1, 4410));
    const auto committed = kelm::test::writeRegion(store, makeMarkedSignal(2, 4800, 0), 48000.0);
    auto reader = committed.region->createEnvelopeReader();
    EXPECT_EQ(reader->getSamplesPerPeak(), 480);
    // Counts envelope records, not frames. The 4800 frames make 10 records of 480, so the 7 read
    // from record 3 on reach exactly to the end.
    reader->setPosition(3);
    Signal32 minima(2, 7);
    Signal32 maxima(2, 7);
    ASSERT_TRUE(reader->read(minima, maxima));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 7; ++k)
        {
            // The marked samples rise with the frame number within a record, so its first frame is
            // the minimum and its last, 479 frames on, the maximum.
            EXPECT_EQ(minima.getReadPointer(c)[k], markedSample(c, (k + 3) * 480));
            EXPECT_EQ(maxima.getReadPointer(c)[k], markedSample(c, (k + 3) * 480 + 479));
        }
}

TEST_F(TemporaryAudioTest, OneWriterPerRegionAndNoneWithoutUsableFormat)
{
    auto region = store->createTemporaryAudio(store);
    EXPECT_EQ(region->createAudioWriter(), nullptr) << "no format: F = 0";
    region->setFormat(makeFormat(1, 40.0));
    EXPECT_EQ(region->createAudioWriter(), nullptr) << "below 50 Hz: F = 0";
    region->setFormat(AudioFormat{{}, 44100.0});
    EXPECT_EQ(region->createAudioWriter(), nullptr) << "no channels";
    region->setFormat(makeFormat(2));
    auto writer = region->createAudioWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(region->createAudioWriter(), nullptr) << "two writers would write at the same offsets";
    // While the writer exists a new format is ignored without an error, as the writer's blocks are
    // laid out for the old one.
    region->setFormat(makeFormat(1));
    EXPECT_EQ(region->getFormat(), makeFormat(2)) << "the writer's format stays";
}

TEST_F(TemporaryAudioTest, WriterRefusesBlocksOfAnotherChannelCountAndWritesAfterTheCommit)
{
    auto region = makeRegion(2);
    auto writer = region->createAudioWriter();
    EXPECT_EQ(writer->write(Signal32()), 0);
    EXPECT_EQ(writer->write(makeMarkedSignal(1, 100)), 0);
    EXPECT_EQ(writer->write(makeMarkedSignal(2, 100)), 100);
    const auto segments = store->commitTemporaryAudio(region);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].end, 100) << "the commit flushed the writer";
    // After the commit the writer refuses frames even in the right format, and the region keeps
    // its 100 frames.
    EXPECT_EQ(writer->write(makeMarkedSignal(2, 100)), 0) << "it would write into the next region";
    EXPECT_EQ(region->getLength(), 100);
}

TEST_F(TemporaryAudioTest, WriterAllocatesNothingOnceSized)
{
    auto region = makeRegion(2);
    auto writer = region->createAudioWriter();
    const Signal32 block = makeMarkedSignal(2, 40000);
    // The two writes make 80000 frames, more than one block of 65268, so the buffer has its full
    // size and a block has been sent out before counting starts. The six counted writes go from
    // frame 80000 to 320000 and pass three more block boundaries, so sending blocks is covered
    // too.
    writer->write(block);
    writer->write(block);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(writer->write(block), 40000);
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(TemporaryAudioTest, SaveWritesThe34ByteRegionRecord)
{
    // Moves the second region away from offset 0, so that the offsets in its record can be told
    // from zeros.
    kelm::test::writeRegion(store, makeMarkedSignal(1, 1000));
    const auto committed = kelm::test::writeRegion(store, makeMarkedSignal(2, 1000));
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    ASSERT_TRUE(committed.region->save(stream));
    const auto bytes = stream->toVector();
    ASSERT_EQ(bytes.size(), 34u);
    std::int16_t sampleFormat = 0;
    std::int64_t values[4] = {};
    // The record is packed: the 2-byte sample format is followed directly by four 8-byte values.
    // These start at offset 2, which is not aligned for them, so they are copied out.
    std::memcpy(&sampleFormat, bytes.data(), 2);
    std::memcpy(values, bytes.data() + 2, 32);
    EXPECT_EQ(sampleFormat, 5);
    // The values are the audio offset, the envelope offset, the length in frames and the number of
    // envelope records. The mono region before took 1000 x 4 = 4000 bytes of audio and two records
    // of 8 bytes, a minimum and a maximum of 4 bytes each.
    EXPECT_EQ(values[0], 4000);
    EXPECT_EQ(values[1], 2 * 8);
    EXPECT_EQ(values[2], 1000);
    EXPECT_EQ(values[3], 2);
}

TEST_F(TemporaryAudioTest, QueriesFollowTheFormat)
{
    auto region = makeRegion(3, 48000.0);
    EXPECT_EQ(region->getFramesPerEnvelopeValue(), 480);
    // Three channels of 4-byte samples make 12 bytes per frame. An envelope value holds a minimum
    // and a maximum per channel, twice as much.
    EXPECT_EQ(region->getBytesPerFrame(), 12);
    EXPECT_EQ(region->getBytesPerEnvelopeValue(), 24);
    EXPECT_EQ(getStoredBytesPerSample(0), 1);
    EXPECT_EQ(getStoredBytesPerSample(3), 3);
    EXPECT_EQ(getStoredBytesPerSample(6), 8);
    EXPECT_EQ(getStoredBytesPerSample(9), 255);
}
} // namespace
} // namespace temporaryaudiotest
