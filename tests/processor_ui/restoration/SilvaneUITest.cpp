/*
 * Checks that a hum remover's editor and its processor stay in step, and that magnitudes turn into
 * the right curve points. The fixture opens the editor on a processor and stops its timer, so the
 * tests refresh the display themselves with updateControls or timerCallback before reading handles
 * back from the curve editor. Handle 0 is the triangle at the base frequency, and the handles from
 * 1 on are the harmonic lines. The curve tests need neither editor nor processor and call
 * createSpectrumCurve directly.
 */
#include "processor_ui/restoration/SilvaneUI.h"
#include "processor_ui/restoration/SpectrumCurve.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"

namespace kelm::test::silvaneuitest
{
namespace
{
class SilvaneUITest : public RestorationTest
{
protected:
    void SetUp() override
    {
        processor = make<audio::SilvaneProcessor>();
        ASSERT_NE(processor, nullptr);
        editor = openEditor<audio::SilvaneUI>(*processor);
        ASSERT_NE(editor, nullptr);
        editor->stopTimer();
    }

    ui::CurveEditor& spectrum() { return *editor->spectrumCurveEditor; }

    /** The frequencies of the harmonic lines (handles 1 ...). */
    std::vector<float> harmonicLines()
    {
        std::vector<float> lines;
        // Relies on the ids running on without a gap: the first missing id ends the list. The
        // editor's own mapping turns positions back into Hz, so the tests can state plain
        // frequencies.
        for (int id = 1; spectrum().hasHandle(id); ++id)
            lines.push_back(editor->positionToFrequency(spectrum().getHandle(id).x));
        return lines;
    }

    // Writes to the processor and then refreshes the controls at once, since no timer does so
    // here.
    void set(int index, float value)
    {
        processor->setParameterValue(index, value, nullptr, false);
        editor->updateControls();
    }

