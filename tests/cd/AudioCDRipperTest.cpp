#include "cd/AudioCDRipper.h"

#include "tests/cd/CdImageFixture.h"
#include "tests/cd/ReusedInode.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace audiocdrippertest
{

using namespace kelm;
using namespace kelm::test;
namespace fs = std::filesystem;

namespace
{
using Tracks = std::vector<CdImageFixture::Track>;

const std::string changedText = ": its data file \"disc.bin\" has changed since the image was opened";

class AudioCDRipperTest : public ::testing::Test
{
protected:
    void SetUp() override { folder = makeTestFolder("ripper"); }

    /** A ripper offering only the cue (the machine's drives come first; their count is skipped). */
    bool openImage(AudioCDRipper& ripper, const fs::path& cue)
    {
        ripper.addImage(cue.string());
        imageIndex = static_cast<int>(ripper.getDrives().size()) - 1;
        return ripper.open(imageIndex);
    }

    /** Reads the whole reader in blocks of blockFrames; returns the frames in one signal. */
    static audio::Signal32 readAll(audio::BaseAudioReader& reader, int blockFrames)
    {
        const auto total = static_cast<int>(reader.getLength() - reader.getPosition());
        audio::Signal32 all(2, total);
        int at = 0;
        while (at < total)
        {
            audio::Signal32 block(2, std::min(blockFrames, total - at));
            const int got = reader.read(block);
            EXPECT_EQ(got, block.getNumFrames());
            if (got <= 0)
                break;
            for (int c = 0; c < 2; ++c)
                std::copy_n(block.getReadPointer(c), got, all.getWritePointer(c) + at);
            at += got;
        }
        return all;
    }

    /** Index of the first differing sample, or -1. */
    static std::int64_t firstDifference(const audio::Signal32& a, const audio::Signal32& b)
    {
        if (a.getNumFrames() != b.getNumFrames())
            return 0;
        for (int f = 0; f < a.getNumFrames(); ++f)
            for (int c = 0; c < 2; ++c)
                if (a.getReadPointer(c)[f] != b.getReadPointer(c)[f])
                    return f;
        return -1;
    }

    fs::path folder;
    int imageIndex = -1;
};

TEST_F(AudioCDRipperTest, TableOfContentsEndsAtTheLeadOut)
{
    const auto cue = CdImageFixture::write(folder, {{0}, {225}, {413}}, 414);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue)) << ripper.getLastError();
    ASSERT_EQ(ripper.getNumTracks(), 3);
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges{{0, 225}, {225, 413}, {413, 414}};
    for (int t = 0; t < 3; ++t)
    {
        EXPECT_EQ(ripper.getTrackRange(t), std::make_pair(ranges[t].first * 588, ranges[t].second * 588));
        EXPECT_FALSE(ripper.isDataTrack(t));
    }
    EXPECT_EQ(ripper.getDrives().back()[1], "CUE image");

    EXPECT_FALSE(ripper.open(imageIndex)) << "open while open";
    EXPECT_TRUE(ripper.isOpen());
    ripper.close();
    EXPECT_FALSE(ripper.open(imageIndex + 1)) << "index past the list";
    EXPECT_FALSE(ripper.isOpen());
    ASSERT_TRUE(ripper.open(imageIndex));
    EXPECT_EQ(ripper.getNumTracks(), 3) << "reopening replaces the list";
}

TEST_F(AudioCDRipperTest, ModeOneTrackIsData)
{
    const auto cue = CdImageFixture::write(folder, {{0}, {100}, {200, "MODE1/2352"}, {300}}, 400);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue)) << ripper.getLastError();
    ASSERT_EQ(ripper.getNumTracks(), 4);
    EXPECT_FALSE(ripper.isDataTrack(1));
    EXPECT_TRUE(ripper.isDataTrack(2));
    EXPECT_FALSE(ripper.isDataTrack(3));
}

