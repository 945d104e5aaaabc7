/*
 * Runs the CD burning panel against a fake backend, and once against libburn writing a disc image.
 * Drives are scanned and written on a worker, and results come back through the message loop, so
 * the tests pump messages until the state they expect appears. The fake can hold a scan or a write
 * until the test releases it, which makes the loading and busy states observable. Drives must be
 * set before a panel is built, because construction starts the first scan. A listener counts
 * completed and aborted burns.
 */
#include "cd/BurnCDComponent.h"

#include "tests/cd/CdTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace burncdcomponenttest
{

using namespace kelm;
using namespace kelm::test;

namespace
{
// Counts instead of setting flags, so a notification sent twice is noticed.
class CountingListener : public BurnCDComponent::Listener
{
public:
    void burnCompleted() override { ++completed; }
    void burnAborted() override { ++aborted; }
    int completed = 0;
    int aborted = 0;
};

class BurnCDComponentTest : public ::testing::Test
{
protected:
    // 44100 frames make one second of audio, or 75 sectors, which the disc image test relies on.
    std::shared_ptr<editing::AudioCdLayout> oneTrackLayout()
    {
        auto layout = std::make_shared<editing::AudioCdLayout>();
        layout->addTrack(makeGeneratedTrack({.frames = 44100}));
        return layout;
    }

    // Returns once the first scan has ended, so the lists are filled. A test that wants to see the
    // panel while it is still scanning has to build it itself.
    std::unique_ptr<BurnCDComponent> makePanel(bool embedded = true)
    {
        auto panel = std::make_unique<BurnCDComponent>("Cleaning Wizard", oneTrackLayout(), backend);
        if (embedded)
            panel->setEmbedded();
        panel->addListener(&listener);
        // EXPECT rather than ASSERT, because a gtest ASSERT can be used only in functions that
        // return void.
        EXPECT_TRUE(pumpMessagesUntil([&] { return !panel->isListingDevices(); }));
        pumpMessages(20);
        return panel;
    }

    // The result is dereferenced at once, so the panel must have a child of this type and name.
    juce::ComboBox& combo(BurnCDComponent& panel, const char* id)
    {
        return *findChildByName<juce::ComboBox>(panel, id);
    }
    juce::TextButton& button(BurnCDComponent& panel, const char* id)
    {
        return *findChildByName<juce::TextButton>(panel, id);
    }

    // Starts without drives. It is shared with the panel, so a test can still steer and inspect it
    // after handing it over.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    CountingListener listener;
};

TEST_F(BurnCDComponentTest, ChildrenFollowTheTable)
{
    backend->drives = {{"drive1", "V", "P"}};
    // Compares a newly built panel with the table that describes its children.
    expectScreenFollowsTable(
        {"BurnCDComponent",
         [this] { return std::make_unique<BurnCDComponent>("Cleaning Wizard", oneTrackLayout(), backend); },
         [] { return ui::describeChildren(BurnCDComponent::childTable()); }},
        {});
}

TEST_F(BurnCDComponentTest, LayoutPlacesEveryChildAndNeverGoesNegative)
{
    auto panel = makePanel(false);
    ASSERT_EQ(panel->getWidth(), 600);
    ASSERT_EQ(panel->getHeight(), 176);
    // Children reaching the right edge keep a margin of 16: the device combo starts at 192 and is
    // 392 wide, which ends at 584 of 600.
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"deviceLabel", {16, 16, 176, 24}},    {"recordingSpeedLabel", {16, 48, 176, 24}},
        {"deviceCombo", {192, 16, 392, 24}},   {"recordingSpeedCompo", {192, 48, 96, 24}},
        {"cancelButton", {144, 128, 112, 32}},
    };
    for (const auto& [id, bounds] : expected)
        EXPECT_EQ(panel->findChildWithID(id)->getBounds(), bounds) << id;
    // Two children share this ID and findChildWithID returns just the first, so both are collected
    // by walking the children.
    std::vector<juce::Rectangle<int>> burnButtons;
    for (auto* child : panel->getChildren())
        if (child->getComponentID() == "burnButton")
            burnButtons.push_back(child->getBounds());
    EXPECT_EQ(burnButtons, (std::vector<juce::Rectangle<int>>{{188, 80, 396, 20}, {16, 128, 112, 32}}));
    // The bar overlaps the button row, which spans 128 to 160, so it must stay hidden while the
    // buttons are shown.
    EXPECT_EQ(panel->getStatusBar().getBounds(), juce::Rectangle<int>(0, 144, 600, 32));
    EXPECT_FALSE(panel->getStatusBar().isVisible());

    // Far smaller than the fixed margins: the device combo's width would work out as 100 - 192 -
    // 16 = -108, and it must stop at zero.
    panel->setSize(100, 40);
    for (auto* child : panel->getChildren())
    {
        EXPECT_GE(child->getWidth(), 0) << child->getComponentID();
        EXPECT_GE(child->getHeight(), 0) << child->getComponentID();
    }
}

