/*
 * Tests the multiband dynamics editor: the layout of its four band strips, the filter display with
 * crossover handles and slope arrows, the spectrum, the meters, and closing the editor while audio
 * runs. Tests call open() first, which builds a processor with a stereo format and then its
 * editor. Edits go through sliders or through the handle callbacks, and are checked in the
 * parameters and in the handles handed back. Tests with sound feed blocks to the processor while
 * the editor is ticked, then read the resulting curves.
 */
#include "processor_ui/effects/MultibandDynamicsProcessor.h"
#include "tests/processor_ui/effects/DynamicsEditorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelm::test::multibanddynamicseditortest
{
namespace
{
using Handle = ui::CurveEditor::Handle;

constexpr const char* multibandId = "{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}";
constexpr double rate = 44100.0;
// Parameters are grouped by kind with one entry per band, so an index is band + 4 * group. Six
// groups for four bands fill 0 to 23, the three crossover frequencies follow from 24 and their
// slopes from 27.
constexpr int crossoverFrequency1 = 24;
constexpr int crossoverSlope1 = 27;

class MultibandEditorTest : public EffectEditorFixture
{
protected:
    // A sample rate of zero or less leaves the processor without a format. Being void lets the
    // helper use ASSERT, but a failed ASSERT returns only from here and the calling test goes on.
    void open(double sampleRate = rate)
    {
        // An editor left from an earlier call must go before the processor it shows is replaced.
        editor.reset();
        processor = makeProcessor(multibandId);
        ASSERT_NE(processor, nullptr);
        if (sampleRate > 0.0)
        {
            const auto format = audio::makeChannelLayout(2, sampleRate);
            ASSERT_TRUE(processor->setFormats(format, format));
            processor->setIntSetting(meterBlockFrames);
        }
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    MultibandDynamicsUI& ui() { return *dynamic_cast<MultibandDynamicsUI*>(editor.get()); }
    ui::CurveEditor& filter() { return *findChildByName<ui::CurveEditor>(*editor, "filterEditor"); }
    // A missing strip is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    DynamicsBandControls& strip(int band)
    {
        auto* found = findChildByName<DynamicsBandControls>(*editor, ("bandStrip" + std::to_string(band)).c_str());
        EXPECT_NE(found, nullptr);
        return *found;
    }
    float parameter(int index) const { return processor->getParameterValue(index); }

    /** A drag on the filter display as the curve editor reports it: started, moved, stored back. */
    void dragFilterHandle(int key, float x, float y)
    {
        auto handle = filter().getHandle(key);
        // The start is announced before the move, as in a real drag; the tests count one undo step
        // for each such call pair.
        ui().handleDragStarted(&filter(), key, handle);
        handle.x = x;
        handle.y = y;
        // The callback takes the handle by reference and may correct it, so the corrected copy is
        // what gets stored.
        ui().handleMoved(&filter(), key, handle);
        filter().setHandle(key, handle);
    }
};

TEST_F(MultibandEditorTest, IdentityLayoutAndBandColumns)
{
    open();
    EXPECT_EQ(processor->getName(), "Multiband Dynamics");
    EXPECT_EQ(editor->getWidth(), 1024);
    EXPECT_EQ(editor->getHeight(), 656);
    expectScreenFollowsTable({"Multiband Dynamics",
                              [&] { return std::unique_ptr<juce::Component>(processor->createEditor()); },
                              [] { return ui::describeChildren(MultibandDynamicsUI::table()); }},
                             {{1064, 680}});
    auto& typed = dynamic_cast<audio::MultibandDynamicsProcessor&>(*processor);
    expectScreenFollowsTable({"Band strip", [&] { return std::make_unique<DynamicsBandControls>(*editor, typed, 1); },
                              [] { return ui::describeChildren(DynamicsBandControls::table()); }},
                             {{260, 460}});
    struct Column
    {
        const char* text;
        int x;
        juce::uint32 colour;
    };
    // Columns repeat every 251 pixels: 18, 269, 520, 771.
    const Column columns[] = {{"Low Band", 18, 0xffcc6666},
                              {"Low Mid Band", 269, 0xff99cc66},
                              {"High Mid Band", 520, 0xff66cccc},
                              {"High Band", 771, 0xff9966cc}};
    for (int band = 0; band < 4; ++band)
    {
        const auto& column = columns[band];
        EXPECT_EQ(MultibandDynamicsUI::bandColour(band).getARGB(), column.colour);
        // Groups are found by their caption, because three of the four share the component name
        // bandGroup2.
        juce::GroupComponent* group = nullptr;
        for (auto* child : editor->getChildren())
            if (auto* g = dynamic_cast<juce::GroupComponent*>(child); g != nullptr && g->getText() == column.text)
                group = g;
        ASSERT_NE(group, nullptr) << column.text;
        EXPECT_EQ(group->getName(), band == 0 ? "bandGroup1" : "bandGroup2");
        // The group starts at y = 192 and ends at 648, 8 pixels above the editor's lower edge. The
        // strip inside it starts 4 pixels further right and ends at the same right edge.
        EXPECT_EQ(group->getBounds(), juce::Rectangle<int>(column.x, 656 - 464, 236, 456));
        EXPECT_EQ(group->findColour(juce::GroupComponent::textColourId).getARGB(), column.colour);
        EXPECT_EQ(strip(band).getBounds(), juce::Rectangle<int>(column.x + 4, 656 - 448, 232, 432));
    }
}

TEST_F(MultibandEditorTest, CrossoversArrowsAndSelection)
{
    open();
    // The axis is logarithmic from 20 Hz to half the sample rate, 22050 Hz. For 200 Hz that gives
    // log10(10) / log10(1102.5) = 0.3287; the other two positions correspond to about 632 Hz and
    // 2000 Hz.
    const float expectedX[] = {0.3287f, 0.4930f, 0.6574f};
    for (int c = 0; c < 3; ++c)
    {
        const auto handle = filter().getHandle(c);
        EXPECT_NEAR(handle.x, expectedX[c], 1e-4) << c;
        EXPECT_FLOAT_EQ(handle.y, 0.0f);
        // The first crossover is selected when the editor opens, so it alone has the highlight
        // colour and the arrows checked next.
        EXPECT_EQ(handle.colour.getARGB(), c == 0 ? 0xffeeac18u : 0xff808080u);
    }
    // 7.5 / 12 octaves either side of 200 Hz.
    for (const auto& [key, frequency, rotation] : {std::tuple{4097, 129.7f, 1}, std::tuple{4096, 308.4f, 3}})
    {
        const auto handle = filter().getHandle(key);
        EXPECT_NEAR(ui().positionToFrequency(handle.x), frequency, 0.1f) << key;
        EXPECT_FLOAT_EQ(handle.y, 0.5f);
        EXPECT_FLOAT_EQ(handle.size, 18.0f);
        EXPECT_EQ(handle.shape, 4);
        EXPECT_EQ(handle.rotation, rotation);
    }

    // Key -1 means no selection: the arrows disappear and the crossover handles all turn grey.
    ui().handleSelected(&filter(), -1);
    EXPECT_FALSE(filter().hasHandle(4096));
    EXPECT_FALSE(filter().hasHandle(4097));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(filter().getHandle(c).colour.getARGB(), 0xff808080u);
    ui().handleSelected(&filter(), 1);
    EXPECT_TRUE(filter().hasHandle(4096));
    EXPECT_EQ(filter().getHandle(1).colour.getARGB(), 0xffeeac18u);
}

TEST_F(MultibandEditorTest, HandleDragsWriteCrossoversAndSlopes)
{
    open();
    const auto crossoverX = filter().getHandle(0).x;
    // The slope is 7.5 divided by the arrow's distance from its crossover in octaves. At distance
    // zero this grows without limit, so the parameter stops at its maximum of 48. The arrow's
    // height is fixed, and the 0.2 is put back to 0.5.
    dragFilterHandle(4096, crossoverX, 0.2f);
    EXPECT_FLOAT_EQ(parameter(crossoverSlope1), 48.0f) << "onto its crossover";
    EXPECT_FLOAT_EQ(filter().getHandle(4096).y, 0.5f);
    // From 200 Hz down to 100 Hz is one octave, so the slope becomes 7.5 / 1.
    dragFilterHandle(4097, ui().frequencyToPosition(100.0f), 0.5f);
    EXPECT_NEAR(parameter(crossoverSlope1), 7.5f, 0.01f) << "one octave below";
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 2);

    // The right edge stands for 22050 Hz, but the parameter ends at 20000. The handle therefore
    // returns to log10(1000) / log10(1102.5) = 0.9861, and its height to 0.
    dragFilterHandle(0, 1.0f, 0.7f);
    EXPECT_FLOAT_EQ(parameter(crossoverFrequency1), 20000.0f);
    const auto handle = filter().getHandle(0);
    EXPECT_NEAR(handle.x, 0.9861f, 1e-4) << "replaced where the clamped parameter puts it";
    EXPECT_FLOAT_EQ(handle.y, 0.0f);
    EXPECT_GT(handle.x, filter().getHandle(2).x) << "not reordered";

    // The logarithm of 0 Hz is minus infinity, so the position has to be held at the left edge.
    // The loops check that no infinite or undefined number reaches the other handles or the band
    // curves.
    processor->setParameterValue(crossoverFrequency1, 0.0f, nullptr, true);
    settle();
    EXPECT_FLOAT_EQ(filter().getHandle(0).x, 0.0f);
    for (const auto key : filter().getHandleIds())
    {
        EXPECT_TRUE(std::isfinite(filter().getHandle(key).x)) << key;
        EXPECT_TRUE(std::isfinite(filter().getHandle(key).y)) << key;
    }
    for (int curve = 1; curve <= 4; ++curve)
        for (const auto& point : curveOf(*editor, curve, "filterEditor").points)
            ASSERT_TRUE(std::isfinite(point.y)) << curve;
}

TEST_F(MultibandEditorTest, BandCurvesAndSpectrum)
{
    open();
    // Curve 0 is the spectrum and curves 1 to 4 belong to bands 0 to 3, hence the band + 1 below.
    EXPECT_FALSE(filter().hasCurve(0)) << "no spectrum before audio";
    for (int band = 0; band < 4; ++band)
    {
        const auto curve = curveOf(*editor, band + 1, "filterEditor");
        EXPECT_EQ(curve.lineColour, MultibandDynamicsUI::bandColour(band));
        // Curves carry one point for each pixel of the display's width.
        ASSERT_EQ(static_cast<int>(curve.points.size()), filter().getWidth());
    }
    // Band 0 passes 20 Hz at 0 dB (y 0.5), band 3 stops it.
    EXPECT_NEAR(curveOf(*editor, 1, "filterEditor").points.front().y, 0.5f, 0.02f);
    EXPECT_LT(curveOf(*editor, 4, "filterEditor").points.front().y, 0.1f);

    feedWhileTicking(*processor, *editor, cutIntoBlocks(makeSine(2, static_cast<int>(rate), 1000.0, rate)), rate);
    const auto spectrum = curveOf(*editor, 0, "filterEditor");
    ASSERT_EQ(static_cast<int>(spectrum.points.size()), filter().getWidth());
    EXPECT_EQ(spectrum.fillColour.getARGB(), 0x7fffffffu);
    for (const auto& point : spectrum.points)
        ASSERT_TRUE(std::isfinite(point.y));
}

TEST_F(MultibandEditorTest, StripsBindTheirBandAndMarkersWriteIt)
{
    open();
    auto& strip2 = strip(2);
    EXPECT_EQ(strip2.getBand(), 2);
    // The indices are those of band 2 in each group of four: 2, 6, 10 and so on.
    const std::pair<const char*, int> bindings[] = {{"gainSlider", 2},        {"thresholdSlider", 6},
                                                    {"ratioSlider", 10},      {"softKneeSlider", 14},
                                                    {"attackTimeSlider", 18}, {"releaseTimeSlider", 22}};
    for (const auto& [name, index] : bindings)
    {
        auto* slider = findChildByName<juce::Slider>(strip2, name);
        ASSERT_NE(slider, nullptr) << name;
        // The middle of the slider's own range is valid for each control, whatever its limits are.
        const auto value = (slider->getMinimum() + slider->getMaximum()) / 2.0;
        slider->setValue(value, juce::sendNotificationSync);
        EXPECT_NEAR(parameter(index), value, 0.06) << name;
    }

    auto& graph = *findChildByName<ui::CurveEditor>(strip(0), "gainCurveComponent");
    EXPECT_FLOAT_EQ(graph.getHandle(0).size, 24.0f);
    // This copies the curve, so the later comparison is not made against the updated one.
    const auto before = *graph.getCurve(DynamicsBandControls::transferCurveKey);
    findChildByName<juce::Slider>(strip(0), "gainSlider")->setValue(6.0, juce::sendNotificationSync);
    settle();
    EXPECT_EQ(graph.getCurve(DynamicsBandControls::transferCurveKey)->points, before.points);
    // The gain moves neither the transfer curve nor the threshold handle. The graph spans 60 dB,
    // so a threshold of -12 dB sits at (-12 + 60) / 60 = 0.8.
    EXPECT_FLOAT_EQ(graph.getHandle(0).x, 0.8f);

    const auto steps = settings(*processor).getNumUndoSteps();
    auto handle = graph.getHandle(0);
    strip(0).handleDragStarted(&graph, 0, handle);
    // Half way along the axis is -60 + 0.5 * 60 = -30 dB. Handle 0 moves only sideways, so its
    // height is reset to 0, while handle 1 follows to the height of -30 dB, which is 0.5.
    handle.x = 0.5f;
    handle.y = 0.4f;
    strip(0).handleMoved(&graph, 0, handle);
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), steps + 1) << "the drag is a step of the multiband processor";
    EXPECT_FLOAT_EQ(parameter(4), -30.0f);
    EXPECT_FLOAT_EQ(handle.y, 0.0f);
    EXPECT_NEAR(graph.getHandle(1).y, 0.5f, 1e-5);
}

