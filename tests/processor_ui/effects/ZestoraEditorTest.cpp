/*
 * Opens the Zestora editor on a running processor and checks that curve display, axes, faders and
 * processor parameters tell the same story. Each test gets a fresh processor from SetUp and calls
 * openAt, which runs audio before it creates the editor, so that the display starts from a known
 * sample rate. Edits then enter through the editor's band callbacks, a fader or setParameterValue,
 * and the result is read back from the parameters, the bands or both.
 */
#include "processor_ui/effects/ZestoraProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::zestoraeditortest
{
namespace
{
using audio::HighFrequencySynthesis;
using Equalizer = ui::EqualizerCurveEditor;

constexpr const char* zestoraId = "{8ABE7F99-1772-45C5-A626-4E90F27C6AC2}";

class ZestoraEditorTest : public EffectEditorFixture
{
protected:
    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        processor = makeProcessor(zestoraId);
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // dereference processor without checking it again.
        ASSERT_NE(processor, nullptr);
    }

    /** Opens the editor on the processor running at sampleRate. */
    void openAt(double sampleRate)
    {
        std::atomic<bool> finite{true};
        // join() waits for the four blocks to finish. The flag is read only after that, and the
        // local variable outlives the work that writes to it.
        processBlocks(*processor, sampleRate, 4, finite)->join();
        EXPECT_TRUE(finite.load());
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    Equalizer& curves() { return child<Equalizer>("equalizerCurve"); }
    // Needs an open editor. The cast to a reference throws std::bad_cast if the editor is of
    // another type, so a wrong editor ends the test at once.
    ZestoraUI& zestora() { return dynamic_cast<ZestoraUI&>(*editor); }
};

TEST_F(ZestoraEditorTest, At48kHzTheDisplaySpans4To24kHzWithSquareCutsAndCircleShelves)
{
    openAt(48000.0);
    EXPECT_EQ(editor->getWidth(), 680);
    EXPECT_EQ(editor->getHeight(), 320);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("dryLevelSlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("zestoraLevelSlider").getValue(), 0.0);
    EXPECT_FLOAT_EQ(curves().getMinimumFrequency(), 4000.0f);
    EXPECT_FLOAT_EQ(curves().getSampleRate(), 48000.0f);
    EXPECT_DOUBLE_EQ(child<ui::Axis>("frequencyAxis").getMinimum(), 4000.0);
    // The right end is half the sample rate: 48000 / 2 = 24000 Hz.
    EXPECT_DOUBLE_EQ(child<ui::Axis>("frequencyAxis").getMaximum(), 24000.0);
    EXPECT_TRUE(child<juce::Component>("previousPresetButton").isVisible());

    struct Expected
    {
        float frequency;
        int shape;
        float size;
    };
    // Rows are in band order: low cut, low shelf, high shelf, high cut. A size of 0 marks a row
    // whose handle size is not compared, which is the case for both shelves.
    const Expected expected[] = {{10000.0f, 2, 12.0f}, {12000.0f, 1, 0.0f}, {14000.0f, 1, 0.0f}, {20000.0f, 2, 12.0f}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(curves().getBand(i).frequency, expected[i].frequency) << i;
        const auto handle = curves().getHandle(i);
        EXPECT_NEAR(handle.x, curves().frequencyToX(expected[i].frequency), 1e-6) << i;
        // Heights are fractions of the display: 0 dB lies in the middle at 0.5, and the full +24
        // dB lies at 1.0.
        EXPECT_FLOAT_EQ(handle.y, 0.5f) << i;
        EXPECT_EQ(handle.shape, expected[i].shape) << i;
        if (expected[i].size > 0.0f)
        {
            EXPECT_FLOAT_EQ(handle.size, expected[i].size) << i;
        }
    }
    // The comparison is exact, so grid and axis must share the same tick positions; two separate
    // calculations that differ by rounding would fail here.
    EXPECT_EQ(curves().getVerticalGridLines(), child<ui::Axis>("frequencyAxis").getTickPositions());
    EXPECT_EQ(curves().getHorizontalGridLines(), child<ui::Axis>("gainAxis").getTickPositions());
}

TEST_F(ZestoraEditorTest, ASelectedShelfHasNoSlopeHandleAndASelectedCutHasOne)
{
    openAt(48000.0);
    // Either id counts, so the test does not fix on which side a cut has its slope handle.
    auto hasSlopeHandle = [&]
    { return curves().hasHandle(Equalizer::lowerSlopeHandleId) || curves().hasHandle(Equalizer::upperSlopeHandleId); };
    for (const auto& [band, expected] : std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {0, true}, {3, true}})
    {
        curves().setSelectedBand(band);
        EXPECT_EQ(hasSlopeHandle(), expected) << band;
    }
}

TEST_F(ZestoraEditorTest, At44kHzAHighCutAt24kHzLiesPastTheRightEdge)
{
    openAt(44100.0);
    processor->setParameterValue(HighFrequencySynthesis::highCutFrequencyIndex, 24000.0f, nullptr, true);
    settle();
    EXPECT_DOUBLE_EQ(child<ui::Axis>("frequencyAxis").getMaximum(), 22050.0);
    // Handle positions are fractions of the width and are not clamped: 24000 Hz on an axis that
    // ends at 22050 Hz gives an x above 1.
    EXPECT_GT(curves().getHandle(3).x, 1.0f);
}

TEST_F(ZestoraEditorTest, BandsAreClampedAndADoubleClickResetsTheWholeBand)
{
    openAt(48000.0);
    auto shelf = curves().getBand(1);
    shelf.gain = 40.0f;
    // The band goes in by reference and comes back limited, so both the parameter and the caller's
    // copy must read 24 after a request for 40.
    zestora().bandChanged(&curves(), 1, shelf);
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::lowShelfGainIndex), 24.0f);
    EXPECT_FLOAT_EQ(shelf.gain, 24.0f);
    EXPECT_FLOAT_EQ(curves().gainToY(shelf.gain), 1.0f);

    auto cut = curves().getBand(0);
    // 4200 Hz is visible on a display that starts at 4000 Hz, yet it is below the parameter's
    // minimum. The result of 5000 shows that the parameter range sets the limit, not the display.
    cut.frequency = 4200.0f;
    zestora().bandChanged(&curves(), 0, cut);
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::lowCutFrequencyIndex), 5000.0f);
    EXPECT_FLOAT_EQ(cut.frequency, 5000.0f);

    // All three values are moved off their defaults first, so a reset that restored only the gain
    // would be noticed.
    processor->setParameterValue(HighFrequencySynthesis::highShelfFrequencyIndex, 9000.0f, nullptr, true);
    processor->setParameterValue(HighFrequencySynthesis::highShelfGainIndex, -6.0f, nullptr, true);
    processor->setParameterValue(HighFrequencySynthesis::highShelfSlopeIndex, 30.0f, nullptr, true);
    zestora().bandDoubleClicked(&curves(), 2);
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::highShelfFrequencyIndex), 14000.0f);
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::highShelfGainIndex), 0.0f);
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::highShelfSlopeIndex), 12.0f);
    EXPECT_FLOAT_EQ(curves().getBand(2).slope, 12.0f);
}