TEST_F(BurnCDComponentTest, WithoutRecordersNothingCanBeChosenOrBurnt)
{
    auto panel = makePanel();
    for (const char* id : {"deviceCombo", "recordingSpeedCompo"})
    {
        EXPECT_EQ(combo(*panel, id).getNumItems(), 0) << id;
        EXPECT_EQ(combo(*panel, id).getTextWhenNoChoicesAvailable(), "(no choices)") << id;
    }
    EXPECT_FALSE(button(*panel, "burnButton").isEnabled());

    ScriptedModals modals;
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            EXPECT_EQ(request.message, "Unable to burn CD");
            return 0;
        });
    // The handler is called directly, past the disabled button, and has to answer with a message
    // box instead of starting a burn.
    panel->buttonClicked(&button(*panel, "burnButton"));
    EXPECT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));
}

TEST_F(BurnCDComponentTest, SpeedsFollowTheChosenRecorderAndKeepTheirPosition)
{
    backend->drives = {{"drive1", "V", "P"}, {"drive2", "W", "Q"}};
    // The zero speed must be left out of the list. Speeds serve as item IDs, and a JUCE combo box
    // reserves ID 0 for no selection.
    backend->speeds["drive1"] = {1764, 0, 3528, 7056};
    backend->speeds["drive2"] = {3528, 7056, 10584};
    auto panel = makePanel();
    auto& speeds = combo(*panel, "recordingSpeedCompo");
    ASSERT_EQ(speeds.getNumItems(), 3);
    // The labels agree with the speed divided by 75 and cut to a whole number: 1764 / 75 is 23.52,
    // shown as 23X.
    const std::pair<const char*, int> items[] = {{"23X", 1764}, {"47X", 3528}, {"94X", 7056}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(speeds.getItemText(i), items[i].first);
        EXPECT_EQ(speeds.getItemId(i), items[i].second);
    }
    EXPECT_EQ(speeds.getSelectedItemIndex(), 0);
    EXPECT_TRUE(button(*panel, "burnButton").isEnabled());

    speeds.setSelectedItemIndex(1, juce::dontSendNotification);
    // Item IDs start at 1 while the recorder's device index starts at 0, so ID 2 selects device 1.
    combo(*panel, "deviceCombo").setSelectedId(2, juce::sendNotificationSync);
    // The new speeds arrive later. The first text tells the lists apart, as the old one began with
    // 23X.
    ASSERT_TRUE(pumpMessagesUntil([&] { return speeds.getItemText(0) == "47X"; }));
    EXPECT_EQ(panel->getRecorder().selectedDevice, 1);
    EXPECT_EQ(speeds.getItemText(0), "47X");
    // The position is kept, not the speed: the second entry was 3528 and is now 7056.
    EXPECT_EQ(speeds.getSelectedItemIndex(), 1);
    EXPECT_EQ(speeds.getSelectedId(), 7056);
}

// A drive that takes long to answer never holds up the window: the panel is built and shown again at once, and
// the lists fill when the scan on the worker ends.
TEST_F(BurnCDComponentTest, SlowDrivesNeverHoldTheWindow)
{
    backend->drives = {{"drive1", "V", "P"}};
    backend->speeds["drive1"] = {1764, 3528};
    // Has to come before the panel is built, since its constructor starts the scan.
    backend->holdScans();
    auto panel = std::make_unique<BurnCDComponent>("Cleaning Wizard", oneTrackLayout(), backend);
    panel->setEmbedded();
    EXPECT_EQ(backend->endedScans(), 0) << "the panel waited for the drive";
    // Waits until the worker has begun the scan, so the empty lists below are seen while it is
    // really under way.
    ASSERT_TRUE(backend->waitForScans(1));
    auto& devices = combo(*panel, "deviceCombo");
    auto& speeds = combo(*panel, "recordingSpeedCompo");
    auto& burn = button(*panel, "burnButton");
    EXPECT_EQ(devices.getNumItems(), 0);
    EXPECT_FALSE(burn.isEnabled());
    backend->releaseScans();
    ASSERT_TRUE(pumpMessagesUntil([&] { return devices.getNumItems() == 1 && speeds.getNumItems() == 2; }));
    EXPECT_EQ(devices.getText(), "drive1 [V, P]");
    EXPECT_EQ(speeds.getText(), "23X");
    EXPECT_TRUE(burn.isEnabled());
    pumpMessages(50);

    // Shown again (the page's refresh): the lists stay as they are until the new scan ends.
    backend->holdScans();
    panel->refreshDevices();
    EXPECT_EQ(backend->endedScans(), 1) << "the page show waited for the drive";
    ASSERT_TRUE(backend->waitForScans(2));
    EXPECT_EQ(devices.getText(), "drive1 [V, P]");
    EXPECT_TRUE(burn.isEnabled());
    backend->releaseScans();
    // Lets the held scan finish before the panel goes out of scope.
    ASSERT_TRUE(pumpMessagesUntil([&] { return backend->endedScans() == 2; }));
}

