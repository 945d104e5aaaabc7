/*
 * Opens the editors of two processors built from their factory ids, works their child controls and
 * checks the outcome in the drawn curve, the parameters and the undo count. Tests that need an
 * editor start with open, which fills the processor and editor that the child lookups depend on.
 * Curves are shared pointers compared by identity, so the same pointer means nothing was redrawn.
 * Control changes are sent synchronously and checked at once, while changes made on the processor
 * are followed by settle before the controls are read.
 */
#include "core/TranslationHook.h"
#include "processor_ui/effects/DitherProcessor.h"
#include "processor_ui/effects/PhonoFilterProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "ui/graphs/Curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm::test::ditherphonoeditortest
{
namespace
{
constexpr const char* ditherId = "{DFD9F56B-2195-4476-9001-832CFD7BD2F8}";
constexpr const char* phonoId = "{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}";
using audio::Dithering;
using audio::PhonoFilter;

/** An editor of one processor made by the factory, optionally given a format first. */
class GraphEditorTest : public EffectEditorFixture
{
protected:
    // The return type has to stay void because the ASSERT macros leave through a plain return.
    // That return ends open alone, not the test that called it.
    void open(const char* id, double sampleRate = 0.0,
              const std::function<void(audio::BaseAudioProcessor&)>& before = {})
    {
        processor = makeProcessor(id);
        ASSERT_NE(processor, nullptr);
        // A rate of 0 skips setFormats, which is how a test gets an editor on a processor without
        // a format.
        if (sampleRate > 0.0)
        {
            const auto format = audio::makeChannelLayout(2, sampleRate);
            ASSERT_TRUE(processor->setFormats(format, format));
        }
        // Runs before the editor exists, so values stored here must be picked up by the editor as
        // it opens.
        if (before)
            before(*processor);
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    std::shared_ptr<const ui::Curve> curve(const char* editorName)
    {
        return child<ui::CurveEditor>(editorName).getCurve(0);
    }

    int undoSteps() { return settings(*processor).getNumUndoSteps(); }
};

TEST_F(GraphEditorTest, DitherAt44kHzSpansTheAxisAndTheGrid)
{
    open(ditherId, 44100.0);
    auto& axis = child<ui::Axis>("frequencyAxis");
    EXPECT_DOUBLE_EQ(axis.getMinimum(), 20.0);
    EXPECT_DOUBLE_EQ(axis.getMaximum(), 22050.0);
    int checked = 0;
    // containsOnly also accepts an empty label, so the check for a positive number is what drops
    // blank ticks. A tick labelled 200 should sit at log10(10) / log10(1102.5), about 0.329.
    for (const auto& tick : axis.getTicks())
        if (tick.label.containsOnly("0123456789") && tick.label.getIntValue() > 0)
        {
            const auto expected = std::log10(tick.label.getDoubleValue() / 20.0) / std::log10(22050.0 / 20.0);
            EXPECT_NEAR(tick.position, expected, 1e-3) << tick.label;
            ++checked;
        }
    // Without a minimum count the loop would pass even if no tick had a purely numeric label.
    EXPECT_GE(checked, 2);

    auto& display = child<ui::CurveEditor>("noiseShapingEditor");
    const auto& vertical = display.getVerticalGridLines();
    // The count fits lines at 20 to 90, 100 to 900, 1000 to 9000, 10000 and 20000 Hz, which is 8 +
    // 9 + 9 + 2 = 28. The last one, 20 kHz, lies at 3 / log10(1102.5) = 0.9861, short of the right
    // edge at 22050 Hz.
    ASSERT_EQ(vertical.size(), 28u);
    EXPECT_FLOAT_EQ(vertical.front(), 0.0f);
    EXPECT_NEAR(vertical.back(), 0.9861f, 1e-4);
    const auto& horizontal = display.getHorizontalGridLines();
    ASSERT_EQ(horizontal.size(), 7u);
    for (size_t k = 0; k < 7; ++k)
        EXPECT_FLOAT_EQ(horizontal[k], static_cast<float>(k + 1) / 8.0f);

    const auto drawn = curve("noiseShapingEditor");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->points.size(), static_cast<size_t>(display.getWidth()));
    EXPECT_EQ(drawn->lineColour, juce::Colour(0xffeeac18));
    EXPECT_FLOAT_EQ(drawn->thickness, 1.5f);
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(GraphEditorTest, DitherLevelsMapToTheDisplayAndNeverAsNaN)
{
    struct Row
    {
        float db;
        float position;
    };
    // The finite rows fit (dB + 20) / 40 held between 0 and 1: 10 dB gives 30 / 40 = 0.75, while
    // 30 and -30 dB fall outside and stick to the ends. NaN has to land at the bottom.
    for (const auto row :
         {Row{30.0f, 1.0f}, Row{-30.0f, 0.0f}, Row{0.0f, 0.5f}, Row{10.0f, 0.75f},
          Row{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Row{-std::numeric_limits<float>::infinity(), 0.0f}})
        EXPECT_FLOAT_EQ(DitherUI::levelToPosition(row.db), row.position) << row.db;
}

TEST_F(GraphEditorTest, DitherResolutionComboShowsStoredBitsAndWritesTheChoice)
{
    open(ditherId, 44100.0, [](audio::BaseAudioProcessor& p) { p.setParameterValue(0, 24.0f, nullptr, false); });
    auto& combo = child<juce::ComboBox>("resolutionComboBox");
    EXPECT_EQ(combo.getText(), "24");
    EXPECT_EQ(undoSteps(), 0);

    // The id passed here is the bit count itself. The choice lands in both a parameter and a
    // property, yet adds one undo step.
    combo.setSelectedId(20, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dithering::targetResolutionIndex), 20.0f);
    EXPECT_EQ(processor->getInt(audio::DitherProcessor::chosenResolutionPropertyId), 20);
    EXPECT_EQ(undoSteps(), 1);

    // A value without an item (from a preset or automation) leaves the box empty.
    processor->setParameterValue(Dithering::targetResolutionIndex, 13.0f, nullptr, true);
    settle();
    EXPECT_EQ(combo.getText(), "");
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(GraphEditorTest, DitherSlidersRedrawTheCurveOnlyWhenTheFilterChanges)
{
    open(ditherId, 44100.0);
    // Holding the old curve keeps it alive, so a new one cannot reuse its address and look
    // unchanged.
    auto before = curve("noiseShapingEditor");
    child<juce::Slider>("ditherLevelSlider").setValue(50.0, juce::sendNotificationSync);
    EXPECT_EQ(curve("noiseShapingEditor"), before);
    for (const auto* name : {"filterLengthSlider", "maxFilterGainSlider"})
    {
        auto& slider = child<juce::Slider>(name);
        slider.setValue(slider.getValue() + 0.5, juce::sendNotificationSync);
        EXPECT_NE(curve("noiseShapingEditor"), before) << name;
        before = curve("noiseShapingEditor");
    }
    EXPECT_EQ(child<juce::Slider>("ditherLevelSlider").getTooltip(),
              "The amount of dithering from. 100 % represents 2 LSB (peak to peak) which is recommended to ensure "
              "complete decorrelation of the quantization noise.");
    EXPECT_EQ(child<juce::ComboBox>("resolutionComboBox").getTooltip(), "The number of bits used in the quantization");
}

TEST_F(GraphEditorTest, DitherWithoutAFormatDrawsNothing)
{
    open(ditherId);
    EXPECT_EQ(curve("noiseShapingEditor"), nullptr);
    EXPECT_TRUE(child<ui::CurveEditor>("noiseShapingEditor").getVerticalGridLines().empty());
    child<juce::Slider>("filterLengthSlider").setValue(3.0, juce::sendNotificationSync);
    EXPECT_EQ(curve("noiseShapingEditor"), nullptr);

    // A format arriving later brings the axis, the grid and the curve.
    const auto format = audio::makeChannelLayout(1, 48000.0);
    ASSERT_TRUE(processor->setFormats(format, format));
    settle();
    EXPECT_DOUBLE_EQ(child<ui::Axis>("frequencyAxis").getMaximum(), 24000.0);
    EXPECT_FALSE(child<ui::CurveEditor>("noiseShapingEditor").getVerticalGridLines().empty());
    EXPECT_NE(curve("noiseShapingEditor"), nullptr);
}

/** The drawn curve's height at a frequency, interpolated between its points on the log-frequency grid. */
float heightAt(const ui::Curve& drawn, double frequency)
{
    // The grid runs from 20 Hz to 20 kHz, a ratio of 1000, so 200 Hz falls a third of the way
    // along. The frequency must lie in that range, and the curve needs at least two points because
    // n - 2 is unsigned.
    const auto n = drawn.points.size();
    const double x = std::log10(frequency / 20.0) / std::log10(1000.0) * static_cast<double>(n - 1);
    // At 20 kHz x reaches n - 1; the limit keeps i + 1 inside the points and t becomes 1, which
    // picks the last one.
    const auto i = std::min(static_cast<size_t>(x), n - 2);
    const auto t = static_cast<float>(x - static_cast<double>(i));
    return drawn.points[i].y * (1.0f - t) + drawn.points[i + 1].y * t;
}

float decibelsAt(const ui::Curve& drawn, double frequency)
{
    return heightAt(drawn, frequency) * 48.0f - 24.0f;
}

TEST_F(GraphEditorTest, PhonoDrawsTheRiaaCurvesInBothModes)
{
    // No format is given: the phono curve is drawn without one, unlike the dither curve.
    open(phonoId);
    EXPECT_EQ(child<juce::ComboBox>("filterModeCombo").getText(), "Deemphasis");
    EXPECT_EQ(undoSteps(), 0);
    struct Row
    {
        double frequency;
        float playbackDb;
    };
    const Row rows[] = {{20.0, 19.27f}, {100.0, 13.1f}, {1000.0, 0.0f}, {10000.0, -13.7f}, {20000.0, -19.62f}};
    auto drawn = curve("gainCurveEditor");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->points.size(), static_cast<size_t>(child<ui::CurveEditor>("gainCurveEditor").getWidth()));
    EXPECT_NEAR(drawn->points.front().y, (19.27f + 24.0f) / 48.0f, 0.002f);
    EXPECT_NEAR(heightAt(*drawn, 1000.0), 0.5f, 0.0005f);
    for (const auto& row : rows)
        EXPECT_NEAR(decibelsAt(*drawn, row.frequency), row.playbackDb, 0.05f) << row.frequency;

    child<juce::ComboBox>("filterModeCombo").setText("Emphasis", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(PhonoFilter::filterModeIndex), 0.0f);
    EXPECT_EQ(undoSteps(), 1);
    // The curve is fetched again because drawn still points to the one from before the mode
    // change. Emphasis is the inverse of playback, so the same rows are expected with the sign
    // turned.
    drawn = curve("gainCurveEditor");
    for (const auto& row : rows)
        EXPECT_NEAR(decibelsAt(*drawn, row.frequency), -row.playbackDb, 0.05f) << row.frequency;
}

TEST_F(GraphEditorTest, PhonoWithoutTimeConstantsIsFlatAndTheLevelLeavesTheCurve)
{
    open(phonoId);
    const auto riaa = curve("gainCurveEditor");
    child<juce::Slider>("outputLevelSlider").setValue(6.0, juce::sendNotificationSync);
    EXPECT_EQ(curve("gainCurveEditor"), riaa);
    child<juce::Slider>("timeConstant3Slider").setValue(75.1, juce::sendNotificationSync);
    EXPECT_NE(curve("gainCurveEditor"), riaa);

    for (const auto* name : {"timeConstant1Slider", "timeConstant2Slider", "timeConstant3Slider"})
        child<juce::Slider>(name).setValue(0.0, juce::sendNotificationSync);
    // With the three constants at 0 the gain is 0 dB at each point, the middle of the -24 to 24 dB
    // range.
    for (const auto& point : curve("gainCurveEditor")->points)
        EXPECT_NEAR(point.y, 0.5f, 1e-5f);
}

TEST_F(GraphEditorTest, PhonoTypedTimeConstantsStayInRange)
{
    open(phonoId);
    auto& slider = child<audio::ProcessorParameterSlider>("timeConstant1Slider");
    struct Row
    {
        const char* typed;
        double shown;
    };
    for (const auto row : {Row{"12000", 10000.0}, Row{"-5", 0.0}})
    {
        slider.setValue(slider.getValueFromText(row.typed), juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ(slider.getValue(), row.shown) << row.typed;
        EXPECT_FLOAT_EQ(processor->getParameterValue(PhonoFilter::t1Index), static_cast<float>(row.shown));
    }
    const auto garbage = slider.getValueFromText("abc");
    EXPECT_GE(garbage, 0.0);
    EXPECT_LE(garbage, 10000.0);
    // A gain of 0 is minus infinity in decibels and belongs at the bottom. A gain of 1000 is 60
    // dB, above the 24 dB top, so it is held at 1.
    EXPECT_EQ(PhonoFilterUI::magnitudeToPosition(0.0f), 0.0f);
    EXPECT_EQ(PhonoFilterUI::magnitudeToPosition(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(PhonoFilterUI::magnitudeToPosition(1000.0f), 1.0f);
}

TEST_F(GraphEditorTest, PhonoTimeConstantCaptionsAreNotTranslated)
{
    // Installed before open, so the hook is in place while the editor is built. Upper case makes a
    // translated text easy to tell: a caption that keeps its small s did not pass through.
    setTranslationFunction([](const std::string& text) { return juce::String(text).toUpperCase().toStdString(); });
    open(phonoId);
    EXPECT_EQ(child<juce::Label>("timeConstant1Label").getText(), juce::String::fromUTF8("T1 (\xce\xbcs):"));
    EXPECT_EQ(child<juce::Label>("filterModeLabel").getText(), "FILTER MODE:");
    editor.reset();
    setTranslationFunction({});
}

TEST_F(GraphEditorTest, DitherScreenshot)
{
    open(ditherId, 44100.0);
    KELM_EXPECT_SCREENSHOT(*editor, "dither");
}

TEST_F(GraphEditorTest, PhonoFilterScreenshot)
{
    open(phonoId);
    KELM_EXPECT_SCREENSHOT(*editor, "phono-filter");
}
} // namespace
} // namespace kelm::test::ditherphonoeditortest
