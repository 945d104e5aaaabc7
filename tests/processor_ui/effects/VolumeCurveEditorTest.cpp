/*
 * Works the volume curve editor with handmade mouse events and reads the result from the curve the
 * processor publishes, from the picture, from the undo count and from processed audio. A test
 * normally calls prepare for format, block size and range, then open, and then the gesture
 * helpers, which all go through curveEditor. Across the width a pixel stands for a time within the
 * range, and up the height for a gain from 0 to 2. Ranges are set on the processor alone, so an
 * open editor learns of them later, and two tests move the range during a drag to cover that gap.
 */
#include "core/Range.h"
#include "processor_ui/effects/VolumeCurveUI.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::volumecurveeditortest
{
namespace
{
using audio::AutomationCurve;
using audio::VolumeCurveProcessor;

constexpr const char* volumeCurveId = "{DDE708A9-9570-4D22-87A0-C6411B904032}";
constexpr double rate = 44100.0;
/** Ten seconds. */
constexpr long long rangeEnd = 441000;

class VolumeCurveEditorTest : public EffectEditorTest
{
protected:
    void SetUp() override
    {
        EffectEditorTest::SetUp();
        made = makeProcessor(volumeCurveId);
        ASSERT_NE(made, nullptr);
        // A typed view of the object that made owns; it must not be used once made has been reset.
        processor = dynamic_cast<VolumeCurveProcessor*>(made.get());
        ASSERT_NE(processor, nullptr);
    }

    void TearDown() override
    {
        // The editor works on the processor, so it is destroyed first. Both are gone before the
        // base class tears down, which would not be so if they were left to the member
        // destructors.
        editor.reset();
        made.reset();
        EffectEditorTest::TearDown();
    }

    /** Stereo at 44.1 kHz over [first, end), blocks of 512. */
    void prepare(long long first = 0, long long end = rangeEnd)
    {
        const auto format = audio::makeChannelLayout(2, rate);
        ASSERT_TRUE(processor->setFormats(format, format));
        processor->setIntSetting(512);
        setRange(first, end);
    }

    // Touches only the processor and does not settle. Tests that need the editor to lag behind the
    // range rely on this.
    void setRange(long long first, long long end) { processor->setValue(3, types::Range<long long>(first, end)); }

    void open()
    {
        // createEditor hands over a raw pointer, and the unique_ptr takes ownership of it.
        // curveEditor below is the same object seen as its real type.
        editor.reset(processor->createEditor());
        ASSERT_NE(editor, nullptr);
        curveEditor = dynamic_cast<VolumeCurveUI*>(editor.get());
        ASSERT_NE(curveEditor, nullptr);
        settle();
    }

    // The host receives the mouse events, while the overlay knows where the curve and its points
    // are drawn. Both getters dereference curveEditor, so an editor has to be open.
    VolumeCurveHost& host() { return curveEditor->getOverlayHost(); }
    AutomationCurveOverlay& overlay() { return curveEditor->getOverlay(); }

    // Both component arguments are the host, so p and down are in its coordinates. down stays at
    // the place of the press during a whole drag, and clicks is 2 for the second press of a double
    // click.
    juce::MouseEvent event(juce::Point<float> p, juce::Point<float> down, int clicks = 1)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &host(), &host(), juce::Time(), down, juce::Time(), clicks, false);
    }

    /** Press at from, drag through each point (after), release at the last. */
    void gesture(juce::Point<float> from, const std::vector<juce::Point<float>>& through,
                 const std::function<void()>& afterEachDrag = {})
    {
        host().mouseDown(event(from, from));
        for (const auto& p : through)
        {
            host().mouseDrag(event(p, from));
            if (afterEachDrag)
                afterEachDrag();
        }
        // With no drag points the release happens where the press was, which makes the gesture a
        // plain click.
        const auto last = through.empty() ? from : through.back();
        host().mouseUp(event(last, from));
    }

    void doubleClick(juce::Point<float> p)
    {
        // Follows the order in which JUCE reports a double click: a full first click, a second
        // press with a click count of 2, the double click itself, then the release.
        host().mouseDown(event(p, p));
        host().mouseUp(event(p, p));
        host().mouseDown(event(p, p, 2));
        host().mouseDoubleClick(event(p, p, 2));
        host().mouseUp(event(p, p, 2));
    }

    /** On the curve's line at pixel x where the curve has value there (100 %: the default of a curve without
        points). */
    juce::Point<float> onLine(float x, float value = 1.0f) { return {x, overlay().valueToY(value)}; }
    // Part 0 of an item is the point itself. The bounds are whole pixels, so the centre can be off
    // by a fraction, and comparisons made with it allow for a pixel. Fetch it again after an edit,
    // because points move.
    juce::Point<float> pointAt(int index) { return overlay().getPartBounds(index, 0).getCentre().toFloat(); }

    std::vector<AutomationCurve::Point> points()
    {
        // The points are copied out, so the result stays valid and unchanged while the test goes
        // on editing.
        const auto curve = processor->getPublishedCurve();
        return {curve.getPoints().begin(), curve.getPoints().end()};
    }

    int steps() { return settings(*processor).getNumUndoSteps(); }

    void clickUndo()
    {
        // Undoes through the button in the editor instead of calling the settings, so the button
        // is tested along with the undo itself.
        auto* undo = findChildByName<juce::Button>(*editor, "undoButton");
        ASSERT_NE(undo, nullptr);
        ASSERT_TRUE(clickButton(*undo));
        settle();
    }

    /** The gain the processor applies to the next block, read from a block of ones. */
    float nextBlockGain()
    {
        // With ones as input, each output sample equals the gain applied to it, and the first
        // sample of the first channel is enough to read it. Every call moves the processor on by a
        // block of 512 frames.
        const audio::Signal32 ones(2, 512, 1.0f);
        return processor->process(ones, false).getReadPointer(0)[0];
    }

    std::shared_ptr<audio::BaseAudioProcessor> made;
    VolumeCurveProcessor* processor = nullptr;
    std::unique_ptr<audio::ProcessorUI> editor;
    VolumeCurveUI* curveEditor = nullptr;
};

