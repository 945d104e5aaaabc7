/*
 * Drives the track pane and the master pane of a multitrack editor without a window and checks
 * what reaches the timeline behind them. Each fixture builds a timeline, gives it a channel format
 * and then builds a pane over it. The tests change child controls or pass mouse events straight to
 * handlers, then read back the properties of the track or bus, and in places the controls too.
 * Changing the channel count means building a new pane, since that decides whether pan is a slider
 * or a surround panner. A last test compares a picture of both kinds of pane.
 */
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioBus.h"
#include "editing/Timeline.h"
#include "editing/TimelineTrack.h"
#include "editors/AudioMasterPane.h"
#include "editors/AudioTrackPane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::multitrackpanestest
{
namespace
{
using editing::AudioBus;
using editing::TimelineTrack;

// Positions are local to the component, which is both the event's target and its originator.
// `down` is where the press began, so a drag passes the original press point there and the current
// point in `position`. The click count is fixed at 1 and the moved-since-press flag at false, even
// for drags.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::Point<float> down,
                         juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, juce::Time(), down, juce::Time(), 1, false);
}

// Calls the component's own handlers, so JUCE does no hit testing and no child receives the event.
// The point must therefore be in the coordinates of the component passed in.
void click(juce::Component& component, juce::Point<int> point)
{
    const auto p = point.toFloat();
    component.mouseDown(mouseAt(component, p, p));
    component.mouseUp(mouseAt(component, p, p));
}

/** A timeline of one track, and the track's pane at 300 x 100. */
class AudioTrackPaneTest : public ::testing::Test
{
protected:
    AudioTrackPaneTest() { open(2); }

    // Replaces the track and pane with new ones of the given channel count. The old pane goes
    // first, while the track and timeline it was built on are still in place. The constructor's
    // call finds an empty timeline and has nothing to remove; later calls drop the old track so
    // that the new one is the only track, at index 0. References to children of the old pane are
    // invalid afterwards.
    void open(int channels)
    {
        pane.reset();
        track = std::make_shared<TimelineTrack>(audio::makeChannelLayout(channels, 44100.0));
        timeline.setFormat(audio::makeChannelLayout(channels, 44100.0));
        if (timeline.getNumTracks() > 0)
            timeline.removeTrack(0);
        timeline.insertTrack(0, track);
        pane = std::make_unique<AudioTrackPane>(timeline, track);
        pane->setBounds(0, 0, 300, 100);
    }