    std::shared_ptr<audio::SilvaneProcessor> processor;
    // Declared after the processor, so it is destroyed first and does not outlive what it was
    // opened on.
    std::unique_ptr<audio::SilvaneUI> editor;
};

TEST_F(SilvaneUITest, HarmonicLinesFollowTheOddSwitch)
{
    set(audio::Dehummer::numberOfHarmonicsIndex, 3.0f);
    const auto expectLines = [&](std::vector<float> expected)
    {
        const auto lines = harmonicLines();
        // A failed ASSERT leaves only the lambda, but that is enough to keep the loop from running
        // past the shorter list.
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NEAR(lines[i], expected[i], 0.01f);
    };
    expectLines({50.0f, 100.0f, 150.0f});
    ASSERT_TRUE(clickButton(*editor->oddHarmonicsToggle));
    EXPECT_EQ(processor->getParameterValue(audio::Dehummer::onlyOddHarmonicsIndex), 1.0f);
    editor->timerCallback();
    // The switch keeps three lines and spreads them out: 1, 3 and 5 times 50 Hz instead of 1, 2
    // and 3 times.
    expectLines({50.0f, 150.0f, 250.0f});

    const auto triangle = spectrum().getHandle(0);
    EXPECT_EQ(triangle.shape, 3);
    EXPECT_EQ(triangle.colour, juce::Colour(0xffeeac18));
    EXPECT_EQ(triangle.y, 1.0f);
    EXPECT_NEAR(editor->positionToFrequency(triangle.x), 50.0f, 0.01f);
    EXPECT_EQ(spectrum().getHandle(1).shape, 0);
    EXPECT_EQ(spectrum().getHandle(1).flags, 16);
}

TEST_F(SilvaneUITest, AggressiveModeColoursEveryLineAndDisablesSensitivity)
{
    set(audio::Dehummer::numberOfHarmonicsIndex, 3.0f);
    ASSERT_TRUE(clickButton(*editor->aggressiveToggle));
    editor->timerCallback();
    EXPECT_FALSE(editor->sensitivitySlider->isEnabled());
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(spectrum().getHandle(id).colour, juce::Colour(0xff008000)) << id;
    ASSERT_TRUE(clickButton(*editor->aggressiveToggle));
    editor->timerCallback();
    EXPECT_TRUE(editor->sensitivitySlider->isEnabled());
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(spectrum().getHandle(id).colour, juce::Colour(0xffff0000)) << id; // nothing detected yet
}

TEST_F(SilvaneUITest, NoHarmonicsLeaveOnlyTheTriangle)
{
    set(audio::Dehummer::numberOfHarmonicsIndex, 0.0f);
    EXPECT_EQ(spectrum().getHandleIds(), std::vector<int>{0});
}

TEST_F(SilvaneUITest, TheTriangleStopsAtTheFrequencyLimits)
{
    // A position past either limit is pulled back: 1.0 ends at 500 Hz, and -0.2 ends at 40 Hz.
    for (const auto& [x, limit] : {std::pair{1.0f, 500.0f}, std::pair{-0.2f, 40.0f}})
    {
        auto copy = spectrum().getHandle(0);
        editor->handleDragStarted(&spectrum(), 0, copy);
        copy.x = x;
        copy.y = 0.2f;
        // The result comes back through the copy: x is corrected to the limit and y returns to 1,
        // so a drag moves the triangle sideways only.
        editor->handleMoved(&spectrum(), 0, copy);
        EXPECT_FLOAT_EQ(processor->getParameterValue(0), limit);
        EXPECT_EQ(copy.y, 1.0f);
        EXPECT_NEAR(copy.x, editor->frequencyToPosition(limit), 1e-5f);
        EXPECT_EQ(editor->frequencySlider->getValue(), limit);
    }
}

TEST_F(SilvaneUITest, FrequencyGridFollowsTheSampleRate)
{
    editor->updateGrid(44100.0);
    const auto& grid = editor->getFrequencyGrid();
    // Steps of 10, 100, 1000 and 10000 Hz from 30 to 20000 Hz give 7 + 9 + 9 + 2 = 27 lines.
    ASSERT_EQ(grid.size(), 27u);
    EXPECT_NEAR(editor->positionToFrequency(grid.front()), 30.0f, 1e-3f);
    EXPECT_NEAR(editor->positionToFrequency(grid.back()), 20000.0f, 0.1f);
    // At 60 Hz half the rate is 30 Hz, no higher than the first line, so the grid stays empty, as
    // it does with no rate at all.
    for (double rate : {60.0, 0.0})
    {
        editor->updateGrid(rate);
        EXPECT_TRUE(editor->getFrequencyGrid().empty()) << rate;
    }
    // Opened before the first format, the editor draws its grid once the format comes.
    prepare(*processor);
    EXPECT_EQ(editor->getFrequencyGrid().size(), 27u);
}

TEST_F(SilvaneUITest, SpectrumIsDrawnOnlyOnceThereIsOne)
{
    // There is no format and no audio yet: the tick must leave the curve out but keep the
    // triangle.
    editor->timerCallback();
    EXPECT_FALSE(spectrum().hasCurve(0));
    EXPECT_TRUE(spectrum().hasHandle(0));
    prepare(*processor);
    push(*processor, makeMusicWithHum(0.5));
    editor->timerCallback();
    auto curve = spectrum().getCurve(0);
    ASSERT_NE(curve, nullptr);
    EXPECT_FALSE(curve->points.empty());
    EXPECT_EQ(curve->fillColour, juce::Colour(0x40ffffff));
}

TEST(SpectrumCurveTest, PeakLandsAtItsFrequency)
{
    constexpr int bins = 8193;
    constexpr double rate = 44100.0;
    audio::Signal32 magnitudes(2, bins);
    for (int c = 0; c < 2; ++c)
        std::fill_n(magnitudes.getWritePointer(c), bins, 1e-4f);
    // 8193000 / 22051 is about 371.55, so the peak goes into bin 372.
    const int peakBin = static_cast<int>(std::lround(1000.0 * bins / (rate * 0.5 + 1.0)));
    for (int c = 0; c < 2; ++c)
        magnitudes.getWritePointer(c)[peakBin] = 1.0f;
    const auto curve =
        audio::createSpectrumCurve(magnitudes, {}, juce::Colour(0x40ffffff), rate, 600, 40.0f, 2000.0f, -100.0f, 0.0f);
    ASSERT_FALSE(curve.points.empty());
    const auto highest =
        std::max_element(curve.points.begin(), curve.points.end(), [](auto a, auto b) { return a.y < b.y; });
    // On a logarithmic axis from 40 to 2000 Hz, 1000 Hz lies at ln 25 / ln 50 = 0.8228.
    EXPECT_NEAR(highest->x, 0.8228f, 0.01f);
    EXPECT_FLOAT_EQ(highest->y, 1.0f);
    EXPECT_FLOAT_EQ(curve.points.front().y, 0.2f); // -80 dB on -100 ... 0
    EXPECT_EQ(curve.thickness, 1.5f);
}

TEST(SpectrumCurveTest, EdgeCases)
{
    // Four bins over 22050 Hz are each more than 5000 Hz wide, so the range from 40 to 2000 Hz
    // falls into the first.
    audio::Signal32 few(1, 4);
    std::fill_n(few.getWritePointer(0), 4, 0.5f);
    // All columns fall on one bin: one point.
    EXPECT_EQ(audio::createSpectrumCurve(few, {}, {}, 44100.0, 200, 40.0f, 2000.0f, -100.0f, 0.0f).points.size(), 1u);
    // No rate, no points.
    EXPECT_TRUE(audio::createSpectrumCurve(few, {}, {}, 0.0, 200, 40.0f, 2000.0f, -100.0f, 0.0f).points.empty());
    EXPECT_TRUE(audio::createSpectrumCurve(few, {}, {}, -1.0, 200, 40.0f, 2000.0f, -100.0f, 0.0f).points.empty());
    // Zero and non-finite magnitudes lie at the bottom.
    for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        std::fill_n(few.getWritePointer(0), 4, bad);
        const auto curve = audio::createSpectrumCurve(few, {}, {}, 44100.0, 200, 40.0f, 2000.0f, -100.0f, 0.0f);
        ASSERT_EQ(curve.points.size(), 1u);
        EXPECT_EQ(curve.points.front().y, 0.0f);
    }
    EXPECT_TRUE(audio::createSpectrumCurve({}, {}, {}, 44100.0, 200, 40.0f, 2000.0f, -100.0f, 0.0f).points.empty());
}
} // namespace
} // namespace kelm::test::silvaneuitest
