/*
 * Tests the Dynamics and Limit editors together with the processors behind them. open replaces
 * processor and editor as a pair; the tests then act on one side and read the other, so a marker
 * or button should change parameters, and a parameter set on the processor should show after
 * settle. Audio tests push blocks through process and tick the editor so that measured levels
 * arrive as history curves. Curve positions run from 0 to 1 over the decibel range, -60 to 0 dB
 * for Dynamics and -32 to 0 dB for Limit.
 */
#include "core/TranslationHook.h"
#include "processor_ui/effects/DynamicsProcessor.h"
#include "processor_ui/effects/LimitProcessor.h"
#include "processor_ui/effects/MultibandDynamicsProcessor.h"
#include "tests/processor_ui/effects/DynamicsEditorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelm::test::dynamicseditortest
{
namespace
{
using audio::Dynamics;
using audio::Limiter;
using Handle = ui::CurveEditor::Handle;

constexpr const char* dynamicsId = "{A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}";
constexpr const char* limitId = "{328E1182-BA46-447D-8EBE-2C5F209AAEE6}";
constexpr double rate = 44100.0;

class DynamicsEditorTest : public EffectEditorFixture
{
protected:
    void open(const char* guid, double sampleRate = rate)
    {
        // Tests call open several times, so the old editor has to go before the processor it shows
        // is replaced.
        editor.reset();
        processor = makeProcessor(guid);
        ASSERT_NE(processor, nullptr);
        // A rate of 0 leaves the processor without a format and without the meter block length.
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

    ui::CurveEditor& graph() { return child<ui::CurveEditor>("gainCurveComponent"); }
    // Valid only while a Dynamics editor is open; with a Limit editor the cast yields null.
    DynamicsUI& dynamicsEditor() { return *dynamic_cast<DynamicsUI*>(editor.get()); }
    float parameter(int index) const { return processor->getParameterValue(index); }

    /** A drag of handle key to (x, y) as the curve editor reports it: started, moved, stored back. */
    void dragHandle(int key, float x, float y)
    {
        // Works on a copy that is stored back last. handleMoved may correct it, as when a
        // threshold marker dragged to y 0.3 ends on the bottom edge at 0, and the stored handle
        // then shows the correction.
        auto handle = graph().getHandle(key);
        dynamicsEditor().handleDragStarted(&graph(), key, handle);
        handle.x = x;
        handle.y = y;
        dynamicsEditor().handleMoved(&graph(), key, handle);
        graph().setHandle(key, handle);
    }
};

TEST_F(DynamicsEditorTest, IdentityAndChildrenFollowTheTables)
{
    struct Row
    {
        const char* guid;
        const char* name;
        int width;
        int height;
        // A function hides the differing table types of the two editors, so both rows fit one
        // struct.
        std::function<std::vector<ui::ChildSpec>()> table;
    };
    for (const auto& row :
         {Row{dynamicsId, "Dynamics", 654, 600, [] { return ui::describeChildren(DynamicsUI::table()); }},
          Row{limitId, "Limit", 680, 400, [] { return ui::describeChildren(LimitUI::table()); }}})
    {
        open(row.guid);
        EXPECT_EQ(processor->getName(), row.name);
        EXPECT_EQ(processor->getProcessorId(), Guid::fromString(row.guid));
        EXPECT_EQ(editor->getWidth(), row.width);
        EXPECT_EQ(editor->getHeight(), row.height);
        expectScreenFollowsTable(
            {row.name, [&] { return std::unique_ptr<juce::Component>(processor->createEditor()); }, row.table},
            {{row.width + 40, row.height + 24}});
    }
    open(dynamicsId);
    // The graph's width of 456 matters beyond layout: the transfer curve has the same number of
    // points. The two meters stand side by side, from 510 to 526 and from 526 to 542.
    EXPECT_EQ(child<juce::Component>("gainCurveComponent").getBounds(), juce::Rectangle<int>(56, 96, 456, 328));
    EXPECT_EQ(child<juce::Component>("levelMeter").getBounds(), juce::Rectangle<int>(526, 96, 16, 328));
    EXPECT_EQ(child<juce::Component>("changeMeter").getBounds(), juce::Rectangle<int>(510, 96, 16, 328));
    EXPECT_EQ(child<juce::Component>("autoMakeupButton").getBounds(), juce::Rectangle<int>(548, 147, 20, 22));
    EXPECT_EQ(child<juce::Label>("ratioUnit").getText(), ":1");
    for (const auto* name : {"levelMeter", "changeMeter"})
    {
        auto& meter = child<LevelMeter>(name);
        EXPECT_TRUE(meter.isCompact());
        EXPECT_EQ(meter.getOversampling(), 1);
        EXPECT_FLOAT_EQ(meter.getPeakHoldTime(), 5.0f);
        EXPECT_FLOAT_EQ(meter.getMinLevel(), -60.0f);
    }
    EXPECT_EQ(child<LevelMeter>("changeMeter").getMode(), LevelMeter::CustomInverted);

    open(limitId);
    // Two labels share one name, so a lookup by name could not tell them apart. Child order does
    // it instead, the first one found being the pre-compressor heading.
    int headings = 0;
    for (auto* component : editor->getChildren())
        if (component->getName() == "preCompressorLabel")
        {
            auto* label = dynamic_cast<juce::Label*>(component);
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->getFont().isBold());
            const auto first = headings++ == 0;
            EXPECT_EQ(label->getText(), first ? "PRE-COMPRESSOR" : "PEAK SUPPRESSION");
            EXPECT_EQ(label->getBounds(),
                      first ? juce::Rectangle<int>(8, 264, 256, 16) : juce::Rectangle<int>(268, 264, 168, 16));
            EXPECT_EQ(label->findColour(juce::Label::backgroundColourId).getARGB(), first ? 0x4030801eu : 0x40801e1eu);
        }
    // Fails if a heading is absent, which the loop alone would let pass.
    EXPECT_EQ(headings, 2);
    EXPECT_FLOAT_EQ(child<LevelMeter>("levelMeter").getMinLevel(), -32.0f);
}

TEST_F(DynamicsEditorTest, TheCataloguesDynamicsRowsComeFromTheFactory)
{
    int found = 0;
    for (const auto& row : processorCatalogue)
        for (const auto* id : {dynamicsId, limitId, "{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}"})
            if (Guid::fromString(row.id) == Guid::fromString(id))
            {
                auto made = makeProcessor(id);
                ASSERT_NE(made, nullptr);
                EXPECT_EQ(made->getName(), row.name);
                EXPECT_EQ(made->hasEditor(), row.hasEditor);
                ++found;
            }
    EXPECT_EQ(found, 3);
}

TEST_F(DynamicsEditorTest, OnlyTheDynamicsNameGoesThroughTheTranslationHook)
{
    // Upper case shows which names pass through the hook: Dynamics changes, while Limit and
    // Multiband Dynamics keep their spelling.
    setTranslationFunction([](const std::string& text) { return juce::String(text).toUpperCase().toStdString(); });
    open(dynamicsId);
    EXPECT_EQ(processor->getName(), "DYNAMICS");
    EXPECT_EQ(child<juce::Label>("ratioLabel").getText(), "RATIO");
    open(limitId);
    EXPECT_EQ(processor->getName(), "Limit");
    open("{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}");
    EXPECT_EQ(processor->getName(), "Multiband Dynamics");
    editor.reset();
    setTranslationFunction({});
}

TEST_F(DynamicsEditorTest, DefaultsShowTheMarkersAndTheTransferCurve)
{
    open(dynamicsId);
    struct Expected
    {
        int key;
        float x, y;
        int rotation;
        int flags;
        juce::uint32 colour;
    };
    // Markers 0 and 1 both show the threshold: (-12 + 60) / 60 = 0.8. Marker 2 shows the output
    // for a 0 dB input: -12 + 12 / 2 = -6 dB, which is 54 / 60 = 0.9.
    for (const auto& row : {Expected{0, 0.8f, 0.0f, 2, Handle::VerticalGuide, 0xffeeac18},
                            Expected{1, 0.0f, 0.8f, 3, Handle::HorizontalGuide, 0xffeeac18},
                            Expected{2, 1.0f, 0.9f, 1, Handle::HorizontalGuide, 0xff008000}})
    {
        const auto handle = graph().getHandle(row.key);
        EXPECT_NEAR(handle.x, row.x, 1e-5) << row.key;
        EXPECT_NEAR(handle.y, row.y, 1e-5) << row.key;
        EXPECT_EQ(handle.rotation, row.rotation) << row.key;
        EXPECT_EQ(handle.flags, row.flags) << row.key;
        EXPECT_EQ(handle.colour.getARGB(), row.colour) << row.key;
        EXPECT_EQ(handle.shape, 3);
        EXPECT_FLOAT_EQ(handle.size, 36.0f);
    }
    const auto curve = curveOf(*editor, DynamicsUI::transferCurveKey);
    ASSERT_EQ(curve.points.size(), 456u);
    EXPECT_EQ(curve.lineColour.getARGB(), 0xffffffffu);
    EXPECT_FLOAT_EQ(curve.thickness, 1.5f);
    for (size_t i = 0; i < curve.points.size(); ++i)
    {
        // The 456 points span the inputs evenly, from -60 dB at index 0 to 0 dB at index 455.
        const auto input = 60.0f * static_cast<float>(i) / 455.0f - 60.0f;
        EXPECT_NEAR(curve.points[i].y, (Dynamics::computeOutputLevel(-12.0f, 2.0f, 8.0f, input) + 60.0f) / 60.0f, 1e-5);
    }
    EXPECT_NEAR(curve.points.back().y, 0.9f, 1e-5);
}

TEST_F(DynamicsEditorTest, MarkerDragsWriteTheParametersAndNeverANonFiniteValue)
{
    struct Row
    {
        const char* what;
        float threshold, ratio;
        int key;
        float x, y;
        float expectedThreshold, expectedRatio;
        float handleX, handleY;
    };
    // Threshold drags follow 60 * position - 60, so 0.5 gives -30 dB. Ratios are held at limits: a
    // compressor marker dropped below the threshold line gives 100, an expander marker right of
    // the threshold gives 0.01. In the last two rows the threshold sits at the end of the scale
    // and leaves no span to divide by, so the ratio keeps its old value.
    const Row rows[] = {
        {"threshold on the bottom edge", -12, 2, 0, 0.5f, 0.3f, -30, 2, 0.5f, 0.0f},
        {"threshold on the left edge", -12, 2, 1, 0.4f, 0.5f, -30, 2, 0.0f, 0.5f},
        {"compressor onto the threshold line", -12, 2, 2, 0.3f, 0.5f, -12, 100, 1.0f, 0.8f},
        {"compressor to the top right", -12, 2, 2, 1.0f, 1.0f, -12, 1, 1.0f, 1.0f},
        {"expander right of the threshold", -12, 0.5f, 2, 0.95f, 0.2f, -12, 0.01f, 0.8f, 1.0f},
        {"expander to the left edge", -12, 0.5f, 2, 0.0f, 1.0f, -12, 0.999f, 0.0f, 1.0f},
        {"compressor with the threshold at 0 dB", 0, 2, 2, 1.0f, 0.5f, 0, 2, 1.0f, 1.0f},
        {"expander with the threshold at -60 dB", -60, 0.5f, 2, 0.5f, 1.0f, -60, 0.5f, 0.0f, 1.0f},
    };
    open(dynamicsId);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Rows start from their own values because earlier drags have changed the processor, and
        // settle lets the markers follow before the drag picks one up.
        processor->setParameterValue(Dynamics::thresholdLevelIndex, row.threshold, nullptr, true);
        processor->setParameterValue(Dynamics::ratioIndex, row.ratio, nullptr, true);
        settle();
        const auto steps = settings(*processor).getNumUndoSteps();
        dragHandle(row.key, row.x, row.y);
        // A drag counts as one step even in the last two rows, where both parameters end as they
        // began.
        EXPECT_EQ(settings(*processor).getNumUndoSteps(), steps + 1);
        EXPECT_NEAR(parameter(Dynamics::thresholdLevelIndex), row.expectedThreshold, 1e-4);
        EXPECT_NEAR(parameter(Dynamics::ratioIndex), row.expectedRatio, 1e-4);
        EXPECT_TRUE(std::isfinite(parameter(Dynamics::ratioIndex)));
        const auto handle = graph().getHandle(row.key);
        EXPECT_NEAR(handle.x, row.handleX, 1e-5);
        EXPECT_NEAR(handle.y, row.handleY, 1e-5);
        if (row.key == 0)
        {
            EXPECT_NEAR(graph().getHandle(1).y, 0.5f, 1e-5) << "the left marker follows";
        }
    }
}

TEST_F(DynamicsEditorTest, AMouseDragOfTheThresholdMarkerIsOneUndoStep)
{
    open(dynamicsId);
    auto& curves = graph();
    const juce::Point<float> start(curves.xToPixel(0.8f), curves.yToPixel(0.0f));
    const auto time = juce::Time::getCurrentTime();
    auto event = [&](juce::Point<float> at)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &curves, &curves,
                                time, start, time, 1, false);
    };
    curves.mouseDown(event(start));
    const auto end = juce::Point<float>(curves.xToPixel(0.5f), start.y);
    // The four moves between press and release must merge into one step. One pixel of the 456 is
    // worth about 0.13 dB, so the 0.3 dB tolerance below allows for about two pixels.
    for (int step = 1; step <= 4; ++step)
        curves.mouseDrag(event(start + (end - start) * (static_cast<float>(step) / 4.0f)));
    curves.mouseUp(event(end));
    EXPECT_NEAR(parameter(Dynamics::thresholdLevelIndex), -30.0f, 0.3f);
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 1);
}