TEST_F(MultibandEditorTest, EachBandsMetersHearOnlyThatBand)
{
    open();
    SineShape shape;
    // A level of -12 dB is an amplitude of about 0.251.
    shape.amplitude = std::pow(10.0, -12.0 / 20.0);
    // 100 Hz lies below the first crossover at 200 Hz, so the tone belongs to band 0 and band 3
    // should stay near silence.
    feedWhileTicking(*processor, *editor, cutIntoBlocks(makeSine(2, static_cast<int>(2 * rate), 100.0, rate, shape)),
                     rate);
    auto levelOf = [&](int band)
    { return curveOf(strip(band), DynamicsBandControls::levelHistoryKey).points.back().y; };
    // computeOutputLevel(-12, 2, 8, -12) = -13 dB.
    EXPECT_NEAR(levelOf(0), (-13.0f + 60.0f) / 60.0f, 0.03f);
    EXPECT_LT(levelOf(3), 0.1f);
}

TEST_F(MultibandEditorTest, FormatChangeFromAWorkerRescalesTheFrequencyAxis)
{
    open();
    // The format is changed on another thread. Joining it first and settling afterwards gives the
    // message thread the chance to update the axis.
    ProcessorWorker worker(
        [&](int)
        {
            const auto format = audio::makeChannelLayout(2, 48000.0);
            processor->setFormats(format, format);
        },
        1);
    worker.join();
    settle();
    auto& axis = *findChildByName<ui::Axis>(*editor, "frequencyAxis");
    EXPECT_DOUBLE_EQ(axis.getMinimum(), 20.0);
    EXPECT_DOUBLE_EQ(axis.getMaximum(), 24000.0);
    // Curves and handles keep their mapping until the next refresh, then follow the new rate.
    editor->updateControls();
    // With the upper end at 24000 Hz the 200 Hz handle moves from 0.3287 to about 0.3248.
    EXPECT_NEAR(filter().getHandle(0).x, std::log10(200.0f / 20.0f) / std::log10(24000.0f / 20.0f), 1e-5);
    EXPECT_NEAR(ui().positionToFrequency(1.0f), 24000.0f, 0.5f);
}

