/*
 * Checks a surround panner: where speakers and puck stand, which channels are on, how mouse
 * actions change them, and how it is drawn. The fixture holds a 200 x 200 panner with six channels
 * and two recorders writing to one log, so a test sees which listener heard what and in which
 * order. Mouse events are built by mouseAt() and passed straight to the handlers, so results can
 * be checked at once. Setting the pan or the channels from code leaves the log empty; a user's
 * action fills it. Drawing is checked by single pixels, by counting coloured pixels and by a
 * screenshot.
 */
#include "ui/widgets/SurroundPanComponent.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::surroundpancomponenttest
{
namespace
{
using audio::ChannelType;

// Without a down position the event counts as pressed where it is. With a different one it is
// marked as dragged.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<int> position,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                         std::optional<juce::Point<int>> downPosition = std::nullopt, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto down = downPosition.value_or(position).toFloat();
    return juce::MouseEvent(source, position.toFloat(), mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, down, now, clicks, down != position.toFloat());
}

// Records what it hears, in the order of every recorder sharing the log.
struct Recorder : SurroundPanComponent::Listener
{
    Recorder(std::vector<std::string>& sharedLog, std::string recorderName) : log(sharedLog), name(recorderName) {}
    // Reads the pan back from the panner, so the new values must be stored before listeners are
    // told. The finite check runs on each notification and would catch a division by zero.
    void panChanged(SurroundPanComponent* panner) override
    {
        log.push_back(name + " pan");
        lastX = panner->getPanX();
        lastY = panner->getPanY();
        EXPECT_TRUE(std::isfinite(lastX) && std::isfinite(lastY));
    }
    void channelsChanged(SurroundPanComponent*, const SurroundPanComponent::ChannelBits& bits) override
    {
        log.push_back(name + " channels");
        lastBits = bits;
    }
    std::vector<std::string>& log;
    std::string name;
    float lastX = 0.0f;
    float lastY = 0.0f;
    SurroundPanComponent::ChannelBits lastBits;
};

class SurroundPanComponentTest : public testing::Test
{
protected:
    // The repeated and the null listener are added on purpose: the logs expected below hold each
    // recorder once, last added first.
    void SetUp() override
    {
        panner.setSize(200, 200);
        panner.setChannelLayout(audio::makeChannelLayout(6, 48000.0));
        panner.addListener(&first);
        panner.addListener(&second);
        panner.addListener(&second);
        panner.addListener(nullptr);
    }

    void click(juce::Point<int> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        panner.mouseDown(mouseAt(panner, at, mods));
        panner.mouseUp(mouseAt(panner, at, mods));
    }
    // One press, one move and one release. The later events still carry the point where the press
    // began.
    void drag(juce::Point<int> from, juce::Point<int> to)
    {
        panner.mouseDown(mouseAt(panner, from));
        panner.mouseDrag(mouseAt(panner, to, juce::ModifierKeys::leftButtonModifier, from));
        panner.mouseUp(mouseAt(panner, to, juce::ModifierKeys::leftButtonModifier, from));
    }

    // The order of these members matters: the log must exist before the recorders that refer to
    // it, and the panner, declared last, is destroyed before the listeners it points to.
    std::vector<std::string> log;
    Recorder first{log, "first"};
    Recorder second{log, "second"};
    SurroundPanComponent panner;
};

TEST_F(SurroundPanComponentTest, SpeakersStandAtTheirPositionsAndTheLfeStartsOff)
{
    // The boxes are 16 pixels wide in a 200 pixel panner, so the far edge is at 200 - 16 = 184 and
    // the middle at 184 / 2 = 92.
    const struct
    {
        int channel;
        ChannelType type;
        juce::Point<int> topLeft;
    } rows[] = {
        {0, ChannelType::Left, {0, 0}},           {1, ChannelType::Right, {184, 0}},
        {2, ChannelType::Center, {92, 0}},        {3, ChannelType::LowFrequencyEffects, {92, 184}},
        {4, ChannelType::LeftSurround, {0, 184}}, {5, ChannelType::RightSurround, {184, 184}},
    };
    const auto layout = audio::makeChannelLayout(6, 48000.0);
    for (const auto& row : rows)
    {
        // Confirms the channel order of the layout first, so that a wrong position below is not
        // caused by a different order.
        ASSERT_EQ(layout.channelTypes[static_cast<size_t>(row.channel)], row.type);
        EXPECT_EQ(panner.getSpeakerBounds(row.channel), juce::Rectangle<int>(16, 16).withPosition(row.topLeft))
            << row.channel;
    }
    EXPECT_EQ(panner.getEnabledChannels(), (SurroundPanComponent::ChannelBits{true, true, true, false, true, true}));
    // The puck is 12 wide and centred: 100 - 6 = 94.
    EXPECT_EQ(panner.getPuckBounds(), juce::Rectangle<int>(94, 94, 12, 12));
    // A channel past the layout gives an empty rectangle.
    EXPECT_TRUE(panner.getSpeakerBounds(6).isEmpty());
}

TEST_F(SurroundPanComponentTest, TheSameLayoutKeepsTheUsersChoiceAndAnotherAddsNewChannelsOn)
{
    // Differs from the default on channels 0, 2 and 5, so a reset by the repeated layout would be
    // seen.
    const SurroundPanComponent::ChannelBits chosen{false, true, false, false, true, false};
    panner.setEnabledChannels(chosen);
    panner.setChannelLayout(audio::makeChannelLayout(6, 48000.0));
    EXPECT_EQ(panner.getEnabledChannels(), chosen);

    // 7.1: two new channels on, the LFE (still channel 3) off again.
    panner.setChannelLayout(audio::makeChannelLayout(8, 48000.0));
    // Channels 0 to 5 keep the user's choice; 6 and 7 are new and come on.
    EXPECT_EQ(panner.getEnabledChannels(),
              (SurroundPanComponent::ChannelBits{false, true, false, false, true, false, true, true}));
    // Another rate alone counts as another layout.
    panner.setEnabledChannels(SurroundPanComponent::ChannelBits(8, true));
    // Channel 3 was just switched on, so finding it off again shows that the changed rate was not
    // taken for the same layout.
    panner.setChannelLayout(audio::makeChannelLayout(8, 44100.0));
    EXPECT_FALSE(panner.getEnabledChannels()[3]);
}

TEST_F(SurroundPanComponentTest, DraggingThePuckBeyondTheSquarePinsThePan)
{
    // The pan is the distance from the centre over 76, half the square left inside margins of 24.
    // Here -100 / 76 = -1.32 is held at -1, and y is turned round so that up is positive.
    drag({100, 100}, {0, 0});
    EXPECT_FLOAT_EQ(panner.getPanX(), -1.0f);
    EXPECT_FLOAT_EQ(panner.getPanY(), 1.0f);
    // One notification for each listener: the press and the release report nothing themselves.
    EXPECT_EQ(log, (std::vector<std::string>{"second pan", "first pan"}));

    // Brings the puck back to the middle, since the next drag has to start on it.
    panner.setPan(0.0f, 0.0f);
    drag({100, 100}, {200, 200});
    EXPECT_FLOAT_EQ(panner.getPanX(), 1.0f);
    EXPECT_FLOAT_EQ(panner.getPanY(), -1.0f);

    // Inside: x grows right, y grows up.
    panner.setPan(0.0f, 0.0f);
    // 38 pixels right and 38 up from the centre: 38 / 76 = 0.5 each.
    drag({100, 100}, {138, 62});
    EXPECT_FLOAT_EQ(panner.getPanX(), 0.5f);
    EXPECT_FLOAT_EQ(panner.getPanY(), 0.5f);

    // A press beside the puck drags nothing.
    log.clear();
    // The puck is now near (138, 62), so a press at (150, 150) misses it.
    drag({150, 150}, {10, 10});
    EXPECT_TRUE(log.empty());
}

TEST_F(SurroundPanComponentTest, ClicksOnSpeakersSwitchChannels)
{
    using Bits = SurroundPanComponent::ChannelBits;
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const auto alt = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    // The ctrl row clicks a speaker that was off: it comes on and the others go off. The alt row
    // also switches channel 3 off although it was on before. A plain click can switch channel 3
    // on.
    const struct
    {
        const char* name;
        Bits before;
        int speaker;
        juce::ModifierKeys mods;
        Bits after;
    } rows[] = {
        {"plain toggles off", {1, 1, 1, 0, 1, 1}, 1, juce::ModifierKeys::leftButtonModifier, {1, 0, 1, 0, 1, 1}},
        {"plain toggles on", {1, 0, 1, 0, 1, 1}, 3, juce::ModifierKeys::leftButtonModifier, {1, 0, 1, 1, 1, 1}},
        {"ctrl keeps only it", {1, 1, 0, 1, 1, 1}, 2, ctrl, {0, 0, 1, 0, 0, 0}},
        {"alt all but the lfe", {0, 0, 0, 1, 1, 0}, 4, alt, {1, 1, 1, 0, 1, 1}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        log.clear();
        // Comes after the log is cleared and adds nothing to it, so the entries below belong to
        // the click.
        panner.setEnabledChannels(row.before);
        click(panner.getSpeakerBounds(row.speaker).getCentre(), row.mods);
        EXPECT_EQ(panner.getEnabledChannels(), row.after);
        EXPECT_EQ(first.lastBits, row.after);
        EXPECT_EQ(log, (std::vector<std::string>{"second channels", "first channels"}));
    }

    log.clear();
    // A point on neither a speaker box nor the puck.
    click({60, 130});
    EXPECT_TRUE(log.empty());
}

TEST_F(SurroundPanComponentTest, DoubleClickCentresThePan)
{
    panner.setPan(0.3f, -0.7f);
    panner.mouseDoubleClick(mouseAt(panner, {130, 150}, juce::ModifierKeys::leftButtonModifier, std::nullopt, 2));
    EXPECT_EQ(panner.getPanX(), 0.0f);
    EXPECT_EQ(panner.getPanY(), 0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"second pan", "first pan"}));
}