TEST_F(DynamicsEditorTest, AutoMakeUpButtonTogglesInOneStep)
{
    open(dynamicsId);
    auto& button = child<juce::Button>("autoMakeupButton");
    auto& makeUp = child<juce::Slider>("makeUpLevelSlider");
    EXPECT_TRUE(button.getToggleState());
    EXPECT_FALSE(makeUp.isEnabled());
    // triggerClick posts the click to the message queue, so nothing has changed until settle runs
    // it.
    button.triggerClick();
    settle();
    EXPECT_FLOAT_EQ(parameter(Dynamics::autoMakeUpLevelIndex), 0.0f);
    EXPECT_FALSE(button.getToggleState());
    EXPECT_TRUE(makeUp.isEnabled());
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 1);
    // Undo acts on the processor, and both controls have to follow it: the make-up slider is
    // enabled exactly while the automatic make-up is off.
    settings(*processor).undo();
    settle();
    EXPECT_TRUE(button.getToggleState());
    EXPECT_FALSE(makeUp.isEnabled());
}

TEST_F(DynamicsEditorTest, OversamplingComboShowsThePowerOfTwoBelowTheFactor)
{
    // Factors between two powers show the lower one, 3 as 2x and 7 as 4x. 8 has no item, so the
    // text is empty.
    const std::pair<int, const char*> rows[] = {{1, "Off"}, {2, "2x"}, {3, "2x"}, {4, "4x"}, {7, "4x"}, {8, ""}};
    for (const auto& [guid, index] :
         {std::pair{dynamicsId, int(Dynamics::oversamplingIndex)}, std::pair{limitId, int(Limiter::oversamplingIndex)}})
    {
        open(guid);
        auto& combo = child<juce::ComboBox>("oversamplingCombo");
        for (const auto& [factor, text] : rows)
        {
            processor->setParameterValue(index, static_cast<float>(factor), nullptr, true);
            settle();
            EXPECT_EQ(combo.getText(), text) << guid << " " << factor;
        }
        // Starts from factor 1 so that picking item 3, shown as 4x, is a real change that adds a
        // step.
        processor->setParameterValue(index, 1.0f, nullptr, true);
        settle();
        const auto steps = settings(*processor).getNumUndoSteps();
        combo.setSelectedId(3, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(parameter(index), 4.0f);
        EXPECT_EQ(settings(*processor).getNumUndoSteps(), steps + 1);
        editor = openEditor(*processor);
        settle();
        EXPECT_EQ(child<juce::ComboBox>("oversamplingCombo").getText(), "4x");
    }
}

TEST_F(DynamicsEditorTest, HistoriesShowTheCompressedLevelAndTheGainReductionOfASine)
{
    open(dynamicsId);
    // The editor's own timer may not have ticked yet on a slow machine: the tick is the test's.
    drainMetersAndTick(*editor);
    // Without points the loop below would pass without checking a thing.
    EXPECT_GT(curveOf(*editor, DynamicsUI::levelHistoryKey).points.size(), 0u);
    // Before any audio: silence at the bottom, unity gain at the top, so neither area has a height.
    for (const auto& point : curveOf(*editor, DynamicsUI::levelHistoryKey).points)
        EXPECT_FLOAT_EQ(point.y, 0.0f);
    for (const auto& point : curveOf(*editor, DynamicsUI::gainChangeHistoryKey).points)
        EXPECT_FLOAT_EQ(point.y, 1.0f);

    processor->setParameterValue(Dynamics::thresholdLevelIndex, -20.0f, nullptr, true);
    processor->setParameterValue(Dynamics::ratioIndex, 4.0f, nullptr, true);
    // A knee of 0 leaves a sharp corner, so the plain ratio formula holds above the threshold. The
    // short attack lets the gain settle well within the two seconds of sine.
    processor->setParameterValue(Dynamics::kneeIndex, 0.0f, nullptr, true);
    processor->setParameterValue(Dynamics::attackTimeIndex, 1.0f, nullptr, true);
    SineShape shape;
    shape.amplitude = 0.5; // -6.02 dBFS
    feedWhileTicking(*processor, *editor, cutIntoBlocks(makeSine(2, static_cast<int>(2 * rate), 1000.0, rate, shape)),
                     rate);
    // Output -20 + (-6.02 + 20) / 4 = -16.5 dB; gain change -10.49 dB.
    const auto level = curveOf(*editor, DynamicsUI::levelHistoryKey);
    const auto change = curveOf(*editor, DynamicsUI::gainChangeHistoryKey);
    ASSERT_EQ(level.points.size(), 250u);
    ASSERT_EQ(change.points.size(), 250u);
    // On the 60 dB scale the level is (-16.5 + 60) / 60 = 0.725, and the gain change is (-10.49 +
    // 60) / 60 = 0.825.
    EXPECT_NEAR(level.points.back().y, 0.725f, 0.01f);
    EXPECT_NEAR(change.points.back().y, 0.825f, 0.01f);
    EXPECT_EQ(level.fillColour.getARGB(), 0x7fd3d3d3u);
    EXPECT_EQ(level.lineColour.getAlpha(), 0);
    // The level is filled up from the bottom and the gain change down from the top, where 0 dB
    // lies.
    EXPECT_FLOAT_EQ(level.fillBaseline, 0.0f);
    EXPECT_EQ(change.fillColour.getARGB(), 0x7fff0000u);
    EXPECT_FLOAT_EQ(change.fillBaseline, 1.0f);
}

TEST_F(DynamicsEditorTest, WithoutAFormatTheHistoriesHaveNoPoints)
{
    for (const auto* guid : {dynamicsId, limitId})
    {
        open(guid, 0.0);
        drainMetersAndTick(*editor);
        EXPECT_TRUE(curveOf(*editor, 0).points.empty()) << guid;
        EXPECT_TRUE(curveOf(*editor, 1).points.empty()) << guid;
    }
}

TEST_F(DynamicsEditorTest, LimitHistoriesShowTheCeilingAndSilenceLeavesThemEmpty)
{
    open(limitId);
    feedWhileTicking(*processor, *editor, cutIntoBlocks(audio::Signal32(2, static_cast<int>(rate / 2), 0.0f)), rate);
    for (const auto& point : curveOf(*editor, 0).points)
        EXPECT_FLOAT_EQ(point.y, 0.0f);
    for (const auto& point : curveOf(*editor, 1).points)
        EXPECT_FLOAT_EQ(point.y, 1.0f);

    processor->setParameterValue(Limiter::inputLevelIndex, 12.0f, nullptr, true);
    SineShape fullScale;
    fullScale.amplitude = 1.0;
    feedWhileTicking(*processor, *editor,
                     cutIntoBlocks(makeSine(2, static_cast<int>(2 * rate), 1000.0, rate, fullScale)), rate);
    const auto level = curveOf(*editor, 0);
    const auto change = curveOf(*editor, 1);
    // Calling back() on an empty vector is undefined, so the points are checked first. With 32 dB
    // in the height, a gain of -12 dB lies at 20 / 32 = 0.625.
    ASSERT_FALSE(change.points.empty());
    // 12 dB of drive held at full scale: the gain is 10^(-12/20) = 0.251.
    EXPECT_NEAR(change.points.back().y, (20.0f * std::log10(0.251f) + 32.0f) / 32.0f, 0.025f);
    EXPECT_NEAR(level.points.back().y, 1.0f, 0.01f) << "a level at full scale fills the height";
}

TEST_F(DynamicsEditorTest, ClosingWhileAudioRunsLeavesNoMeterBehind)
{
    for (const auto* guid : {dynamicsId, limitId})
    {
        open(guid);
        const auto blocks = cutIntoBlocks(makeSine(2, meterBlockFrames, 1000.0, rate));
        // The player goes on until the editor is closed and a few blocks after, however slowly it is scheduled.
        std::atomic<bool> closed{false};
        std::atomic<int> afterClose{0};
        // The player is declared after the flag, the counter and the blocks that its callback
        // refers to, so it is destroyed before them.
        BlockPlayer player(
            [&](std::int64_t)
            {
                // The flag is read before the block is processed, so a block that began before the
                // close is not counted even if it ends after.
                const bool closedBefore = closed;
                processor->process(blocks.front(), false);
                if (closedBefore)
                    ++afterClose;
            });
        ASSERT_TRUE(player.pumpUntilPlayed(20)) << guid << ": the player never got going";
        drainMetersAndTick(*editor);
        // Closed without stopping the player, so the meters have to be detached while blocks are
        // still coming.
        editor.reset();
        closed = true;
        ASSERT_TRUE(player.pumpUntilPlayed(5)) << guid << ": the player stopped at the close";
        // Stopped before the next pass, whose open replaces the processor that the callback uses.
        player.stop();
        // A meter left in a list would be written after it was deleted, which the sanitizers report. Of the five
        // blocks played after the close, the first may have begun before it.
        EXPECT_GE(afterClose.load(), 4) << guid;
    }
}

TEST_F(DynamicsEditorTest, FormatChangeFromAWorkerReachesTheMeters)
{
    open(dynamicsId);
    // setFormats runs off the test's own thread here. join and settle come before the curves are
    // read, so the change has arrived by then.
    ProcessorWorker worker(
        [&](int)
        {
            const auto format = audio::makeChannelLayout(1, 48000.0);
            processor->setFormats(format, format);
        },
        1);
    worker.join();
    settle();
    drainMetersAndTick(*editor);
    EXPECT_EQ(curveOf(*editor, 0).points.size(), 250u);
    // 24000 frames at 48 kHz are half a second. A height above 0.5 means a level above -30 dB.
    feedWhileTicking(*processor, *editor, cutIntoBlocks(makeSine(1, 24000, 1000.0, 48000.0)), 48000.0);
    EXPECT_GT(curveOf(*editor, 0).points.back().y, 0.5f);
}

TEST_F(DynamicsEditorTest, ProcessingWithTheEditorOpenAllocatesNothing)
{
    for (const auto* guid : {dynamicsId, limitId})
    {
        open(guid);
        const auto seconds = 10;
        const auto blocks = cutIntoBlocks(makeSine(2, static_cast<int>(seconds * rate), 1000.0, rate));
        // The number of blocks in about one second. They run before the counter exists, so
        // first-time allocations are left out of the count.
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
                allocations = counter.count();
                // Set last: the loop below ends on this flag, and allocations, which is not
                // atomic, is read after join.
                done = true;
            });
        while (!done)
        {
            // Ticking goes on while the worker processes, so the result holds for an editor in use
            // rather than an idle one.
            drainMetersAndTick(*editor);
            pumpMessages(5);
        }
        worker.join();
        EXPECT_EQ(allocations, 0u) << guid;
    }
}