    template <typename T = juce::Component>
    T& child(const juce::String& name)
    {
        auto* found = findChildByName<T>(*pane, name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    editing::Timeline timeline;
    std::shared_ptr<TimelineTrack> track;
    std::unique_ptr<AudioTrackPane> pane;
};

TEST_F(AudioTrackPaneTest, LayoutFollowsTheColumnsAndTheButtonRow)
{
    // The columns close up exactly: the name ends at 24 + 128 = 152 where volume starts, the three
    // sliders step by 44 to 284, and the 16 pixel meter ends at 300. The panner shares the pan
    // slider's slot, 196 to 240, inset by 2 on each side, and has its bounds even while hidden on
    // this stereo track.
    const std::vector<std::pair<juce::String, juce::Rectangle<int>>> rows{
        {"meter", {284, 0, 16, 100}}, {"volume", {152, 8, 44, 56}}, {"pan", {196, 8, 44, 56}},
        {"gain", {240, 8, 44, 56}},   {"panner", {198, 8, 40, 48}}, {"name", {24, 8, 128, 16}},
        {"icon", {9, 9, 14, 14}},     {"record", {8, 32, 36, 24}},  {"solo", {48, 32, 24, 24}},
        {"mute", {72, 32, 24, 24}},   {"popup", {96, 32, 24, 24}}};
    for (const auto& [name, bounds] : rows)
        EXPECT_EQ(child(name).getBounds(), bounds) << name;
}

TEST_F(AudioTrackPaneTest, ControlsWriteTheTrackProperties)
{
    // The synchronous notification runs the listeners before setValue returns, so the property can
    // be read at once without pumping messages.
    child<juce::Slider>("pan").setValue(30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(track->getFloat(TimelineTrack::horizontalPanProperty), 30.0f);
    child<juce::Slider>("volume").setValue(-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(track->getFloat(TimelineTrack::gainProperty), -12.0f);
    // The gain slider works in decibels but the send holds a linear factor: 10^(-6.0206 / 20) is
    // about 0.5. The size check has to stop the test before index 1 is read.
    child<juce::Slider>("gain").setValue(-6.0206, juce::sendNotificationSync);
    ASSERT_GE(track->getSends().size(), 2u);
    EXPECT_NEAR(track->getSends()[1], 0.5f, 1e-4f);

    auto& name = child<juce::Label>("name");
    name.setText("Drums", juce::sendNotificationSync);
    EXPECT_EQ(track->getString(TimelineTrack::nameProperty), "Drums");

    for (const auto& [button, id] :
         {std::pair{"mute", TimelineTrack::muteProperty}, {"solo", TimelineTrack::soloProperty}})
    {
        auto& toggle = child<juce::Button>(button);
        for (const bool expected : {true, false})
        {
            // The handler is called directly, so the button never sees a click of its own. The
            // toggle state checked below must come from the pane. Two rounds cover switching on
            // and back off.
            pane->buttonClicked(&toggle);
            EXPECT_EQ(track->getBool(id), expected) << button;
            EXPECT_EQ(toggle.getToggleState(), expected) << button;
        }
    }
}

TEST_F(AudioTrackPaneTest, RecordButtonAsksForATakeAndTheMenuSetsTheMode)
{
    std::vector<std::shared_ptr<TimelineTrack>> asked;
    pane->setRecordHandler([&](const std::shared_ptr<TimelineTrack>& target) { asked.push_back(target); });
    auto& record = child<ui::IconButton>("record");
    pane->buttonClicked(&record);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), track);

    ScriptedModals modals;
    // Each menu answer is scripted before the drop-down that uses it. A dismissed menu must leave
    // the property absent, not merely set to a default.
    modals.dismissMenu();
    pane->dropDownClicked(&record);
    EXPECT_FALSE(track->hasProperty(TimelineTrack::recordChannelsProperty));
    modals.chooseMenuItem("Record mono");
    pane->dropDownClicked(&record);
    EXPECT_EQ(track->getShort(TimelineTrack::recordChannelsProperty), 1);
    std::vector<bool> ticks;
    // The ticks are collected while the menu is up, before the answer applies, so they show the
    // mono mode chosen in the step before. Returning 2 then picks the second mode. The comparison
    // also fixes the number of menu items at two.
    modals.answerMenu(
        [&](const juce::PopupMenu& menu)
        {
            for (juce::PopupMenu::MenuItemIterator items(menu); items.next();)
                ticks.push_back(items.getItem().isTicked);
            return 2;
        });
    pane->dropDownClicked(&record);
    EXPECT_EQ(ticks, (std::vector<bool>{true, false}));
    EXPECT_EQ(track->getShort(TimelineTrack::recordChannelsProperty), 2);
}

// A 5.1 track pans with the compact panner (a stereo one with the pan slider in its place).
TEST_F(AudioTrackPaneTest, LargePannerWritesPanAndChannels)
{
    EXPECT_FALSE(child("panner").isVisible());
    open(6);
    EXPECT_TRUE(child("panner").isVisible());
    EXPECT_FALSE(child("pan").isVisible());
    // getBounds() is relative to the parent, so this centre can go to the pane's own mouse
    // handlers.
    const juce::Point<int> compactCentre = child("panner").getBounds().getCentre();
    click(*pane, compactCentre);
    auto* large = pane->getLargePanner();
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->getWidth(), 180);

    // Dragging the puck to the right edge pans fully right.
    const auto puck = large->getPuckBounds().getCentre().toFloat();
    large->mouseDown(mouseAt(*large, puck, puck));
    // The target lies 20 pixels beyond the panner's right side, x = 200 for a width of 180, so the
    // pan has to be clamped. Keeping the puck's y leaves the vertical pan at 0. The track stores
    // full right as 100, while the compact panner reports it as 1.
    const juce::Point<float> edge{static_cast<float>(large->getWidth() + 20), puck.y};
    large->mouseDrag(mouseAt(*large, edge, puck));
    large->mouseUp(mouseAt(*large, edge, puck));
    EXPECT_FLOAT_EQ(track->getFloat(TimelineTrack::horizontalPanProperty), 100.0f);
    EXPECT_FLOAT_EQ(track->getFloat(TimelineTrack::verticalPanProperty), 0.0f);
    EXPECT_FLOAT_EQ(child<ui::SurroundPanComponent>("panner").getPanX(), 1.0f);

    // Switching off every speaker that is on writes an empty channel set.
    const auto enabled = large->getEnabledChannels();
    for (int channel = 0; channel < static_cast<int>(enabled.size()); ++channel)
        if (enabled[static_cast<std::size_t>(channel)])
            click(*large, large->getSpeakerBounds(channel).getCentre());
    // The fallback of 99 makes a missing property fail instead of passing for an empty mask. Bit n
    // stands for channel n, so switching channel 1 back on gives 2.
    EXPECT_EQ(track->getValue<unsigned long long>(TimelineTrack::outputMaskProperty, 99), 0u);
    EXPECT_EQ(child<ui::SurroundPanComponent>("panner").getEnabledChannels(), std::vector<bool>(6, false));
    click(*large, large->getSpeakerBounds(1).getCentre());
    EXPECT_EQ(track->getValue<unsigned long long>(TimelineTrack::outputMaskProperty, 99), 2u);
    // JUCE's call-out box closes through a posted message, so the loop has to run for a moment
    // before the fixture is torn down.
    if (auto* box = large->findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
    pumpMessages(50);
}

// Passing means only that the notification returns: a pane still registered as a listener would be
// called here after its destruction.
TEST_F(AudioTrackPaneTest, ClosedPaneLeavesTheTrackMixdownAlone)
{
    pane.reset();
    audio::Signal32 block(2, 256, 0.5f);
    track->notifyListeners(block);
    SUCCEED();
}

class AudioMasterPaneTest : public ::testing::Test
{
protected:
    AudioMasterPaneTest()
    {
        timeline.setFormat(audio::makeChannelLayout(2, 44100.0));
        pane = std::make_unique<AudioMasterPane>(timeline);
        pane->setBounds(0, 0, 400, 80);
    }

    editing::Timeline timeline;
    std::unique_ptr<AudioMasterPane> pane;
};

TEST_F(AudioMasterPaneTest, BusesAreLaidOutAlikeInTheirHalves)
{
    // The second bus repeats the first one's layout shifted by 202, so its popup button, for
    // example, sits at x = 210.
    for (const auto& [bus, x] : {std::pair{0, 0}, {1, 202}})
    {
        auto& controls = pane->getBusControls(bus);
        EXPECT_EQ(controls.caption.getBounds(), juce::Rectangle<int>(x + 4, 4, 36, 16)) << bus;
        EXPECT_EQ(controls.levelHeader.getBounds(), juce::Rectangle<int>(x + 44, 4, 44, 16)) << bus;
        EXPECT_EQ(controls.panHeader.getBounds(), juce::Rectangle<int>(x + 88, 4, 44, 16)) << bus;
        EXPECT_EQ(controls.popupButton.getBounds(), juce::Rectangle<int>(x + 8, 24, 24, 24)) << bus;
        EXPECT_EQ(controls.switchButton.getBounds(), juce::Rectangle<int>(x + 8, 48, 24, 24)) << bus;
        EXPECT_EQ(controls.levelSlider.getBounds(), juce::Rectangle<int>(x + 44, 20, 44, 56)) << bus;
        EXPECT_EQ(controls.panSlider.getBounds(), juce::Rectangle<int>(x + 88, 20, 44, 56)) << bus;
        EXPECT_EQ(controls.compactPanner.getBounds(), juce::Rectangle<int>(x + 90, 20, 40, 48)) << bus;
    }
}

TEST_F(AudioMasterPaneTest, ControlsWriteTheBusesAndTheMasterChain)
{
    for (int k = 0; k < 2; ++k)
    {
        auto& controls = pane->getBusControls(k);
        // Each bus gets its own values, -3 and 20 for bus 0 and -4 and 21 for bus 1, so a control
        // wired to the wrong bus shows up.
        controls.levelSlider.setValue(-3.0 - k, juce::sendNotificationSync);
        controls.panSlider.setValue(20.0 + k, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(timeline.getBus(k)->getFloat(AudioBus::gainProperty), -3.0f - static_cast<float>(k));
        EXPECT_FLOAT_EQ(timeline.getBus(k)->getFloat(AudioBus::horizontalPanProperty), 20.0f + static_cast<float>(k));
    }
    auto& master = pane->getBusControls(0);
    // The same switch button means different things per bus: on bus 0 it toggles mono output on
    // the processor and must leave the mute property as it was, while on bus 1 it toggles mute.
    const bool masterMuted = timeline.getBus(0)->getBool(AudioBus::muteProperty);
    pane->buttonClicked(&master.switchButton);
    EXPECT_TRUE(timeline.getBus(0)->getProcessor()->isMonoOutput());
    EXPECT_EQ(timeline.getBus(0)->getBool(AudioBus::muteProperty), masterMuted);
    pane->buttonClicked(&master.switchButton);
    EXPECT_FALSE(timeline.getBus(0)->getProcessor()->isMonoOutput());

    auto& aux = pane->getBusControls(1);
    pane->buttonClicked(&aux.switchButton);
    EXPECT_TRUE(timeline.getBus(1)->getBool(AudioBus::muteProperty));

    // On a quadraphonic timeline bus 1's large panner reports to bus 1 only.
    timeline.setFormat(audio::makeChannelLayout(4, 44100.0));
    // Building the new pane destroys the old one, so the control references taken above are dead
    // and bus 1's controls are fetched again.
    pane = std::make_unique<AudioMasterPane>(timeline);
    pane->setBounds(0, 0, 400, 80);
    auto& surroundAux = pane->getBusControls(1);
    click(*pane, surroundAux.compactPanner.getBounds().getCentre());
    auto* large = surroundAux.largePanner.getComponent();
    ASSERT_NE(large, nullptr);
    click(*large, large->getSpeakerBounds(0).getCentre());
    // Four enabled channels make the mask 15; clearing bit 0 leaves 14 on bus 1, and bus 0 must
    // keep 15.
    EXPECT_EQ(timeline.getBus(1)->getValue<unsigned long long>(AudioBus::outputMaskProperty, 99), 14u);
    EXPECT_EQ(timeline.getBus(0)->getValue<unsigned long long>(AudioBus::outputMaskProperty, 99), 15u);
    EXPECT_EQ(surroundAux.compactPanner.getEnabledChannels(), (std::vector<bool>{false, true, true, true}));
    if (auto* box = large->findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
    pumpMessages(50);
}

/** Two track panes under the master pane, on the application's dark background. */
TEST(MultitrackPanesScreenshotTest, PanesLookRight)
{
    editing::Timeline timeline;
    timeline.setFormat(audio::makeChannelLayout(2, 44100.0));
    auto first = std::make_shared<TimelineTrack>(audio::makeChannelLayout(2, 44100.0));
    first->setString(TimelineTrack::nameProperty, "Vocals");
    first->setBool(TimelineTrack::muteProperty, true);
    // Six channels beside the stereo track put both the surround panner and the pan slider in the
    // picture.
    auto second = std::make_shared<TimelineTrack>(audio::makeChannelLayout(6, 44100.0));
    second->setString(TimelineTrack::nameProperty, "Piano");
    second->setFloat(TimelineTrack::horizontalPanProperty, -40.0f);
    timeline.insertTrack(0, first);
    timeline.insertTrack(1, second);

    struct Board : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff1c1f24)); }
    } board;
    // The panes are declared after the board, so they are destroyed first and detach themselves
    // from it; addAndMakeVisible takes no ownership.
    AudioMasterPane master(timeline);
    AudioTrackPane firstPane(timeline, first);
    AudioTrackPane secondPane(timeline, second);
    board.setSize(400, 300);
    board.addAndMakeVisible(master);
    board.addAndMakeVisible(firstPane);
    board.addAndMakeVisible(secondPane);
    master.setBounds(0, 0, 400, 80);
    firstPane.setBounds(0, 88, 300, 100);
    secondPane.setBounds(0, 196, 300, 100);
    KELM_EXPECT_SCREENSHOT(board, "multitrack-panes");
}
} // namespace
} // namespace kelm::test::multitrackpanestest
