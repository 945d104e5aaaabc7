/*
 * Checks how a store lays out audio regions in two shared temporary files, one for interleaved
 * samples and one for minimum/maximum envelope records. A region is created at the current ends of
 * both files, given a format, filled through a writer and then committed, which moves the ends
 * past it so that the next region starts there. Several tests follow that order and inspect
 * offsets and raw bytes; others depart from it with a second open region, a foreign or repeated
 * commit, a missing folder or a write that hits a size limit. Shared ownership between store,
 * region and writer decides when space and files are released.
 */
#include "editing/TemporarySegmentManager.h"

#include "core/MemoryStream.h"
#include "core/Paths.h"
#include "editing/TemporaryAudio.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace temporarysegmentmanagertest
{

using namespace kelm::audio;
using kelm::test::CommittedRegion;
using kelm::test::makeFormat;
using kelm::test::makeMarkedSignal;
using kelm::test::ScopedFileSizeLimit;
using kelm::test::writeRegion;

namespace
{
std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies four bytes in the host's byte order, so the expected values hold on a little-endian
// machine; memcpy makes no alignment demand on the offset. The range is not checked here: callers
// first assert the size of the whole file.
float floatAt(const std::vector<char>& bytes, std::int64_t offset)
{
    float value = 0.0f;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

/** prefix, one or more decimal digits, ".tmp". */
bool isNumberedName(const std::string& path, const std::string& prefix)
{
    // The length test asks for five characters beyond the prefix, one digit plus the four of
    // ".tmp". Without it "audio.tmp" would pass for the prefix "audio", because all_of returns
    // true for an empty number.
    if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + 5 || path.substr(path.size() - 4) != ".tmp")
        return false;
    const std::string number = path.substr(prefix.size(), path.size() - prefix.size() - 4);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Members are built in the order declared: the folder is named after the running test, useFolder
// then makes it the temporary folder, and the store comes last. Destruction runs backwards, so the
// fixture lets go of the store while its folder is still in force.
class TemporarySegmentManagerTest : public testing::Test
{
protected:
    std::string folder = kelm::test::makeTestFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
    kelm::test::ScopedTemporaryFolder useFolder{folder};
    std::shared_ptr<TemporarySegmentManager> store = std::make_shared<TemporarySegmentManager>();
};

TEST_F(TemporarySegmentManagerTest, FilesAreMadeOnFirstRegionWithTheirNamesInTheFolder)
{
    EXPECT_FALSE(store->isOpened());
    EXPECT_TRUE(store->getAudioPath().empty());
    // The store is handed a shared pointer to itself because the region keeps one, as getManager()
    // shows below.
    auto region = store->createTemporaryAudio(store);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(store->isOpened());
    EXPECT_TRUE(isNumberedName(store->getAudioPath(), folder + "/audio")) << store->getAudioPath();
    EXPECT_TRUE(isNumberedName(store->getEnvelopePath(), folder + "/envelope")) << store->getEnvelopePath();
    EXPECT_TRUE(kelm::files::fileExists(store->getAudioPath()));
    EXPECT_TRUE(kelm::files::fileExists(store->getEnvelopePath()));
    EXPECT_EQ(region->getAudioOffset(), 0);
    EXPECT_EQ(region->getEnvelopeOffset(), 0);
    EXPECT_EQ(region->getSampleFormat(), 5);
    EXPECT_EQ(region->getManager(), store);
}

TEST_F(TemporarySegmentManagerTest, CommitMovesTheEndsPastTheRegion)
{
    const CommittedRegion first = writeRegion(store, makeMarkedSignal(2, 100000));
    ASSERT_EQ(first.segments.size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(first.segments[c].start, 0);
        EXPECT_EQ(first.segments[c].end, 100000);
        EXPECT_EQ(first.segments[c].channel, c);
        EXPECT_EQ(first.segments[c].source, first.region);
    }
    // At 441 frames per record, 100,000 frames fill 226 records (99,666 frames) and the 334 left
    // over get none. The samples take 100,000 × 2 channels × 4 bytes = 800,000.
    EXPECT_EQ(first.region->getEnvelopeLength(), 226);
    EXPECT_EQ(store->getAudioEnd(), 800000);
    EXPECT_EQ(store->getEnvelopeEnd(), 3616) << "226 records × 16 bytes";

    auto second = store->createTemporaryAudio(store);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getAudioOffset(), 800000);
    EXPECT_EQ(second->getEnvelopeOffset(), 3616);
}

TEST_F(TemporarySegmentManagerTest, SampleFileHoldsInterleavedLittleEndianFloatsAtTheRegionOffsets)
{
    writeRegion(store, makeMarkedSignal(1, 1000));
    const CommittedRegion stereo = writeRegion(store, makeMarkedSignal(2, 900), 44100.0, 333);
    const auto samples = fileBytes(store->getAudioPath());
    ASSERT_EQ(samples.size(), 1000u * 4 + 900u * 8);
    EXPECT_EQ(floatAt(samples, 999 * 4), kelm::test::markedSample(0, 999));
    const std::int64_t base = stereo.region->getAudioOffset();
    EXPECT_EQ(base, 4000);
    // Channel c of frame f is sample f × 2 + c of the region: frame 450 of channel 1 is sample
    // 901, at byte 4,000 + 3,604 = 7,604 of the file.
    for (int f : {0, 1, 450, 899})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(floatAt(samples, base + (f * 2 + c) * 4), kelm::test::markedSample(c, f));

    // Envelope record k of the stereo region: two minima, then two maxima, at envelopeOffset + k × 16.
    const auto envelope = fileBytes(store->getEnvelopePath());
    // Both regions fill two whole records, 1,000 / 441 and 900 / 441 rounded down. A mono record
    // takes 8 bytes and a stereo one 16, hence 16 + 32 = 48.
    ASSERT_EQ(envelope.size(), 2u * 8 + 2u * 16);
    // Skips record 0 of the stereo region and lands on byte 32. Record 1 covers frames 441 to 881,
    // where the marked signal has its minimum at the first frame and its maximum at the last.
    const std::int64_t record = stereo.region->getEnvelopeOffset() + 16;
    EXPECT_EQ(stereo.region->getEnvelopeOffset(), 16);
    EXPECT_EQ(floatAt(envelope, record), kelm::test::markedSample(0, 441));
    EXPECT_EQ(floatAt(envelope, record + 4), kelm::test::markedSample(1, 441));
    EXPECT_EQ(floatAt(envelope, record + 8), kelm::test::markedSample(0, 881));
    EXPECT_EQ(floatAt(envelope, record + 12), kelm::test::markedSample(1, 881));
}

TEST_F(TemporarySegmentManagerTest, SecondLiveUncommittedRegionIsRefused)
{
    auto first = store->createTemporaryAudio(store);
    ASSERT_NE(first, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(store->createTemporaryAudio(store), nullptr) << "both would write at the same offsets";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("still being written"), std::string::npos);

    // A region dropped uncommitted (a cancelled task) frees its bytes for the next one.
    first->setFormat(makeFormat(1));
    // The writer shares ownership of the region, so dropping first alone leaves the region alive
    // and the store blocked. Once both are gone the next region starts at 0 again, since the ends
    // move at the commit and not at the write.
    auto writer = first->createAudioWriter();
    writer->write(makeMarkedSignal(1, 70000));
    first.reset();
    EXPECT_EQ(store->createTemporaryAudio(store), nullptr) << "its writer still holds it";
    writer.reset();
    auto again = store->createTemporaryAudio(store);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getAudioOffset(), 0);
    EXPECT_EQ(again->getEnvelopeOffset(), 0);

    // Nothing is written to this region; the commit by itself ends the block, even though again
    // still points to the region.
    again->setFormat(makeFormat(1));
    store->commitTemporaryAudio(again);
    EXPECT_NE(store->createTemporaryAudio(store), nullptr) << "a committed region no longer blocks";
}

TEST_F(TemporarySegmentManagerTest, CommitIsRefusedForForeignAndCommittedRegions)
{
    // The foreign region gets a format as one ready to commit would, which leaves its other store
    // as the reason for refusal. A refusal shows as an empty segment list, not as an exception.
    auto other = std::make_shared<TemporarySegmentManager>();
    auto foreign = other->createTemporaryAudio(other);
    foreign->setFormat(makeFormat(1));
    EXPECT_TRUE(store->commitTemporaryAudio(foreign).empty());
    EXPECT_TRUE(store->commitTemporaryAudio(nullptr).empty());

    const CommittedRegion done = writeRegion(store, makeMarkedSignal(1, 500));
    EXPECT_EQ(done.segments.size(), 1u);
    EXPECT_TRUE(store->commitTemporaryAudio(done.region).empty()) << "a second commit would reserve its bytes twice";
    EXPECT_EQ(store->getAudioEnd(), 2000);
}

TEST_F(TemporarySegmentManagerTest, DestroyingTheStoreDeletesBothFiles)
{
    // The result is discarded on purpose: a region kept here would hold a reference to the store,
    // and store.reset() below would then not destroy it.
    writeRegion(store, makeMarkedSignal(2, 1000));
    const std::string audioPath = store->getAudioPath();
    const std::string envelopePath = store->getEnvelopePath();
    ASSERT_TRUE(kelm::files::fileExists(audioPath));
    store.reset();
    EXPECT_FALSE(kelm::files::fileExists(audioPath));
    EXPECT_FALSE(kelm::files::fileExists(envelopePath));
}

TEST_F(TemporarySegmentManagerTest, StoreThatNeverOpenedDeletesNothing)
{
    // The name follows the pattern the store uses for its own files, so a cleanup that went by
    // name instead of by what the store had opened would delete it.
    const std::string bystander = folder + "/audio1.tmp";
    std::ofstream(bystander) << "x";
    store.reset();
    EXPECT_TRUE(kelm::files::fileExists(bystander));
}

TEST_F(TemporarySegmentManagerTest, RegionsKeepTheStoreAlive)
{
    const CommittedRegion region = writeRegion(store, makeMarkedSignal(1, 1000));
    const std::string audioPath = store->getAudioPath();
    store.reset();
    EXPECT_TRUE(kelm::files::fileExists(audioPath));
    Signal32 block(1, 10);
    auto reader = region.region->createAudioReader();
    // Frames 990 to 999 are the last ten of the region, so a full read of ten shows that the files
    // are still usable through the region's reference and not merely present.
    reader->setPosition(990);
    EXPECT_EQ(reader->read(block), 10);
    EXPECT_EQ(block.getReadPointer(0)[9], kelm::test::markedSample(0, 999));
}

// Stands outside the fixture, which would already have put an existing folder in place. The
// missing folder applies inside the inner block; the failed attempt leaves the store closed with
// its ends at 0, so the same object can open its files later.
TEST(TemporarySegmentManagerFolderTest, UnwritableFolderGivesNoRegionAndInvalidFileName)
{
    auto store = std::make_shared<TemporarySegmentManager>();
    {
        kelm::test::ScopedTemporaryFolder missing(std::string(std::getenv("TMPDIR")) + "/does/not/exist");
        testing::internal::CaptureStderr();
        EXPECT_EQ(store->createTemporaryAudio(store), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid file name\n");
        EXPECT_FALSE(store->isOpened());
        EXPECT_EQ(store->getAudioEnd(), 0);
    }
    // The next request tries again, with the folder as it is now.
    kelm::test::ScopedTemporaryFolder good(kelm::test::makeTestFolder("good"));
    const CommittedRegion region = writeRegion(store, makeMarkedSignal(1, 100));
    EXPECT_EQ(region.region->getAudioOffset(), 0);
    EXPECT_EQ(store->getAudioEnd(), 400);
}

TEST_F(TemporarySegmentManagerTest, SaveWritesTheStoreRecord)
{
    writeRegion(store, makeMarkedSignal(2, 1000));
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    ASSERT_TRUE(store->save(stream));
    const auto bytes = stream->toVector();
    const auto& audioPath = store->getAudioPath();
    const auto& envelopePath = store->getEnvelopePath();
    // The record is a 16-byte id, then each path as a 4-byte length and its characters without a
    // terminator, then the two 8-byte ends. Because the paths vary in length, the ends are read
    // back from the tail.
    ASSERT_EQ(bytes.size(), 16 + 4 + audioPath.size() + 4 + envelopePath.size() + 16);

    const auto id = store->getId().toBytes();
    EXPECT_TRUE(std::equal(id.begin(), id.end(), reinterpret_cast<const std::uint8_t*>(bytes.data())));
    std::int32_t count = 0;
    std::memcpy(&count, bytes.data() + 16, 4);
    EXPECT_EQ(count, static_cast<std::int32_t>(audioPath.size()));
    EXPECT_EQ(std::string(bytes.data() + 20, audioPath.size()), audioPath);
    std::int64_t ends[2] = {};
    std::memcpy(ends, bytes.data() + bytes.size() - 16, 16);
    EXPECT_EQ(ends[0], 8000);
    EXPECT_EQ(ends[1], 2 * 16);
}

TEST(TemporarySegmentManagerIdTest, EveryStoreHasItsOwnRandomId)
{
    TemporarySegmentManager a;
    TemporarySegmentManager b;
    EXPECT_NE(a.getId(), b.getId());
    // A UUID carries its version number in the upper four bits of byte 6.
    EXPECT_EQ(a.getId().toBytes()[6] >> 4, 4) << "version 4";
}

TEST_F(TemporarySegmentManagerTest, FailedWriteIsReportedAndNeverCommitted)
{
    writeRegion(store, makeMarkedSignal(1, 1000));
    auto region = store->createTemporaryAudio(store);
    region->setFormat(makeFormat(2));
    auto writer = std::dynamic_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    ASSERT_NE(writer, nullptr);
    {
        // One block is 65,268 × 2 × 4 = 522,144 bytes, well over the limit. The writer holds the
        // first block, so the failure surfaces at the second write, which pushes the first one
        // out. The limit is lifted when this scope ends, so the commit below is refused for the
        // failure the region remembers.
        ScopedFileSizeLimit diskFull(200000);
        const Signal32 block = makeMarkedSignal(2, 65268);
        EXPECT_EQ(writer->write(block), 65268) << "held, not yet written";
        EXPECT_EQ(writer->write(block), 0) << "the first block does not fit";
        EXPECT_TRUE(region->hasWriteFailed());
        EXPECT_EQ(writer->write(block), 0) << "a failed region takes nothing more";
        EXPECT_FALSE(writer->flush());
    }
    EXPECT_TRUE(store->commitTemporaryAudio(region).empty());
    EXPECT_EQ(store->getAudioEnd(), 4000) << "nothing reserved";
    EXPECT_EQ(store->getEnvelopeEnd(), 2 * 8);
}

/** Bytes the file holds and bytes the file system has given it. */
struct DiskUse
{
    std::int64_t size;
    std::int64_t allocated;
};

DiskUse diskUse(const std::string& path)
{
    // The empty braces zero the structure, so a failed stat returns zeros instead of indeterminate
    // values.
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes on Linux, whatever block size the file system itself
    // uses.
    return {info.st_size, static_cast<std::int64_t>(info.st_blocks) * 512};
}

// A region dropped after a failed write (an import on a full disk) or a cancel kept its bytes in both files until
// the store went, so the disk stayed full for every later edit.
TEST_F(TemporarySegmentManagerTest, DroppedRegionGivesItsSpaceBack)
{
    for (const bool diskFills : {true, false})
    {
        SCOPED_TRACE(diskFills ? "failed write" : "cancelled");
        // Both passes share one store, so the second starts from the ends the first left. Each
        // pass adds 8,000 bytes for kept and 4,000 for next, which makes audioEnd 8,000 and then
        // 20,000.
        const CommittedRegion kept = writeRegion(store, makeMarkedSignal(2, 1000));
        const std::int64_t audioEnd = store->getAudioEnd();
        const std::int64_t envelopeEnd = store->getEnvelopeEnd();
        {
            auto region = store->createTemporaryAudio(store);
            ASSERT_NE(region, nullptr);
            region->setFormat(makeFormat(2));
            auto writer = region->createAudioWriter();
            // A block is 524,288 bytes: two fit under the limit (1,048,576) and a third does not
            // (1,572,864). Being declared after region and writer, the limit is destroyed before
            // them, so the space is given back with no limit in force.
            const std::unique_ptr<ScopedFileSizeLimit> limit(
                diskFills ? std::make_unique<ScopedFileSizeLimit>(audioEnd + 1500000) : nullptr);
            const Signal32 block = makeMarkedSignal(2, 65536);
            for (int i = 0; i < 4; ++i)
                writer->write(block);
            EXPECT_EQ(region->hasWriteFailed(), diskFills);
            EXPECT_GT(diskUse(store->getAudioPath()).size, audioEnd + 1000000) << "written past the end";
        }
        EXPECT_EQ(diskUse(store->getAudioPath()).size, audioEnd);
        // Checks allocated space as well as length, since a file can be cut short and still keep
        // blocks reserved. The 65,536 bytes of slack allow for the file system rounding its
        // allocation up.
        EXPECT_LE(diskUse(store->getAudioPath()).allocated, audioEnd + 65536);
        EXPECT_EQ(diskUse(store->getEnvelopePath()).size, envelopeEnd);

        // The kept region still reads back, and the next region starts where the dropped one did.
        Signal32 back(2, 1000);
        kept.region->createAudioReader()->read(back);
        EXPECT_EQ(back.getReadPointer(1)[999], kelm::test::markedSample(1, 999));
        const CommittedRegion next = writeRegion(store, makeMarkedSignal(2, 500));
        EXPECT_EQ(next.region->getAudioOffset(), audioEnd);
    }
}

TEST_F(TemporarySegmentManagerTest, FailureInTheLastBlockIsCaughtByTheCommit)
{
    auto region = store->createTemporaryAudio(store);
    region->setFormat(makeFormat(2));
    auto writer = region->createAudioWriter();
    // The 5,000 frames need 40,000 bytes, yet the write succeeds because they are still in memory.
    // The limit has to stay in force through the commit, whose flush is the first to meet it.
    ScopedFileSizeLimit diskFull(1000);
    EXPECT_EQ(writer->write(makeMarkedSignal(2, 5000)), 5000) << "held until the commit flushes it";
    EXPECT_TRUE(store->commitTemporaryAudio(region).empty());
    EXPECT_EQ(store->getAudioEnd(), 0);
}
} // namespace
} // namespace temporarysegmentmanagertest