TEST_F(VolumeCurveEditorTest, FollowsItsTableAndScales)
{
    prepare();
    open();
    EXPECT_EQ(editor->getWidth(), 680);
    EXPECT_EQ(editor->getHeight(), 400);
    // The check makes its own editors through the factory and leaves the one opened above alone.
    // It also gets a second size, 900 by 520, at which the layout is to follow the table.
    expectScreenFollowsTable({"volume curve",
                              [this] { return std::unique_ptr<juce::Component>(processor->createEditor()); },
                              [] { return ui::describeChildren(VolumeCurveUI::table()); }},
                             {{900, 520}});

    EXPECT_EQ(curveEditor->getGainAxis().getTitle(), "Gain (%)");
    EXPECT_EQ(curveEditor->getGainAxis().getMinimum(), 0.0);
    EXPECT_EQ(curveEditor->getGainAxis().getMaximum(), 200.0);
    const auto height = static_cast<float>(host().getHeight());
    // The y axis points down: gain 0 lies at the full height and gain 2 at y 0, matching the 0 to
    // 200 percent of the axis.
    EXPECT_FLOAT_EQ(overlay().valueToY(0.0f), height);
    EXPECT_FLOAT_EQ(overlay().valueToY(2.0f), 0.0f);
    EXPECT_EQ(host().getRange(), (SampleRange{0, rangeEnd}));
    EXPECT_EQ(overlay().getRange(), (SampleRange{0, rangeEnd}));
    EXPECT_EQ(curveEditor->getTimeRuler().getRange(), (SampleRange{0, rangeEnd}));
    EXPECT_EQ(curveEditor->getTimeRuler().getSampleRate(), rate);

    const std::pair<float, const char*> texts[] = {
        {1.5f, "150.0 %"}, {1.0f, "100.0 %"}, {0.0f, "0.0 %"}, {0.1234f, "12.3 %"}};
    // The formatter takes a whole point, but only the value counts for these texts. It is turned
    // into a percentage with one decimal, so 0.1234 reads 12.3 %.
    for (const auto& [value, text] : texts)
        EXPECT_EQ(VolumeCurveUI::formatValue({1.0, value}), text) << value;
}

