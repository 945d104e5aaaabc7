/*
 * Burns audio CD layouts through the libburn backend to "stdio:" addresses, so the result is a
 * file that can be compared byte for byte. The fixture builds a layout, wraps it in a RecordTask
 * with a TaskEvents listener and runs it, usually on the calling thread. Tests then judge the run
 * by two things: the events recorded and what is left in the temporary folder, namely the image,
 * its cue sheet and stray ".part" files. Success, refusal, write errors, cancelling and changes
 * made while a burn is pending all go through these same helpers.
 */
#include "cd/RecordTask.h"

#include "cd/CdBurnBackend.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

namespace imageburntest
{

using namespace kelm;
using namespace kelm::test;
namespace fs = std::filesystem;

namespace
{
// GoogleTest builds a new fixture for every test, so files from one test are not there in the
// next. Tests that need an earlier image have to burn it themselves first.
class ImageBurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTestFolder("burn");
        // The cue sheet is expected next to the image under the same stem. The tests give the task
        // only the image's address, so this pair of names has to stay in step.
        image = fs::path(folder) / "disc.bin";
        cue = fs::path(folder) / "disc.cue";
    }

    /** The layout of clips: 44,100 and 44,101 stereo frames at 44.1 kHz and 640 mono frames at 48 kHz. */
    std::shared_ptr<editing::AudioCdLayout> makeClipLayout()
    {
        auto layout = std::make_shared<editing::AudioCdLayout>();
        auto signalOf = [](int channels, int frames, int seed)
        {
            audio::Signal32 signal(channels, frames);
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < frames; ++f)
                    signal.getWritePointer(c)[f] =
                        static_cast<float>(((f + seed) * 131 + c * 17) % 1999 - 999) / 1100.0f;
            return signal;
        };
        // The lengths are chosen around the 588 frames of a CD sector: 44,100 frames fill 75
        // sectors exactly, 44,101 spill one frame into a 76th, and 640 frames at 48 kHz become 588
        // at 44.1 kHz, exactly one sector. The numbers after the clips are the pauses before the
        // tracks in seconds.
        layout->addTrack(makeTrack(makeClipOf(signalOf(2, 44100, 1)), 0.0, "USABC2600001"));
        layout->addTrack(makeTrack(makeClipOf(signalOf(2, 44101, 2)), 2.0));
        layout->addTrack(makeTrack(makeClipOf(signalOf(1, 640, 3), 48000.0), 1.5));
        layout->setMediaCatalogNumber("0123456789012");
        return layout;
    }

    // The task gets the address of events, not ownership, so events must stay alive for as long as
    // the task can report. An empty address means the fixture's own image.
    std::shared_ptr<cd::RecordTask> makeTask(std::shared_ptr<editing::AudioCdLayout> layout, TaskEvents& events,
                                             const std::string& address = {})
    {
        auto task =
            std::make_shared<cd::RecordTask>("Cleaning Wizard", address.empty() ? "stdio:" + image.string() : address,
                                             std::move(layout), false, cd::getLibburnBackend());
        task->addListener(&events);
        return task;
    }

    /** Runs a burn to completion on this thread. */
    std::unique_ptr<TaskEvents> burn(std::shared_ptr<editing::AudioCdLayout> layout, const std::string& address = {})
    {
        // Declared before the task so that the listener is destroyed after it, and held by pointer
        // so that its address stays the same when it is handed to the caller.
        auto events = std::make_unique<TaskEvents>();
        auto task = makeTask(std::move(layout), *events, address);
        task->execute();
        return events;
    }

    // Checks for exactly one abort and no completion. An empty textPart demands an empty message,
    // which is how a cancelled burn is told from a failed one; otherwise the message only has to
    // contain the part. A failed ASSERT here leaves only this helper, and the calling test goes
    // on.
    void expectAborted(const TaskEvents& events, const std::string& textPart)
    {
        const auto ends = events.ofKind("aborted");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(events.ofKind("completed").empty());
        if (textPart.empty())
            EXPECT_EQ(ends[0].text, "");
        else
            EXPECT_NE(ends[0].text.find(textPart), std::string::npos) << ends[0].text;
    }

    void expectNoTemporaries()
    {
        // Looks at the folder's own entries only, not into subfolders.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }

    ScopedTemporaryFolder store{makeTestFolder("store")};
    std::string folder;
    fs::path image, cue;
};