TEST_F(ZestoraEditorTest, AFaderMoveRefreshesBandsAndGrid)
{
    openAt(48000.0);
    // A silent change the editor has not heard; the fader's notified write brings it in.
    processor->setParameterValue(HighFrequencySynthesis::lowShelfGainIndex, 7.0f, nullptr, false);
    child<juce::Slider>("zestoraLevelSlider").setValue(-3.0, juce::sendNotificationSync);
    settle();
    EXPECT_FLOAT_EQ(value(HighFrequencySynthesis::effectLevelIndex), -3.0f);
    EXPECT_FLOAT_EQ(curves().getBand(1).gain, 7.0f);
    EXPECT_EQ(curves().getVerticalGridLines(), child<ui::Axis>("frequencyAxis").getTickPositions());
}

TEST_F(ZestoraEditorTest, PresetRoundTripAndUndoFollowTheBands)
{
    openAt(48000.0);
    auto& manager = settings(*processor);
    auto band = curves().getBand(3);
    band.frequency = 18000.0f;
    ui::CurveEditor::Handle handle;
    // The drag start must come before the change, as in a real drag, so that a single undo leads
    // from 18000 Hz back to 20000 Hz.
    zestora().handleDragStarted(&curves(), 3, handle);
    zestora().bandChanged(&curves(), 3, band);
    settle();
    manager.undo();
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(3).frequency, 20000.0f);

    // The first callback edits the source editor and the second inspects the one opened from the
    // preset. A gain of 5.5 differs from the default of 0, so an unloaded preset cannot pass.
    presetRoundTrip(
        zestoraId,
        [&](audio::ProcessorUI& source)
        {
            auto* eq = findChildByName<Equalizer>(source, "equalizerCurve");
            auto shelf = eq->getBand(2);
            shelf.gain = 5.5f;
            dynamic_cast<ZestoraUI&>(source).bandChanged(eq, 2, shelf);
        },
        [&](audio::ProcessorUI& opened)
        { EXPECT_FLOAT_EQ(findChildByName<Equalizer>(opened, "equalizerCurve")->getBand(2).gain, 5.5f); });
}

TEST_F(ZestoraEditorTest, Screenshot)
{
    // Written without notification and before the editor exists, so the picture also shows that an
    // opening editor reads the current values.
    processor->setParameterValue(HighFrequencySynthesis::lowShelfGainIndex, 6.0f, nullptr, false);
    processor->setParameterValue(HighFrequencySynthesis::highShelfGainIndex, -8.0f, nullptr, false);
    openAt(48000.0);
    // Band 0 is a cut, so selecting it brings its slope handle into the picture.
    curves().setSelectedBand(0);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "zestora");
}
} // namespace
} // namespace kelm::test::zestoraeditortest
