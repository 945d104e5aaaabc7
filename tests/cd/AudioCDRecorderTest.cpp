/*
 * Tests the CD recorder's device list, drive selection and burn queue. Most cases run on a
 * FakeBackend whose drives, speeds and scan failure the test sets; the last burns to a disc image
 * through a default-built recorder. Listing the devices also brings selectedDevice into range, so
 * the tests list before they burn. Burns run on a worker thread and report to a TaskEvents
 * listener, while the fake's writes are held until release(), which lets a test look at a burn in
 * progress.
 */
#include "cd/AudioCDRecorder.h"

#include "tests/cd/CdTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace audiocdrecordertest
{

using namespace kelm;
using namespace kelm::cd;
using namespace kelm::test;

namespace
{
// 588 frames fill exactly one CD sector, so a burn of this layout is as short as a whole-sector
// track can be.
std::shared_ptr<editing::AudioCdLayout> oneTrackLayout()
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    layout->addTrack(makeGeneratedTrack({.frames = 588}));
    return layout;
}

TEST(AudioCDRecorderTest, TrimTrailingBlanksRemovesOnlyTrailingSpaces)
{
    EXPECT_EQ(trimTrailingBlanks("ABC     "), "ABC");
    EXPECT_EQ(trimTrailingBlanks("   "), "");
    // A tab is not a blank here: only the space after it goes, and the leading space stays.
    EXPECT_EQ(trimTrailingBlanks(" A B\t "), " A B\t");
    EXPECT_EQ(trimTrailingBlanks(""), "");
}

TEST(AudioCDRecorderTest, MachineWithoutRecordersOffersNothing)
{
    // A backend that is unavailable and one that is available but has no drives must look the same
    // to the caller.
    for (bool available : {true, false})
    {
        auto backend = std::make_shared<FakeBackend>();
        backend->available = available;
        AudioCDRecorder recorder(backend);
        recorder.setLayout(oneTrackLayout());
        EXPECT_TRUE(recorder.getDeviceNames().empty());
        EXPECT_EQ(recorder.selectedDevice, -1);
        EXPECT_TRUE(recorder.getWriteSpeeds().empty());
        EXPECT_FALSE(recorder.startRecording(false));
    }
}

TEST(AudioCDRecorderTest, NamesSpeedsAndSelectionFollowTheDrives)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->drives = {{"drive1", "ABC     ", "XYZ DRIVE   "}, {"drive2", "V", "P"}};
    backend->speeds["drive1"] = {1764, 3528, 7056};
    AudioCDRecorder recorder(backend);
    EXPECT_EQ(backend->endedScans(), 0) << "the recorder scans only when asked";
    recorder.addPseudoDrive("/tmp/disc.bin");
    EXPECT_EQ(recorder.getDeviceNames(), (std::vector<std::string>{"drive1 [ABC, XYZ DRIVE]", "drive2 [V, P]",
                                                                   "/tmp/disc.bin [Disc image, BIN/CUE]"}));
    EXPECT_EQ(recorder.selectedDevice, 0);
    EXPECT_EQ(recorder.getWriteSpeeds(), (std::vector<int>{1764, 3528, 7056}));

    // Listing pulls an index past the end back to the last entry: with two drives and one image, 5
    // becomes 2. That entry is the image, which offers no speeds.
    recorder.selectedDevice = 5;
    recorder.getDeviceNames();
    EXPECT_EQ(recorder.selectedDevice, 2);
    EXPECT_TRUE(recorder.getWriteSpeeds().empty());

    backend->drives.resize(1);
    AudioCDRecorder single(backend);
    // From below the range, the selection moves up to the first drive.
    single.selectedDevice = -1;
    single.getDeviceNames();
    EXPECT_EQ(single.selectedDevice, 0);

    // A failed scan loses the drives but not the image added by hand, and its error is printed
    // rather than thrown.
    backend->failScan = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(recorder.getDeviceNames(), (std::vector<std::string>{"/tmp/disc.bin [Disc image, BIN/CUE]"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "scan failed\n");
}

TEST(AudioCDRecorderTest, PseudoDrivesComeFromTheEnvironment)
{
    // The list is split at semicolons; the empty entry and the one without the stdio: prefix are
    // dropped.
    ScopedEnvironment drives("KELM_CD_PSEUDO_DRIVES", "stdio:/a/one.bin;;nonsense;stdio:/b/two.bin");
    AudioCDRecorder recorder(std::make_shared<FakeBackend>());
    EXPECT_EQ(recorder.getDeviceNames(),
              (std::vector<std::string>{"/a/one.bin [Disc image, BIN/CUE]", "/b/two.bin [Disc image, BIN/CUE]"}));
}

TEST(AudioCDRecorderTest, BurnsRunOneAfterTheOther)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->drives = {{"drive1", "V", "P"}};
    TaskEvents events;
    AudioCDRecorder recorder(backend);
    recorder.getDeviceNames();
    recorder.addListener(&events);
    recorder.setLayout(oneTrackLayout());
    ASSERT_TRUE(recorder.startRecording(false));
    ASSERT_TRUE(recorder.startRecording(true));
    ASSERT_TRUE(backend->waitForWrites(1));
    {
        // The worker changes the count, so it is read under the backend's mutex. The first write
        // is still held, so a second burn running beside it would make this 2.
        std::lock_guard lock(backend->mutex);
        EXPECT_EQ(backend->running, 1);
    }
    backend->release();
    ASSERT_TRUE(events.waitForEnds(2));
    const auto all = events.events();
    std::vector<std::string> kinds;
    // Progress events are left out, as only the order of starts and ends matters: the second start
    // must follow the first completion.
    for (const auto& e : all)
        if (e.kind != "progress")
            kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "completed", "started", "completed"}));
}

