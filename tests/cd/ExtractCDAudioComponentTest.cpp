#include "cd/ExtractCDAudioComponent.h"

#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/cd/CdImageFixture.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace extractcdaudiocomponenttest
{

using namespace kelm;
using namespace kelm::test;
namespace fs = std::filesystem;

namespace
{
class ExtractCDAudioComponentTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        folder = makeTestFolder("extract");
        // Four audio tracks of 40 sectors and a data track (row 3).
        cue = CdImageFixture::write(fs::path(folder) / "disc", {{0}, {40}, {80}, {120, "MODE1/2352"}, {160}}, 200);
        createAudioIO();
    }

    std::unique_ptr<ExtractCDAudioComponent> makePanel(const std::string& images)
    {
        ScopedEnvironment env("KELM_CD_IMAGES", images.c_str());
        auto panel = std::make_unique<ExtractCDAudioComponent>(*io);
        panel->setVisible(true);
        return panel;
    }

    static void selectRows(ExtractCDAudioComponent& panel, std::initializer_list<int> rows)
    {
        panel.getTrackTable().deselectAllRows();
        for (const int row : rows)
            panel.getTrackTable().selectRow(row, false, false);
    }

    static juce::Button& button(ExtractCDAudioComponent& panel, const char* id)
    {
        return *findChildByName<juce::Button>(panel, id);
    }

    /** The image's frames [first, end) equal the clip's, frame for frame. */
    static void expectClipIsTrack(audio::AudioClip& clip, std::int64_t first, std::int64_t end)
    {
        const auto content = readWholeClip(clip);
        ASSERT_EQ(content.getNumFrames(), end - first);
        ASSERT_EQ(content.getNumChannels(), 2);
        const auto expected = CdImageFixture::expected(first, static_cast<int>(end - first));
        int mismatches = 0;
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < content.getNumFrames(); ++f)
                mismatches += content.getReadPointer(c)[f] != expected.getReadPointer(c)[f] ? 1 : 0;
        EXPECT_EQ(mismatches, 0);
    }

    ScopedTemporaryFolder store{makeTestFolder("store")};
    std::string folder;
    fs::path cue;
};

TEST_F(ExtractCDAudioComponentTest, ChildrenFollowTheTable)
{
    ScopedEnvironment env("KELM_CD_IMAGES", nullptr);
    expectScreenFollowsTable({"ExtractCDAudioComponent",
                              [this] { return std::make_unique<ExtractCDAudioComponent>(*io); },
                              [] { return ui::describeChildren(ExtractCDAudioComponent::childTable()); }},
                             {});
    auto panel = makePanel("");
    EXPECT_EQ(panel->getName(), "Import CD Audio");
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"deviceLabel", {16, 16, 148, 24}},    {"deviceComboBox", {164, 16, 460, 24}},
        {"trackTable", {16, 56, 608, 284}},    {"extractButton", {16, 356, 112, 28}},
        {"cancelButton", {144, 356, 112, 28}}, {"playButton", {560, 356, 32, 28}},
        {"m_pauseButton", {592, 356, 32, 28}},
    };
    for (const auto& [id, bounds] : expected)
        EXPECT_EQ(findChildByName<juce::Component>(*panel, id)->getBounds(), bounds) << id;
    EXPECT_EQ(panel->getStatusBar().getBounds(), juce::Rectangle<int>(0, 368, 640, 32));
    EXPECT_FALSE(panel->getStatusBar().isVisible());
    auto& combo = *findChildByName<juce::ComboBox>(*panel, "deviceComboBox");
    EXPECT_EQ(combo.getTextWhenNoChoicesAvailable(), "(no devices found)");

    panel->setSize(10, 10);
    for (auto* child : panel->getChildren())
        EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << child->getName();
}

TEST_F(ExtractCDAudioComponentTest, RowsShowTheDiscAndItsDataTrack)
{
    auto panel = makePanel(cue.string());
    ASSERT_EQ(panel->getNumRows(), 5);
    EXPECT_EQ(panel->getCellText(3, 2), "Data");
    EXPECT_EQ(panel->getCellText(2, 2), "Audio");
    EXPECT_EQ(panel->getCellText(1, 1), "2");
    EXPECT_EQ(panel->getCellText(4, 3), "00:00:02:133"); // sector 160 = 2.1333 s
    EXPECT_EQ(panel->getCellText(4, 4), "00:00:02:667");
    EXPECT_EQ(panel->getCellText(4, 5), "00:00:00:533");
    EXPECT_EQ(panel->getCellText(4, 6), "");

    selectRows(*panel, {2, 3});
    pumpMessages(50);
    // The combo shows the image's path, which lies in the test's own temporary folder.
    KELM_EXPECT_SCREENSHOT(*panel, "extract-screen", ScreenshotTolerance{.ignoredAreas = {{164, 16, 460, 24}}});
}

