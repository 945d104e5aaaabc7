/*
 * Checks the fade effect from its gain formula up to its editor. The first test calls the static
 * curve function on single samples; the rest share a fixture with a stereo 48 kHz processor and
 * give it a processing range in frames. From there they follow the gain across blocks, count
 * allocations and frees in process, and compare the editor's controls, curve and ruler with the
 * processor. The range has to be set before processing, since without a usable one the audio
 * passes unchanged.
 */
#include "core/Range.h"
#include "processor_ui/effects/FadeProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kelm::test::fadeeditortest
{
namespace
{
using audio::FadeProcessor;

constexpr const char* fadeId = "{68852215-191B-4DAD-B1F2-889F56039401}";

/** The gain of one frame: a one-sample block of 1.0 faded at offset within a fade of length. */
float gainAt(int function, int direction, float rangeDb, std::int64_t offset, std::int64_t length)
{
    // With one channel and one frame of value 1.0, the sample left after the fade is the gain
    // itself.
    audio::Signal32 block(1, 1, 1.0f);
    FadeProcessor::applyFadeCurve(function, direction, rangeDb, offset, length, block);
    return block.getReadPointer(0)[0];
}

TEST(FadeCurveTest, KnownGains)
{
    // Position t is offset / length. Functions 1 to 5 are exponential, linear, sinusoidal,
    // logarithmic and power; direction 0 fades in and 1 fades out.
    struct Row
    {
        const char* name;
        int function;
        int direction;
        float rangeDb;
        std::int64_t offset;
        std::int64_t length;
        float expected;
    };
    // The exponential row is scaled to reach 0 at t = 0: (10^(-30/20) - 10^(-60/20)) / (1 -
    // 10^(-60/20)) = 0.030623 / 0.999 = 0.030653. The logarithmic curve is its inverse, so at -20
    // dB and t = -0.9 it would need the logarithm of 0.1 + 0.9 * -0.9 = -0.71, and the gain is 0.
    // Outside 0 to 1 the linear curve is clamped, while sine and power run on: t = -1 squared
    // gives 1.
    const Row rows[] = {
        {"exponential -60 dB, t 0.5", 1, 0, -60.0f, 500, 1000, 0.030653f},
        {"logarithmic -60 dB, t 0.5", 4, 0, -60.0f, 500, 1000, 0.8998f},
        {"sinusoidal t 0.25", 3, 0, -60.0f, 250, 1000, 0.14645f},
        {"sinusoidal t 1.5", 3, 0, -60.0f, 1500, 1000, 0.5f},
        {"sinusoidal t -0.5", 3, 0, -60.0f, -500, 1000, 0.5f},
        {"power t 0.5", 5, 0, -60.0f, 500, 1000, 0.25f},
        {"power t -1", 5, 0, -60.0f, -1000, 1000, 1.0f},
        {"linear after a fade-in", 2, 0, -60.0f, 1200, 1000, 1.0f},
        {"linear after a fade-out", 2, 1, -60.0f, 1200, 1000, 0.0f},
        {"logarithmic outside its domain", 4, 0, -20.0f, -900, 1000, 0.0f},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(gainAt(row.function, row.direction, row.rangeDb, row.offset, row.length), row.expected, 1e-5f)
            << row.name;
    // At 0 dB the exponential scaling would divide by 1 - 1 = 0, so that curve has to match the
    // linear one exactly, hence EXPECT_EQ without a tolerance.
    for (int offset = 0; offset <= 1000; offset += 37)
        EXPECT_EQ(gainAt(1, 0, 0.0f, offset, 1000), gainAt(2, 0, 0.0f, offset, 1000)) << offset;
}

// Prepares the processor but sets no range, so a test that wants a fade calls setRange itself.
class FadeTest : public EffectEditorFixture
{
protected:
    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        processor = makeProcessor(fadeId);
        ASSERT_NE(processor, nullptr);
        const auto format = audio::makeChannelLayout(2, 48000.0);
        ASSERT_TRUE(processor->setFormats(format, format));
        processor->setIntSetting(512);
    }

    // Value 3 holds the processing range in frames. The reset has to follow the new range, because
    // it moves the position to that range's start: after setRange(10000, 11000) the next block
    // begins at frame 10000 of a 1000-frame fade.
    void setRange(long long first, long long end)
    {
        processor->setValue(3, types::Range<long long>(first, end), false);
        processor->reset();
    }
};

TEST_F(FadeTest, FadesTheProcessingRangeBlockByBlock)
{
    // Function 2 is linear. The direction is left at its default, which the falling gain below
    // shows to be a fade-out.
    processor->setParameterValue(FadeProcessor::fadeFunctionIndex, 2.0f, nullptr, true);
    setRange(10000, 11000);
    const audio::Signal32 ones(2, 500, 1.0f);
    // The two blocks cover the range exactly. The second starts at (1 * 500 + 0) / 1000, a gain of
    // 0.5, so the position must carry over from one call to the next.
    for (int block = 0; block < 2; ++block)
    {
        const auto output = processor->process(ones, false);
        for (int i = 0; i < 500; ++i)
            ASSERT_NEAR(output.getReadPointer(1)[i], 1.0f - static_cast<float>(block * 500 + i) / 1000.0f, 1e-5f);
    }

    // A block that starts 250 frames into a fade-in.
    processor->setParameterValue(FadeProcessor::fadeDirectionIndex, 0.0f, nullptr, true);
    // The position is absolute, not relative to the range: 10250 - 10000 = 250 frames into 1000
    // gives 0.25.
    processor->setPosition(10250);
    const auto output = processor->process(ones, false);
    EXPECT_NEAR(output.getReadPointer(0)[0], 0.25f, 1e-6f);
    EXPECT_NEAR(output.getReadPointer(0)[1], 0.251f, 1e-6f);

    // reset returns to the start of the range.
    processor->reset();
    EXPECT_EQ(processor->process(ones, false).getReadPointer(0)[0], 0.0f);
}

TEST_F(FadeTest, WithoutAUsableRangeTheBlockPassesUnchanged)
{
    const auto input = makeSine(2, 512, 1000.0, 48000.0);
    // No range has been set yet. The difference must be exactly 0, so not even rounding may touch
    // the samples.
    EXPECT_EQ(maxAbsDifference(input, processor->process(input, false)), 0.0);
    // An empty range has length 0, for which a position within the fade cannot be computed.
    setRange(500, 500);
    EXPECT_EQ(maxAbsDifference(input, processor->process(input, false)), 0.0);
    // A value of another type counts as no range, and must neither throw nor leave an earlier
    // range in use.
    processor->setValue(3, std::string("not a range"), false);
    processor->reset();
    EXPECT_EQ(maxAbsDifference(input, processor->process(input, false)), 0.0);
}

TEST_F(FadeTest, ProcessAllocatesNothingWhileParametersChange)
{
    setRange(0, 480000);
    const auto input = makeSine(2, 512, 1000.0, 48000.0);
    // Runs once outside the count, so buffers set up by the first call are not held against the
    // later ones.
    processor->process(input, false);
    std::size_t allocations = 0;
    // Integer division gives 937 blocks. With the one before the loop they reach frame 480256, so
    // the last block also crosses the end of the range.
    for (int block = 0; block < 10 * 48000 / 512; ++block)
    {
        // Steps the dB range from 0 down to -99 and starts over. The change is made before the
        // counter exists, so only process is measured.
        processor->setParameterValue(FadeProcessor::rangeIndex, -static_cast<float>(block % 100), nullptr, false);
        AllocationCounter counter;
        processor->process(input, false);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

// Regression: a block longer than the prepared size grew the output buffer on the audio thread, freeing the old one
// (3 frees at the device thread's first long block in the catalogue). A long block gets an output of its own: the
// first may allocate it, none frees, later ones allocate nothing; the fade runs on across it.
TEST_F(FadeTest, ALongBlockFreesNothingAndLaterOnesAllocateNothing)
{
    processor->setParameterValue(FadeProcessor::fadeFunctionIndex, 2.0f, nullptr, true);
    setRange(0, 480000);
    const audio::Signal32 block(2, 512, 1.0f);
    // Longer than the 4,096 frames the output holds without a longer announced block.
    const audio::Signal32 longBlock(2, 9 * 512 + 77, 1.0f);
    // The long block has 9 * 512 + 77 = 4685 frames. Each round sends a short block first, so the
    // switch between the two lengths is repeated.
    for (int round = 0; round < 3; ++round)
    {
        (void)processor->process(block, false);
        std::size_t allocations = 0;
        std::size_t frees = 0;
        float first = 0.0f;
        {
            // The counts are read while output is still alive, so its own release is left out. The
            // expectations stay outside this scope because GoogleTest may allocate too.
            AllocationCounter counter;
            const auto output = processor->process(longBlock, false);
            first = output.getReadPointer(0)[0];
            allocations = counter.allocations();
            frees = counter.frees();
        }
        EXPECT_EQ(frees, 0u) << "round " << round;
        if (round > 0)
        {
            EXPECT_EQ(allocations, 0u) << "round " << round;
        }
        // A linear fade-out over the range: the long block starts where the short one before it ended.
        const std::int64_t at = round * (512 + 9 * 512 + 77) + 512;
        // In round 2 the long block starts at 2 * 5197 + 512 = 10906, a gain of about 0.9773.
        // Losing one short block would shift the gain by 512 / 480000, about 0.001, well above the
        // tolerance.
        EXPECT_NEAR(first, 1.0f - static_cast<float>(at) / 480000.0f, 1e-4f) << "round " << round;
    }
}

TEST_F(FadeTest, EditorEnablesTheRangeForItsCurvesAndDrawsTheGain)
{
    setRange(48000, 96000);
    editor = openEditor(*processor);
    settle();
    auto& combo = *findChildByName<juce::ComboBox>(*editor, "fadeFunctionCombo");
    auto& range = *findChildByName<juce::Slider>(*editor, "rangeSlider");
    auto& curve = *findChildByName<ui::CurveEditor>(*editor, "fadeCurve");
    auto& ruler = *findChildByName<ui::TimeRuler>(*editor, "timeRuler");
    EXPECT_EQ(combo.getText(), "Exponential");
    EXPECT_EQ(ruler.getRange().begin, 48000);
    // Only the two curves computed from a dB range enable the slider. Each text differs from the
    // one before, beginning with "Exponential" on screen, so the four choices make four undo
    // steps.
    for (const auto& [text, enabled] : {std::pair{"Linear", false}, std::pair{"Power", false},
                                        std::pair{"Exponential", true}, std::pair{"Logarithmic", true}})
    {
        // Notifies synchronously, so the slider's state can be checked at once.
        combo.setText(text, juce::sendNotificationSync);
        EXPECT_EQ(range.isEnabled(), enabled) << text;
    }
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 4);
    ASSERT_TRUE(curve.hasCurve(0));
    EXPECT_EQ(curve.getCurve(0)->points.size(), 608u);
    EXPECT_EQ(curve.getCurve(0)->lineColour, juce::Colour(0xffeeac18));

    findChildByName<juce::Button>(*editor, "fadeInToggle")->triggerClick();
    // The click is only posted, so it takes effect during the settling. The curve is redrawn by
    // then and starts at gain 0, as a fade-in must.
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(FadeProcessor::fadeDirectionIndex), 0.0f);
    EXPECT_NEAR(curve.getCurve(0)->points.front().y, 0.0f, 1e-6f);

    // Without a usable range the ruler keeps what it showed.
    processor->setValue(3, std::string("no range"), false);
    // Called directly, so the ruler is checked after a refresh that really saw the unusable value.
    editor->updateControls();
    EXPECT_EQ(ruler.getRange().begin, 48000);

    automate(*processor, FadeProcessor::rangeIndex, -20.0f, -40.0f);
    settle();
    EXPECT_DOUBLE_EQ(range.getValue(), -40.0);
}

TEST_F(FadeTest, PresetRoundTrip)
{
    // "Power" is not the default, which is "Exponential", so the opened editor can only show it if
    // the preset carried it over.
    presetRoundTrip(
        fadeId,
        [](audio::ProcessorUI& source)
        { findChildByName<juce::ComboBox>(source, "fadeFunctionCombo")->setText("Power", juce::sendNotificationSync); },
        [](audio::ProcessorUI& opened)
        { EXPECT_EQ(findChildByName<juce::ComboBox>(opened, "fadeFunctionCombo")->getText(), "Power"); });
}

TEST_F(FadeTest, Screenshot)
{
    // 480000 frames, ten seconds at 48 kHz. Range and parameter are set before the editor opens,
    // so it starts out with them.
    setRange(48000, 528000);
    processor->setParameterValue(FadeProcessor::rangeIndex, -40.0f, nullptr, true);
    editor = openEditor(*processor);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "fade");
}
} // namespace
} // namespace kelm::test::fadeeditortest
