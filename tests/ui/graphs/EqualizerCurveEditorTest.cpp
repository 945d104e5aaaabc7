/*
 * Drives the equaliser curve editor through its public calls and faked mouse events, then checks
 * the bands, handles, curves, label text and listener calls that result. A band's index is also
 * its handle id; ids 8192 to 8196 are the extra handles of the selected band. Curve 4096 belongs
 * to the selected band, and 4097 to 4100 are the left, right, side and mid groups. The fixture
 * owns a 1000 by 400 editor and a log of its notifications, and the tests compare curve points
 * with filter formulas worked out separately in double.
 */
#include "ui/graphs/EqualizerCurveEditor.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/graphs/Axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kelm::ui::equalizercurveeditortest
{
namespace
{
using Band = EqualizerCurveEditor::Band;
using Handle = CurveEditor::Handle;

// Fields not listed here keep the Band defaults, which the tests rely on: bandwidth 1 octave,
// slope 12 dB per octave and slope not locked.
Band makeBand(int type, float frequency, float gain = 0.0f, int channel = 0, juce::uint32 colour = 0xff3c78d8)
{
    Band band;
    band.type = type;
    band.frequency = frequency;
    band.gain = gain;
    band.channel = channel;
    band.colour = juce::Colour(colour);
    return band;
}

// Converts an amplitude ratio, not a power ratio, hence the factor 20: a ratio of 2 gives about
// 6.02 dB. Zero gives minus infinity.
double toDb(double linear)
{
    return 20.0 * std::log10(linear);
}

/** The band-pass prototype of the filter design, in double: 1 / sqrt(1 + x^p). */
double bandPassPrototype(double f, double centre, double bandwidth, double exponent)
{
    // With a bandwidth of 1 octave the ratio is 2 and q is sqrt(2). At centre * sqrt(2) x then
    // comes out as 1 and the result as 1 / sqrt(2), or -3.01 dB, whatever the exponent. The
    // exponent therefore only changes the steepness, not the band edges. Bandwidth 0 makes q
    // infinite.
    const double ratio = std::pow(2.0, bandwidth);
    const double q = std::sqrt(ratio) / (ratio - 1.0);
    const double x = std::abs(centre * centre - f * f) * q / (f * centre);
    return 1.0 / std::sqrt(1.0 + std::pow(x, exponent));
}

/** Butterworth-like pass filter without resonance: 1 / sqrt(1 + r^2n). */
double passPrototype(double ratio, double order)
{
    // The caller chooses the direction through the ratio: f / corner for a low-pass, corner / f
    // for a high-pass. Order is the slope divided by 6, so 12 dB per octave is order 2. One octave
    // into the stop band that gives 1 / sqrt(17), about -12.3 dB.
    return 1.0 / std::sqrt(1.0 + std::pow(ratio, 2.0 * order));
}

/** Writes every equaliser notification as one line ("changed 0 1000.0 3.5 1.00 12.0"). */
class EqLog : public EqualizerCurveEditor::Listener
{
public:
    void bandChanged(EqualizerCurveEditor*, int index, Band& band) override
    {
        // The line is written before the clamp below, so it shows the values as the editor sent
        // them and not what this listener made of them.
        lines.push_back("changed " + juce::String(index) + " " + juce::String(band.frequency, 1) + " " +
                        juce::String(band.gain, 1) + " " + juce::String(band.bandwidth, 2) + " " +
                        juce::String(band.slope, 1));
        // The band arrives by reference, so lowering it here changes the editor's own working
        // record. That lets a test check that the editor takes over a listener's correction.
        if (clampFrequencyTo > 0.0f)
            band.frequency = std::min(band.frequency, clampFrequencyTo);
    }
    void bandDoubleClicked(EqualizerCurveEditor*, int index) override
    {
        lines.push_back("doubleClicked " + juce::String(index));
    }
    void bandSelected(EqualizerCurveEditor*, int index) override { lines.push_back("selected " + juce::String(index)); }
    void addBandRequested(EqualizerCurveEditor*, float frequency, float gain) override
    {
        lines.push_back("add " + juce::String(frequency, 1) + " " + juce::String(gain, 1));
    }
    void dragModifiersChanged(EqualizerCurveEditor*, bool solo, bool bypass) override
    {
        lines.push_back(juce::String("modifiers ") + (solo ? "solo" : "-") + " " + (bypass ? "bypass" : "-"));
    }

    std::vector<juce::String> lines;
    // Upper limit in Hz that bandChanged() puts on a band; 0 switches the limit off.
    float clampFrequencyTo = 0.0f;
};

// Gives each test a fresh editor, a listener log and helpers that build the mouse events. The
// width of 1000 matters: a curve point index is the relative x times the width, so x 0.5 is point
// 500.
class EqualizerEditorTest : public testing::Test
{
protected:
    EqualizerEditorTest()
    {
        editor.setSize(1000, 400);
        editor.addListener(&log);
    }

    juce::MouseEvent eventAt(juce::Point<float> position, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        return eventFrom(position, position, mods, clicks);
    }
    juce::MouseEvent eventFrom(juce::Point<float> down, juce::Point<float> position, juce::ModifierKeys mods = {},
                               int clicks = 1)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // The last argument says whether the mouse has moved since it was pressed. It is derived
        // from the two positions, so a release at the press point counts as a click and a release
        // even a few pixels away as a drag.
        return juce::MouseEvent(source, position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, down, now,
                                clicks, down != position);
    }
    /** The pixel centre of a handle. */
    juce::Point<float> pixelOf(int id) const
    {
        // Reads the handle as it stands now. After a drag or a rebuild the same id can give
        // another pixel, so positions should be fetched again and not kept.
        const auto handle = editor.getHandle(id);
        return {editor.xToPixel(handle.x), editor.yToPixel(handle.y)};
    }
    /** The pixel of a relative point. */
    juce::Point<float> pixelAt(float x, float y) const { return {editor.xToPixel(x), editor.yToPixel(y)}; }

    void press(juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        // drag() and release() use this as their mouse-down point, so a test must call press()
        // first; otherwise they would start from (0, 0).
        pressedAt = at;
        editor.mouseDown(eventAt(at, mods));
    }
    void drag(juce::Point<float> to, juce::ModifierKeys mods = {}) { editor.mouseDrag(eventFrom(pressedAt, to, mods)); }
    void release(juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        editor.mouseUp(eventFrom(pressedAt, at, mods));
    }
    void wheel(float dx, float dy, juce::ModifierKeys mods = {})
    {
        // The braces clear the fields not set below, which would otherwise hold indeterminate
        // values.
        juce::MouseWheelDetails details{};
        details.deltaX = dx;
        details.deltaY = dy;
        editor.mouseWheelMove(eventAt({500.0f, 200.0f}, mods), details);
    }

    /** The dB value of a group or band curve at the point nearest the frequency. */
    double curveDbAt(int key, float frequency) const
    {
        const auto curve = editor.getCurve(key);
        // NaN makes any EXPECT_NEAR on the result fail, so a missing curve shows up as a failed
        // check and not as a crash.
        if (curve == nullptr)
            return std::nan("");
        // Rounds to the nearest curve point; at() throws if the index lies outside the curve. The
        // point's y is relative to the gain range, so 0.8 in the default range of -10 to 10 dB
        // reads as 6 dB.
        const auto i = static_cast<size_t>(std::lround(editor.frequencyToX(frequency) * editor.getWidth()));
        return editor.getMinimumGain() +
               (editor.getMaximumGain() - editor.getMinimumGain()) * static_cast<double>(curve->points.at(i).y);
    }
    /** The frequency of the curve point nearest the given one (the curve's own grid). */
    double gridFrequencyNear(float frequency) const
    {
        // Neighbouring points lie about 0.7 % apart in frequency. For 1000 Hz the relative x is
        // 0.5584, the nearest point is 558, and its frequency is about 997 Hz. Formulas must be
        // evaluated there for the tight tolerances of 0.01 dB to hold.
        const double i = std::round(editor.frequencyToX(frequency) * editor.getWidth());
        // 44100 / 40 is the ratio of the top frequency, 22050 Hz, to the lowest, 20 Hz. The result
        // is right only while the editor keeps its default frequency range and sample rate.
        return 20.0 * std::pow(44100.0 / 40.0, i / editor.getWidth());
    }
    std::set<int> curveKeys() const
    {
        std::set<int> keys;
        for (int key = 4096; key <= 4100; ++key)
            if (editor.hasCurve(key))
                keys.insert(key);
        return keys;
    }

    EqualizerCurveEditor editor;
    EqLog log;
    juce::Point<float> pressedAt;
};

TEST(EqualizerEditorBasics, DefaultsAndMappingsRoundTrip)
{
    EqualizerCurveEditor editor;
    EXPECT_EQ(editor.getMinimumGain(), -10.0f);
    EXPECT_EQ(editor.getMaximumGain(), 10.0f);
    EXPECT_EQ(editor.getSecondaryMinimum(), -90.0f);
    EXPECT_EQ(editor.getSecondaryMaximum(), 0.0f);
    EXPECT_EQ(editor.getMinimumFrequency(), 20.0f);
    EXPECT_EQ(editor.getSampleRate(), 44100.0f);
    EXPECT_EQ(editor.getGainGridStep(), 1.0f / 12.0f);
    EXPECT_TRUE(editor.cutHandlesOnTop);
    EXPECT_FALSE(editor.resonanceHandleEnabled);
    EXPECT_EQ(editor.getSelectedBand(), -1);
    EXPECT_EQ(editor.getSoloBand(), -1);
    EXPECT_EQ(editor.getBypassedBand(), -1);
    // Without a size the width is 0, and the offset must be 0 instead of a division by it. At 600
    // pixels it becomes 9 pixels as a share of the width, 0.015.
    EXPECT_EQ(editor.getHandleOffset(), 0.0f);
    editor.setSize(600, 300);
    EXPECT_FLOAT_EQ(editor.getHandleOffset(), 9.0f / 600.0f);

    // The right edge stands for half the sample rate. The tolerance scales with the frequency
    // because the mapping is logarithmic and its rounding error grows with the value.
    EXPECT_NEAR(editor.xToFrequency(1.0f), 22050.0f, 22050.0f * 1e-6f);
    EXPECT_NEAR(editor.xToFrequency(0.0f), 20.0f, 20.0f * 1e-6f);
    for (const float f : {20.0f, 27.5f, 440.0f, 1000.0f, 5432.1f, 22050.0f})
        EXPECT_NEAR(editor.xToFrequency(editor.frequencyToX(f)), f, f * 1e-6f) << f;
    for (const float g : {-10.0f, -3.3f, 0.0f, 7.25f, 10.0f})
        EXPECT_NEAR(editor.yToGain(editor.gainToY(g)), g, 1e-5f) << g;
    EXPECT_NEAR(editor.yToSecondary(editor.secondaryToY(-45.0f)), -45.0f, 1e-5f);
    EXPECT_FLOAT_EQ(editor.gainToY(0.0f), 0.5f);
}

TEST(EqualizerEditorBasics, RangesThatWouldDivideByZeroAreIgnored)
{
    EqualizerCurveEditor editor;
    editor.setMaximumFrequency(0.0f); // a processor without a format
    // The argument is a sample rate, so 30 would put the top at 15 Hz, below the minimum of 20 Hz.
    // In the next call the minimum would equal the top, which leaves a logarithmic range of zero
    // width.
    editor.setMaximumFrequency(30.0f);
    editor.setMinimumFrequency(22050.0f);
    editor.setMinimumFrequency(0.0f);
    editor.setGainRange(5.0f, 5.0f);
    // A reversed range is refused like an empty one: neither bound is taken over, and the earlier
    // pair stays.
    editor.setGainRange(6.0f, -6.0f);
    editor.setSecondaryRange(0.0f, -90.0f);
    editor.setGainGridStep(0.0f);
    EXPECT_EQ(editor.getSampleRate(), 44100.0f);
    EXPECT_EQ(editor.getMinimumFrequency(), 20.0f);
    EXPECT_EQ(editor.getMinimumGain(), -10.0f);
    EXPECT_EQ(editor.getMaximumGain(), 10.0f);
    EXPECT_EQ(editor.getSecondaryMinimum(), -90.0f);
    EXPECT_EQ(editor.getGainGridStep(), 1.0f / 12.0f);

    // Valid values still get through after the refused ones: 96000 puts the right edge at 48000
    // Hz.
    editor.setMaximumFrequency(96000.0f);
    editor.setMinimumFrequency(10.0f);
    EXPECT_NEAR(editor.xToFrequency(1.0f), 48000.0f, 48000.0f * 1e-6f);
    EXPECT_NEAR(editor.xToFrequency(0.0f), 10.0f, 1e-5f);
}

TEST(EqualizerEditorBasics, GridAtDefaults)
{
    EqualizerCurveEditor editor;
    std::vector<float> expected;
    for (int decade = 10; decade <= 10000; decade *= 10)
        for (int k = decade == 10 ? 3 : 2; k <= 10 && k * decade < 22050; ++k)
            expected.push_back(editor.frequencyToX(static_cast<float>(k * decade)));
    ASSERT_EQ(expected.size(), 27u);
    const auto& vertical = editor.getVerticalGridLines();
    ASSERT_EQ(vertical.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(vertical[i], expected[i]) << i;
    EXPECT_NEAR(editor.xToFrequency(vertical.back()), 20000.0f, 0.1f);

    const auto& horizontal = editor.getHorizontalGridLines();
    ASSERT_EQ(horizontal.size(), 11u);
    // The comparison is exact, so a line must sit at a whole multiple of the step; adding the step
    // up repeatedly could differ in the last bit. The edges 0 and 1 carry no line, which leaves 11
    // lines for twelfths and 7 for eighths.
    for (size_t k = 0; k < horizontal.size(); ++k)
        EXPECT_EQ(horizontal[k], static_cast<float>(k + 1) * (1.0f / 12.0f));
    editor.setGainGridStep(0.125f);
    EXPECT_EQ(editor.getHorizontalGridLines().size(), 7u);
}

TEST(EqualizerEditorBasics, AttachedAxesGetCustomTicksFromTheRanges)
{
    EqualizerCurveEditor editor;
    Axis gain, secondary;
    gain.setSize(40, 600);
    secondary.setSize(40, 600);
    const auto labels = [](const Axis& axis)
    {
        juce::StringArray texts;
        for (const auto& tick : axis.getTicks())
            texts.add(tick.label);
        return texts.joinIntoString(",");
    };
    // The frequency axis may be left out; the two others still get their ticks.
    editor.setAxes(nullptr, &gain, &secondary);
    EXPECT_EQ(gain.getScaleType(), Axis::Custom);
    // The ticks follow the grid of twelfths, 20 / 12 = 1.67 dB apart, and the labels are rounded:
    // -8.33 becomes -8 and -6.67 becomes -7.
    EXPECT_EQ(labels(gain), "-10,-8,-7,-5,-3,-2,0,2,3,5,7,8,10");
    EXPECT_EQ(gain.getTicks().back().position, 1.0f);
    EXPECT_EQ(labels(secondary), "-90,-75,-60,-45,-30,-15,0");

    editor.setGainRange(-3.0f, 3.0f);
    // Twelfths of this 6 dB range would be half decibels and rounded labels would repeat, so the
    // expected ticks are one per whole decibel.
    EXPECT_EQ(labels(gain), "-3,-2,-1,0,1,2,3");
    editor.setSecondaryRange(-60.0f, 0.0f);
    EXPECT_EQ(secondary.getTicks().size(), 13u);
}

TEST_F(EqualizerEditorTest, GroupCurvesFollowTheChannelsOfTheBands)
{
    // The expected keys show which group curves a band's channel brings in. A left or right band
    // (3, 4) adds both 4097 and 4098, and a side band (2) adds 4099. Mid (1) and no particular
    // channel (0) add nothing, since the mid curve 4100 is there anyway. An extraChannel of -1
    // means no third band.
    const struct
    {
        int extraChannel;
        std::set<int> keys;
    } rows[] = {{-1, {4096, 4100}},
                {3, {4096, 4097, 4098, 4100}},
                {4, {4096, 4097, 4098, 4100}},
                {2, {4096, 4099, 4100}},
                {1, {4096, 4100}},
                {0, {4096, 4100}}};
    for (const auto& row : rows)
    {
        editor.clearBands();
        EXPECT_TRUE(curveKeys().empty());
        editor.setBand(0, makeBand(1, 500.0f, 3.0f), false);
        editor.setBand(1, makeBand(0, 100.0f, -3.0f), false);
        if (row.extraChannel >= 0)
            editor.setBand(2, makeBand(2, 5000.0f, 2.0f, row.extraChannel), false);
        editor.setSelectedBand(0);
        EXPECT_EQ(curveKeys(), row.keys) << row.extraChannel;
    }
}

TEST_F(EqualizerEditorTest, LeftPeakActsFullyOnLeftAndByHalfOnMidAndSide)
{
    editor.setBand(0, makeBand(1, 1000.0f, 6.0f, 3), false);
    editor.setBand(1, makeBand(1, 200.0f, 0.0f, 2), false); // a flat band that brings in the side group
    // Half of the peak's added amplitude reaches mid and side, not half of its decibels. 6 dB is a
    // factor of 1.995, so half of the extra 0.995 gives 1.498, or 3.51 dB; halving the decibels
    // would give 3.
    const double half = toDb(1.0 + (std::pow(10.0, 6.0 / 20.0) - 1.0) / 2.0);
    ASSERT_NEAR(half, 3.51, 0.005);
    EXPECT_NEAR(curveDbAt(4097, 1000.0f), 6.0, 0.05);
    EXPECT_NEAR(curveDbAt(4098, 1000.0f), 0.0, 0.05);
    EXPECT_NEAR(curveDbAt(4099, 1000.0f), half, 0.05);
    EXPECT_NEAR(curveDbAt(4100, 1000.0f), half, 0.05);

    // Away from the centre the whole left curve follows the peak's formula.
    for (const float f : {300.0f, 700.0f, 2000.0f, 4000.0f})
    {
        // A peak is 1 plus its extra amplitude times the band-pass shape: the full gain at the
        // centre and 0 dB far away. The 0.3 is 6 / 20, the 6 dB gain as a power of ten.
        const double expected =
            toDb(1.0 + (std::pow(10.0, 0.3) - 1.0) * bandPassPrototype(gridFrequencyNear(f), 1000.0, 1.0, 2.0));
        EXPECT_NEAR(curveDbAt(4097, f), expected, 0.01) << f;
    }

    // Colours and thickness under the dark theme, then under a plain look-and-feel.
    const struct
    {
        int key;
        juce::uint32 line;
    } colours[] = {{4097, 0x7fff0000}, {4098, 0x7f008000}, {4099, 0xcc4682b4}, {4100, 0xffffffff}};
    for (const auto& row : colours)
    {
        const auto curve = editor.getCurve(row.key);
        ASSERT_NE(curve, nullptr);
        EXPECT_EQ(curve->lineColour.getARGB(), row.line) << row.key;
        EXPECT_EQ(curve->fillColour.getARGB(), row.key == 4100 ? 0x26eeac18u : 0u) << row.key;
        EXPECT_EQ(curve->thickness, 1.5f);
        EXPECT_EQ(curve->fillBaseline, 0.0f);
    }
    juce::LookAndFeel_V4 plain;
    editor.setLookAndFeel(&plain);
    EXPECT_EQ(editor.getCurve(4100)->thickness, 1.0f);
    // A colour set on the component itself must win over the look-and-feel and reach the existing
    // curve without a new setBand().
    editor.setColour(EqualizerCurveEditor::groupLineColourId, juce::Colour(0xff123456));
    EXPECT_EQ(editor.getCurve(4100)->lineColour.getARGB(), 0xff123456u);
    // The look-and-feel is a local object that is destroyed before the editor, so the editor must
    // let go of it here.
    editor.setLookAndFeel(nullptr);
}

TEST_F(EqualizerEditorTest, DrawnMidCurvePassesThroughThePeakGain)
{
    editor.setBand(0, makeBand(1, 1000.0f, 6.0f), false);
    editor.removeHandle(0); // it would cover the curve
    // Scale 1 makes image pixels equal component pixels, so the editor's own mappings can be used
    // to find the place to sample.
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    const int column = juce::roundToInt(editor.xToPixel(editor.frequencyToX(1000.0f)));
    const float row = editor.yToPixel(editor.gainToY(6.0f));
    // The white 1.5-pixel line is brightest on its row and absent two pixels away.
    const auto brightness = [&](float y) { return image.getPixelAt(column, static_cast<int>(y)).getBrightness(); };
    EXPECT_GT(brightness(row), 0.7f);
    EXPECT_LT(brightness(row - 3.0f), 0.3f);
}

TEST_F(EqualizerEditorTest, WheelWithoutASelectedBandIsNotPassedOn)
{
    // By default a JUCE component hands a wheel turn on to its parent. Counting the turns here
    // shows whether the editor kept the event, even though it had no band to change.
    struct Parent : juce::Component
    {
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++turns; }
        int turns = 0;
    } parent;
    parent.addAndMakeVisible(editor);
    editor.setBand(0, makeBand(1, 1000.0f, 2.0f), false);
    wheel(0.0f, 1.0f);
    EXPECT_EQ(parent.turns, 0);
    EXPECT_EQ(editor.getBand(0).bandwidth, 1.0f);
    parent.removeChildComponent(&editor);
}

TEST_F(EqualizerEditorTest, SelectedBandCurveHasItsFilterResponse)
{
    // A 12 dB/oct high-pass at 1 kHz: -3.01 dB at the corner, then 12 dB per octave further down.
    editor.setBand(0, makeBand(3, 1000.0f), false);
    editor.setSelectedBand(0);
    for (const float f : {1000.0f, 500.0f, 250.0f, 4000.0f})
    {
        // The ratio is corner / f, as for any high-pass. At 250 Hz it is 4 and the result about
        // -24.1 dB, far below the visible -10 dB. The curve points must therefore keep their true
        // values and not be cut off at the edge of the graph.
        const double expected = toDb(passPrototype(1000.0 / gridFrequencyNear(f), 2.0));
        EXPECT_NEAR(curveDbAt(4096, f), expected, 0.01) << f;
    }
    // The tolerance is wider here because the nearest curve point lies at about 997 Hz and not
    // exactly on the corner, which makes a difference of almost 0.03 dB.
    EXPECT_NEAR(curveDbAt(4096, 1000.0f), -3.01, 0.05);
    const auto curve = editor.getCurve(4096);
    EXPECT_EQ(curve->thickness, 0.5f);
    // 0.5 is the 0 dB line of the symmetrical gain range, so the fill spreads from there to the
    // curve.
    EXPECT_EQ(curve->fillBaseline, 0.5f);
    // The dark theme derives line and fill from the band colour.
    EXPECT_EQ(curve->lineColour, juce::Colour(0xff3c78d8).withMultipliedAlpha(0.5f));
    EXPECT_EQ(curve->fillColour, juce::Colour(0xff3c78d8).withMultipliedAlpha(0.2f));

    editor.setSelectedBand(-1);
    EXPECT_FALSE(editor.hasCurve(4096));
}

TEST_F(EqualizerEditorTest, BypassedBandIsGreyAndInNoGroup)
{
    juce::LookAndFeel_V4 plain;
    editor.setLookAndFeel(&plain);
    editor.setBand(0, makeBand(1, 1000.0f, 6.0f), false);
    editor.setBand(1, makeBand(1, 4000.0f, -4.0f), false);
    editor.setSelectedBand(0);
    editor.setBypassedBand(0);
    // With band 0 left out, what remains at 1 kHz is the outer slope of the -4 dB band. A cut is
    // the reciprocal of the boost of the same size, hence 1 divided by the peak formula, with 0.2
    // = 4 / 20.
    EXPECT_NEAR(curveDbAt(4100, 1000.0f),
                toDb(1.0 / (1.0 + (std::pow(10.0, 0.2) - 1.0) *
                                      bandPassPrototype(gridFrequencyNear(1000.0f), 4000.0, 1.0, 2.0))),
                0.01);
    EXPECT_NEAR(curveDbAt(4100, 4000.0f), -4.0, 0.05);
    EXPECT_EQ(editor.getHandle(0).colour.getARGB(), 0xff808080u);
    // The grey reaches the extra handles and the band's own curve as well, while band 1 keeps its
    // colour.
    EXPECT_EQ(editor.getHandle(8192).colour.getARGB(), 0xff808080u);
    EXPECT_EQ(editor.getCurve(4096)->lineColour.getARGB(), 0xff808080u);
    EXPECT_EQ(editor.getHandle(1).colour.getARGB(), 0xff3c78d8u);
    editor.setLookAndFeel(nullptr);
}

TEST_F(EqualizerEditorTest, SoloBandIsDrawnAsItsAuditioningFilter)
{
    enum Kind
    {
        lowPass,
        bandPass,
        highPass
    };
    // Maps each band type to the filter that lets the listener hear the region the band works on.
    // For the high-pass, type 3, that is a low-pass: solo plays the part it normally removes.
    const struct
    {
        int type;
        Kind heardAs;
    } rows[] = {{0, lowPass}, {3, lowPass}, {1, bandPass}, {4, bandPass}, {5, bandPass}, {2, highPass}, {6, highPass}};
    const double f = gridFrequencyNear(2000.0f);
    for (const auto& row : rows)
    {
        editor.clearBands();
        editor.setSoloBand(-1);
        editor.setBand(0, makeBand(row.type, 1000.0f, 6.0f), false);
        editor.setBand(1, makeBand(1, 300.0f, 3.0f, 3), false);
        editor.setSelectedBand(0);
        editor.setSoloBand(0);
        // Solo hides the group curves, although band 1 on the left channel would otherwise bring
        // in 4097 and 4098.
        EXPECT_EQ(curveKeys(), std::set<int>{4096}) << row.type;
        // The band's gain of 6 dB does not appear in any of the three formulas: the auditioning
        // filter passes its own region at 0 dB. Order 2 and exponent 2 both come from the default
        // slope of 12.
        const double expected = row.heardAs == lowPass    ? passPrototype(f / 1000.0, 2.0)
                                : row.heardAs == highPass ? passPrototype(1000.0 / f, 2.0)
                                                          : bandPassPrototype(f, 1000.0, 1.0, 2.0);
        EXPECT_NEAR(curveDbAt(4096, 2000.0f), toDb(expected), 0.01) << row.type;
        EXPECT_EQ(editor.getCurve(4096)->fillBaseline, 0.0f);
    }
    // The changed baseline belongs to the solo band's own curve. Selecting another band brings
    // back the fill from the 0 dB line while the solo is still on.
    editor.setSelectedBand(1);
    EXPECT_EQ(editor.getCurve(4096)->fillBaseline, 0.5f);
    editor.setSoloBand(-1);
    EXPECT_EQ(curveKeys(), (std::set<int>{4096, 4097, 4098, 4100}));
}

TEST_F(EqualizerEditorTest, DegenerateBandLeavesTheGroupCurveFinite)
{
    editor.setBand(0, makeBand(1, 1000.0f, 6.0f), false);
    Band broken = makeBand(1, 3000.0f, 6.0f);
    broken.bandwidth = -1.0f; // reachable with the wheel
    // A slope of 12 means exponent 2, so 9 means 1.5. The negative bandwidth makes q negative, and
    // a negative number to the power 1.5 is NaN. The group curve has to leave such a contribution
    // out, or one bad band would wipe out the whole line.
    broken.slope = 9.0f;      // a fractional power of a negative number
    editor.setBand(1, broken, false);
    Band noFrequency = makeBand(6, 0.0f);
    editor.setBand(2, noFrequency, false);
    editor.setSelectedBand(1);
    const auto mid = editor.getCurve(4100);
    ASSERT_NE(mid, nullptr);
    for (const auto& point : mid->points)
        ASSERT_TRUE(std::isfinite(point.y));
    EXPECT_NEAR(curveDbAt(4100, 1000.0f), 6.0, 0.05);
    // Bandwidth 0 makes the centre itself undefined: that point alone is left out of the band's curve.
    broken.bandwidth = 0.0f;
    // Puts the centre exactly on point 500 of the curve. There the distance from the centre is 0
    // and q is infinite, and 0 times infinity is NaN; at the other points the result is still
    // defined.
    broken.frequency = editor.xToFrequency(500.0f / 1000.0f);
    editor.setBand(1, broken, false);
    const auto own = editor.getCurve(4096);
    int missing = 0;
    for (const auto& point : own->points)
        missing += std::isnan(point.x) ? 1 : 0;
    EXPECT_EQ(missing, 1);
    EXPECT_TRUE(std::isfinite(editor.getCurve(4100)->points[500].y));
}

TEST_F(EqualizerEditorTest, HandlesFollowTheTypeTable)
{
    // Expected handle for each band type. Types 3, 4 and 6 carry flag 16 and have no gain to show,
    // so their row is fixed; types 5 and 7 get no handle. The shape, size and y listed for the
    // flagged types apply while cutHandlesOnTop is set.
    const struct
    {
        int type;
        bool present;
        int shape;
        float size;
        float y; // -1: the gain's y
        int flags;
    } rows[] = {{0, true, 1, 12.0f, -1.0f, 0}, {1, true, 1, 12.0f, -1.0f, 0}, {2, true, 1, 12.0f, -1.0f, 0},
                {3, true, 3, 24.0f, 1.0f, 16}, {4, true, 3, 24.0f, 1.0f, 16}, {5, false, 0, 0.0f, 0.0f, 0},
                {6, true, 3, 24.0f, 1.0f, 16}, {7, false, 0, 0.0f, 0.0f, 0}};
    const char* const labels[] = {"", "M", "S", "L", "R"};
    for (const bool onTop : {true, false})
    {
        // Set before the band is added, because the handle takes its shape and row from this field
        // at the moment it is built.
        editor.cutHandlesOnTop = onTop;
        for (const auto& row : rows)
            for (int channel = 0; channel < 5; ++channel)
            {
                editor.clearBands();
                editor.setBand(0, makeBand(row.type, 700.0f, 4.0f, channel), false);
                ASSERT_EQ(editor.hasHandle(0), row.present) << row.type;
                if (!row.present)
                    continue;
                const auto handle = editor.getHandle(0);
                const bool cut = row.flags != 0;
                EXPECT_EQ(handle.shape, cut && !onTop ? 2 : row.shape) << row.type;
                EXPECT_EQ(handle.size, cut && !onTop ? 12.0f : row.size) << row.type;
                EXPECT_FLOAT_EQ(handle.y, row.y < 0.0f ? editor.gainToY(4.0f) : (onTop ? 1.0f : 0.5f)) << row.type;
                EXPECT_EQ(handle.flags, row.flags);
                EXPECT_FLOAT_EQ(handle.x, editor.frequencyToX(700.0f));
                EXPECT_EQ(handle.label, labels[channel]);
                EXPECT_EQ(handle.rotation, 0);
                EXPECT_TRUE(handle.selectable);
                EXPECT_EQ(handle.colour.getARGB(), 0xff3c78d8u);
            }
    }
}

TEST_F(EqualizerEditorTest, SelectedBandGetsAuxiliaryHandles)
{
    const float o = editor.getHandleOffset();
    ASSERT_FLOAT_EQ(o, 9.0f / 1000.0f);
    editor.resonanceHandleEnabled = true;
    // Two handles that belong to no band. Id 100 lies in the range used for band handles and must
    // vanish when the handles are rebuilt, since there is no band 100. Id 12287 lies beyond the
    // extra handles and must survive.
    editor.setHandle(12287, Handle(0.5f, 0.5f, 8.0f, 2, 0, 0, juce::Colours::red, {}));
    editor.setHandle(100, Handle(0.5f, 0.5f, 8.0f, 2, 0, 0, juce::Colours::red, {}));

    // x of f = 1 kHz; bandwidth 1 octave; slope 12 -> H = 2.
    const float f = 1000.0f;
    // Half of the one-octave bandwidth lies on each side of the centre, so the edges are at about
    // 707 and 1414 Hz.
    const float lower = f / std::sqrt(2.0f);
    const float upper = f * std::sqrt(2.0f);
    // 8192 and 8193 mark the lower and upper band edge, 8194 and 8195 set the slope below and
    // above, and 8196 is the resonance. With H = 2 a slope handle lies a factor of 2 away from its
    // reference, which is the band edge if the type has one and the band frequency otherwise. The
    // offset o pushes the side handles outwards.
    const struct
    {
        int type;
        std::map<int, float> xs; // expected x per auxiliary id
    } rows[] = {
        {0, {{8195, editor.frequencyToX(2.0f * f) + o}, {8196, editor.frequencyToX(f)}}},
        {1,
         {{8192, editor.frequencyToX(lower) - o},
          {8193, editor.frequencyToX(upper) + o},
          {8194, editor.frequencyToX(lower / 2.0f) - o},
          {8195, editor.frequencyToX(2.0f * upper) + o}}},
        {2, {{8194, editor.frequencyToX(f / 2.0f) - o}, {8196, editor.frequencyToX(f)}}},
        {3, {{8195, editor.frequencyToX(2.0f * f) + o}, {8196, editor.frequencyToX(f)}}},
        {4,
         {{8192, editor.frequencyToX(lower) - o},
          {8193, editor.frequencyToX(upper) + o},
          {8194, editor.frequencyToX(lower / 2.0f) - o},
          {8195, editor.frequencyToX(2.0f * upper) + o}}},
        {5, {}},
        {6, {{8194, editor.frequencyToX(f / 2.0f) - o}, {8196, editor.frequencyToX(f)}}},
    };
    for (const auto& row : rows)
        for (const bool locked : {false, true})
        {
            editor.clearBands();
            Band band = makeBand(row.type, f, 3.0f);
            band.resonance = 2.0f;
            band.slopeLocked = locked;
            editor.setBand(0, band, false);
            // A second band that is not selected; the extra handles must follow band 0 alone.
            editor.setBand(1, makeBand(1, 5000.0f, 1.0f), false);
            editor.setSelectedBand(0);
            for (int id = 8192; id <= 8196; ++id)
            {
                const auto found = row.xs.find(id);
                // Locking the slope takes away just the two slope handles; bandwidth and resonance
                // can still be dragged.
                const bool expected = found != row.xs.end() && !(locked && (id == 8194 || id == 8195));
                ASSERT_EQ(editor.hasHandle(id), expected) << row.type << " " << id << " " << locked;
                if (!expected)
                    continue;
                const auto handle = editor.getHandle(id);
                EXPECT_NEAR(handle.x, found->second, 1e-6f) << row.type << " " << id;
                EXPECT_EQ(handle.size, 12.0f);
                EXPECT_FALSE(handle.selectable);
                EXPECT_EQ(handle.colour.getARGB(), 0xff3c78d8u);
                EXPECT_EQ(handle.shape, id <= 8193 ? 3 : (id == 8196 ? 4 : 3));
                if (id == 8196)
                {
                    EXPECT_EQ(handle.rotation, 2);
                    // Gain 3 plus resonance 2 puts the handle at 5 dB, and four offsets more lift
                    // it clear of that height.
                    EXPECT_FLOAT_EQ(handle.y, editor.gainToY(5.0f) + 4.0f * o);
                }
                else
                {
                    EXPECT_EQ(handle.rotation, id % 2 == 0 ? 1 : 3);
                    EXPECT_FLOAT_EQ(handle.y, editor.gainToY(3.0f));
                }
            }
            EXPECT_TRUE(editor.hasHandle(12287));
            EXPECT_FALSE(editor.hasHandle(100));
        }

    // A cut below 0 dB points its resonance handle down; without handles on top the slope handles are arrows.
    editor.cutHandlesOnTop = false;
    editor.clearBands();
    Band shelf = makeBand(0, f, -4.0f);
    shelf.resonance = 2.0f;
    editor.setBand(0, shelf, false);
    editor.setSelectedBand(0);
    EXPECT_EQ(editor.getHandle(8196).rotation, 0);
    // For a negative gain the resonance counts downwards: -4 - 2 = -6 dB, with the four offsets
    // taken off as well.
    EXPECT_FLOAT_EQ(editor.getHandle(8196).y, editor.gainToY(-6.0f) - 4.0f * o);
    EXPECT_EQ(editor.getHandle(8195).shape, 4);
    editor.setSelectedBand(-1);
    for (int id = 8192; id <= 8196; ++id)
        EXPECT_FALSE(editor.hasHandle(id));
}

TEST_F(EqualizerEditorTest, DraggingABandHandleChangesFrequencyAndGain)
{
    editor.setBand(0, makeBand(1, 1000.0f, 0.0f), false);
    editor.setBand(1, makeBand(3, 200.0f), false);

    press(pixelOf(0));
    EXPECT_EQ(editor.getSelectedBand(), 0);
    // Drops the selection and modifier lines that the press wrote, so that the count below covers
    // the drag alone.
    log.lines.clear();
    const float x = editor.frequencyToX(2000.0f);
    drag(pixelAt(x, editor.gainToY(3.5f)));
    auto band = editor.getBand(0);
    EXPECT_NEAR(band.frequency, 2000.0f, 0.01f);
    EXPECT_NEAR(band.gain, 3.5f, 1e-4f);
    ASSERT_EQ(log.lines.size(), 2u); // the working record, then the stored change
    EXPECT_EQ(log.lines[0], log.lines[1]);
    EXPECT_TRUE(log.lines[0].startsWith("changed 0 2000.0 3.5"));
    EXPECT_EQ(editor.getValueLabelText(), "2000.0 Hz (B6), 3.5 dB");

    // The same position again changes nothing: one report only.
    log.lines.clear();
    drag(pixelAt(x, editor.gainToY(3.5f)));
    EXPECT_EQ(log.lines.size(), 1u);
    release(pixelAt(x, editor.gainToY(3.5f)));

    // A high-pass handle moves the frequency only and snaps back to its row.
    for (const bool onTop : {true, false})
    {
        editor.cutHandlesOnTop = onTop;
        // Changing the public field does not move existing handles. The rebuild must come before
        // pixelOf(), or the press would aim at the old row.
        editor.updateHandles();
        press(pixelOf(1));
        drag(pixelAt(editor.frequencyToX(1000.0f), 0.3f));
        band = editor.getBand(1);
        EXPECT_NEAR(band.frequency, 1000.0f, 0.01f);
        EXPECT_EQ(band.gain, 0.0f);
        // The drag ended at y 0.3, so this also shows that the handle was put back and not left
        // under the mouse.
        EXPECT_EQ(editor.getHandle(1).y, onTop ? 1.0f : 0.5f);
        EXPECT_EQ(editor.getValueLabelText(), "1000.0 Hz (B5)");
        release(pixelAt(editor.frequencyToX(1000.0f), 0.3f));
        editor.setBand(1, makeBand(3, 200.0f), false);
    }
}

TEST_F(EqualizerEditorTest, ListenerClampingTheWorkingRecordIsStoredAndDrawn)
{
    editor.setBand(0, makeBand(1, 1000.0f, 2.0f), false);
    // The limit works inside the first bandChanged() call, after its line is logged. The log
    // therefore shows 4000 Hz for the working record and 1500 Hz for the band as stored.
    log.clampFrequencyTo = 1500.0f;
    press(pixelOf(0));
    drag(pixelAt(editor.frequencyToX(4000.0f), editor.gainToY(2.0f)));
    EXPECT_FLOAT_EQ(editor.getBand(0).frequency, 1500.0f);
    EXPECT_FLOAT_EQ(editor.getHandle(0).x, editor.frequencyToX(1500.0f));
    ASSERT_EQ(log.lines.size(), 4u); // selected, modifiers, working record, stored band
    EXPECT_TRUE(log.lines[2].startsWith("changed 0 4000.0")) << log.lines[2];
    EXPECT_TRUE(log.lines[3].startsWith("changed 0 1500.0")) << log.lines[3];
}

TEST_F(EqualizerEditorTest, DraggingAuxiliaryHandles)
{
    const float o = editor.getHandleOffset();
    // Bandwidth is twice the distance from the centre in octaves: 2000 Hz is one octave up and
    // gives 2, 250 Hz is two down and gives 4, and dragging past the centre gives 0. The slope
    // rows fit 12 / (r - 1), where r is the ratio between handle and reference: 2000 / 1000 gives
    // 12 and 1500 / 1000 gives 24. At or past the reference there is no usable ratio.
    const struct
    {
        int type;
        float bandwidth, slope; // of the 1 kHz band
        int id;
        float toHz; // where the handle goes, offset removed
        float expectedBandwidth, expectedSlope;
        const char* label;
    } rows[] = {
        {1, 1.0f, 12.0f, 8193, 2000.0f, 2.0f, 12.0f, "2.00 oct."},
        {1, 1.0f, 12.0f, 8193, 800.0f, 0.0f, 12.0f, "0.00 oct."},
        {1, 1.0f, 12.0f, 8192, 250.0f, 4.0f, 12.0f, "4.00 oct."},
        {3, 1.0f, 6.0f, 8195, 2000.0f, 1.0f, 12.0f, "12.0 dB / oct."},
        {3, 1.0f, 6.0f, 8195, 1500.0f, 1.0f, 24.0f, "24.0 dB / oct."},
        {3, 1.0f, 6.0f, 8195, 900.0f, 1.0f, 6.0f, "6.0 dB / oct."}, // onto the reference: the slope stays
        {6, 1.0f, 6.0f, 8194, 500.0f, 1.0f, 12.0f, "12.0 dB / oct."},
        {1, 2.0f, 6.0f, 8195, 3000.0f, 2.0f, 24.0f, "24.0 dB / oct."}, // from the upper band edge (2 kHz)
        {4, 2.0f, 6.0f, 8194, 250.0f, 2.0f, 12.0f, "12.0 dB / oct."},  // from the lower band edge (500 Hz)
    };
    for (const auto& row : rows)
    {
        editor.clearBands();
        Band band = makeBand(row.type, 1000.0f);
        band.bandwidth = row.bandwidth;
        band.slope = row.slope;
        editor.setBand(0, band, false);
        editor.setSelectedBand(0);
        ASSERT_TRUE(editor.hasHandle(row.id)) << row.id;
        press(pixelOf(row.id));
        // The handles are drawn slightly outside the frequency they stand for, so the target needs
        // the same shift: to the right for the upper pair and to the left for the lower.
        const float offset = row.id == 8193 || row.id == 8195 ? o : -o;
        const auto to = pixelAt(editor.frequencyToX(row.toHz) + offset, editor.getHandle(row.id).y);
        drag(to);
        const auto result = editor.getBand(0);
        EXPECT_NEAR(result.bandwidth, row.expectedBandwidth, 1e-3f) << row.id << " " << row.toHz;
        EXPECT_NEAR(result.slope, row.expectedSlope, 1e-2f) << row.id << " " << row.toHz;
        EXPECT_EQ(editor.getValueLabelText(), row.label) << row.id << " " << row.toHz;
        release(to);
    }

    // The resonance handle above a boost: 6 dB of resonance.
    editor.clearBands();
    editor.resonanceHandleEnabled = true;
    editor.setBand(0, makeBand(0, 1000.0f, 2.0f), false);
    editor.setSelectedBand(0);
    press(pixelOf(8196));
    // The target of 8 dB less the band's gain of 2 dB leaves 6 dB of resonance. The four offsets
    // must be added because the handle is drawn that much higher.
    drag(pixelAt(editor.getHandle(8196).x, editor.gainToY(8.0f) + 4.0f * o));
    EXPECT_NEAR(editor.getBand(0).resonance, 6.0f, 1e-3f);
    EXPECT_EQ(editor.getValueLabelText(), "6.0 dB");
}

TEST(EqualizerEditorBasics, FormatsFrequenciesWithTheirNote)
{
    // The note is the nearest semitone, counted from A4 = 440 Hz, and names start at A0. 26.8 Hz
    // is 0.45 semitones below A0 and still rounds to it; 26.7 Hz is 0.51 below and gets no name.
    // Zero and negative values must also come out without one.
    const struct
    {
        float hertz;
        const char* text;
    } rows[] = {
        {440.0f, "440.0 Hz (A4)"}, {1000.0f, "1000.0 Hz (B5)"}, {27.5f, "27.5 Hz (A0)"},    {26.8f, "26.8 Hz (A0)"},
        {26.7f, "26.7 Hz"},        {32.7f, "32.7 Hz (C1)"},     {20.0f, "20.0 Hz"},         {0.0f, "0.0 Hz"},
        {-5.0f, "-5.0 Hz"},        {261.63f, "261.6 Hz (C4)"},  {466.16f, "466.2 Hz (Bb4)"}};
    for (const auto& row : rows)
        EXPECT_EQ(EqualizerCurveEditor::formatFrequency(row.hertz), row.text) << row.hertz;
    // Only the text before the first space is compared, so the check requires "nan" there and
    // leaves the rest open.
    EXPECT_EQ(EqualizerCurveEditor::formatFrequency(std::nanf("")).upToFirstOccurrenceOf(" ", false, false), "nan");
}

TEST_F(EqualizerEditorTest, LabelTextNeedsASelectedBand)
{
    editor.setBand(0, makeBand(1, 1000.0f, 3.5f), false);
    editor.updateLabelText();
    EXPECT_EQ(editor.getValueLabelText(), "");
    press(pixelOf(0));
    EXPECT_EQ(editor.getValueLabelText(), "1000.0 Hz (B5), 3.5 dB");
    editor.setSelectedBand(-1);
    EXPECT_EQ(editor.getValueLabelText(), "");
}

TEST_F(EqualizerEditorTest, AltCrosshairShowsFrequencyNoteAndGain)
{
    editor.crosshairEnabled = true;
    const auto at = pixelAt(editor.frequencyToX(440.0f), editor.gainToY(-2.5f));
    // No band exists here, so the text has to come from the mouse position and not from a selected
    // band.
    editor.mouseMove(eventAt(at, juce::ModifierKeys(juce::ModifierKeys::altModifier)));
    EXPECT_TRUE(editor.isCrosshairVisible());
    EXPECT_EQ(editor.getValueLabelText(), "440.0 Hz (A4), -2.5 dB");
}

TEST_F(EqualizerEditorTest, WheelChangesTheSelectedBand)
{
    const juce::ModifierKeys none;
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    // Without keys a turn changes both bandwidth and slope of types 1 and 4; ctrl puts it all into
    // the slope, 12 to 18, and shift moves the gain, 2 to 3. Types 0, 2, 3 and 6 have no bandwidth
    // to turn, so the slope takes it, for type 3 even with shift. A locked slope stays at 12, and
    // type 5 does not react.
    const struct
    {
        int type;
        bool locked;
        juce::ModifierKeys mods;
        float bandwidth, slope, gain; // expected after dx = 0.5, dy = 1
    } rows[] = {
        {1, false, none, 1.5f, 15.0f, 2.0f},  {4, false, none, 1.5f, 15.0f, 2.0f}, {1, false, ctrl, 1.0f, 18.0f, 2.0f},
        {1, false, shift, 1.0f, 12.0f, 3.0f}, {1, true, none, 1.5f, 12.0f, 2.0f},  {1, true, ctrl, 1.0f, 12.0f, 2.0f},
        {5, false, none, 1.0f, 12.0f, 2.0f},  {0, false, none, 1.0f, 18.0f, 2.0f}, {3, false, shift, 1.0f, 18.0f, 2.0f},
        {6, true, none, 1.0f, 12.0f, 2.0f},   {2, false, ctrl, 1.0f, 18.0f, 2.0f},
    };
    for (const auto& row : rows)
    {
        editor.clearBands();
        Band band = makeBand(row.type, 1000.0f, 2.0f);
        band.slopeLocked = row.locked;
        editor.setBand(0, band, false);
        wheel(0.5f, 1.0f, row.mods); // no selected band: nothing
        EXPECT_EQ(editor.getBand(0), band);
        editor.setSelectedBand(0);
        log.lines.clear();
        wheel(0.5f, 1.0f, row.mods);
        const auto result = editor.getBand(0);
        EXPECT_FLOAT_EQ(result.bandwidth, row.bandwidth) << row.type;
        EXPECT_FLOAT_EQ(result.slope, row.slope) << row.type;
        EXPECT_FLOAT_EQ(result.gain, row.gain) << row.type;
        ASSERT_FALSE(log.lines.empty()) << row.type; // reported even when nothing changed
        // A turn that changes the band logs the working record and the stored band; one without
        // effect logs the working record alone.
        EXPECT_EQ(log.lines.size(), result == band ? 1u : 2u);
    }
}

TEST_F(EqualizerEditorTest, ClickWithoutMovingClearsHandleSelectionUnlessShiftIsHeld)
{
    editor.selectionEnabled = true;
    editor.setBand(0, makeBand(1, 1000.0f, 2.0f), false);
    editor.setBand(1, makeBand(1, 5000.0f, 2.0f), false);
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);

    press(pixelOf(0), shift);
    release(pixelOf(0), shift);
    // getHandles() lists the selected handles, not the existing ones. Shift and click adds to that
    // selection.
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({0}));
    press(pixelOf(1), shift);
    release(pixelOf(1), shift);
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({0, 1}));

    press(pixelOf(1));
    release(pixelOf(1));
    EXPECT_TRUE(editor.getHandles().isEmpty());
    EXPECT_EQ(editor.getSelectedBand(), 1); // the band stays selected; the next rebuild marks its handle again
    editor.updateHandles();
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1}));

    // Moved between press and release: the flags stay.
    press(pixelOf(0));
    // Three pixels of movement make eventFrom() mark the release as a drag, so it is not treated
    // as a click and the selection is kept.
    release(pixelOf(0) + juce::Point<float>(3.0f, 0.0f));
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({0}));
}