TEST_F(ExtractCDAudioComponentTest, SelectedAudioRowsBecomeClipsOneAfterAnother)
{
    auto panel = makePanel(cue.string());
    ScriptedModals modals; // no box expected
    selectRows(*panel, {2, 3, 4});
    panel->buttonClicked(&button(*panel, "extractButton"));
    // Choosing a drive while the imports run would close the one they read.
    panel->refreshTracks();
    EXPECT_EQ(panel->getNumRows(), 5);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible(); }, 30000));
    ASSERT_EQ(panel->getImportedClips().size(), 2u);
    EXPECT_EQ(panel->getImportedClips()[0]->getString(4096), "CD Track 3");
    EXPECT_EQ(panel->getImportedClips()[1]->getString(4096), "CD Track 5");
    expectClipIsTrack(*panel->getImportedClips()[0], 80 * 588, 120 * 588);
    expectClipIsTrack(*panel->getImportedClips()[1], 160 * 588, 200 * 588);
    EXPECT_FALSE(panel->getStatusBar().isVisible());
}

TEST_F(ExtractCDAudioComponentTest, CancelOrFailureEndsTheRunWithoutTheRest)
{
    // A three-minute track, so the cancel lands inside the first import.
    const auto longCue = CdImageFixture::write(fs::path(folder) / "long", {{0}, {13500}}, 13540, true);
    {
        auto panel = makePanel(longCue.string());
        ScriptedModals modals; // a cancel shows no box
        selectRows(*panel, {0, 1});
        panel->buttonClicked(&button(*panel, "extractButton"));
        const auto first = panel->getCurrentImport();
        panel->cancelClicked(&panel->getStatusBar());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible(); }, 30000));
        pumpMessages(50);
        EXPECT_TRUE(panel->getImportedClips().empty());
        EXPECT_EQ(panel->getCurrentImport(), first) << "the second import never started";
    }
    {
        auto panel = makePanel(longCue.string());
        ScriptedModals modals;
        juce::String shown;
        modals.answerMessageBox(
            [&](const ui::MessageBoxRequest& request)
            {
                shown = request.message;
                return 0;
            });
        selectRows(*panel, {0, 1});
        ScopedFileSizeLimit full(256 * 1024);
        panel->buttonClicked(&button(*panel, "extractButton"));
        const auto first = panel->getCurrentImport();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible() && modals.pending() == 0; }, 30000));
        pumpMessages(50);
        EXPECT_TRUE(shown.startsWith("Unable to write to temporary file")) << shown;
        EXPECT_TRUE(panel->getImportedClips().empty());
        EXPECT_EQ(panel->getCurrentImport(), first) << "the second import never started";
    }
}

TEST_F(ExtractCDAudioComponentTest, DataRowsAndNoSelectionPlayNothing)
{
    auto panel = makePanel(cue.string());
    panel->buttonClicked(&button(*panel, "playButton"));
    EXPECT_EQ(io->getSource(), nullptr);
    selectRows(*panel, {3});
    panel->buttonClicked(&button(*panel, "playButton"));
    EXPECT_EQ(io->getSource(), nullptr);
    panel->buttonClicked(&button(*panel, "extractButton"));
    pumpMessages(50);
    EXPECT_FALSE(panel->getStatusBar().isVisible());
    EXPECT_EQ(panel->getCurrentImport(), nullptr);

    selectRows(*panel, {1});
    panel->buttonClicked(&button(*panel, "playButton"));
    ASSERT_NE(io->getSource(), nullptr);
    EXPECT_EQ(io->getSource()->getLength(), 40 * 588);
    panel->buttonClicked(&button(*panel, "m_pauseButton"));
    EXPECT_EQ(io->getSource(), nullptr);
}

TEST_F(ExtractCDAudioComponentTest, DamagedImageClearsTheRowsAndSaysWhy)
{
    const auto damaged = fs::path(folder) / "damaged";
    fs::create_directories(damaged);
    CdImageFixture::writeBin(damaged / "disc.bin", 10);
    CdImageFixture::writeText(damaged / "disc.cue", CdImageFixture::cueText("disc.bin", {{0}, {8}, {4}}));
    auto panel = makePanel(cue.string() + ";" + (damaged / "disc.cue").string());
    ASSERT_EQ(panel->getNumRows(), 5);

    ScriptedModals modals;
    juce::String shown;
    modals.answerMessageBox(
        [&](const ui::MessageBoxRequest& request)
        {
            shown = request.message;
            return 0;
        });
    auto& combo = *findChildByName<juce::ComboBox>(*panel, "deviceComboBox");
    combo.setSelectedItemIndex(combo.getNumItems() - 1, juce::sendNotificationSync);
    EXPECT_EQ(panel->getNumRows(), 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));
    EXPECT_EQ(shown, "The cue sheet " + juce::String((damaged / "disc.cue").string()) +
                         " is damaged at line 7: track 3 starts before the end of track 2");
}