TEST_F(BurnCDComponentTest, EmbeddedPanelShowsTheBurnAndComesBackWhenItCompletes)
{
    backend->drives = {{"drive1", "V", "P"}};
    auto panel = makePanel();
    auto& burn = button(*panel, "burnButton");
    panel->buttonClicked(&burn);
    // The fake reports 25 percent and then holds the write, so any progress above zero means the
    // busy state has reached the panel.
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel->getStatusBar().getProgress() > 0.0; }));
    EXPECT_TRUE(panel->getStatusBar().isVisible());
    EXPECT_FALSE(burn.isVisible());
    EXPECT_FALSE(button(*panel, "cancelButton").isVisible());
    EXPECT_EQ(panel->getStatusBar().getStatusTextLabel().getText(), "Writing to CD");
    // The bar runs from 0 to 1, where the task reports percent.
    EXPECT_DOUBLE_EQ(panel->getStatusBar().getProgress(), 0.25);

    backend->release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return listener.completed == 1; }));
    // Keeps pumping after the first notification, so a second one would show in the count.
    pumpMessages(50);
    EXPECT_EQ(listener.completed, 1);
    EXPECT_EQ(listener.aborted, 0);
    EXPECT_EQ(panel->getStatusBar().getStatusTextLabel().getText(), "Ready");
    EXPECT_EQ(panel->getStatusBar().getProgress(), 0.0);
    EXPECT_FALSE(panel->getStatusBar().isVisible());
    EXPECT_TRUE(burn.isVisible());
}

TEST_F(BurnCDComponentTest, IdlePanelLooksAsDesigned)
{
    // Vendor and product are padded with blanks, as drives report them in fixed-width fields.
    backend->drives = {{"/dev/sr0", "ACME    ", "Writer 52X  "}};
    backend->speeds["/dev/sr0"] = {1764, 3528, 7056};
    auto panel = makePanel(false);
    KELM_EXPECT_SCREENSHOT(*panel, "burn-idle");
}

TEST_F(BurnCDComponentTest, BusyPanelLooksAsDesigned)
{
    backend->drives = {{"/dev/sr0", "ACME    ", "Writer 52X  "}};
    backend->speeds["/dev/sr0"] = {1764, 3528, 7056};
    auto panel = makePanel(false);
    panel->buttonClicked(&button(*panel, "burnButton"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel->getStatusBar().getProgress() > 0.0; }));
    // The progress bar catches up with the value on its own timer.
    pumpMessages(600);
    KELM_EXPECT_SCREENSHOT(*panel, "burn-busy");
    // The write is still held at this point; it has to be released and finished before the test
    // ends.
    backend->release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return listener.completed == 1; }));
}

TEST_F(BurnCDComponentTest, FailuresShowTheirTextAndEndTheBusyState)
{
    backend->drives = {{"drive1", "V", "P"}};
    backend->failText = "COM exception: the tray is open(0x80004005)";
    // Released before any burn starts, so neither of the two writes below is held.
    backend->release();
    for (const bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded);
        // Resets the counts in place; the listener keeps its address, which is what each panel
        // registers.
        listener = {};
        auto panel = makePanel(embedded);
        // JUCE components start hidden, so without this the visibility check below would prove
        // nothing for the standalone panel.
        panel->setVisible(true);
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, "Sorry, an error occured :(");
                EXPECT_EQ(request.message, "COM exception: the tray is open(0x80004005)");
                return 0;
            });
        panel->buttonClicked(&button(*panel, "burnButton"));
        // Waits for both the notification and the answered box, so the test does not depend on
        // which comes first.
        ASSERT_TRUE(pumpMessagesUntil([&] { return listener.aborted == 1 && modals.pending() == 0; }));
        pumpMessages(50);
        EXPECT_EQ(listener.aborted, 1);
        EXPECT_EQ(listener.completed, 0);
        EXPECT_EQ(panel->getStatusBar().getStatusTextLabel().getText(), "Ready");
        // An embedded panel stays and shows its buttons again, while a standalone one closes.
        // isVisible reads a component's own flag, not its parent's, so the burn button of the
        // closed panel is itself still hidden.
        EXPECT_EQ(panel->isVisible(), embedded);
        EXPECT_EQ(button(*panel, "burnButton").isVisible(), embedded);
    }
}