TEST_F(MultibandEditorTest, ClosingWhileAudioRunsAndSteadyProcessingAllocatesNothing)
{
    open();
    const auto blocks = cutIntoBlocks(makeSine(2, static_cast<int>(10 * rate), 1000.0, rate));
    // This is the number of blocks of meterBlockFrames in one second, processed before counting so
    // that allocations made on first use are left out.
    const auto warmUp = static_cast<size_t>(rate / meterBlockFrames);
    std::atomic<bool> done{false};
    std::size_t allocations = 0;
    std::thread worker(
        [&]
        {
            for (size_t i = 0; i < warmUp; ++i)
                processor->process(blocks[i], false);
            AllocationCounter counter;
            for (size_t i = warmUp; i < blocks.size(); ++i)
                processor->process(blocks[i], false);
            // The count is written before the atomic flag is set and read after the join, so a
            // plain variable is enough.
            allocations = counter.count();
            done = true;
        });
    // The editor keeps reading the meters and handling messages meanwhile, so the count is taken
    // with a live display attached.
    while (!done)
    {
        drainMetersAndTick(*editor);
        pumpMessages(5);
    }
    worker.join();
    EXPECT_EQ(allocations, 0u);

    // The player goes on until the editor is closed and a few blocks after, however slowly it is scheduled.
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    BlockPlayer player(
        [&](std::int64_t i)
        {
            // The flag is read before processing, so a block that was already running when the
            // editor closed is not counted as played after it.
            const bool closedBefore = closed;
            processor->process(blocks[static_cast<size_t>(i) % blocks.size()], false);
            if (closedBefore)
                ++afterClose;
        });
    ASSERT_TRUE(player.pumpUntilPlayed(20)) << "the player never got going";
    // The editor is destroyed while the player is still calling process() on the other thread.
    editor.reset();
    closed = true;
    ASSERT_TRUE(player.pumpUntilPlayed(5)) << "the player stopped at the close";
    player.stop();
    // Of the five blocks played after the close, the first may have begun before it.
    EXPECT_GE(afterClose.load(), 4);
}

