#include "cd/CdBurnBackend.h"
#include "cd/RecordTask.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::burnstoptest
{
namespace
{
namespace fs = std::filesystem;

std::shared_ptr<editing::AudioCdLayout> oneTrackLayout()
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    layout->addTrack(makeGeneratedTrack({.frames = 44100}));
    return layout;
}

/** Standard output into a string for as long as it lives. */
class ConsoleCapture
{
public:
    ConsoleCapture() : previous(std::cout.rdbuf(captured.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(previous); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};
} // namespace

/** Every drive scan of the libburn backend slowed by the given time for as long as it lives. */
class SlowDriveScans
{
public:
    explicit SlowDriveScans(std::chrono::milliseconds delay) { cd::setLibburnScanDelay(delay); }
    ~SlowDriveScans() { cd::setLibburnScanDelay(std::chrono::milliseconds(0)); }
    SlowDriveScans(const SlowDriveScans&) = delete;
    SlowDriveScans& operator=(const SlowDriveScans&) = delete;
};

/** Watches the libburn backend for as long as it lives: a scan that holds the service waits until a write asks for
    the service, then cancels the burn (as a Cancel or a quit arrives while the burn waits behind a slow scan) and
    goes on; counts the recorders taken. */
class CancelBehindAScan final : public cd::LibburnStepWatch
{
public:
    explicit CancelBehindAScan(BaseTask& stopped) : burn(stopped) { cd::setLibburnStepWatch(this); }
    ~CancelBehindAScan() override { cd::setLibburnStepWatch(nullptr); }
    CancelBehindAScan(const CancelBehindAScan&) = delete;
    CancelBehindAScan& operator=(const CancelBehindAScan&) = delete;

    void passed(cd::LibburnStep step) override
    {
        std::unique_lock lock(mutex);
        switch (step)
        {
        case cd::LibburnStep::scanHoldsService:
            scanHolds = true;
            changed.notify_all();
            // A write that never asks fails the test instead of holding it.
            if (changed.wait_for(lock, std::chrono::seconds(60), [this] { return writeAsked; }))
                burn.cancel();
            break;
        case cd::LibburnStep::writeAsksForService:
            writeAsked = true;
            changed.notify_all();
            break;
        case cd::LibburnStep::recorderTaken:
            ++taken;
            break;
        }
    }

    bool waitForScanHoldingTheService()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return scanHolds; });
    }
    int recordersTaken()
    {
        const std::lock_guard lock(mutex);
        return taken;
    }

private:
    BaseTask& burn;
    std::mutex mutex;
    std::condition_variable changed;
    bool scanHolds = false;
    bool writeAsked = false;
    int taken = 0;
};

struct BehindAScanCase
{
    const char* name;
    /** The recorder's address for a test folder. */
    std::string (*address)(const fs::path& folder);
    friend void PrintTo(const BehindAScanCase& row, std::ostream* out) { *out << row.name; }
};

class BurnBehindAScanTest : public testing::TestWithParam<BehindAScanCase>
{
};

// A burn asked while a drive scan held the service used to take the recorder once the scan ended, cancelled or
// not (a drive loads its tray, and ejects it when Eject is ticked): the cancel was asked only once the recorder was
// taken, just before the write.
TEST_P(BurnBehindAScanTest, ABurnCancelledWhileItWaitsTakesNoRecorderAndWritesNothing)
{
    const fs::path folder = makeTestFolder("behind");
    auto backend = cd::getLibburnBackend();
    ASSERT_TRUE(backend->initialise());
    TaskEvents events;
    auto task = std::make_shared<cd::RecordTask>("Client", GetParam().address(folder), oneTrackLayout(), true, backend);
    task->addListener(&events);

    const SlowDriveScans slowDrives(std::chrono::milliseconds(200));
    CancelBehindAScan watch(*task);
    std::thread scan(
        [&]
        {
            try
            {
                backend->scanDrives();
            }
            catch (const std::exception&)
            {
            }
        });
    // Only a burn asked behind the scan: one asked first would take the service and write.
    const bool scanHolds = watch.waitForScanHoldingTheService();
    std::thread worker(
        [&]
        {
            if (scanHolds)
                task->execute();
        });
    worker.join();
    scan.join();
    ASSERT_TRUE(scanHolds);

    EXPECT_EQ(watch.recordersTaken(), 0) << "the recorder was taken";
    EXPECT_TRUE(fs::is_empty(folder)) << "a file was left: " << fs::directory_iterator(folder)->path();
    const auto ends = events.ofKind("aborted");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, "") << "reads as a cancel";
    EXPECT_TRUE(events.ofKind("completed").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Recorders, BurnBehindAScanTest,
    testing::Values(BehindAScanCase{"DiscImage", [](const fs::path& folder)
                                    { return std::string(cd::pseudoDrivePrefix) + (folder / "disc.bin").string(); }},
                    // No such drive: only whether its grab is asked for tells.
                    BehindAScanCase{"Recorder", [](const fs::path& folder) { return (folder / "sr9").string(); }}),
    [](const auto& row) { return std::string(row.param.name); });

