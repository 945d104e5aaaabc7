/*
 * Checks that the time stretch editor keeps its duration fields, tempo fields and slider in step
 * with a single percentage parameter, and that typed entries are converted back to that
 * percentage. The fixture makes the processor in SetUp; open then gives it a format and, if asked,
 * a range before the editor is built. With 10 seconds of range and a tempo of 120, a percentage of
 * 200 means 20 seconds and a tempo of 60. One test needs no editor and measures the length of
 * processed audio instead.
 */
#include "core/Range.h"
#include "processor_ui/effects/TimeStretchProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::test::timestretcheditortest
{
namespace
{
using audio::TimeScaleModification;

constexpr const char* stretchId = "{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}";
constexpr int factorIndex = TimeScaleModification::timeScaleFactorIndex;

class TimeStretchEditorTest : public EffectEditorFixture
{
protected:
    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        processor = makeProcessor(stretchId);
        ASSERT_NE(processor, nullptr);
    }

    // The range of 441000 frames at 44100 Hz is exactly 10 seconds, which keeps the expected
    // durations round. Format and range are set before the editor is built, so it opens with them
    // in place.
    void open(bool withRange)
    {
        const auto format = audio::makeChannelLayout(1, 44100.0);
        ASSERT_TRUE(processor->setFormats(format, format));
        if (withRange)
            processor->setValue(3, types::Range<long long>(0, 441000), false);
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    juce::TextEditor& field(const char* name) { return *findChildByName<juce::TextEditor>(*editor, name); }

    // Sets the text without a change message and then calls the return key handler directly, so an
    // entry is committed without keyboard focus and its result can be checked at once.
    void type(const char* name, const char* text)
    {
        field(name).setText(text, false);
        static_cast<TimeStretchUI&>(*editor).textEditorReturnKeyPressed(field(name));
    }

    float percent() const { return processor->getParameterValue(factorIndex); }
};

TEST_F(TimeStretchEditorTest, FieldsFollowTheRangeTempoAndPercentage)
{
    open(true);
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 180);
    processor->setParameterValue(factorIndex, 200.0f, nullptr, true);
    settle();
    EXPECT_EQ(field("originalDurationEditor").getText(), "00:00:10:000");
    EXPECT_EQ(field("newDurationEditor").getText(), "00:00:20:000");
    EXPECT_EQ(field("originalTempoEditor").getText(), "120.00");
    EXPECT_EQ(field("newTempoEditor").getText(), "60.00");

    findChildByName<juce::Slider>(*editor, "durationScaleSlider")->setValue(50.0, juce::sendNotificationSync);
    // No settle here: the slider notifies synchronously, and the fields must already show half of
    // 10 seconds and twice the tempo of 120.
    EXPECT_EQ(field("newDurationEditor").getText(), "00:00:05:000");
    EXPECT_EQ(field("newTempoEditor").getText(), "240.00");
}

TEST_F(TimeStretchEditorTest, TypedEntriesSetThePercentage)
{
    open(true);
    struct Row
    {
        const char* field;
        const char* text;
        float expected;
        const char* shownAfter;
    };
    // The percentage is 120 divided by the new tempo, times 100, held between 25 and 400. A tempo
    // of 60 gives 200; 12 would give 1000, stops at 400, and the field is rewritten to the
    // matching 30.00. Zero and plain words also end at 400, and a negative tempo ends at 25, shown
    // as 480.00.
    const Row rows[] = {
        {"newDurationEditor", "00:00:05:000", 50.0f, "00:00:05:000"},
        {"newTempoEditor", "60", 200.0f, "60.00"},
        {"newTempoEditor", "30", 400.0f, "30.00"},
        {"newTempoEditor", "12", 400.0f, "30.00"},
        {"newTempoEditor", "0", 400.0f, "30.00"},
        {"newTempoEditor", "abc", 400.0f, "30.00"},
        {"newTempoEditor", "-5", 25.0f, "480.00"},
    };
    for (const auto& row : rows)
    {
        // Each row starts from 100, so a result of 400 cannot be left over from the row before.
        processor->setParameterValue(factorIndex, 100.0f, nullptr, true);
        type(row.field, row.text);
        EXPECT_FLOAT_EQ(percent(), row.expected) << row.text;
        EXPECT_EQ(field(row.field).getText(), row.shownAfter) << row.text;
    }
    // Entries typed into the fields record no undo steps.
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 0);

    // A duration that does not parse changes nothing and keeps the typed text.
    processor->setParameterValue(factorIndex, 150.0f, nullptr, true);
    type("newDurationEditor", "ten seconds");
    EXPECT_FLOAT_EQ(percent(), 150.0f);
    EXPECT_EQ(field("newDurationEditor").getText(), "ten seconds");
}