TEST_F(AudioCDRipperTest, ThreeMinuteTrackLength)
{
    const auto cue = CdImageFixture::write(folder, {{0}}, 13500, true);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue)) << ripper.getLastError();
    EXPECT_EQ(ripper.createReader(0)->getLength(), 7'938'000);
    EXPECT_EQ(ripper.createReader(1), nullptr);
}

TEST_F(AudioCDRipperTest, SetPositionInsideASector)
{
    const auto cue = CdImageFixture::write(folder, {{0}, {100}}, 140);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue));
    auto reader = ripper.createReader(1);
    auto& cdReader = dynamic_cast<AudioCDRipper::AudioReader&>(*reader);
    ASSERT_TRUE(reader->setPosition(1000));
    EXPECT_EQ(cdReader.getNextSector(), 102);
    EXPECT_EQ(reader->getPosition(), 1000);
    audio::Signal32 block(2, 2000);
    ASSERT_EQ(reader->read(block), 2000);
    EXPECT_EQ(firstDifference(block, CdImageFixture::expected(100 * 588 + 1000, 2000)), -1);
    EXPECT_EQ(reader->getPosition(), 3000);
}

TEST_F(AudioCDRipperTest, WholeTrackEqualsTheImageInAnyBlockSize)
{
    const auto cue = CdImageFixture::write(folder, {{0}, {30}}, 130);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue));
    const auto expected = CdImageFixture::expected(30 * 588, 100 * 588);
    for (const int blockFrames : {1, 587, 588, 4096, 44100})
    {
        SCOPED_TRACE(blockFrames);
        auto reader = ripper.createReader(1);
        EXPECT_EQ(firstDifference(readAll(*reader, blockFrames), expected), -1);

        audio::Signal32 past(2, 1000, 0.5f);
        EXPECT_EQ(reader->read(past), 0);
        EXPECT_EQ(past.getReadPointer(1)[999], 0.0f);
    }

    auto reader = ripper.createReader(1);
    reader->setPosition(100 * 588 - 100);
    audio::Signal32 tail(2, 300, 0.5f);
    ASSERT_EQ(reader->read(tail), 100);
    EXPECT_EQ(tail.getReadPointer(0)[99], CdImageFixture::sampleAt(130 * 588 - 1, 0));
    EXPECT_EQ(tail.getReadPointer(0)[100], 0.0f);
    EXPECT_EQ(tail.getReadPointer(1)[299], 0.0f);

    ripper.close();
    audio::Signal32 closed(2, 500, 0.5f);
    reader->setPosition(0);
    EXPECT_EQ(reader->read(closed), 0);
    EXPECT_EQ(closed.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(closed.getReadPointer(1)[499], 0.0f);
}

struct DamagedImage
{
    std::string name;
    std::function<fs::path(const fs::path&)> write;
    std::string reason;
};

class DamagedImageTest : public AudioCDRipperTest, public ::testing::WithParamInterface<DamagedImage>
{
};

TEST_P(DamagedImageTest, OpenFailsWithTheReason)
{
    const auto cue = GetParam().write(folder);
    AudioCDRipper ripper;
    EXPECT_FALSE(openImage(ripper, cue));
    EXPECT_FALSE(ripper.isOpen());
    auto reason = GetParam().reason;
    reason.replace(reason.find("#DEVICE#"), 8, cue.string());
    EXPECT_EQ(ripper.getLastError(), reason);
}

fs::path writeCue(const fs::path& folder, const std::string& text, std::int64_t binSectors = 10)
{
    CdImageFixture::writeBin(folder / "disc.bin", binSectors);
    CdImageFixture::writeText(folder / "disc.cue", text);
    return folder / "disc.cue";
}

const std::string damagedCue = "The cue sheet #DEVICE# is damaged";