// The libburn backend itself: a listener cancelled by the time the recorder (here a disc image) is taken gets
// nothing written, not even a temporary file, and hears no progress.
TEST(BurnStopTest, TheLibburnBackendWritesNothingForAWriteCancelledBeforeItStarts)
{
    struct CancelledListener final : cd::CdWriteListener
    {
        cd::Status Update(cd::CdWriteControl&, int, int, int) override
        {
            ++updates;
            return cd::S_OK;
        }
        bool isWriteCancelled() const override { return true; }
        int updates = 0;
    } listener;

    const fs::path folder = makeTestFolder("stopped");
    const auto image = folder / "disc.bin";
    const std::vector<std::uint8_t> kept{'k', 'e', 'p', 't'};
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
    }
    cd::CdWriteRequest request;
    request.address = "stdio:" + image.string();
    request.clientName = "Client";
    auto reader = GeneratedSource({.frames = 44100}).createAudioReader();
    request.tracks.push_back({std::make_shared<cd::AudioStream>(75, reader), ""});

    auto backend = cd::getLibburnBackend();
    ASSERT_TRUE(backend->initialise());
    EXPECT_NO_THROW(backend->write(request, listener));

    EXPECT_EQ(listener.updates, 0) << "the write started";
    EXPECT_EQ(readBytes(image), kept);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<fs::path>{image});
}

// A burn stuck in the drive and given up (cancelled, then its listeners removed, as the wizard's stop does) goes on
// reporting until the drive lets it go, which may be while the process exits and tears down the translation hook
// and the console: its reports used to translate status texts and print a line each time.
TEST(BurnStopTest, AGivenUpBurnsReportsReachNeitherTranslationNorConsole)
{
    auto backend = std::make_shared<FakeBackend>();
    TaskEvents events;
    auto task = std::make_shared<cd::RecordTask>("Client", "drive1", oneTrackLayout(), false, backend);
    task->addListener(&events);
    std::thread worker([&] { task->execute(); });
    ASSERT_TRUE(backend->waitForWrites(1));
    task->cancel();
    task->removeListener(&events);

    std::atomic<int> translated{0};
    std::string printed;
    {
        const ScopedTranslation translation(
            [&translated](const std::string& text)
            {
                ++translated;
                return text;
            });
        const ConsoleCapture console;
        EXPECT_TRUE(backend->sendUpdate());
        EXPECT_TRUE(backend->sendUpdate());
        printed = console.text();
    }
    backend->release();
    worker.join();
    EXPECT_EQ(translated.load(), 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(task->hasEnded());
}

// A burn given up before its turn (a quit cancels it and stops hearing it while it waits in the recorder's queue)
// runs once the worker is free, which may be while the process exits and tears down the translation hook: it used
// to translate its status texts there.
TEST(BurnStopTest, ABurnGivenUpBeforeItsTurnRunsWithoutTranslating)
{
    auto backend = std::make_shared<FakeBackend>();
    TaskEvents events;
    auto task = std::make_shared<cd::RecordTask>("Client", "drive1", oneTrackLayout(), false, backend);
    task->addListener(&events);
    task->cancel();
    task->removeListener(&events);

    std::atomic<int> translated{0};
    {
        const ScopedTranslation translation(
            [&translated](const std::string& text)
            {
                ++translated;
                return text;
            });
        task->execute();
    }
    EXPECT_EQ(translated.load(), 0);
    EXPECT_TRUE(task->hasEnded());
    EXPECT_EQ(backend->writesAsked, 0);
}
} // namespace kelm::test::burnstoptest
