/*
 * Drives a row of band tabs against a real curve editor, which holds the bands and the selection.
 * The fixture starts with twelve bands switched off, a clock the tests move by hand and the two
 * components linked. Tests switch bands on, paint, and then query the group's order or send it
 * mouse events, whose effect is read back as the curve editor's selected band. Painting after a
 * band change and before the query keeps the order under test current.
 */
#include "processor_ui/effects/BandGroup.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bandgrouptest
{

namespace
{
using kelm::ui::EqualizerCurveEditor;

juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

// Press position and time equal the current ones, with one click and no drag, so the component
// sees a plain left click at this position.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<int> position)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, position.toFloat(), juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, position.toFloat(), now, 1, false);
}

class BandGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        group.setBounds(0, 0, 416, 190);
        curves.setBounds(0, 0, 616, 220);
        // Type 8 is the off state here: a band of this type gets no place in the order, so a test
        // sees only the bands it switches on with type 1.
        for (int b = 0; b < 12; ++b)
            setBand(b, 8, 500.0f);
        // The lambda reads the member at call time, so adding to now in a test moves the group's
        // clock without waiting.
        group.setClock([this] { return now; });
        group.setCurveEditor(&curves);
    }

    void setBand(int b, int type, float frequency)
    {
        EqualizerCurveEditor::Band band;
        band.type = type;
        band.frequency = frequency;
        band.colour = juce::Colour(static_cast<float>(b) / 12.0f, 0.7f, 0.8f, 1.0f);
        curves.setBand(b, band, false);
    }

    void paintGroup() { (void)render(group); }

    void wheel(float deltaY, bool smooth, int y = 10)
    {
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isSmooth = smooth;
        group.mouseWheelMove(mouseAt(group, {100, y}), details);
    }

    std::int64_t now = 1'000'000;
    // Declared before the group, which holds a pointer to it, so the group is destroyed first.
    EqualizerCurveEditor curves;
    BandGroup group;
};

TEST_F(BandGroupTest, TabsAreLaidOutAcrossTheWidth)
{
    const auto& tabs = group.getTabBounds();
    ASSERT_EQ(tabs.size(), 12u);
    for (int j = 0; j < 12; ++j)
    {
        EXPECT_FLOAT_EQ(tabs[static_cast<size_t>(j)].getX(), static_cast<float>(j) * 416.0f / 12.0f);
        EXPECT_FLOAT_EQ(tabs[static_cast<size_t>(j)].getWidth(), 416.0f / 12.0f - 1.0f);
        EXPECT_FLOAT_EQ(tabs[static_cast<size_t>(j)].getHeight(), 24.0f);
    }
}

TEST_F(BandGroupTest, EnabledBandsSortByFrequencyAndMoveWhenAFrequencyPassesAnother)
{
    setBand(3, 1, 100.0f);
    setBand(7, 1, 5000.0f);
    setBand(5, 1, 1000.0f);
    paintGroup();
    EXPECT_EQ(group.getBandAtPosition(0), 3);
    EXPECT_EQ(group.getBandAtPosition(1), 5);
    EXPECT_EQ(group.getBandAtPosition(2), 7);

    // Moving band 3 from 100 to 8000 turns the order 3, 5, 7 into 5, 7, 3.
    setBand(3, 1, 8000.0f);
    paintGroup();
    EXPECT_EQ(group.getBandAtPosition(0), 5);
    EXPECT_EQ(group.getBandAtPosition(2), 3);
}

TEST_F(BandGroupTest, PaintsSelectedTabOthersHalfTransparentAndEmptyPositionsNothing)
{
    setBand(0, 1, 100.0f);
    setBand(1, 1, 1000.0f);
    curves.setSelectedBand(0);
    // Tabs are 416 / 12 = 34.67 pixels apart, so x = 10, 45 and 80 fall into positions 0, 1 and 2.
    const auto image = render(group);
    // Tab corners away from the shape: position 0 selected (opaque C0), position 1 drawn at half alpha over
    // transparent, position 2 empty.
    const auto selected = image.getPixelAt(10, 3);
    EXPECT_EQ(selected.getARGB(), 0xff40444du);
    EXPECT_NEAR(image.getPixelAt(45, 3).getAlpha(), 0x7f, 2);
    EXPECT_EQ(image.getPixelAt(80, 3).getAlpha(), 0);
    // The panel's gradient darkens downwards.
    EXPECT_LT(image.getPixelAt(200, 185).getBrightness(), image.getPixelAt(200, 30).getBrightness());
}