TEST_F(VolumeCurveEditorTest, WithoutARangeShowsNothingUntilTheProcessorIsAttached)
{
    // Opened without prepare, so there is neither a format nor a range yet, and the views must
    // cope with an empty range.
    open();
    EXPECT_EQ(host().getRange(), (SampleRange{0, 0}));
    EXPECT_EQ(overlay().getRange(), (SampleRange{0, 0}));
    // A curve without points draws at 100 %.
    EXPECT_TRUE(overlay().hitTest(100, juce::roundToInt(overlay().valueToY(1.0f))));
    // The hit test has to miss away from the line, or the check above would prove nothing.
    EXPECT_FALSE(overlay().hitTest(100, juce::roundToInt(overlay().valueToY(0.5f))));

    // Formats and a range arriving later reach the open editor, at the real rate.
    prepare(rangeEnd, 2 * rangeEnd);
    settle();
    EXPECT_EQ(host().getRange(), (SampleRange{rangeEnd, 2 * rangeEnd}));
    gesture(onLine(304.0f), {{304.0f, overlay().valueToY(0.5f)}});
    ASSERT_EQ(points().size(), 1u);
    // Pixel 304 is the middle of 608, and the middle of a range from 10 to 20 seconds is 15. The
    // tolerance is the time covered by a single pixel, about 0.016 seconds.
    EXPECT_NEAR(points()[0].position, 15.0, 10.0 / 608.0);
    EXPECT_NEAR(points()[0].value, 0.5f, 0.01f);
}

TEST_F(VolumeCurveEditorTest, EachInsertMoveAndRemovalIsOneUndoStep)
{
    prepare();
    open();
    // The press inserts a point and the same gesture drags it, first to 1.5 and then to 0.5. Only
    // the last place counts, and insert and drag together make a single undo step.
    gesture(onLine(152.0f), {{160.0f, overlay().valueToY(1.5f)}, {160.0f, overlay().valueToY(0.5f)}});
    ASSERT_EQ(points().size(), 1u);
    EXPECT_NEAR(points()[0].value, 0.5f, 0.01f);
    EXPECT_EQ(steps(), 1);

    // One point makes the whole line its value.
    gesture(onLine(456.0f, points()[0].value), {});
    // A press on the line is enough to insert a point, even without a drag. The line had to be hit
    // at 0.5, the value of the only point.
    ASSERT_EQ(points().size(), 2u);
    EXPECT_EQ(steps(), 2);

    // A press that moves nothing records nothing.
    gesture(pointAt(1), {});
    EXPECT_EQ(steps(), 2);

    // Stored before the gesture because the point, and with it the result of pointAt, moves during
    // the drag.
    const auto moveFrom = pointAt(0);
    gesture(moveFrom, {moveFrom + juce::Point<float>(40.0f, 0.0f), {240.0f, overlay().valueToY(0.25f)}});
    ASSERT_EQ(points().size(), 2u);
    EXPECT_NEAR(points()[0].value, 0.25f, 0.01f);
    // Pixel 240 of 608 on a 10 second range is about 3.95 seconds. That is still before the second
    // point at 7.5, so the moved point keeps index 0.
    EXPECT_NEAR(points()[0].position, 240.0 * 10.0 / 608.0, 0.02);
    EXPECT_EQ(steps(), 3);

    doubleClick(pointAt(1));
    ASSERT_EQ(points().size(), 1u);
    EXPECT_EQ(steps(), 4);

    // Undo walks back through the removal, the move and the inserts; the picture follows each step.
    const std::vector<std::pair<std::size_t, float>> undone = {{2, 0.25f}, {2, 0.5f}, {1, 0.5f}, {0, 1.0f}};
    // Four undo clicks in turn: the removed point returns, the move goes back from 0.25 to 0.5,
    // the second insert goes, then the first. The value in the last row is not compared, since no
    // point is left to hold one.
    for (const auto& [count, firstValue] : undone)
    {
        clickUndo();
        ASSERT_EQ(points().size(), count);
        if (count > 0)
        {
            EXPECT_NEAR(points()[0].value, firstValue, 0.01f);
            // Compares the drawn point with the published value, so a view that missed the undo
            // would show up here.
            EXPECT_EQ(overlay().getPartBounds(0, 0).getCentreY(),
                      juce::roundToInt(overlay().valueToY(points()[0].value)));
        }
    }
    EXPECT_EQ(steps(), 0);
}

TEST_F(VolumeCurveEditorTest, DragsStopAtTheEdgesOfTheGainRange)
{
    prepare();
    open();
    // One drag ends 80 pixels above the top and one 80 pixels below the bottom.
    const std::pair<float, float> rows[] = {{-80.0f, 2.0f}, {static_cast<float>(host().getHeight()) + 80.0f, 0.0f}};
    for (const auto& [y, expected] : rows)
    {
        // Each row starts from an empty curve, whose line lies at 100 %, which is where onLine
        // presses by default. The curve was changed behind the editor, so updateControls brings
        // the picture up to date before the press.
        processor->editCurve()->clear();
        curveEditor->updateControls();
        gesture(onLine(300.0f), {{300.0f, y}});
        ASSERT_EQ(points().size(), 1u) << y;
        // Compared exactly, because a drag beyond the edge must give the limit itself and not a
        // value close to it.
        EXPECT_EQ(points()[0].value, expected) << y;
    }
}