// A sector that cannot be read ends the import of its track with the error: no clip of made-up silence, and the
// tracks after it are not imported. Each track lies in a file of its own, and the second file shrinks under the open
// image.
TEST_F(ExtractCDAudioComponentTest, UnreadableSectorEndsTheImportWithTheError)
{
    const auto shortImage = fs::path(folder) / "short";
    fs::create_directories(shortImage);
    CdImageFixture::writeBin(shortImage / "one.bin", 20);
    CdImageFixture::writeBin(shortImage / "two.bin", 20);
    const auto shortCue = shortImage / "disc.cue";
    CdImageFixture::writeText(shortCue, "FILE \"one.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    auto panel = makePanel(shortCue.string());
    ASSERT_EQ(panel->getNumRows(), 2);
    fs::resize_file(shortImage / "two.bin", 20 * 2352 - 2000);
    ScriptedModals modals;
    juce::String shown;
    modals.answerMessageBox(
        [&](const ui::MessageBoxRequest& request)
        {
            shown = request.message;
            return 0;
        });
    selectRows(*panel, {0, 1});
    panel->buttonClicked(&button(*panel, "extractButton"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible() && modals.pending() == 0; }, 30000));
    EXPECT_EQ(shown, "Unable to read sector 20 of " + juce::String(shortCue.string()) +
                         ": its data file \"two.bin\" has changed since the image was opened");
    ASSERT_EQ(panel->getImportedClips().size(), 1u);
    expectClipIsTrack(*panel->getImportedClips()[0], 0, 20 * 588);
}

// The audio thread reads track 1 while the worker imports track 2 of the same image: the sanitizer runs watch the
// drive shared by the two readers. The device waits for the read-ahead before each callback, as a real one cannot
// (on a loaded machine it would play gaps of silence, which ListeningToASlowDriveNeverHoldsTheDeviceThread allows),
// so the comparison is exact on any machine. Before the start the device plays the idle source over audio already
// queued: the track must not leak out ahead of its start (it did, and then played again from its first frame).
TEST_F(ExtractCDAudioComponentTest, ListeningWhileImportingKeepsBothExact)
{
    const auto bigCue = CdImageFixture::write(fs::path(folder) / "big", {{0}, {200}}, 400);
    io.reset();
    device->setTimed(4.0);
    device->setOutputCapture(200 * 588 + 2 * 44100);
    createAudioIO();
    auto panel = makePanel(bigCue.string());

    // At least what one callback reads (a block of the device's 256 frames), at most one chunk of the read-ahead
    // (4 sectors): a chunk queued after the start may wait behind chunks queued before it, until a read drops those.
    static constexpr std::int64_t readyFrames = 512;
    std::atomic<AudioCDRipper::PlaybackReader*> watched{nullptr};
    std::atomic<int> idleCallbacksOverAudio{0};
    std::atomic<int> emptyReadsAtTheStart{0};
    std::atomic<bool> started{false};
    device->setReadyForCallback(
        [&]
        {
            auto* reader = watched.load();
            if (reader == nullptr)
                return true;
            const auto queued = reader->getQueuedFrames();
            if (reader->isIdle())
                return started.load() || (queued > 0 && idleCallbacksOverAudio.fetch_add(1) < 2);
            started.store(true);
            // The chunks queued before the start fill the ring until reads drop them; before the first frame such reads
            // only add silence ahead of the track (two at most: the filler queues at most one chunk more of its
            // former start).
            const auto position = reader->getPosition();
            if (queued == 0 && position == 0)
                return emptyReadsAtTheStart.fetch_add(1) < 2;
            return queued >= std::min(readyFrames, reader->getLength() - position);
        });
    struct SourceWatch final : AudioIO::Listener
    {
        std::function<void(std::shared_ptr<audio::BaseAudioReader>)> changed;
        void sourceChanged(std::shared_ptr<audio::BaseAudioReader> source) override { changed(std::move(source)); }
    } watch;
    std::shared_ptr<AudioCDRipper::PlaybackReader> playing;
    // Between the source's arrival and the start the panel's play runs on: the device plays the idle source.
    watch.changed = [&](std::shared_ptr<audio::BaseAudioReader> source)
    {
        playing = std::dynamic_pointer_cast<AudioCDRipper::PlaybackReader>(source);
        ASSERT_NE(playing, nullptr);
        device->clearCapture();
        watched.store(playing.get());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (idleCallbacksOverAudio.load() <= 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(idleCallbacksOverAudio.load(), 2) << "the device never played the idle source";
    };
    io->addListener(&watch);
    // The check and the watch refer to this test's locals: both gone before those are, whatever ends the test.
    struct Release
    {
        VirtualAudioDeviceType* device;
        AudioIO& audio;
        AudioIO::Listener& watch;
        ~Release()
        {
            device->setReadyForCallback({});
            audio.removeListener(&watch);
        }
    } release{device, *io, watch};

    selectRows(*panel, {0});
    panel->buttonClicked(&button(*panel, "playButton"));
    ASSERT_NE(playing, nullptr);
    selectRows(*panel, {1});
    panel->buttonClicked(&button(*panel, "extractButton"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible(); }, 30000));
    ASSERT_TRUE(pumpMessagesUntil([&] { return io->getTransportState() == AudioIO::Stopped; }, 30000));
    ASSERT_EQ(panel->getImportedClips().size(), 1u);
    expectClipIsTrack(*panel->getImportedClips()[0], 200 * 588, 400 * 588);

    const auto& capture = device->getCapturedOutput();
    const int frames = device->getCapturedFrames();
    int start = 0;
    while (start < frames && capture.getSample(0, start) == 0.0f)
        ++start;
    ASSERT_LE(start + 200 * 588, frames);
    const auto expected = CdImageFixture::expected(0, 200 * 588);
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 200 * 588; ++f)
            mismatches += capture.getSample(c, start + f) != expected.getReadPointer(c)[f] ? 1 : 0;
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ExtractCDAudioComponentTest, DeletedMidImportWaitsAndDropsLaterCalls)
{
    const auto longCue = CdImageFixture::write(fs::path(folder) / "long", {{0}}, 13500, true);
    auto panel = makePanel(longCue.string());
    selectRows(*panel, {0});
    panel->buttonClicked(&button(*panel, "extractButton"));
    auto task = panel->getCurrentImport();
    ASSERT_NE(task, nullptr);
    panel.reset();
    pumpMessages(100);
    SUCCEED();
}
} // namespace