TEST_F(TimeStretchEditorTest, WithoutARangeOnlyTheTempoWorks)
{
    open(false);
    EXPECT_TRUE(field("originalDurationEditor").isEmpty());
    EXPECT_TRUE(field("newDurationEditor").isEmpty());
    type("newDurationEditor", "00:00:05:000");
    // Without a range there is no original duration to compare with, so the percentage stays at
    // its starting 100. A tempo needs no range: 60 against 120 still gives 200.
    EXPECT_FLOAT_EQ(percent(), 100.0f);
    type("newTempoEditor", "60");
    EXPECT_FLOAT_EQ(percent(), 200.0f);

    // A range of no frames: a typed duration has nothing to scale.
    processor->setValue(3, types::Range<long long>(500, 500), false);
    // Refreshes the editor directly instead of waiting for a posted update. The 200 from the tempo
    // entry must survive the duration typed next.
    editor->updateControls();
    type("newDurationEditor", "00:00:05:000");
    EXPECT_FLOAT_EQ(percent(), 200.0f);

    // A tempo property that is no tempo reads as 120.
    processor->setFloat(0, -3.0f, false);
    editor->updateControls();
    EXPECT_EQ(field("originalTempoEditor").getText(), "120.00");
}

TEST_F(TimeStretchEditorTest, LengthRatioOfTheProcessedSignal)
{
    const auto format = audio::makeChannelLayout(1, 44100.0);
    ASSERT_TRUE(processor->setFormats(format, format));
    // Percentage and block size are set before reset, and processing starts only after it.
    processor->setParameterValue(factorIndex, 150.0f, nullptr, true);
    processor->setIntSetting(1024);
    processor->reset();
    // The same block is fed in again and again. Its ends do not join up as one sine, which is no
    // matter here because only frames are counted.
    const auto block = makeSine(1, 1024, 440.0, 44100.0);
    // Two seconds of input; the second second, past the start-up latency, shows the steady output rate.
    long long produced = 0;
    // 88200 / 1024 gives 86 whole blocks. Counting starts at block 43, so 43 blocks or 44032 input
    // frames are measured, and at 150 percent about 66048 frames should come out.
    constexpr int blocks = 2 * 44100 / 1024;
    for (int i = 0; i < blocks; ++i)
    {
        const int frames = processor->process(block, false).getNumFrames();
        if (i >= blocks / 2)
            produced += frames;
    }
    const double ratio = static_cast<double>(produced) / static_cast<double>((blocks - blocks / 2) * 1024);
    EXPECT_DOUBLE_EQ(processor->getLatencyInfo().rateRatio, 1.5);
    EXPECT_NEAR(ratio, 1.5, 0.02);
}

TEST_F(TimeStretchEditorTest, AutomationAndPresets)
{
    open(true);
    automate(*processor, factorIndex, 80.0f, 300.0f);
    settle();
    // The field shows the end value of the automation: 300 percent of 10 seconds.
    EXPECT_EQ(field("newDurationEditor").getText(), "00:00:30:000");
    presetRoundTrip(
        stretchId,
        [](audio::ProcessorUI& source)
        { findChildByName<juce::Slider>(source, "durationScaleSlider")->setValue(175.0, juce::sendNotificationSync); },
        [](audio::ProcessorUI& opened)
        { EXPECT_DOUBLE_EQ(findChildByName<juce::Slider>(opened, "durationScaleSlider")->getValue(), 175.0); });
}

TEST_F(TimeStretchEditorTest, Screenshot)
{
    open(true);
    // At 150 percent the new duration of 15 seconds and the new tempo of 80 differ from the
    // originals, so the picture tells the fields apart.
    processor->setParameterValue(factorIndex, 150.0f, nullptr, true);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "time-stretch");
}
} // namespace
} // namespace kelm::test::timestretcheditortest