TEST(AudioCDRecorderTest, DestroyingWaitsForTheRunningBurnAndDropsTheQueuedOne)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->drives = {{"drive1", "V", "P"}};
    TaskEvents events;
    {
        AudioCDRecorder recorder(backend);
        recorder.getDeviceNames();
        recorder.addListener(&events);
        recorder.setLayout(oneTrackLayout());
        recorder.startRecording(false);
        recorder.startRecording(false);
        ASSERT_TRUE(backend->waitForWrites(1));
        // The recorder's destructor blocks this thread, so another one has to release the write.
        // The delay lets destruction begin first; released earlier, the queued burn could start
        // and make the counts below 2. The lambda holds its own pointer to the backend because the
        // thread is detached.
        std::thread opener(
            [backend]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                backend->release();
            });
        opener.detach();
    }
    EXPECT_EQ(events.ofKind("started").size(), 1u);
    EXPECT_EQ(events.ofKind("completed").size(), 1u);
    EXPECT_EQ(backend->writes.size(), 1u);
}
} // namespace

namespace
{
// Runs under the thread sanitizer too: the message thread lists drives while the worker burns.
TEST(AudioCDRecorderConcurrencyTest, ListingWhileBurningIsSafe)
{
    const auto image = std::filesystem::path(std::getenv("TMPDIR")) / "concurrent.bin";
    TaskEvents events;
    AudioCDRecorder recorder;
    recorder.addListener(&events);
    recorder.addPseudoDrive(image.string());
    const auto names = recorder.getDeviceNames();
    ASSERT_FALSE(names.empty());
    // Drives of the machine may come first in the list; the image added above is last.
    recorder.selectedDevice = static_cast<int>(names.size()) - 1;
    recorder.setLayout(oneTrackLayout());
    constexpr int burns = 20;
    for (int i = 0; i < burns; ++i)
        ASSERT_TRUE(recorder.startRecording(false));
    // Each wait that times out after 100 ms gives another round of listing while the burns go on.
    while (!events.waitForEnds(burns, std::chrono::milliseconds(100)))
    {
        EXPECT_EQ(recorder.getDeviceNames().back(), names.back());
        EXPECT_TRUE(recorder.getWriteSpeeds().empty());
    }
    EXPECT_EQ(events.ofKind("completed").size(), static_cast<std::size_t>(burns));
    // One sector is 588 frames of two 16-bit channels, 588 * 4 = 2352 bytes. The size after 20
    // burns shows that each replaces the image instead of appending to it.
    EXPECT_EQ(std::filesystem::file_size(image), 2352u);
}
} // namespace
} // namespace audiocdrecordertest
