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

#include <functional>
#include <utility>
#include <vector>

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
// tracks after it are not imported.
TEST_F(ExtractCDAudioComponentTest, UnreadableSectorEndsTheImportWithTheError)
{
    const auto shortImage = fs::path(folder) / "short";
    const auto shortCue = CdImageFixture::write(shortImage, {{0}, {20}}, 40);
    auto panel = makePanel(shortCue.string());
    ASSERT_EQ(panel->getNumRows(), 2);
    fs::resize_file(shortImage / "disc.bin", 40 * 2352 - 2000);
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
    EXPECT_EQ(shown, "Unable to read sector 39 of " + juce::String(shortCue.string()));
    ASSERT_EQ(panel->getImportedClips().size(), 1u);
    expectClipIsTrack(*panel->getImportedClips()[0], 0, 20 * 588);
}

/** The frames of a stereo signal that are not silent, in order: what played, without the silence a player gives
    while its reader falls behind. */
std::vector<std::pair<float, float>> soundingFrames(const std::function<std::pair<float, float>(int)>& sampleAt,
                                                    int frames)
{
    std::vector<std::pair<float, float>> kept;
    for (int f = 0; f < frames; ++f)
        if (const auto frame = sampleAt(f); frame.first != 0.0f || frame.second != 0.0f)
            kept.push_back(frame);
    return kept;
}

std::vector<std::pair<float, float>> soundingFrames(const juce::AudioBuffer<float>& capture, int frames)
{
    return soundingFrames([&](int f) { return std::make_pair(capture.getSample(0, f), capture.getSample(1, f)); },
                          frames);
}

std::vector<std::pair<float, float>> soundingFrames(const audio::Signal32& track)
{
    return soundingFrames([&](int f) { return std::make_pair(track.getReadPointer(0)[f], track.getReadPointer(1)[f]); },
                          track.getNumFrames());
}

// The audio thread reads track 1 while the worker imports track 2 of the same image: the sanitizer runs watch the
// drive shared by the two readers. Both come out exact: what plays is track 1, in order, with gaps of silence only
// where the playing reader fell behind the device (as on a loaded machine), none of its frames lost or changed.
TEST_F(ExtractCDAudioComponentTest, ListeningWhileImportingKeepsBothExact)
{
    const auto bigCue = CdImageFixture::write(fs::path(folder) / "big", {{0}, {200}}, 400);
    io.reset();
    device->setTimed(4.0);
    // Room for a minute of gaps.
    device->setOutputCapture(200 * 588 + 60 * 44100);
    createAudioIO();
    auto panel = makePanel(bigCue.string());
    selectRows(*panel, {0});
    panel->buttonClicked(&button(*panel, "playButton"));
    selectRows(*panel, {1});
    panel->buttonClicked(&button(*panel, "extractButton"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isVisible(); }, 120000));
    ASSERT_TRUE(pumpMessagesUntil([&] { return io->getTransportState() == AudioIO::Stopped; }, 120000));
    ASSERT_EQ(panel->getImportedClips().size(), 1u);
    expectClipIsTrack(*panel->getImportedClips()[0], 200 * 588, 400 * 588);

    const auto played = soundingFrames(device->getCapturedOutput(), device->getCapturedFrames());
    const auto expected = soundingFrames(CdImageFixture::expected(0, 200 * 588));
    EXPECT_TRUE(played == expected) << played.size() << " sounding frames played of " << expected.size();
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
    io.reset();
    device->setTimed(2.0);
    device->setOutputCapture(8 * 44100);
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
    ASSERT_TRUE(pumpMessagesUntil([&] { return io->getTransportState() == AudioIO::Stopped; }, 60000));

    // A callback that waited for one read would last the read's delay; on a loaded machine a callback may lose
    // the processor for a few milliseconds without waiting for anything, so the bound is half the delay.
    const double halfTheDelayMicroseconds = 0.5 * std::chrono::duration<double, std::micro>(readDelay).count();
    EXPECT_LT(device->getLongestCallbackMicroseconds(), halfTheDelayMicroseconds);

    const auto played = soundingFrames(device->getCapturedOutput(), device->getCapturedFrames());
    const auto expected = soundingFrames(CdImageFixture::expected(40 * 588, 40 * 588));
    EXPECT_TRUE(played == expected) << played.size() << " sounding frames played of " << expected.size();
}
} // namespace