INSTANTIATE_TEST_SUITE_P(
    Images, DamagedImageTest,
    ::testing::Values(
        DamagedImage{"MissingBin",
                     [](const fs::path& f)
                     {
                         CdImageFixture::writeText(f / "disc.cue", CdImageFixture::cueText("gone.bin", {{0}}));
                         return f / "disc.cue";
                     },
                     "The data file \"gone.bin\" (line 1 of the cue sheet #DEVICE#) does not exist"},
        DamagedImage{"EmptyCue", [](const fs::path& f) { return writeCue(f, ""); },
                     damagedCue + ": it lists no tracks"},
        DamagedImage{"RandomBytes",
                     [](const fs::path& f)
                     {
                         std::string bytes;
                         for (int i = 0; i < 4000; ++i)
                             bytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
                         return writeCue(f, bytes);
                     },
                     damagedCue + " at line 2: the line is not text of a cue sheet"},
        DamagedImage{"TrackBeyondTheBin",
                     [](const fs::path& f) {
                         return writeCue(f, CdImageFixture::cueText("disc.bin", {{0}, {50}}));
                     },
                     damagedCue + " at line 4: track 2 starts beyond the end of \"disc.bin\""},
        // Regression: a FILE line's name went into the message whole, however long; it is cut at 40 characters
        // as the cue parser's own messages keep to.
        DamagedImage{"VeryLongFileName",
                     [](const fs::path& f)
                     {
                         CdImageFixture::writeText(f / "disc.cue",
                                                   CdImageFixture::cueText(std::string(100000, 'n') + ".bin", {{0}}));
                         return f / "disc.cue";
                     },
                     "The data file \"" + std::string(40, 'n') +
                         "\u2026\" (line 1 of the cue sheet #DEVICE#) cannot be read: File name too long"},
        DamagedImage{"TrackBeyondALongNamedBin",
                     [](const fs::path& f)
                     {
                         const std::string bin = std::string(60, 'b') + ".bin";
                         CdImageFixture::writeBin(f / bin, 10);
                         CdImageFixture::writeText(f / "disc.cue", CdImageFixture::cueText(bin, {{0}, {50}}));
                         return f / "disc.cue";
                     },
                     damagedCue + " at line 4: track 2 starts beyond the end of \"" + std::string(40, 'b') +
                         "\u2026\""},
        DamagedImage{"StartsOutOfOrder",
                     [](const fs::path& f) {
                         return writeCue(f, CdImageFixture::cueText("disc.bin", {{0}, {8}, {4}}), 10);
                     },
                     damagedCue + " at line 7: track 3 starts before the end of track 2"},
        DamagedImage{"HundredTracks",
                     [](const fs::path& f)
                     {
                         std::vector<CdImageFixture::Track> tracks;
                         for (int i = 0; i < 100; ++i)
                             tracks.push_back({i * 2});
                         return writeCue(f, CdImageFixture::cueText("disc.bin", tracks), 210);
                     },
                     damagedCue + " at line 200: the track number \"100\" is not one from 1 to 99"},
        DamagedImage{"FileNamesAFolder",
                     [](const fs::path& f)
                     {
                         fs::create_directories(f / "folder.bin");
                         CdImageFixture::writeText(f / "disc.cue", CdImageFixture::cueText("folder.bin", {{0}}));
                         return f / "disc.cue";
                     },
                     "The data file \"folder.bin\" (line 1 of the cue sheet #DEVICE#) is a folder"},
        DamagedImage{"TrackWithoutStart",
                     [](const fs::path& f)
                     {
                         return writeCue(f, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                            "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n");
                     },
                     damagedCue + " at line 4: track 2 has no INDEX 01"},
        DamagedImage{"WaveFile",
                     [](const fs::path& f) { return writeCue(f, "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n"); },
                     damagedCue + " at line 1: only raw disc images (FILE ... BINARY) can be read, "
                                  "not \"WAVE\""},
        DamagedImage{"CueIsAFolder",
                     [](const fs::path& f)
                     {
                         fs::create_directories(f / "disc.cue");
                         return f / "disc.cue";
                     },
                     "#DEVICE# is a folder, not a cue sheet"}),
    [](const auto& row) { return row.param.name; });