TEST_F(DynamicsEditorTest, PresetsAutomationAndUndo)
{
    // The first callback makes the changes, and the second states what an editor must show once
    // the preset is back.
    presetRoundTrip(
        dynamicsId,
        [](audio::ProcessorUI& e)
        {
            findChildByName<juce::Slider>(e, "ratioSlider")->setValue(4.0, juce::sendNotificationSync);
            findChildByName<juce::Button>(e, "autoMakeupButton")->triggerClick();
        },
        [](audio::ProcessorUI& e)
        {
            EXPECT_NEAR(findChildByName<juce::Slider>(e, "ratioSlider")->getValue(), 4.0, 1e-4);
            EXPECT_FALSE(findChildByName<juce::Button>(e, "autoMakeupButton")->getToggleState());
            // Marker 2 follows the ratio: with the default threshold at 0.8, a ratio of 4 puts it
            // at 0.8 + 0.2 / 4 = 0.85.
            EXPECT_NEAR(findChildByName<ui::CurveEditor>(e, "gainCurveComponent")->getHandle(2).y, 0.8f + 0.2f / 4.0f,
                        1e-5);
        });
    presetRoundTrip(
        limitId,
        [](audio::ProcessorUI& e)
        { findChildByName<juce::Slider>(e, "inputLevelSlider")->setValue(6.0, juce::sendNotificationSync); },
        [](audio::ProcessorUI& e)
        { EXPECT_NEAR(findChildByName<juce::Slider>(e, "inputLevelSlider")->getValue(), 6.0, 1e-4); });

    open(dynamicsId);
    // The last automated value counts: -24 dB puts the marker at (-24 + 60) / 60 = 0.6.
    automate(*processor, Dynamics::thresholdLevelIndex, -40.0f, -24.0f);
    settle();
    EXPECT_NEAR(child<juce::Slider>("thresholdSlider").getValue(), -24.0, 1e-4);
    EXPECT_NEAR(graph().getHandle(0).x, 0.6f, 1e-5);
    open(limitId);
    automate(*processor, Limiter::outputLevelIndex, -3.0f, -6.0f);
    settle();
    EXPECT_NEAR(child<juce::Slider>("outputLevelSlider").getValue(), -6.0, 1e-4);
}

TEST_F(DynamicsEditorTest, Screenshots)
{
    const auto material = cutIntoBlocks(makePinkNoiseWithBurst(2, 3.0, rate, -12.0, 1.5, 2.0, 7));
    for (const auto& [guid, name] : {std::pair{dynamicsId, "dynamics"}, std::pair{limitId, "limit"}})
    {
        open(guid);
        // Without audio the histories would have no height in the picture.
        feedWhileTicking(*processor, *editor, material, rate);
        drainMetersAndTick(*editor);
        KELM_EXPECT_SCREENSHOT(*editor, name);
    }
}
} // namespace
} // namespace kelm::test::dynamicseditortest