TEST_F(EqualizerEditorTest, DragModifiersAreReportedOnPressWhileDraggingAndOnRelease)
{
    editor.setBand(0, makeBand(1, 1000.0f, 2.0f), false);
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys both(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    // Collects the modifier lines and empties the whole log, so each check sees what happened
    // since the one before.
    const auto modifierLines = [this]
    {
        std::vector<juce::String> lines;
        for (const auto& line : log.lines)
            if (line.startsWith("modifiers"))
                lines.push_back(line);
        log.lines.clear();
        return lines;
    };
    editor.modifierKeysChanged(ctrl); // not dragging: nothing
    EXPECT_TRUE(modifierLines().empty());
    press(pixelOf(0), ctrl);
    editor.modifierKeysChanged(shift);
    editor.modifierKeysChanged(both);
    release(pixelOf(0), both);
    // Ctrl asks for solo and shift for bypass, but both together ask for neither. The release
    // reports neither whatever keys are still down, so a solo or bypass cannot outlast the drag.
    EXPECT_EQ(modifierLines(),
              (std::vector<juce::String>{"modifiers solo -", "modifiers - bypass", "modifiers - -", "modifiers - -"}));
    // A press on empty space still reports its keys. The later key change is ignored because no
    // handle is being dragged, which leaves the press and the release.
    press({5.0f, 5.0f}, shift);
    editor.modifierKeysChanged(ctrl); // no handle dragged
    release({5.0f, 5.0f});
    EXPECT_EQ(modifierLines(), (std::vector<juce::String>{"modifiers - bypass", "modifiers - -"}));
}

TEST_F(EqualizerEditorTest, DoubleClicksRequestABandOrNameOne)
{
    editor.setBand(0, makeBand(1, 1000.0f, 2.0f), false);
    const auto empty = pixelAt(editor.frequencyToX(5000.0f), editor.gainToY(-4.0f));
    press(empty);
    release(empty);
    // Removes what the press and release logged, so the request for a new band must come from the
    // double click itself.
    log.lines.clear();
    editor.mouseDoubleClick(eventAt(empty, {}, 2));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "add 5000.0 -4.0");

    editor.setSelectedBand(0);
    press(pixelOf(8193));
    log.lines.clear();
    editor.mouseDoubleClick(eventAt(pixelOf(8193), {}, 2)); // an auxiliary handle names no band
    EXPECT_TRUE(log.lines.empty());
    press(pixelOf(0));
    log.lines.clear();
    editor.mouseDoubleClick(eventAt(pixelOf(0), {}, 2));
    EXPECT_EQ(log.lines, std::vector<juce::String>{"doubleClicked 0"});
}