namespace
{
// Listening to a track of a drive whose reads are slow never makes the device's thread wait: the thread of the
// playing reader reads ahead, the callback takes what is ready. What plays is the track, in order (gaps of silence
// while the drive falls behind are allowed; nothing else).
TEST_F(ExtractCDAudioComponentTest, ListeningToASlowDriveNeverHoldsTheDeviceThread)
{
    // The device plays silence in real time for as long as the drive is behind, so the capture holds all the test
    // waits for: how far behind a loaded machine leaves the drive is not this test's business.
    static constexpr int waitMilliseconds = 60000;
    static constexpr int captureFrames = 44100 * (waitMilliseconds / 1000 + 1);
    io.reset();
    device->setTimed(1.0);
    device->setOutputCapture(captureFrames);
    createAudioIO();
    auto panel = makePanel(cue.string());
    static constexpr auto readDelay = std::chrono::milliseconds(400);
    struct SlowReads
    {
        SlowReads() { AudioCDRipper::setImageReadDelay(readDelay); }
        ~SlowReads() { AudioCDRipper::setImageReadDelay(std::chrono::milliseconds(0)); }
    } slowReads;
    selectRows(*panel, {1});
    device->resetCallbackStatistics();
    panel->buttonClicked(&button(*panel, "playButton"));
    ASSERT_NE(io->getSource(), nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return io->getTransportState() == AudioIO::Stopped; }, waitMilliseconds));
    ASSERT_LT(device->getCapturedFrames(), captureFrames) << "the capture filled before the track ended";

    // A callback that waited for one read would last the read's delay; on a loaded machine a callback may lose
    // the processor for a few milliseconds without waiting for anything, so the bound is half the delay.
    const double halfTheDelayMicroseconds = 0.5 * std::chrono::duration<double, std::micro>(readDelay).count();
    EXPECT_LT(device->getLongestCallbackMicroseconds(), halfTheDelayMicroseconds);

    auto sounding = [](auto sampleAt, int frames)
    {
        std::vector<std::pair<float, float>> kept;
        for (int f = 0; f < frames; ++f)
            if (const auto frame = sampleAt(f); frame.first != 0.0f || frame.second != 0.0f)
                kept.push_back(frame);
        return kept;
    };
    const auto& capture = device->getCapturedOutput();
    const auto played =
        sounding([&](int f) { return std::make_pair(capture.getSample(0, f), capture.getSample(1, f)); },
                 device->getCapturedFrames());
    const auto track = CdImageFixture::expected(40 * 588, 40 * 588);
    const auto expected = sounding(
        [&](int f) { return std::make_pair(track.getReadPointer(0)[f], track.getReadPointer(1)[f]); }, 40 * 588);
    EXPECT_TRUE(played == expected) << played.size() << " sounding frames played of " << expected.size();
}
} // namespace
} // namespace extractcdaudiocomponenttest