TEST_F(ImageBurnTest, LayoutOfClipsBecomesImageAndCueOfItsTracks)
{
    auto layout = makeClipLayout();
    const auto eventsOwner = burn(layout);
    const auto& events = *eventsOwner;
    ASSERT_EQ(events.ofKind("completed").size(), 1u)
        << (events.ofKind("aborted").empty() ? "" : events.ofKind("aborted")[0].text);
    EXPECT_TRUE(events.ofKind("aborted").empty());
    const auto started = events.ofKind("started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].text, "Preparing audio CD image");
    bool initialising = false;
    // Starting at zero also rules out a negative first report. Progress may repeat a value but
    // must not fall or pass 100.
    float previous = 0.0f;
    for (const auto& e : events.ofKind("progress"))
    {
        initialising = initialising || e.text == "Initializing CD recording device";
        EXPECT_GE(e.percent, previous);
        EXPECT_LE(e.percent, 100.0f);
        previous = e.percent;
    }
    EXPECT_TRUE(initialising);

    const auto bytes = readBytes(image);
    // 414 sectors of 2,352 bytes. The comparisons below index up to that size, so a shorter image
    // has to stop the test here.
    ASSERT_EQ(bytes.size(), 973'728u);
    // Start sectors, at 75 per second. Track 1 takes 75 and the 2 s pause 150, so track 2 starts
    // at 225. Its 76 sectors end at 301, and the 1.5 s pause of 112.5 sectors counts as 112,
    // giving 413. Each end is the next start, so a region holds a track plus the pause that
    // follows it.
    const std::int64_t starts[] = {0, 225, 413};
    const std::int64_t ends[] = {225, 413, 414};
    for (int t = 0; t < 3; ++t)
    {
        const auto expected = expectedTrackBytes(*layout->getTrack(t));
        const auto begin = static_cast<std::size_t>(starts[t] * 2352);
        const auto end = static_cast<std::size_t>(ends[t] * 2352);
        // Keeps the iterators below inside the track's region; past this point, begin plus the
        // track's length cannot exceed end.
        ASSERT_LE(begin + expected.size(), end);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin)))
            << "track " << t + 1;
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(begin + expected.size()),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end),
                                [](std::uint8_t b) { return b == 0; }))
            << "pause and fill of track " << t + 1;
    }
    // Index times are minutes, seconds and sectors: 225 is 3 × 75, hence 00:03:00, and 413 is 5 ×
    // 75 + 38, hence 00:05:38.
    EXPECT_EQ(readText(cue), "CATALOG 0123456789012\r\n"
                             "FILE \"disc.bin\" BINARY\r\n"
                             "  TRACK 01 AUDIO\r\n"
                             "    ISRC USABC2600001\r\n"
                             "    INDEX 01 00:00:00\r\n"
                             "  TRACK 02 AUDIO\r\n"
                             "    INDEX 01 00:03:00\r\n"
                             "  TRACK 03 AUDIO\r\n"
                             "    INDEX 01 00:05:38\r\n");
    expectNoTemporaries();

    // A second burn over the existing files must succeed and give identical bytes, so the
    // conversion may not depend on anything that varies between runs.
    const auto again = burn(layout);
    EXPECT_EQ(again->ofKind("completed").size(), 1u);
    EXPECT_EQ(readBytes(image), bytes);
}