TEST_F(EqualizerEditorTest, ListenersRunLastAddedFirstAndMayLeave)
{
    // Notes its name on each selection and, if told to, removes itself in the middle of the call.
    // The editor's loop over its listeners must cope with the list shrinking under it.
    struct Leaving : EqualizerCurveEditor::Listener, CurveEditor::Listener
    {
        void bandSelected(EqualizerCurveEditor* e, int) override
        {
            order.push_back(name);
            if (leave)
                e->removeListener(this);
        }
        std::vector<juce::String>& order;
        juce::String name;
        bool leave;
        Leaving(std::vector<juce::String>& o, juce::String n, bool l) : order(o), name(std::move(n)), leave(l) {}
    };
    std::vector<juce::String> order;
    Leaving first(order, "first", false), second(order, "second", true);
    editor.removeListener(&log);
    editor.addListener(&first);
    editor.addListener(&second);
    // Added a second time on purpose. If the editor kept both entries, "second" would appear more
    // than once in the order checked below.
    editor.addListener(&second);
    editor.setBand(0, makeBand(1, 1000.0f), false);
    editor.setBand(1, makeBand(1, 2000.0f), false);
    editor.setSelectedBand(0);
    editor.setSelectedBand(1);
    // The first selection runs "second" and then "first", which must not be skipped although
    // "second" has just left. The second selection reaches "first" alone.
    EXPECT_EQ(order, (std::vector<juce::String>{"second", "first", "first"}));
}