TEST_F(BandGroupTest, AdjacentBandWalksTheRingOfEnabledBands)
{
    setBand(2, 1, 100.0f);
    setBand(4, 1, 1000.0f);
    setBand(9, 1, 5000.0f);
    paintGroup();
    struct Row
    {
        int band;
        bool forward;
        int expected;
    };
    // The ring is 2, 4, 9 and back to 2. Starting from -1, no band, forward enters at the first
    // band and backward at the last.
    for (const auto& row : {Row{2, true, 4}, Row{4, true, 9}, Row{9, true, 2}, Row{2, false, 9}, Row{4, false, 2},
                            Row{-1, true, 2}, Row{-1, false, 9}})
        EXPECT_EQ(group.getAdjacentBand(row.band, row.forward), row.expected) << row.band << " " << row.forward;
}

TEST_F(BandGroupTest, AdjacentBandKeepsTheOnlyBandAndFindsNoneWhenAllAreOff)
{
    setBand(6, 1, 300.0f);
    paintGroup();
    EXPECT_EQ(group.getAdjacentBand(6, true), 6);
    EXPECT_EQ(group.getAdjacentBand(6, false), 6);
    setBand(6, 8, 300.0f);
    paintGroup();
    EXPECT_EQ(group.getAdjacentBand(6, true), -1);
    EXPECT_EQ(group.getAdjacentBand(-1, false), -1);
}

TEST_F(BandGroupTest, AdjacentBandFromNoneCoversAllTwelveBands)
{
    for (int b = 0; b < 12; ++b)
        setBand(b, 1, 100.0f * static_cast<float>(b + 1));
    paintGroup();
    EXPECT_EQ(group.getAdjacentBand(-1, true), 0);
    EXPECT_EQ(group.getAdjacentBand(-1, false), 11);
}

TEST_F(BandGroupTest, WheelStepsForwardWrapsAndIgnoresThePanel)
{
    setBand(0, 1, 100.0f);
    setBand(1, 1, 1000.0f);
    paintGroup();
    curves.setSelectedBand(1);
    wheel(0.5f, false);
    EXPECT_EQ(curves.getSelectedBand(), 0);
    wheel(0.5f, false);
    EXPECT_EQ(curves.getSelectedBand(), 1);
    // At y = 21 the wheel must leave the selection alone, while at y = 10 it steps.
    wheel(0.5f, false, 21);
    EXPECT_EQ(curves.getSelectedBand(), 1);
    wheel(-0.5f, false);
    EXPECT_EQ(curves.getSelectedBand(), 0);
}

TEST_F(BandGroupTest, SmoothWheelStepsOncePerThreeTenthsOfASecond)
{
    setBand(0, 1, 100.0f);
    setBand(1, 1, 1000.0f);
    setBand(2, 1, 2000.0f);
    paintGroup();
    curves.setSelectedBand(0);
    wheel(0.5f, true);
    EXPECT_EQ(curves.getSelectedBand(), 1);
    // Only 200 ms after the step, a smooth event is swallowed. The next comes 310 ms later and
    // steps again, whereas a delta of 0.005 does nothing even after the pause.
    now += 200;
    wheel(0.5f, true);
    EXPECT_EQ(curves.getSelectedBand(), 1);
    now += 310;
    wheel(0.5f, true);
    EXPECT_EQ(curves.getSelectedBand(), 2);
    now += 310;
    wheel(0.005f, true);
    EXPECT_EQ(curves.getSelectedBand(), 2);
}

TEST_F(BandGroupTest, WheelWithNoEnabledBandSelectsNone)
{
    paintGroup();
    curves.setSelectedBand(3);
    wheel(0.5f, false);
    EXPECT_EQ(curves.getSelectedBand(), -1);
}

TEST_F(BandGroupTest, ClickSelectsTheBandOfTheTab)
{
    setBand(5, 1, 100.0f);
    setBand(8, 1, 1000.0f);
    paintGroup();
    // 40 / 34.67 = 1.15, so the click lands in position 1, which holds band 8 because band 5 has
    // the lower frequency.
    group.mouseUp(mouseAt(group, {40, 10}));
    EXPECT_EQ(curves.getSelectedBand(), 8);
}

TEST(BandGroupWithoutCurveEditor, PaintsNothingAndIgnoresMouse)
{
    // No curve editor is attached, so painting, clicking and scrolling must cope without one.
    BandGroup group;
    group.setBounds(0, 0, 416, 190);
    const auto image = render(group);
    EXPECT_EQ(image.getPixelAt(200, 100).getAlpha(), 0);
    group.mouseUp(mouseAt(group, {10, 10}));
    juce::MouseWheelDetails details{};
    details.deltaY = 1.0f;
    group.mouseWheelMove(mouseAt(group, {10, 10}), details);
    EXPECT_EQ(group.getAdjacentBand(0, true), -1);
}
} // namespace
} // namespace bandgrouptest