TEST_F(ImageBurnTest, RefusedLayoutsAndFailedWritesLeaveTheEarlierImageAlone)
{
    // Puts a good image and cue sheet in place first; each failure below is measured against them.
    ASSERT_EQ(burn(makeClipLayout())->ofKind("completed").size(), 1u);
    const auto imageBefore = readBytes(image);
    const auto cueBefore = readText(cue);

    struct Case
    {
        std::string name;
        std::function<void(editing::AudioCdLayout&)> change;
        std::string text;
    };
    // Indexes count from 0 while messages count from 1, so changing getTrack(2) is reported as
    // track 3. The last case differs from the others: its layout is well formed, and the error
    // comes from a reader that throws once samples are fetched.
    const std::vector<Case> cases{
        {"isrc", [](auto& l) { l.getTrack(2)->setIsrc("US-ABC-26-00001"); }, "The ISRC number for track 3 is invalid"},
        {"catalog", [](auto& l) { l.setMediaCatalogNumber("12345"); }, "The media catalog number is invalid."},
        {"no tracks", [](auto& l) { l.removeAllTracks(); }, "The audio CD layout holds no tracks."},
        {"100 tracks",
         [](auto& l)
         {
             while (l.getNumTracks() < 100)
                 l.addTrack(makeGeneratedTrack({.frames = 588}));
         },
         "An audio CD holds at most 99 tracks."},
        {"negative pause", [](auto& l) { l.getTrack(1)->setPauseBeforeTrack(-1.0); },
         "The pause before track 2 is invalid"},
        {"huge pause", [](auto& l) { l.getTrack(2)->setPauseBeforeTrack(1e9); }, "The audio CD layout is too long."},
        {"reader throws", [](auto& l) { l.addTrack(makeGeneratedTrack({.frames = 44100, .throwAtFrame = 10000})); },
         "Reader failed at frame 10000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new layout for each case, so that one case's change does not carry over into the next.
        auto layout = makeClipLayout();
        c.change(*layout);
        const auto eventsOwner = burn(layout);
        const auto& events = *eventsOwner;
        expectAborted(events, c.text);
        EXPECT_EQ(readBytes(image), imageBefore);
        EXPECT_EQ(readText(cue), cueBefore);
        expectNoTemporaries();
    }
    {
        SCOPED_TRACE("full disk");
        // 102,400 bytes is well below the 973,728 the image needs, so the write fails partway. The
        // inner block ends the limit before the last burn, which has to write a whole image.
        ScopedFileSizeLimit limit(100 * 1024);
        const auto eventsOwner = burn(makeClipLayout());
        const auto& events = *eventsOwner;
        expectAborted(events, "File too large");
    }
    EXPECT_EQ(readBytes(image), imageBefore);
    EXPECT_EQ(readText(cue), cueBefore);
    expectNoTemporaries();
    // Every failure released the drive: the same address burns again.
    const auto again = burn(makeClipLayout());
    EXPECT_EQ(again->ofKind("completed").size(), 1u)
        << (again->ofKind("aborted").empty() ? "" : again->ofKind("aborted")[0].text);
}

TEST_F(ImageBurnTest, VanishedFolderFailsWithThePath)
{
    const auto gone = fs::path(folder) / "gone";
    fs::create_directories(gone);
    const auto address = "stdio:" + (gone / "disc.bin").string();
    // The folder exists only while the address is made, so the burn finds its target's parent
    // missing.
    fs::remove_all(gone);
    const auto eventsOwner = burn(makeClipLayout(), address);
    const auto& events = *eventsOwner;
    expectAborted(events, "COM exception: ");
    expectAborted(events, gone.string());
}

TEST_F(ImageBurnTest, ReaderThatLeavesThePipeFailsWithBrokenPipe)
{
    const auto fifo = fs::path(folder) / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader(
        [&]
        {
            // Opening a FIFO for reading blocks until a writer opens it, which is why the reader
            // needs its own thread.
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            std::vector<char> buffer(4096);
            std::size_t total = 0;
            // Leaves after 64 KiB, far less than the image's 973,728 bytes, so the burn still has
            // data to write when the last reader closes.
            while (total < 64 * 1024)
            {
                const auto got = ::read(fd, buffer.data(), buffer.size());
                // Zero means that every writer has closed. The brief open and close after the burn
                // produces just that, and so releases a reader still waiting.
                if (got <= 0)
                    break;
                total += static_cast<std::size_t>(got);
            }
            ::close(fd);
        });
    const auto eventsOwner = burn(makeClipLayout(), "stdio:" + fifo.string());
    const auto& events = *eventsOwner;
    // A burn that failed before opening the pipe must not leave the reader waiting.
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    reader.join();
    expectAborted(events, "Broken pipe");
    EXPECT_FALSE(fs::exists(fs::path(folder) / "pipe.cue"));
}

TEST_F(ImageBurnTest, CancelBeforeTheWriteWritesNothing)
{
    TaskEvents events;
    auto task = makeTask(makeClipLayout(), events);
    // Cancelled before execute, the task must still report its end: one abort with an empty text.
    task->cancel();
    task->execute();
    expectAborted(events, "");
    EXPECT_FALSE(fs::exists(image));
    expectNoTemporaries();
}

TEST_F(ImageBurnTest, CancelDuringTheWriteEndsWithinASecond)
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    // Four minutes of audio with a 5 ms delay per read keep the burn running long enough for the
    // cancel to land in the middle.
    layout->addTrack(makeGeneratedTrack({.frames = 44100 * 240, .delayPerRead = std::chrono::milliseconds(5)}));
    TaskEvents events;
    auto task = makeTask(layout, events);
    std::thread worker([&] { task->execute(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for real progress, so the cancel does not fall before the work has begun as in the
    // previous test. The deadline keeps a stuck burn from looping forever.
    while (events.lastPercent() <= 0.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(events.lastPercent(), 0.0f);
    task->cancel();
    const auto cancelledAt = std::chrono::steady_clock::now();
    // The wait allows 10 s so that a slow end is still recorded; the next line holds it to the one
    // second required.
    EXPECT_TRUE(events.waitForEnds(1, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(1));
    worker.join();
    expectAborted(events, "");
    EXPECT_FALSE(fs::exists(image));
    expectNoTemporaries();
}

TEST_F(ImageBurnTest, ImageFollowsTheLayoutAsItWasWhenTheBurnWasAsked)
{
    auto layout = makeClipLayout();
    const auto first = layout->getTrack(0);
    const auto firstBytes = expectedTrackBytes(*first);
    TaskEvents events;
    auto task = makeTask(layout, events);
    // The task already exists, so these edits must not reach it. Track 3 goes first because
    // removing track 2 would shift its index. Changing the ISRC on the shared track object shows
    // that the tracks themselves, not just the list, have to be independent of later edits.
    layout->removeTrack(layout->getTrack(2));
    layout->removeTrack(layout->getTrack(1));
    first->setIsrc("GBXYZ9900001");
    task->execute();
    ASSERT_EQ(events.ofKind("completed").size(), 1u);
    // Still the size of all three tracks; the one track left in the layout would give only 75 ×
    // 2,352 = 176,400 bytes.
    EXPECT_EQ(readBytes(image).size(), 973'728u);
    EXPECT_NE(readText(cue).find("ISRC USABC2600001"), std::string::npos);
    const auto bytes = readBytes(image);
    EXPECT_TRUE(std::equal(firstBytes.begin(), firstBytes.end(), bytes.begin()));
}
} // namespace

namespace
{
/** Runs a hook at the first report of the write itself (after the layout was checked and the drive taken). */
class WriteWatch : public TaskEvents
{
public:
    explicit WriteWatch(std::function<void()> onWrite) : hook(std::move(onWrite)) {}
    void taskProgress(BaseTask* task, const std::string& status, float percent) override
    {
        // The exchange empties the hook before calling it, so later reports do not run it again.
        // An empty hook is skipped, which lets cases without one use the same class. The hook runs
        // on the reporting thread, before the report is recorded.
        if (hook && (status == "Preparing write" || status == "Writing to CD" || status == "Finishing write"))
            std::exchange(hook, nullptr)();
        TaskEvents::taskProgress(task, status, percent);
    }

private:
    std::function<void()> hook;
};

// The image and its cue sheet are replaced together or not at all; a target that would be its own cue sheet is
// refused before anything is written.
TEST_F(ImageBurnTest, ImageAndCueAreReplacedBothOrNeither)
{
    struct Case
    {
        std::string name;
        fs::path target;
        /** Before the burn. */
        std::function<void()> prepare;
        /** When the write is under way. */
        std::function<void()> duringWrite;
        std::string text;
    };
    const auto cueFolder = [this]
    {
        fs::remove(cue);
        // The subfolder keeps the folder from being empty, so it cannot be removed by a plain
        // delete, and its survival can be checked afterwards.
        fs::create_directories(cue / "inside");
    };
    // The second and third cases differ only in timing: the folder is there before the burn
    // starts, or appears once the write has begun. In the latter the new image must not stay in
    // place without its cue sheet.
    const std::vector<Case> cases{
        {"target named .cue", cue, {}, {}, "its cue sheet would have the same name"},
        {"folder at the cue's path", image, cueFolder, {}, "a folder has that name"},
        {"folder at the cue's path during the write", image, {}, cueFolder, "Unable to replace " + cue.string()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a folder at the cue's path, which would make the preparing
        // burn fail.
        fs::remove_all(cue);
        ASSERT_EQ(burn(makeClipLayout())->ofKind("completed").size(), 1u);
        const auto imageBefore = readBytes(image);
        const auto cueBefore = readText(cue);
        if (c.prepare)
            c.prepare();

        WriteWatch events(c.duringWrite);
        // Different audio from the clip layout, so an image that was replaced by mistake would not
        // compare equal.
        auto other = std::make_shared<editing::AudioCdLayout>();
        // Slow enough that the write is seen under way.
        other->addTrack(makeGeneratedTrack({.frames = 44100, .delayPerRead = std::chrono::milliseconds(50)}, 0.0));
        makeTask(other, events, "stdio:" + c.target.string())->execute();
        expectAborted(events, c.text);
        EXPECT_EQ(readBytes(image), imageBefore);
        if (fs::is_directory(cue))
            EXPECT_TRUE(fs::exists(cue / "inside"));
        else
            EXPECT_EQ(readText(cue), cueBefore);
        // Stricter than expectNoTemporaries: nothing but the image and the cue path may remain,
        // whatever its extension.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path() == image || entry.path() == cue) << entry.path();
    }
}
} // namespace
} // namespace imageburntest
