#include "cd/CdBurnBackend.h"
#include "cd/RecordTask.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// A burn asked while a drive scan held the service used to start writing once the scan ended, cancelled or not:
// the cancel reached it only through the first progress report, after the blank disc had been written to.
TEST(BurnStopTest, ABurnCancelledWhileItWaitsBehindAScanWritesNothing)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->drives = {{"drive1", "V", "P"}};
    backend->holdScans();
    std::thread scan([&] { backend->scanDrives(); });
    ASSERT_TRUE(backend->waitForScans(1));

    TaskEvents events;
    auto task = std::make_shared<cd::RecordTask>("Client", "drive1", oneTrackLayout(), false, backend);
    task->addListener(&events);
    std::thread worker([&] { task->execute(); });
    ASSERT_TRUE(backend->waitForWritesAsked(1));
    task->cancel();
    backend->releaseScans();
    // A write that went ahead waits for this; one that did not never looks.
    backend->release();
    worker.join();
    scan.join();

    {
        const std::lock_guard lock(backend->mutex);
        EXPECT_TRUE(backend->writes.empty()) << "the disc was written to";
    }
    const auto ends = events.ofKind("aborted");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, "") << "reads as a cancel";
    EXPECT_TRUE(events.ofKind("completed").empty());
}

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
} // namespace kelm::test::burnstoptest