TEST_F(EqualizerEditorTest, SetBandSelectionAndClearing)
{
    Band band = makeBand(1, 1000.0f, 2.0f);
    editor.setBand(0, band, true);
    ASSERT_EQ(log.lines.size(), 1u);
    editor.setBand(0, band, true); // equal: nothing
    EXPECT_EQ(log.lines.size(), 1u);
    // A missing band reads as the default band, so storing a default one counts as no change and
    // creates nothing. An index filled this way stays absent.
    editor.setBand(1, Band(), true); // equal to the default band: nothing stored
    EXPECT_FALSE(editor.hasBand(1));
    EXPECT_EQ(editor.getBand(7), Band());
    // The smallest possible step in the gain must count as a change, so bands are compared exactly
    // and without a tolerance. The log does not grow because the last argument of setBand() is
    // false.
    band.gain = std::nextafter(2.0f, 3.0f);
    editor.setBand(0, band, false);
    EXPECT_EQ(editor.getBand(0).gain, band.gain);
    EXPECT_EQ(log.lines.size(), 1u);
    editor.setBand(8192, band, false); // would collide with the auxiliary handles
    EXPECT_FALSE(editor.hasBand(8192));

    log.lines.clear();
    editor.setSelectedBand(0);
    editor.setSelectedBand(0);
    // Selecting the band that is already selected is not reported again.
    EXPECT_EQ(log.lines, std::vector<juce::String>{"selected 0"});

    editor.setHandle(12287, Handle(0.5f, 0.5f, 8.0f, 2, 0, 0, juce::Colours::red, {}));
    // Clearing must also drop the selection, the curves and the extra handles, which depend on the
    // bands. A handle outside the editor's own id ranges stays.
    editor.clearBands();
    EXPECT_EQ(editor.getNumBands(), 0);
    EXPECT_EQ(editor.getSelectedBand(), -1);
    EXPECT_TRUE(curveKeys().empty());
    EXPECT_FALSE(editor.hasHandle(0));
    EXPECT_FALSE(editor.hasHandle(8192));
    EXPECT_TRUE(editor.hasHandle(12287));
}
} // namespace
} // namespace kelm::ui::equalizercurveeditortest