TEST_F(BurnCDComponentTest, CancelledBurnShowsNoBoxAndCancelHidesThePanel)
{
    auto panel = makePanel(false);
    panel->setVisible(true);
    ScriptedModals modals; // any box would fail the test
    panel->taskStarted(nullptr, "Preparing audio CD image");
    // Empty text marks a cancelled burn: the listener is told and the panel closes, but there is
    // no error to show.
    panel->taskAborted(nullptr, "");
    pumpMessages(50);
    EXPECT_EQ(listener.aborted, 1);
    EXPECT_FALSE(panel->isVisible());

    auto other = makePanel(false);
    other->setVisible(true);
    other->buttonClicked(&button(*other, "cancelButton"));
    EXPECT_FALSE(other->isVisible());
}

TEST_F(BurnCDComponentTest, EmbeddedPanelPaintsNoBackground)
{
    for (const bool embedded : {false, true})
    {
        auto panel = makePanel(embedded);
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
        // In the standalone layout this point lies below the row ending at 100 and above the
        // buttons at 128, so no child covers it and the pixel shows the background alone.
        EXPECT_EQ(image.getPixelAt(400, 100).getAlpha(), embedded ? 0 : 255) << embedded;
    }
}

// Task notifications are queued for the message thread, so they can outlive the panel. Nothing is
// pumped before the reset, which leaves all three to run after the panel is gone, where they must
// do nothing.
TEST_F(BurnCDComponentTest, NotificationsPostedBeforeDeletionAreDropped)
{
    auto panel = makePanel();
    panel->taskStarted(nullptr, "Preparing audio CD image");
    panel->taskProgress(nullptr, "Writing to CD", 50.0f);
    panel->taskCompleted(nullptr);
    panel.reset();
    pumpMessages(50);
    EXPECT_EQ(listener.completed, 0);
}

TEST_F(BurnCDComponentTest, TwoBurnsAskedAtOnceRunInOrder)
{
    backend->drives = {{"drive1", "V", "P"}};
    auto panel = makePanel();
    panel->buttonClicked(&button(*panel, "burnButton"));
    // Clicked again before any message is pumped, so the second burn is asked for before the panel
    // can show the first.
    panel->buttonClicked(&button(*panel, "burnButton"));
    ASSERT_TRUE(backend->waitForWrites(1));
    // One release lets both writes through.
    backend->release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return listener.completed == 2; }, 20000));
    EXPECT_EQ(backend->writes, (std::vector<std::string>{"drive1", "drive1"}));
}

TEST_F(BurnCDComponentTest, BurnsADiscImageThroughLibburn)
{
    const auto folder = makeTestFolder("panel-burn");
    const auto image = std::filesystem::path(folder) / "wizard.bin";
    // Without a backend argument the panel uses the real one.
    auto panel = std::make_unique<BurnCDComponent>("Cleaning Wizard", oneTrackLayout());
    panel->setEmbedded();
    panel->addListener(&listener);
    // The first scan began with the constructor, so the list must be refreshed to pick up the
    // image drive.
    panel->getRecorder().addPseudoDrive(image.string());
    panel->refreshDevices();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel->isListingDevices(); }, 60000));
    auto& devices = combo(*panel, "deviceCombo");
    ASSERT_GE(devices.getNumItems(), 1);
    // The machine may have real drives listed as well, so the test picks the last entry, where the
    // added image is expected, and checks its text.
    devices.setSelectedId(devices.getItemId(devices.getNumItems() - 1), juce::sendNotificationSync);
    EXPECT_EQ(devices.getText(), juce::String(image.string()) + " [Disc image, BIN/CUE]");
    // A disc image offers no speeds, and the burn must work without one.
    EXPECT_EQ(combo(*panel, "recordingSpeedCompo").getNumItems(), 0);
    panel->buttonClicked(&button(*panel, "burnButton"));
    // Waits for either outcome, so a failed burn is reported at once instead of after the full
    // minute.
    ASSERT_TRUE(pumpMessagesUntil([&] { return listener.completed + listener.aborted == 1; }, 60000));
    EXPECT_EQ(listener.completed, 1);
    // 44100 frames fill exactly 75 sectors of 2352 bytes, so the file holds the track and no pause
    // before it.
    EXPECT_EQ(std::filesystem::file_size(image), 75u * 2352u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "wizard.cue"));
}
} // namespace
} // namespace burncdcomponenttest