TEST_F(MultibandEditorTest, PresetsAndAutomation)
{
    presetRoundTrip(
        multibandId,
        [](audio::ProcessorUI& e)
        {
            // Slider names repeat in each strip, so the strip is looked up first and the slider
            // inside it.
            auto* strip = findChildByName<DynamicsBandControls>(e, "bandStrip1");
            findChildByName<juce::Slider>(*strip, "ratioSlider")->setValue(4.0, juce::sendNotificationSync);
            findChildByName<juce::Slider>(e, "inputLevelSlider")->setValue(-3.0, juce::sendNotificationSync);
        },
        [](audio::ProcessorUI& e)
        {
            auto* strip = findChildByName<DynamicsBandControls>(e, "bandStrip1");
            EXPECT_NEAR(findChildByName<juce::Slider>(*strip, "ratioSlider")->getValue(), 4.0, 1e-4);
            EXPECT_NEAR(findChildByName<juce::Slider>(e, "inputLevelSlider")->getValue(), -3.0, 1e-4);
        });
    open();
    // The automated crossover goes from 300 to 400 Hz, and the handle must end at the last value.
    automate(*processor, crossoverFrequency1, 300.0f, 400.0f);
    settle();
    EXPECT_NEAR(ui().positionToFrequency(filter().getHandle(0).x), 400.0f, 0.5f);
}

TEST_F(MultibandEditorTest, Screenshot)
{
    open();
    feedWhileTicking(*processor, *editor, cutIntoBlocks(makePinkNoiseWithBurst(2, 3.0, rate, -12.0, 1.5, 2.0, 7)),
                     rate);
    // The meters are drained once more so that the picture includes what the last blocks produced.
    drainMetersAndTick(*editor);
    KELM_EXPECT_SCREENSHOT(*editor, "multiband-dynamics");
}
} // namespace
} // namespace kelm::test::multibanddynamicseditortest