// The image is read from the file its cue sheet names, wherever it lies and whatever the cue sheet is called; a
// UTF-8 byte-order mark and CR LF line ends are what many programs write.
TEST_F(AudioCDRipperTest, ReadsTheDataFileTheCueSheetNames)
{
    fs::create_directories(folder / "data");
    CdImageFixture::writeBin(folder / "data" / "Side A.img", 30);
    // A file under the cue sheet's own name holds other audio.
    CdImageFixture::writeBinBytes(folder / "album.bin", 30 * 2352, true);
    const std::string sheet = "REM made by hand\r\nFILE \"data/Side A.img\" BINARY\r\n  TRACK 01 AUDIO\r\n"
                              "    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
                              "    INDEX 00 00:00:05\r\n    INDEX 01 00:00:10\r\n";
    for (const bool byteOrderMark : {false, true})
    {
        SCOPED_TRACE(byteOrderMark);
        CdImageFixture::writeText(folder / "album.cue", (byteOrderMark ? "\xEF\xBB\xBF" : "") + sheet);
        AudioCDRipper ripper;
        ASSERT_TRUE(openImage(ripper, folder / "album.cue")) << ripper.getLastError();
        ASSERT_EQ(ripper.getNumTracks(), 2);
        EXPECT_EQ(ripper.getTrackRange(1), std::make_pair(std::int64_t{10 * 588}, std::int64_t{30 * 588}));
        auto reader = ripper.createReader(1);
        EXPECT_EQ(firstDifference(readAll(*reader, 4096), CdImageFixture::expected(10 * 588, 20 * 588)), -1);
    }
}

// One file a track, the gap before track 2 kept at the end of the first file: track 2 starts in the file named
// after its TRACK entry, and the disc's sectors run on from file to file.
TEST_F(AudioCDRipperTest, TracksInSeveralFilesFollowEachOther)
{
    CdImageFixture::writeBin(folder / "one.bin", 20);
    CdImageFixture::writeBin(folder / "two.bin", 10);
    CdImageFixture::writeText(folder / "disc.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                   "  TRACK 02 AUDIO\n    INDEX 00 00:00:15\nFILE \"two.bin\" BINARY\n"
                                                   "    INDEX 01 00:00:00\n");
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, folder / "disc.cue")) << ripper.getLastError();
    ASSERT_EQ(ripper.getNumTracks(), 2);
    EXPECT_EQ(ripper.getTrackRange(0), std::make_pair(std::int64_t{0}, std::int64_t{20 * 588}));
    EXPECT_EQ(ripper.getTrackRange(1), std::make_pair(std::int64_t{20 * 588}, std::int64_t{30 * 588}));
    auto reader = ripper.createReader(1);
    EXPECT_EQ(firstDifference(readAll(*reader, 1000), CdImageFixture::expected(0, 10 * 588)), -1);
}