TEST_F(SurroundPanComponentTest, DisabledItIgnoresTheMouseAndFadesThePuck)
{
    // The handlers are called directly here, so the panner itself has to check that it is enabled.
    panner.setEnabled(false);
    click(panner.getSpeakerBounds(0).getCentre());
    drag({100, 100}, {0, 0});
    panner.mouseDoubleClick(mouseAt(panner, {100, 100}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(panner.getPanX(), 0.0f);

    const auto image =
        panner.createComponentSnapshot(panner.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    // The expected colour is built up in the order of painting: the background, white at alpha
    // 0x19 over it, then the puck colour at 0x33, a fifth of full opacity.
    const auto background = panner.findColour(SurroundPanComponent::backgroundColourId)
                                .overlaidWith(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x19)));
    const auto expected = background.overlaidWith(
        panner.findColour(SurroundPanComponent::puckColourId).withAlpha(static_cast<juce::uint8>(0x33)));
    // Inside the puck, which covers 94 to 105 both ways. The tolerance of 3 allows for rounding in
    // the repeated blends.
    const auto got = image.getPixelAt(97, 97);
    EXPECT_NEAR(got.getRed(), expected.getRed(), 3);
    EXPECT_NEAR(got.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR(got.getBlue(), expected.getBlue(), 3);
}

// Below 2 x 24 pixels there is no inner square: a drag must not divide by its zero size.
TEST_F(SurroundPanComponentTest, TooSmallForASquareTheDragLeavesThePan)
{
    // The first size is too narrow, the second leaves exactly 48 - 2 * 24 = 0 in height, and the
    // third fails both ways.
    for (const auto& size : {juce::Point<int>{40, 200}, {200, 48}, {10, 10}})
    {
        panner.setSize(size.x, size.y);
        panner.setPan(0.25f, -0.5f);
        // The puck's place is asked for at each size, so the drag really starts on it and is not
        // ignored as a press beside it.
        const auto puck = panner.getPuckBounds().getCentre();
        drag(puck, {0, 0});
        EXPECT_EQ(panner.getPanX(), 0.25f);
        EXPECT_EQ(panner.getPanY(), -0.5f);
    }
    EXPECT_TRUE(log.empty());
}

// Pixels of a speaker box near a colour, in the box's top-left and bottom-right halves (split by its diagonal).
struct SymbolCoverage
{
    int topLeft = 0;
    int bottomRight = 0;
    int total() const { return topLeft + bottomRight; }
};

SymbolCoverage coverage(const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour)
{
    SymbolCoverage result;
    for (int y = 0; y < box.getHeight(); ++y)
        for (int x = 0; x < box.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt(box.getX() + x, box.getY() + y);
            // The largest difference in one channel. The limit of 24 below lets slightly blended
            // pixels count while clearly different colours do not.
            const int distance =
                juce::jmax(std::abs(pixel.getRed() - colour.getRed()), std::abs(pixel.getGreen() - colour.getGreen()),
                           std::abs(pixel.getBlue() - colour.getBlue()));
            // The dividing line runs from the top right to the bottom left corner. In a 16 x 16
            // box the pixels with x + y = 15 lie on it and count as top left.
            if (distance < 24)
                (x + y < box.getWidth() ? result.topLeft : result.bottomRight)++;
        }
    return result;
}

TEST_F(SurroundPanComponentTest, SpeakersFaceTheMiddleInTheirChannelsColour)
{
    const auto image =
        panner.createComponentSnapshot(panner.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const auto on = panner.findColour(SurroundPanComponent::enabledSpeakerColourId);
    const auto off = panner.findColour(SurroundPanComponent::disabledSpeakerColourId);

    // Front left: the cone (the wide end) turned towards the middle, down and right.
    const auto left = coverage(image, panner.getSpeakerBounds(0), on);
    // The half holding the wide end must lead by more than 10 pixels, so a nearly even split does
    // not pass as a direction.
    EXPECT_GT(left.bottomRight, left.topLeft + 10);
    // Rear right: turned up and left, its wide end in the box's upper left half.
    const auto rearRight = coverage(image, panner.getSpeakerBounds(5), on);
    EXPECT_GT(rearRight.topLeft, rearRight.bottomRight + 10);
    // The LFE: off, a thin wave rather than a filled speaker.
    EXPECT_EQ(coverage(image, panner.getSpeakerBounds(3), on).total(), 0);
    // Counted in the off colour. More than 5 pixels shows that something is drawn, and fewer than
    // the centre speaker's shows that it is thin.
    const int wave = coverage(image, panner.getSpeakerBounds(3), off).total();
    EXPECT_GT(wave, 5);
    EXPECT_LT(wave, coverage(image, panner.getSpeakerBounds(2), on).total());
}

TEST(SurroundPanColours, DefaultsComeFromTheThemeUnlessAlreadySet)
{
    test::TestTheme theme;
    // Must be in place before the panner is built, because the panner takes its colours from the
    // theme and keeps them as its own.
    const test::ScopedDefaultLookAndFeel useTheme(theme);
    SurroundPanComponent panner;
    const struct
    {
        // Plain numbers instead of the named constants, so the table also fails if an id is
        // renumbered.
        int id;
        juce::uint32 argb;
    } rows[] = {{0x2001300, 0xff454954},
                {0x2001301, 0x19ffffff},
                {0x2001302, 0xffeeac18},
                {0x2001303, 0xffc3c6cc},
                {0x2001304, 0xffcccccc}};
    for (const auto& row : rows)
    {
        EXPECT_TRUE(panner.isColourSpecified(row.id));
        EXPECT_EQ(panner.findColour(row.id).getARGB(), row.argb) << juce::String::toHexString(row.id);
    }
}

TEST(SurroundPanScreenshot, FivePointOneUnderTheDarkTheme)
{
    SurroundPanComponent panner;
    panner.setSize(200, 200);
    panner.setChannelLayout(audio::makeChannelLayout(6, 48000.0));
    // Read after the layout is set, since that gives the bits their number and defaults. Channel 3
    // is already off, so clearing channel 5 shows a second kind of speaker in the off state.
    auto bits = panner.getEnabledChannels();
    bits[5] = false;
    panner.setEnabledChannels(bits);
    // Moves the puck off the centre, to about (130, 77), so the picture also shows both directions
    // of the pan.
    panner.setPan(0.4f, 0.3f);
    KELM_EXPECT_SCREENSHOT(panner, "surround-panner");
}
} // namespace
} // namespace kelm::ui::surroundpancomponenttest