TEST_F(VolumeCurveEditorTest, ADragIsHeardFromTheNextBlock)
{
    prepare();
    open();
    // Resets the processor before its first block. The empty curve then passes the ones through at
    // gain 1.
    processor->reset();
    EXPECT_NEAR(nextBlockGain(), 1.0f, 1e-6f);
    // One point makes a constant gain: each block after a drag step carries the point's value.
    const std::vector<float> values = {1.5f, 0.75f, 0.25f, 1.8f};
    std::vector<juce::Point<float>> path;
    for (const float v : values)
        path.push_back({300.0f, overlay().valueToY(v)});
    std::vector<float> heard;
    // The callback runs after every drag step with the button still down, so each gain is read
    // before the release. It must not take the mouse up for an edit to be heard.
    gesture(onLine(300.0f), path, [&] { heard.push_back(nextBlockGain()); });
    ASSERT_EQ(heard.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(heard[i], values[i], 0.01f) << i;
}

TEST_F(VolumeCurveEditorTest, ANewRangeMovesThePointsAndTheEditorFollows)
{
    prepare();
    open();
    gesture(onLine(304.0f), {{304.0f, overlay().valueToY(0.5f)}});
    ASSERT_EQ(points().size(), 1u);
    const double before = points()[0].position;
    // Pixel and time are both stored before the range changes, because afterwards the time must
    // differ while the pixel stays.
    const int pixel = pointAt(0).roundToInt().x;

    setRange(rangeEnd, 3 * rangeEnd);
    settle();
    // Points keep their relative place. From 0 to 10 seconds to 10 to 30 seconds, the start moves
    // by 10 and the length doubles, so a point at 5 seconds lands at 20.
    EXPECT_NEAR(points()[0].position, 10.0 + 2.0 * before, 1e-9);
    EXPECT_EQ(host().getRange(), (SampleRange{rangeEnd, 3 * rangeEnd}));
    EXPECT_EQ(overlay().getRange(), (SampleRange{rangeEnd, 3 * rangeEnd}));
    EXPECT_EQ(curveEditor->getTimeRuler().getRange(), (SampleRange{rangeEnd, 3 * rangeEnd}));
    // The same relative place on the new range means the same pixel, give or take one.
    EXPECT_NEAR(pointAt(0).x, pixel, 1.0f);
}

TEST_F(VolumeCurveEditorTest, ARangeMovedDuringADragTakesTheEditAlong)
{
    prepare();
    open();
    // A plain click in the middle inserts the point at 5 seconds that the drag below takes hold
    // of.
    gesture(onLine(304.0f), {});
    ASSERT_EQ(points().size(), 1u);
    const auto from = pointAt(0);
    // The press still happens on the old range from 0 to 10 seconds.
    host().mouseDown(event(from, from));
    // A task sets a new range before the editor's refresh has run: the next drag step lands on the new range.
    setRange(rangeEnd, 3 * rangeEnd);
    const juce::Point<float> to{from.x, overlay().valueToY(0.5f)};
    host().mouseDrag(event(to, from));
    host().mouseUp(event(to, from));
    ASSERT_EQ(points().size(), 1u);
    // The middle of the new range from 10 to 30 seconds is 20. Read against the old range the same
    // pixel would have given 5.
    EXPECT_NEAR(points()[0].position, 20.0, 0.02);
    EXPECT_NEAR(points()[0].value, 0.5f, 0.01f);
    // Checked before settle: the drag step itself has to bring the host to the new range, without
    // waiting for the posted refresh.
    EXPECT_EQ(host().getRange(), (SampleRange{rangeEnd, 3 * rangeEnd}));
    settle();
    // The refresh that arrives late must leave the point alone. Mapping it from the old range a
    // second time would move it off 20 seconds.
    EXPECT_NEAR(points()[0].position, 20.0, 0.02);
    EXPECT_NEAR(pointAt(0).x, from.x, 1.0f);
}

TEST_F(VolumeCurveEditorTest, WorkerSetsRangesAndProcessesDuringADrag)
{
    prepare();
    open();
    gesture(onLine(304.0f), {});
    ASSERT_EQ(points().size(), 1u);
    // The press comes first: until a refresh, the view may lag behind a range the worker set.
    const auto from = pointAt(0);
    host().mouseDown(event(from, from));
    // Written by the worker and read by the drag loop on this thread, so it has to be atomic.
    std::atomic<bool> done{false};
    // The worker is a processing task: it sets its range, then pulls a block through the curve.
    ProcessorWorker worker(
        [this, &done, ones = audio::Signal32(2, 512, 1.0f)](int i)
        {
            // Even steps set 10 to 30 seconds and odd steps 0 to 10. The last step is 199, so the
            // run ends on the range from 0 to 10 seconds that the final checks expect.
            setRange(i % 2 == 0 ? rangeEnd : 0, i % 2 == 0 ? 3 * rangeEnd : rangeEnd);
            processor->reset();
            const auto output = processor->process(ones, false);
            // The drag changes the gain between 1.5 and 0.5 at times the worker cannot know, so
            // only the limits of the gain range can be checked here.
            EXPECT_TRUE(output.getReadPointer(0)[0] >= 0.0f && output.getReadPointer(0)[0] <= 2.0f);
            // 199 is the last index of the 200 runs passed below; the two numbers must change
            // together, or the drag loop would end early or never.
            if (i == 199)
                done = true;
        },
        200);
    // Drag the point up and down until the worker is through, letting refreshes run between the steps.
    for (int step = 0; !done || step < 20; ++step)
    {
        // Alternates between two gains at a fixed x. The loop takes at least 20 steps, so dragging
        // is tested even if the worker finishes first.
        host().mouseDrag(event({from.x, overlay().valueToY(step % 2 == 0 ? 1.5f : 0.5f)}, from));
        pumpMessages(1);
    }
    // Joined before the last drag, so no further range can arrive and 0.5 stays the final value.
    // The worker also refers to done, which has to outlive it.
    worker.join();
    host().mouseDrag(event({from.x, overlay().valueToY(0.5f)}, from));
    host().mouseUp(event({from.x, overlay().valueToY(0.5f)}, from));
    settle();
    // The last range is [0, 10 s): the point stays inside it with its last value, and the editor shows it.
    ASSERT_EQ(points().size(), 1u);
    EXPECT_GE(points()[0].position, 0.0);
    EXPECT_LE(points()[0].position, 10.0);
    EXPECT_NEAR(points()[0].value, 0.5f, 0.01f);
    EXPECT_EQ(host().getRange(), (SampleRange{0, rangeEnd}));
}

TEST_F(VolumeCurveEditorTest, PresetRoundTripKeepsTheCurve)
{
    presetRoundTrip(
        volumeCurveId,
        [this](audio::ProcessorUI& source)
        {
            auto& sourceEditor = dynamic_cast<VolumeCurveUI&>(source);
            auto& sourceProcessor = dynamic_cast<VolumeCurveProcessor&>(*source.getProcessor());
            const auto format = audio::makeChannelLayout(2, rate);
            // This processor is not the one from SetUp, so prepare does not reach it. It gets its
            // format and range here, and settle lets its editor take them over before the gesture.
            ASSERT_TRUE(sourceProcessor.setFormats(format, format));
            sourceProcessor.setValue(3, types::Range<long long>(0, rangeEnd));
            settle();
            // The gesture helpers work on whatever curveEditor points to, so it is lent the source
            // editor for one gesture. It is cleared afterwards because the fixture does not own
            // that editor.
            curveEditor = &sourceEditor;
            gesture(onLine(200.0f), {{200.0f, overlay().valueToY(0.4f)}});
            curveEditor = nullptr;
            EXPECT_EQ(sourceProcessor.getPublishedCurve().getNumPoints(), 1);
        },
        [](audio::ProcessorUI& opened)
        {
            const auto curve = dynamic_cast<VolumeCurveProcessor&>(*opened.getProcessor()).getPublishedCurve();
            // The count is asserted before the point is read, since getPoint(0) needs a point to
            // exist.
            ASSERT_EQ(curve.getNumPoints(), 1);
            EXPECT_NEAR(curve.getPoint(0).value, 0.4f, 0.01f);
        });
}

TEST_F(VolumeCurveEditorTest, Screenshot)
{
    prepare();
    {
        // The braces end the edit before open, so the editor is built on the finished curve of
        // four points.
        auto edit = processor->editCurve();
        edit->addPoint({1.0, 1.0f, 0.0f, 0.0f});
        edit->addPoint({3.5, 0.4f, 0.0f, 0.5f});
        edit->addPoint({6.0, 1.6f, 0.3f, 0.0f});
        edit->addPoint({8.5, 1.2f, 0.0f, 0.0f});
    }
    open();
    KELM_EXPECT_SCREENSHOT(*editor, "volume-curve");
}
} // namespace
} // namespace kelm::test::volumecurveeditortest