// A short last sector is counted out of the table of contents. A .bin that shrinks under an open image fails the
// read with the sector that could not be read and why, for the importing reader and the playing one alike, instead
// of handing out silence for the lost audio.
TEST_F(AudioCDRipperTest, BinShortOfTheLastSectorFailsTheRead)
{
    CdImageFixture::writeBinBytes(folder / "short.bin", 40 * 2352 - 2000);
    CdImageFixture::writeText(folder / "short.cue", CdImageFixture::cueText("short.bin", {{0}, {20}}));
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, folder / "short.cue")) << ripper.getLastError();
    EXPECT_EQ(ripper.getTrackRange(1), std::make_pair(std::int64_t{20 * 588}, std::int64_t{39 * 588}));
    ripper.close();

    const auto cue = CdImageFixture::write(folder, {{0}, {20}}, 40);
    ASSERT_TRUE(openImage(ripper, cue));
    fs::resize_file(folder / "disc.bin", 40 * 2352 - 2000);
    const std::string error = "Unable to read sector 20 of " + cue.string() + changedText;
    auto reader = ripper.createReader(1);
    audio::Signal32 block(2, 20 * 588);
    try
    {
        reader->read(block);
        ADD_FAILURE() << "the lost sector read as audio";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(e.what(), error);
    }

    // The playing reader's own thread meets the error; its reading side throws it once the audio before it is out.
    auto playing = ripper.createPlaybackReader(1);
    audio::Signal32 piece(2, 588);
    std::string thrown;
    for (int i = 0; i < 60000 && thrown.empty(); ++i)
    {
        try
        {
            if (playing->read(piece) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        catch (const std::runtime_error& e)
        {
            thrown = e.what();
        }
    }
    EXPECT_EQ(thrown, error);
}

// The playing reader's text of a failed read passes from its own thread to the reading side at every failure: here
// a track whose last sector is gone is played near its end again and again, read on one thread and sought on
// another. The reader promises that neither side waits for the other, so the two share no lock, and the seeking
// side learns of each throw through a relaxed count, which orders nothing: the thread-sanitizer pass sees the text
// copied for one pass and written for the next with nothing between them but the reader's own guard.
TEST_F(AudioCDRipperTest, EveryPassOverALostSectorThrowsItsReasonOnce)
{
    const auto cue = CdImageFixture::write(folder, {{0}, {20}}, 40);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue));
    fs::resize_file(folder / "disc.bin", 40 * 2352 - 2000);
    const std::string error = "Unable to read sector 35 of " + cue.string() + changedText;
    auto playing = ripper.createPlaybackReader(1);
    ASSERT_NE(playing, nullptr);

    constexpr int passes = 8;
    std::atomic<int> thrown{0};
    std::atomic<bool> stop{false};
    std::string wrongText;
    // The device reads only once the first seek is made: a read of the track's start would meet the shrunk file
    // too and throw a time more than the passes.
    std::thread device;
    const auto readLikeTheDevice = [&]
    {
        audio::Signal32 piece(2, 588);
        while (!stop.load(std::memory_order_relaxed))
        {
            try
            {
                playing->read(piece);
            }
            catch (const std::runtime_error& e)
            {
                if (e.what() != error)
                    wrongText = e.what();
                thrown.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    const auto joinDevice = [&]
    {
        stop = true;
        if (device.joinable())
            device.join();
    };
    for (int pass = 0; pass < passes; ++pass)
    {
        // Four sectors before the lost one.
        playing->setPosition(15 * 588);
        if (pass == 0)
            device = std::thread(readLikeTheDevice);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (thrown.load(std::memory_order_relaxed) <= pass && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (thrown.load(std::memory_order_relaxed) != pass + 1)
        {
            joinDevice();
            FAIL() << "pass " << pass << " threw " << thrown.load() << " times in all";
        }
    }
    joinDevice();
    EXPECT_EQ(thrown.load(), passes);
    EXPECT_TRUE(wrongText.empty()) << wrongText;
}

TEST_F(AudioCDRipperTest, BinOfOddSizeOpensWithAWarning)
{
    CdImageFixture::writeBinBytes(folder / "disc.bin", 20 * 2352 + 100);
    CdImageFixture::writeText(folder / "disc.cue", CdImageFixture::cueText("disc.bin", {{0}}));
    AudioCDRipper ripper;
    ::testing::internal::CaptureStderr();
    const bool opened = openImage(ripper, folder / "disc.cue");
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened) << ripper.getLastError();
    EXPECT_NE(log.find("ends in 100 bytes that make no whole sector"), std::string::npos) << log;
    EXPECT_EQ(ripper.getTrackRange(0), std::make_pair(std::int64_t{0}, std::int64_t{20 * 588}));
}
std::size_t openDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Opening an image held a descriptor for every FILE line until it closed, so a sheet of a megabyte held ~50,000.
// Here six tracks lie in six files of different audio among 900 FILE lines of an empty file: opening holds none of
// them, reading the tracks in turn holds a few at most, and each track reads its own file's audio.
TEST_F(AudioCDRipperTest, ASheetOfManyFilesHoldsFewOpenAndReadsEachTrackFromItsOwn)
{
    constexpr int parts = 6;
    constexpr int sectorsPerPart = 10;
    CdImageFixture::writeBin(folder / "whole.bin", parts * sectorsPerPart);
    std::ifstream whole(folder / "whole.bin", std::ios::binary);
    std::string sheet;
    CdImageFixture::writeText(folder / "gap.bin", "");
    for (int part = 0; part < parts; ++part)
    {
        std::string bytes(sectorsPerPart * 2352, '\0');
        ASSERT_TRUE(whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
        const std::string name = "part" + std::to_string(part) + ".bin";
        CdImageFixture::writeText(folder / name, bytes);
        for (int i = 0; i < 150; ++i)
            sheet += "FILE \"gap.bin\" BINARY\n";
        sheet +=
            "FILE \"" + name + "\" BINARY\n  TRACK 0" + std::to_string(part + 1) + " AUDIO\n    INDEX 01 00:00:00\n";
    }
    CdImageFixture::writeText(folder / "many.cue", sheet);

    const std::size_t before = openDescriptors();
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, folder / "many.cue")) << ripper.getLastError();
    ASSERT_EQ(ripper.getNumTracks(), parts);
    EXPECT_LE(openDescriptors(), before) << "descriptors held by an open image";

    std::vector<std::shared_ptr<audio::BaseAudioReader>> readers;
    std::vector<audio::Signal32> read;
    for (int part = 0; part < parts; ++part)
    {
        readers.push_back(ripper.createReader(part));
        read.emplace_back(2, sectorsPerPart * AudioCDRipper::framesPerSector);
    }
    // One sector from each track in turn, so every read meets a file the one before it did not.
    constexpr int block = AudioCDRipper::framesPerSector;
    std::size_t most = 0;
    for (int at = 0; at < sectorsPerPart * block; at += block)
        for (int part = 0; part < parts; ++part)
        {
            audio::Signal32 piece(2, block);
            ASSERT_EQ(readers[static_cast<std::size_t>(part)]->read(piece), block);
            for (int c = 0; c < 2; ++c)
                std::copy_n(piece.getReadPointer(c), block,
                            read[static_cast<std::size_t>(part)].getWritePointer(c) + at);
            most = std::max(most, openDescriptors());
        }
    EXPECT_LE(most, before + 4) << "descriptors held while reading";
    for (int part = 0; part < parts; ++part)
    {
        SCOPED_TRACE(part);
        EXPECT_EQ(firstDifference(
                      read[static_cast<std::size_t>(part)],
                      CdImageFixture::expected(std::int64_t{part} * sectorsPerPart * block, sectorsPerPart * block)),
                  -1);
    }
    ripper.close();
    EXPECT_LE(openDescriptors(), before);
}
enum class Replacement
{
    none,
    renamedOver,
    deletedAndWrittenAgainWithItsInode,
    rewrittenInPlaceLonger,
    rewrittenInPlaceWithItsTimeSetBack
};

struct ReplacementCase
{
    const char* name;
    Replacement replacement;
    /** The image has read the file before the change, so the ripper may still hold it open. */
    bool readBefore;
};

class ReplacedDataFileTest : public AudioCDRipperTest, public ::testing::WithParamInterface<ReplacementCase>
{
};

/** Waits until a write now gets a later change time than the file has: the file system stamps times from a clock
    that moves in ticks of milliseconds. */
void waitForTheNextTimeTick(const fs::path& file)
{
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    timespec now{};
    for (int i = 0; i < 1000; ++i)
    {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the clock did not move";
}

// Reads open the data files again, and checked only the device and the inode: a file deleted and written again
// under its name (it gets the old inode on ext4) or written over in place read as the image's audio, through the
// descriptor the image held open too. Each way of putting other audio under the name now fails the read, saying
// so; a rewrite in place that sets the modification time back is told by its change time.
TEST_P(ReplacedDataFileTest, FailsTheReadSayingTheFileChanged)
{
    const auto cue = CdImageFixture::write(folder, {{0}}, 20);
    const auto bin = folder / "disc.bin";
    struct stat opened
    {
    };
    ASSERT_EQ(::stat(bin.c_str(), &opened), 0);
    AudioCDRipper ripper;
    ASSERT_TRUE(openImage(ripper, cue)) << ripper.getLastError();
    auto reader = ripper.createReader(0);
    audio::Signal32 block(2, 588);
    if (GetParam().readBefore)
    {
        ASSERT_EQ(reader->read(block), 588);
        ASSERT_EQ(firstDifference(block, CdImageFixture::expected(0, 588)), -1);
    }

    // Silence in the place of the image's audio.
    const std::string silence(20 * 2352, '\0');
    switch (GetParam().replacement)
    {
    case Replacement::none:
        break;
    case Replacement::renamedOver:
        CdImageFixture::writeText(folder / "other.bin", silence);
        fs::rename(folder / "other.bin", bin);
        break;
    case Replacement::deletedAndWrittenAgainWithItsInode:
        fs::remove(bin);
        if (!kelm::test::makeFileWithInode(bin, opened.st_ino, silence))
            GTEST_SKIP() << "this file system gave no new file the deleted file's inode, so the case cannot be made";
        break;
    case Replacement::rewrittenInPlaceLonger:
    case Replacement::rewrittenInPlaceWithItsTimeSetBack:
    {
        const bool setBack = GetParam().replacement == Replacement::rewrittenInPlaceWithItsTimeSetBack;
        if (setBack)
        {
            ASSERT_NO_FATAL_FAILURE(waitForTheNextTimeTick(bin));
        }
        {
            std::fstream out(bin, std::ios::binary | std::ios::in | std::ios::out);
            out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
            if (!setBack)
                out.write(silence.data(), 2352);
            ASSERT_TRUE(out.good());
        }
        struct stat written
        {
        };
        if (setBack)
        {
            const timespec times[2] = {opened.st_atim, opened.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, bin.c_str(), times, 0), 0);
        }
        ASSERT_EQ(::stat(bin.c_str(), &written), 0);
        ASSERT_EQ(written.st_ino, opened.st_ino);
        if (setBack)
        {
            ASSERT_EQ(written.st_size, opened.st_size);
            ASSERT_EQ(written.st_mtim.tv_sec, opened.st_mtim.tv_sec);
            ASSERT_EQ(written.st_mtim.tv_nsec, opened.st_mtim.tv_nsec);
        }
        break;
    }
    }

    reader->setPosition(0);
    if (GetParam().replacement == Replacement::none)
    {
        ASSERT_EQ(reader->read(block), 588);
        EXPECT_EQ(firstDifference(block, CdImageFixture::expected(0, 588)), -1);
        return;
    }
    try
    {
        reader->read(block);
        ADD_FAILURE() << "the other audio read as the image's";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(e.what(), "Unable to read sector 0 of " + cue.string() + changedText);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedDataFileTest,
                         ::testing::Values(ReplacementCase{"Unchanged", Replacement::none, true},
                                           ReplacementCase{"RenamedOver", Replacement::renamedOver, false},
                                           ReplacementCase{"DeletedAndWrittenAgainWithItsInode",
                                                           Replacement::deletedAndWrittenAgainWithItsInode, false},
                                           ReplacementCase{"RewrittenInPlaceLonger",
                                                           Replacement::rewrittenInPlaceLonger, true},
                                           ReplacementCase{"RewrittenInPlaceWithItsTimeSetBack",
                                                           Replacement::rewrittenInPlaceWithItsTimeSetBack, true}),
                         [](const auto& row) { return std::string(row.param.name); });
} // namespace
} // namespace audiocdrippertest
