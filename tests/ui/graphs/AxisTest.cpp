/*
 * Checks where a graph axis puts its ticks, how it words their labels and what it paints. A table
 * of ranges runs through one parameterised layout test on an upright axis; single tests cover
 * custom ticks, label spacing, pixel mapping, mouse handling and painting. Tick positions are
 * fractions from 0 to 1, kept off the component's edges by a pixel inset at both ends. Some ranges
 * allow no usable layout, and there the check is that the axis finishes with no ticks or with
 * ticks inside 0 to 1. A small gallery component shows the four orientations together for a
 * screenshot.
 */
#include "ui/graphs/Axis.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::axistest
{
namespace
{
const juce::String minusInfinity = juce::String("-") + juce::String::charToString(0x221e);

enum class Scale
{
    Identity,
    Logarithmic,
    Decibel
};

// Labels and positions follow the axis's own tick order, which need not be ascending; an empty
// label list means that no ticks are expected.
struct LayoutCase
{
    // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits
    // or underscores.
    const char* name;
    Scale scale;
    double minimum;
    double maximum;
    int height;
    std::vector<const char*> labels;
    std::vector<float> positions; // empty: not checked
};

// GoogleTest finds this through the argument's namespace; without it a failing row would be
// printed as raw bytes.
void PrintTo(const LayoutCase& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<juce::String> labelsOf(const Axis& axis)
{
    std::vector<juce::String> labels;
    for (const auto& tick : axis.getTicks())
        labels.push_back(tick.label);
    return labels;
}

class AxisLayoutTest : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(AxisLayoutTest, VerticalAxisLabelsAndPositions)
{
    const auto& row = GetParam();
    Axis axis;
    axis.setSize(40, row.height);
    if (row.scale == Scale::Logarithmic)
        axis.setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
    if (row.scale == Scale::Decibel)
        axis.setDecibelScale();
    axis.setRange(row.minimum, row.maximum);

    std::vector<juce::String> expected;
    for (const char* label : row.labels)
        expected.push_back(juce::String::fromUTF8(label));
    EXPECT_EQ(labelsOf(axis), expected);
    if (!row.positions.empty())
    {
        ASSERT_EQ(axis.getTicks().size(), row.positions.size());
        for (size_t i = 0; i < row.positions.size(); ++i)
            EXPECT_NEAR(axis.getTicks()[i].position, row.positions[i], 1e-3) << i;
    }
    for (const float position : axis.getTickPositions())
        EXPECT_TRUE(position >= 0.0f && position <= 1.0f) << position;
}

// The logarithmic range 20 to 20000 spans three decades, so 200 lies at 1/3 and 2000 at 2/3. On
// the decibel scale the range holds linear gains: -6 dB is 10^(-6/20) = 0.5012, and on -1 to 1 its
// two signs land at (1 - 0.5012) / 2 = 0.2494 and (1 + 0.5012) / 2 = 0.7506. Minus infinity is
// gain 0, here the centre; the negative side's ticks come before the positive side's.
INSTANTIATE_TEST_SUITE_P(
    Axis, AxisLayoutTest,
    testing::Values(
        LayoutCase{"IdentityHundred",
                   Scale::Identity,
                   0.0,
                   100.0,
                   200,
                   {"0", "20", "40", "60", "80", "100"},
                   {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}},
        LayoutCase{"IdentityHalves", Scale::Identity, 0.5, 2.5, 200, {"0.5", "1.0", "1.5", "2.0", "2.5"}, {}},
        LayoutCase{"LogarithmicDense",
                   Scale::Logarithmic,
                   20.0,
                   20000.0,
                   192,
                   {"20", "50", "100", "200", "500", "1000", "2000", "5000", "10000", "20000"},
                   {}},
        LayoutCase{"LogarithmicSparse",
                   Scale::Logarithmic,
                   20.0,
                   20000.0,
                   80,
                   {"20", "200", "2000", "20000"},
                   {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}},
        LayoutCase{"DecibelAcrossZero",
                   Scale::Decibel,
                   -1.0,
                   1.0,
                   200,
                   {"-\xe2\x88\x9e", "-12", "-6", "-2", "-12", "-6", "-2"},
                   {0.5f, 0.37441f, 0.24940f, 0.10286f, 0.62559f, 0.75060f, 0.89714f}},
        LayoutCase{"DecibelFromZero",
                   Scale::Decibel,
                   0.0,
                   1.0,
                   200,
                   {"-\xe2\x88\x9e", "-18", "-12", "-8", "-5", "-3", "-1"},
                   {}},
        LayoutCase{
            "DecibelOneSided", Scale::Decibel, 0.001, 1.0, 200, {"-60", "-18", "-12", "-8", "-5", "-3", "-1"}, {}},
        // Regression: a reversed or empty range took the logarithm of a negative span.
        LayoutCase{"ReversedRange", Scale::Identity, 100.0, 0.0, 200, {}, {}},
        LayoutCase{"EmptyRange", Scale::Identity, 5.0, 5.0, 200, {}, {}},
        LayoutCase{"ReversedDecibelRange", Scale::Decibel, 1.0, 0.0, 200, {}, {}},
        // Regression: quotients beyond 32 bits and steps below a double's resolution
        // made an undefined conversion or an endless walk.
        LayoutCase{"HugeValues", Scale::Identity, 1e17, 1e17 + 100.0, 200, {}, {}},
        LayoutCase{"DecibelRangeBelowResolution", Scale::Decibel, 1000.0, 1000.0001, 200, {}, {}},
        LayoutCase{"LogarithmicFromZero", Scale::Logarithmic, 0.0, 100.0, 200, {}, {}}),
    [](const testing::TestParamInfo<LayoutCase>& testInfo) { return std::string(testInfo.param.name); });

// The loop may see no ticks; what matters is that setRange returns and that no tick falls outside
// the axis.
TEST(AxisTest, TinyDecibelRangeEndsItsLayout)
{
    Axis axis;
    axis.setSize(40, 200);
    axis.setDecibelScale();
    axis.setRange(1.0, 1.0000001);
    for (const auto& tick : axis.getTicks())
        EXPECT_TRUE(tick.position >= 0.0f && tick.position <= 1.0f);
}

TEST(AxisTest, CustomTicksDropThoseThatCrowdTheirPredecessor)
{
    Axis axis;
    axis.setSize(40, 100);
    // The height of 100 less an inset of 17 at both ends leaves 66 pixels. b lies 0.02 x 66 = 1.3
    // pixels from a and is dropped; c lies 33 away and stays.
    axis.setCustomTicks({{"a", 0.0f}, {"b", 0.02f}, {"c", 0.5f}});
    EXPECT_EQ(axis.getScaleType(), Axis::Custom);
    EXPECT_EQ(axis.getTickPositions(), (std::vector<float>{0.0f, 0.5f}));
    EXPECT_EQ(labelsOf(axis), (std::vector<juce::String>{"a", "c"}));
}

// A step of 10 is 0.1 of this axis and fits labels up to 16 pixels wide (2.5 x 16 / 400); a step
// of 20 fits up to 32.
TEST(AxisTest, HorizontalSpacingFollowsTheLabelWidth)
{
    Axis axis;
    axis.setOrientation(Axis::Below);
    axis.setSize(400, 40);
    axis.setRange(0.0, 100.0);
    // s = 2.5 x width("100") / 400: wide enough for steps of 10 or 20, never 5.
    const float spacing = 2.5f * axis.getFont().getStringWidthFloat("100") / 400.0f;
    const auto positions = axis.getTickPositions();
    ASSERT_GE(positions.size(), 2u);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i] - positions[i - 1], spacing - 1e-6f);
    EXPECT_EQ(axis.getTicks().front().label, "0");
    EXPECT_EQ(axis.getTicks().back().label, "100");
}

// The step sets the number of decimals: 0.05 gives two, 0.5 gives one and 20 gives none. Halves
// round away from zero, so 2.5 becomes 3 and not the even 2 that printf would usually give.
TEST(AxisTest, FormatsLabelsWithTheStepsDecimals)
{
    const struct
    {
        double value;
        double step;
        const char* expected;
    } rows[] = {{0.5, 0.5, "0.5"}, {2.0, 0.5, "2.0"}, {0.25, 0.05, "0.25"},    {20.0, 20.0, "20"},
                {-2.5, 5.0, "-3"}, {2.5, 5.0, "3"},   {0.001, 0.001, "0.001"}, {20000.0, 10000.0, "20000"}};
    for (const auto& row : rows)
        EXPECT_EQ(Axis::formatTickLabel(row.value, row.step), row.expected) << row.value << " " << row.step;
}

// An upright axis grows upwards: 0 is at 200 - 17 = 183 and 1 at 17. Across, with an inset of 10,
// the middle is 10 + 0.5 x 280 = 150.
TEST(AxisTest, PixelPositionsKeepTheInsetAtBothEnds)
{
    Axis axis;
    axis.setSize(40, 200);
    EXPECT_FLOAT_EQ(axis.getPixelPosition(0.0f), 183.0f);
    EXPECT_FLOAT_EQ(axis.getPixelPosition(1.0f), 17.0f);
    axis.setOrientation(Axis::Above);
    axis.setSize(300, 40);
    axis.setInset(10);
    EXPECT_FLOAT_EQ(axis.getPixelPosition(0.0f), 10.0f);
    EXPECT_FLOAT_EQ(axis.getPixelPosition(0.5f), 150.0f);
    axis.setRange(-1.0, 1.0);
    // The second argument gives the sign of the gain: -6.0206 dB is 0.5, at (0.5 + 1) / 2 = 0.75
    // of the range -1 to 1, while 0 dB with a minus sign is -1, the start of the range.
    EXPECT_NEAR(axis.decibelToPosition(-6.0206f, 1.0f), 0.75, 1e-4);
    EXPECT_NEAR(axis.decibelToPosition(0.0f, -1.0f), 0.0, 1e-9);
}

TEST(AxisTest, NeverTakesTheMouse)
{
    Axis axis;
    axis.setSize(40, 200);
    EXPECT_FALSE(axis.hitTest(10, 10));
    juce::Component parent;
    parent.setSize(40, 200);
    parent.addAndMakeVisible(axis);
    parent.setVisible(true);
    EXPECT_EQ(parent.getComponentAt(10, 10), &parent);
}

TEST(AxisTest, ResizingLaysOutAgainAndATitleDoesNot)
{
    Axis axis;
    axis.setSize(40, 200);
    EXPECT_EQ(axis.getTicks().size(), 6u);
    axis.setSize(40, 80);
    EXPECT_EQ(labelsOf(axis), (std::vector<juce::String>{"0", "50", "100"}));
    // Custom ticks outlast both a new range and a title; neither brings back computed ones.
    axis.setCustomTicks({{"x", 0.5f}});
    axis.setRange(0.0, 1.0);
    axis.setTitle("Level");
    EXPECT_EQ(axis.getTitle(), "Level");
    EXPECT_EQ(axis.getTickPositions(), std::vector<float>{0.5f});
}

// The labels are drawn where the layout put them: probe the pixels near a tick.
TEST(AxisTest, ReversedRangeDrawsNothingNotEvenTheTitle)
{
    Axis axis;
    axis.setSize(60, 200);
    axis.setTitle("Level");
    axis.setRange(1.0, 0.0);
    // The snapshot starts transparent, so an alpha of 0 everywhere shows that nothing was painted.
    const auto image = axis.createComponentSnapshot(axis.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
    // The counter-check: the same axis with a valid range does paint, so the loop above cannot
    // pass merely because the component never draws.
    axis.setRange(0.0, 1.0);
    const auto drawn = axis.createComponentSnapshot(axis.getLocalBounds(), true, 1.0f);
    int opaque = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            opaque += drawn.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(opaque, 100);
}

// The theme's axis colours are missing under a plain JUCE look-and-feel: the dark grey instead.
TEST(AxisTest, PaintsUnderAPlainLookAndFeel)
{
    juce::LookAndFeel_V4 plain;
    Axis axis;
    axis.setLookAndFeel(&plain);
    axis.setSize(40, 200);
    const auto image = axis.createComponentSnapshot(axis.getLocalBounds(), true, 1.0f);
    // Column 37 of 40 is near the right edge, where a left-hand axis has its tick marks; row 183
    // is position 0.
    const auto tick = image.getPixelAt(37, static_cast<int>(axis.getPixelPosition(0.0f)));
    EXPECT_GT(tick.getAlpha(), 0);
    EXPECT_NEAR(tick.getRed(), 0xc3, 2);
    EXPECT_NEAR(tick.getGreen(), 0xc6, 2);
    EXPECT_NEAR(tick.getBlue(), 0xcc, 2);
    axis.setLookAndFeel(nullptr);
}

/** Four titled axes around an empty plot, one per orientation. */
class AxesGallery : public juce::Component
{
public:
    AxesGallery()
    {
        left.setOrientation(Axis::Left);
        left.setDecibelScale();
        left.setRange(0.0, 1.0);
        left.setTitle("Level (dB)");
        above.setOrientation(Axis::Above);
        above.setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
        above.setRange(20.0, 20000.0);
        above.setTitle("Frequency (Hz)");
        right.setOrientation(Axis::Right);
        right.setCustomTicks({{"Low", 0.0f}, {"Mid", 0.5f}, {"High", 1.0f}});
        right.setTitle("Band");
        below.setOrientation(Axis::Below);
        below.setRange(0.0, 2.5);
        below.setTitle("Time (s)");
        for (auto* axis : {&left, &above, &right, &below})
            addAndMakeVisible(*axis);
        setSize(520, 320);
    }

    void resized() override
    {
        const int side = 48;
        const int top = 48;
        const int plotWidth = getWidth() - 2 * side;
        const int plotHeight = getHeight() - 2 * top;
        const int inset = 17;
        // The axes reach past the plot's ends by their inset, so positions 0 and 1 meet its edges.
        // With a height of 320 the plot spans 48 to 272; the left axis starts at 31 and is 258
        // high, so 0 falls at 31 + 258 - 17 = 272. If the inset in Axis changes, the value here
        // has to follow.
        left.setBounds(0, top - inset, side, plotHeight + 2 * inset);
        right.setBounds(side + plotWidth, top - inset, side, plotHeight + 2 * inset);
        above.setBounds(side - inset, 0, plotWidth + 2 * inset, top);
        below.setBounds(side - inset, top + plotHeight, plotWidth + 2 * inset, top);
        plot = {side, top, plotWidth, plotHeight};
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff2b2e35));
        g.setColour(juce::Colour(0xff232429));
        g.fillRect(plot);
        g.setColour(juce::Colour(0xff4c4c4c));
        g.drawRect(plot);
    }

    Axis left, above, right, below;
    juce::Rectangle<int> plot;
};

TEST(AxisScreenshot, FourTitledAxesOnePerOrientation)
{
    AxesGallery gallery;
    KELM_EXPECT_SCREENSHOT(gallery, "axes");
}
} // namespace
} // namespace kelm::ui::axistest
