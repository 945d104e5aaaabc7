/*
 * Drives the UnveilUI editor against a real UnveilProcessor and checks that the two stay in step
 * in both directions. The fixture prepares the processor, opens its editor and stops the editor's
 * timer, so curves are redrawn on a tick only when a test calls timerCallback. Tests then write
 * parameters, click buttons or call the editor's mouse callbacks directly, and read back
 * parameters, handles, curves and axis labels. Menus are answered by scripted replies that must be
 * queued before the click. The final test feeds fixed noise through the processor and compares the
 * editor with an approved picture.
 */
#include "processor_ui/restoration/UnveilUI.h"
#include "processor_ui/restoration/UnveilProcessor.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/ScriptedModals.h"

namespace kelm::test::unveiluitest
{
namespace
{
using audio::Deconvolution;
using Handle = ui::CurveEditor::Handle;

// The configured screenshot directory is used only to find its parent; the pictures for this test
// lie in restoration/screenshots beside it.
const juce::File approvedFolder = juce::File(kelm::test::sourcePath(KELM_APPROVED_SCREENSHOT_DIR))
                                      .getParentDirectory()
                                      .getChildFile("restoration/screenshots");

/** The labels of the ticks the editor gave the axis: laid out on a tall axis, where none crowds another (at the
    editor's size the axis leaves out every other one). */
std::vector<juce::String> labels(ui::Axis& axis)
{
    const auto bounds = axis.getBounds();
    axis.setSize(bounds.getWidth(), 2000);
    std::vector<juce::String> texts;
    for (const auto& tick : axis.getTicks())
        texts.push_back(tick.label);
    // Putting the old bounds back keeps the editor's own layout intact for whatever the test
    // checks next.
    axis.setBounds(bounds);
    return texts;
}

// Emphasis points live in twelve slots of three parameters each: for slot k, 6 + k is the on/off
// flag, 18 + k the frequency and 30 + k the level in percent. The curve editor's handle for slot k
// has id k - 1, so handle 1 is slot 2 with parameters 8, 20 and 32. Handle coordinates run from 0
// to 1, with y = level / 100.
class UnveilUITest : public RestorationTest
{
protected:
    void SetUp() override
    {
        processor = make<audio::UnveilProcessor>();
        ASSERT_NE(processor, nullptr);
        // Preparing comes before createEditor so that the editor opens with a known format;
        // WithoutAFormatThereAreNoCurvesGridOrFrequencyTicks covers the other case.
        prepare(*processor);
        editor.reset(dynamic_cast<audio::UnveilUI*>(processor->createEditor()));
        ASSERT_NE(editor, nullptr);
        // With the timer stopped, pumping messages cannot redraw the curves behind a test's back,
        // and each explicit timerCallback is one known tick.
        editor->stopTimer();
    }

    ui::CurveEditor& curves() { return *editor->filterCurveEditor; }
    float value(int index) const { return processor->getParameterValue(index); }
    // Tests that need the editor to show a value written this way call updateControls afterwards.
    void set(int index, float v) { processor->setParameterValue(index, v, nullptr, false); }
    /** Point k as (frequency, level), or nothing when inactive. */
    std::vector<std::pair<float, float>> activePoints() const
    {
        // Slots are read in ascending order and not sorted here, so the result also shows whether
        // the processor's slots themselves are in frequency order.
        std::vector<std::pair<float, float>> points;
        for (int k = 1; k <= 12; ++k)
            if (value(6 + k) > 0.5f)
                points.emplace_back(value(18 + k), value(30 + k));
        return points;
    }
    // Fills the slots from the first upwards and turns the rest off. A slot that is turned off
    // keeps its old frequency and level, since only its flag is written. At most twelve points
    // fit; more would be ignored by the loop.
    void enableEmphasis(std::vector<std::pair<float, float>> points)
    {
        set(Deconvolution::enableEmphasisIndex, 1.0f);
        for (int k = 1; k <= 12; ++k)
        {
            const bool active = k <= static_cast<int>(points.size());
            set(6 + k, active ? 1.0f : 0.0f);
            if (active)
            {
                set(18 + k, points[static_cast<std::size_t>(k - 1)].first);
                set(30 + k, points[static_cast<std::size_t>(k - 1)].second);
            }
        }
        editor->updateControls();
    }
    /** What a drag of handle id to (x, y) does: the editor's working copy, stored back as the curve editor does. */
    Handle drag(int id, float x, float y)
    {
        // The handle is changed as a copy because handleMoved may limit it: the stored and
        // returned handle is the limited one, not the position asked for. Tests compare the return
        // value with the expected stop.
        auto copy = curves().getHandle(id);
        copy.x = x;
        copy.y = y;
        editor->handleMoved(&curves(), id, copy);
        curves().setHandle(id, copy);
        return copy;
    }
    // Adds to the selection and leaves handles selected earlier as they are, so a test that wants
    // a different single handle must call deselectAllHandles first.
    void select(std::initializer_list<int> ids)
    {
        for (const int id : ids)
        {
            auto handle = curves().getHandle(id);
            handle.selected = true;
            curves().setHandle(id, handle);
        }
    }

    // Members are destroyed in reverse order, so the editor goes before the processor it shows,
    // and both go before the scripted modals. Keep this order when adding members.
    ScriptedModals modals;
    std::shared_ptr<audio::UnveilProcessor> processor;
    std::unique_ptr<audio::UnveilUI> editor;
};

TEST_F(UnveilUITest, LayoutFollowsItsTable)
{
    expectScreenFollowsTable({"UnveilUI", [&] { return std::make_unique<audio::UnveilUI>(*processor); },
                              [] { return ui::describeChildren(audio::UnveilUI::table()); }},
                             {{900, 560}});
    EXPECT_EQ(curves().getBounds(), juce::Rectangle<int>(48, 56, 656, 220));
    EXPECT_EQ(editor->gainRangeButton->getBounds(), juce::Rectangle<int>(17, 263, 26, 18));
    EXPECT_EQ(editor->gainRangeButton->getButtonText(), "-24");
    EXPECT_EQ(editor->analyzerRangeButton->getButtonText(), "-90");
    // A gain range of 24 spans -24 to 24 in steps of 4, which makes 13 labels.
    EXPECT_EQ(labels(*editor->gainAxis), (std::vector<juce::String>{"-24", "-20", "-16", "-12", "-8", "-4", "0", "4",
                                                                    "8", "12", "16", "20", "24"}));
    EXPECT_EQ(labels(*editor->spectrumAxis),
              (std::vector<juce::String>{"-90", "-75", "-60", "-45", "-30", "-15", "0"}));
    EXPECT_EQ(editor->frequencyAxis->getMinimum(), 20.0);
    EXPECT_EQ(editor->frequencyAxis->getMaximum(), 22050.0);
}

TEST_F(UnveilUITest, VerticalGridFollowsDecadesBelowNyquist)
{
    // Each decade offers the multiples 1 to 9, kept when they lie from 20 Hz up to but not
    // including 22050 Hz. So 10 Hz falls out at the bottom and 30000 Hz and above at the top,
    // which leaves 28 lines.
    std::vector<float> expected;
    for (double decade : {10.0, 100.0, 1000.0, 10000.0})
        for (int digit = 1; digit <= 9; ++digit)
            if (digit * decade >= 20.0 && digit * decade < 22050.0)
                expected.push_back(editor->position(digit * decade));
    const auto& lines = curves().getVerticalGridLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_FLOAT_EQ(lines[i], expected[i]);
    EXPECT_EQ(lines.size(), 8u + 9u + 9u + 2u); // 20..90, 100..900, 1000..9000, 10000, 20000
    EXPECT_EQ(curves().getHorizontalGridLines().size(), 5u);
}

TEST_F(UnveilUITest, WithoutAFormatThereAreNoCurvesGridOrFrequencyTicks)
{
    // This processor is deliberately not prepared, unlike the fixture's, and the tick below is
    // called by hand to show that even a redraw adds nothing while no format is known.
    auto fresh = make<audio::UnveilProcessor>();
    std::unique_ptr<audio::UnveilUI> unformatted(dynamic_cast<audio::UnveilUI*>(fresh->createEditor()));
    unformatted->stopTimer();
    unformatted->timerCallback();
    EXPECT_TRUE(unformatted->filterCurveEditor->getVerticalGridLines().empty());
    EXPECT_FALSE(unformatted->filterCurveEditor->hasCurve(1));
    EXPECT_FALSE(unformatted->filterCurveEditor->hasCurve(16));
    EXPECT_TRUE(unformatted->frequencyAxis->getTicks().empty());

    // The first format brings the grid and the frequency scale.
    prepare(*fresh);
    // The test neither ticks nor pumps messages after prepare, so the grid and the axis must
    // already have been updated by the time that call returns.
    EXPECT_EQ(unformatted->filterCurveEditor->getVerticalGridLines().size(), 28u);
    EXPECT_FALSE(unformatted->frequencyAxis->getTicks().empty());
    EXPECT_EQ(unformatted->frequencyAxis->getMaximum(), 22050.0);
}

TEST_F(UnveilUITest, RangeMenusRescaleTheAxesAndADismissedMenuChangesNothing)
{
    // The reply is queued before the click that opens the menu. The function first inspects the
    // offered items, six with consecutive ids from 12288 to 12293, and then returns the id to
    // choose; 12289 is the second item, "-12".
    modals.answerMenu(
        [](const juce::PopupMenu& menu)
        {
            std::vector<std::pair<int, juce::String>> items;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                items.emplace_back(it.getItem().itemID, it.getItem().text);
            EXPECT_EQ(items.size(), 6u);
            EXPECT_EQ(items.front(), (std::pair<int, juce::String>{12288, "-6"}));
            EXPECT_EQ(items.back(), (std::pair<int, juce::String>{12293, "-36"}));
            return 12289;
        });
    ASSERT_TRUE(clickButton(*editor->gainRangeButton));
    // The menu is answered while messages are being pumped, so the test waits until no scripted
    // reply is left, then pumps a little longer so that the choice has reached the editor before
    // anything is read.
    pumpMessagesUntil([&] { return modals.pending() == 0; }, 2000);
    pumpMessages(20);
    EXPECT_EQ(editor->gainRangeButton->getButtonText(), "-12");
    EXPECT_EQ(editor->getGainRange(), 12.0);
    const auto gainLabels = labels(*editor->gainAxis);
    ASSERT_EQ(gainLabels.size(), 13u);
    EXPECT_EQ(gainLabels.front(), "-12");
    EXPECT_EQ(gainLabels[1], "-10");
    EXPECT_EQ(gainLabels.back(), "12");

    // The correction curve is drawn on the new scale at the next tick: a flat correction sits mid-height.
    editor->timerCallback();
    auto correction = curves().getCurve(1);
    ASSERT_NE(correction, nullptr);
    // On a scale from -12 to 12 a correction of 0 dB lies at (0 + 12) / 24 = 0.5.
    EXPECT_NEAR(correction->points.front().y, 0.5f, 1e-4f);

    // The order matters: 12545 comes last because it brings back the "-90" range with its seven
    // labels, which the button text after the loop relies on.
    for (const auto& [itemId, ticks] : {std::pair{12544, 13u}, std::pair{12546, 13u}, std::pair{12545, 7u}})
    {
        modals.answerMenu([itemId](const juce::PopupMenu&) { return itemId; });
        ASSERT_TRUE(clickButton(*editor->analyzerRangeButton));
        pumpMessagesUntil([&] { return modals.pending() == 0; }, 2000);
        pumpMessages(20);
        EXPECT_EQ(labels(*editor->spectrumAxis).size(), ticks) << itemId;
    }
    EXPECT_EQ(editor->analyzerRangeButton->getButtonText(), "-90");

    // The menu opens again but is closed without a choice, so the range of 12 picked above has to
    // survive.
    modals.dismissMenu();
    ASSERT_TRUE(clickButton(*editor->gainRangeButton));
    pumpMessagesUntil([&] { return modals.pending() == 0; }, 2000);
    pumpMessages(20);
    EXPECT_EQ(editor->gainRangeButton->getButtonText(), "-12");
    EXPECT_EQ(editor->getGainRange(), 12.0);
}

TEST_F(UnveilUITest, LearnTogglesBetweenLearningAndHolding)
{
    // Each row is the estimation mode before and after one click. The button is lit only in mode
    // 1; a click there leads to 2, while a click in 2 or 0 leads to 1.
    const std::pair<float, float> rows[] = {{1.0f, 2.0f}, {2.0f, 1.0f}, {0.0f, 1.0f}};
    for (const auto& [before, after] : rows)
    {
        set(Deconvolution::estimationModeIndex, before);
        editor->updateControls();
        EXPECT_EQ(editor->learnButton->getToggleState(), before == 1.0f);
        ASSERT_TRUE(clickButton(*editor->learnButton));
        EXPECT_EQ(value(Deconvolution::estimationModeIndex), after);
        EXPECT_EQ(editor->learnButton->getToggleState(), after == 1.0f);
    }
}

TEST_F(UnveilUITest, TargetListFollowsTheParameterAndCustomNeedsATarget)
{
    auto& combo = *editor->targetProfileCombo;
    // Item ids are the parameter value plus one, because a combo box reserves id 0 for no
    // selection: value 3 is id 4. getItemText takes a zero-based index instead, so "Custom" is
    // index 5 but id 6.
    EXPECT_EQ(combo.getSelectedId(), 1);
    EXPECT_EQ(combo.getItemText(5), "Custom");
    EXPECT_FALSE(combo.isItemEnabled(6));
    // The synchronous notification makes the parameter change before the next line reads it.
    combo.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(value(Deconvolution::targetModelIndex), 3.0f);
    set(Deconvolution::targetModelIndex, 4.0f);
    editor->updateControls();
    EXPECT_EQ(combo.getSelectedId(), 5);

    // A refresh never writes its selection back later: a newer value set meanwhile stays.
    set(Deconvolution::targetModelIndex, 1.0f);
    editor->updateControls();
    set(Deconvolution::targetModelIndex, 3.0f);
    // Pumping gives any change message queued by the refresh its chance to run; such a message
    // would turn the 3 back into the 1 that the refresh had shown.
    pumpMessages(50);
    EXPECT_EQ(value(Deconvolution::targetModelIndex), 3.0f);

    // A single unit impulse serves as the target filter; once the processor has one, the refresh
    // enables the custom entry.
    audio::Signal32 target(1, 32, 0.0f);
    target.getWritePointer(0)[0] = 1.0f;
    processor->setTargetFilter(target, materialRate);
    editor->updateControls();
    EXPECT_TRUE(combo.isItemEnabled(6));
}

TEST_F(UnveilUITest, SpectraFollowTheAnalyzerSwitch)
{
    // Audio has to pass through the processor before the tick, so that the analysers have
    // something to draw as curves 16 (input) and 17 (output).
    push(*processor, makeMusic(0.5));
    editor->timerCallback();
    auto input = curves().getCurve(16);
    auto output = curves().getCurve(17);
    ASSERT_TRUE(input != nullptr && output != nullptr);
    EXPECT_EQ(input->fillColour, juce::Colour(0x40ffaacc));
    EXPECT_EQ(output->fillColour, juce::Colour(0x40aaffcc));
    EXPECT_EQ(input->lineColour, juce::Colour::fromRGBA(255, 255, 255, 76));
    EXPECT_FALSE(input->points.empty());
    // The curve editor is 656 pixels wide, so a spectrum holds at most one point per pixel column.
    EXPECT_LE(input->points.size(), 656u);
    ASSERT_TRUE(curves().hasCurve(1));
    EXPECT_EQ(curves().getCurve(1)->lineColour, juce::Colour(0xffeeac18));

    ASSERT_TRUE(clickButton(*editor->analyzerToggle));
    EXPECT_EQ(value(Deconvolution::enableAnalyzersIndex), 0.0f);
    editor->timerCallback();
    EXPECT_FALSE(curves().hasCurve(16));
    EXPECT_FALSE(curves().hasCurve(17));
}

TEST_F(UnveilUITest, EachGestureIsOneUndoStepAndOutsideChangesRefresh)
{
    ASSERT_TRUE(clickButton(*editor->analyzerToggle));
    EXPECT_EQ(processor->getNumUndoSteps(), 1);

    auto& knob = *editor->masterGainSlider;
    // Builds a left-button event at the given height whose press position stays fixed at y = 30,
    // so the knob can measure each drag from the same starting point.
    const auto mouse = [&knob](float y)
    {
        const auto time = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {30.0f, y},
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &knob, &knob, time, {30.0f, 30.0f}, time, 1, false);
    };
    knob.mouseDown(mouse(30.0f));
    // Five moves carry the pointer from y = 30 up to y = 0. All of them belong to one press and
    // release, so together they add a single undo step to the one from the toggle.
    for (int step = 1; step <= 5; ++step)
        knob.mouseDrag(mouse(30.0f - 6.0f * step));
    knob.mouseUp(mouse(0.0f));
    EXPECT_GT(value(Deconvolution::masterGainIndex), 0.0f);
    EXPECT_EQ(processor->getNumUndoSteps(), 2);

    processor->setParameterValue(Deconvolution::targetModelIndex, 2.0f, nullptr, true);
    processor->setParameterValue(Deconvolution::enableEmphasisIndex, 1.0f, nullptr, true);
    // The refresh after an outside change arrives through the message loop, hence the wait. Target
    // value 2 shows as item id 3.
    EXPECT_TRUE(pumpMessagesUntil([&] { return editor->targetProfileCombo->getSelectedId() == 3; }, 2000));
    EXPECT_TRUE(editor->emphasisToggle->getToggleState());
    EXPECT_EQ(curves().getHandleIds(), std::vector<int>{0});
}

TEST_F(UnveilUITest, EmphasisWithoutPointsIsFlatThroughTheCentre)
{
    enableEmphasis({});
    EXPECT_TRUE(curves().getHandleIds().empty());
    auto curve = curves().getCurve(2);
    ASSERT_NE(curve, nullptr);
    // With no active point the curve is still drawn, one point per pixel column, at y = 1, which
    // stands for a level of 100 %.
    EXPECT_EQ(curve->points.size(), 656u);
    EXPECT_EQ(curve->lineColour, juce::Colour(0xffffffff));
    for (const auto& point : curve->points)
        EXPECT_FLOAT_EQ(point.y, 1.0f);
}

TEST_F(UnveilUITest, HandlesShowTheActivePointsAndTheSwitchHidesThem)
{
    ASSERT_TRUE(curves().getHandleIds().empty()); // emphasis off by default
    ASSERT_TRUE(clickButton(*editor->emphasisToggle));
    EXPECT_EQ(value(Deconvolution::enableEmphasisIndex), 1.0f);
    ASSERT_EQ(curves().getHandleIds(), std::vector<int>{0});
    const auto handle = curves().getHandle(0);
    // Slot 1 is active by default at 1000 Hz and 100 %, which gives y = 1. No other slot is on, so
    // handle 0 is the only one.
    EXPECT_FLOAT_EQ(handle.x, editor->position(1000.0));
    EXPECT_FLOAT_EQ(handle.y, 1.0f);
    EXPECT_EQ(handle.size, 10.0f);
    EXPECT_EQ(handle.shape, 2);
    EXPECT_EQ(handle.rotation, 2);
    EXPECT_EQ(handle.colour, juce::Colour(0xff69a62a));
    EXPECT_EQ(handle.flags, 0);
    EXPECT_TRUE(handle.selectable);
    EXPECT_FALSE(handle.selected);
    EXPECT_TRUE(curves().hasCurve(2));

    ASSERT_TRUE(clickButton(*editor->emphasisToggle));
    EXPECT_TRUE(curves().getHandleIds().empty());
    EXPECT_FALSE(curves().hasCurve(2));
    EXPECT_EQ(value(7), 1.0f); // the point itself stays
    ASSERT_TRUE(clickButton(*editor->emphasisToggle));
    EXPECT_EQ(curves().getHandleIds(), std::vector<int>{0});
}

TEST_F(UnveilUITest, DoubleClicksAddAndRemovePointsKeepingThemSorted)
{
    enableEmphasis({{1000.0f, 100.0f}, {4000.0f, 50.0f}});
    const int steps = processor->getNumUndoSteps();
    editor->backgroundDoubleClicked(&curves(), {editor->position(200.0), 0.25f});
    // The new point at 200 Hz must take slot 1 and push the others to slots 2 and 3, because
    // activePoints reads the slots in order. A click height of 0.25 becomes a level of 25 %.
    const auto points = activePoints();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].first, 200.0f, 0.05f);
    EXPECT_NEAR(points[0].second, 25.0f, 1e-4f);
    EXPECT_EQ(points[1], (std::pair{1000.0f, 100.0f}));
    EXPECT_EQ(points[2], (std::pair{4000.0f, 50.0f}));
    EXPECT_EQ(curves().getHandleIds(), (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(curves().getHandle(0).x, editor->position(200.0), 1e-5f);

    auto middle = curves().getHandle(1);
    // Removing the 1000 Hz point closes the gap: the 4000 Hz point moves down a slot and its
    // handle id changes from 2 to 1. Ids read before an insertion or removal are therefore stale
    // afterwards.
    editor->handleDoubleClicked(&curves(), 1, middle);
    EXPECT_EQ(activePoints().size(), 2u);
    EXPECT_EQ(activePoints()[1], (std::pair{4000.0f, 50.0f}));
    EXPECT_EQ(curves().getHandleIds(), (std::vector<int>{0, 1}));
    EXPECT_EQ(processor->getNumUndoSteps(), steps);

    std::vector<std::pair<float, float>> full;
    for (int k = 1; k <= 12; ++k)
        full.emplace_back(100.0f * k, 50.0f);
    enableEmphasis(full);
    const auto before = activePoints();
    // All twelve slots are in use, from 100 Hz to 1200 Hz, so a thirteenth point has nowhere to go
    // and the double click leaves the list as it was.
    editor->backgroundDoubleClicked(&curves(), {0.5f, 0.5f});
    EXPECT_EQ(activePoints(), before);
}

TEST_F(UnveilUITest, DragsStopAtNeighboursAndEdges)
{
    enableEmphasis({{200.0f, 50.0f}, {1000.0f, 50.0f}, {5000.0f, 50.0f}});
    const int steps = processor->getNumUndoSteps();
    auto grabbed = curves().getHandle(1);
    // The start of a drag records the undo step. The moves below add none, however many there are,
    // as the last check of this test confirms.
    editor->handleDragStarted(&curves(), 1, grabbed);
    EXPECT_EQ(processor->getNumUndoSteps(), steps + 1);
    select({1});

    auto moved = drag(1, editor->position(100.0), 0.6f);
    EXPECT_FLOAT_EQ(moved.x, editor->position(200.0)); // the lower neighbour
    EXPECT_NEAR(value(20), 200.0f, 0.05f);
    EXPECT_NEAR(value(32), 60.0f, 1e-3f);
    // The readout is built from the limited position, so it shows the neighbour's 200 Hz and not
    // the 100 Hz asked for.
    EXPECT_EQ(curves().getValueLabelText(),
              juce::String::formatted("%.1f Hz, %.1f %%", editor->frequency(moved.x), 100.0 * moved.y));
    moved = drag(1, 0.99f, 1.5f);
    EXPECT_FLOAT_EQ(moved.x, editor->position(5000.0)); // the active upper neighbour
    EXPECT_FLOAT_EQ(moved.y, 1.0f);

    // The top point is bounded by its inactive upper slot's nothing, so it stops at the edge; the first at 0.
    select({2});
    // Handle 1 is still selected from the drags above. Left that way it would move along with
    // handle 2, and its own limits would hold the shared shift back.
    curves().deselectAllHandles();
    select({2});
    moved = drag(2, 1.3f, -0.5f);
    EXPECT_FLOAT_EQ(moved.x, 1.0f);
    EXPECT_FLOAT_EQ(moved.y, 0.0f);
    curves().deselectAllHandles();
    select({0});
    moved = drag(0, -0.4f, 0.5f);
    EXPECT_FLOAT_EQ(moved.x, 0.0f);
    // The left edge, x = 0, is 20 Hz, stored as the frequency of slot 1.
    EXPECT_NEAR(value(19), 20.0f, 1e-3f);
    EXPECT_EQ(activePoints().size(), 3u);
    EXPECT_EQ(processor->getNumUndoSteps(), steps + 1);
}

/** Counts what reaches the processor's listeners and the editor's refreshes. */
struct CountingUnveilUI final : audio::UnveilUI
{
    // The inherited timer is stopped here because the fixture stops only its own editor's timer.
    explicit CountingUnveilUI(audio::UnveilProcessor& processor) : UnveilUI(processor) { stopTimer(); }
    void updateControls() override
    {
        ++refreshes;
        UnveilUI::updateControls();
    }
    int refreshes = 0;
};

struct NotificationCounter final : audio::BaseAudioProcessor::Listener
{
    void parameterChanged(int, float, const void*) override { ++notifications; }
    int notifications = 0;
};

TEST_F(UnveilUITest, ADragTellsOthersOnceAndDoesNotRefreshItsOwnEditor)
{
    enableEmphasis({{200.0f, 50.0f}, {1000.0f, 50.0f}});
    CountingUnveilUI counting(*processor);
    NotificationCounter others;
    processor->addListener(&others);
    // Refreshes still queued from the setup are let through first, so that the count taken next is
    // a steady baseline.
    pumpMessages(50);
    const int refreshes = counting.refreshes;
    auto copy = counting.filterCurveEditor->getHandle(1);
    copy.selected = true;
    counting.filterCurveEditor->setHandle(1, copy);
    // Only x changes, so the move concerns one parameter, the frequency of slot 2, and the
    // listener should hear of it once.
    copy.x = counting.position(1500.0);
    counting.handleMoved(counting.filterCurveEditor.get(), 1, copy);
    pumpMessages(50);
    // The counter is a local object that ends before the processor does, so it is taken off the
    // listener list while it still exists. The pump above comes first so that late notifications
    // are counted too.
    processor->removeListener(&others);
    EXPECT_EQ(others.notifications, 1);
    EXPECT_EQ(counting.refreshes, refreshes);
    EXPECT_NEAR(value(20), 1500.0f, 0.5f);
}

TEST_F(UnveilUITest, ADragStopsAtAnInactiveLowerSlot)
{
    // Slot 1 inactive at 500 Hz: point 2 cannot be dragged below it.
    enableEmphasis({{500.0f, 50.0f}, {1000.0f, 50.0f}});
    set(7, 0.0f);
    editor->updateControls();
    // Handle ids follow the slots and not the position among active points: with slot 1 off, slot
    // 2 still has id 1.
    select({1});
    const auto moved = drag(1, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(moved.x, editor->position(500.0));
}

TEST_F(UnveilUITest, SelectedPointsMoveByTheMostLimitedShift)
{
    // Each selected point is held by its upper neighbour as it stands, so the points lie far apart here and the
    // top one reaches the edge first.
    enableEmphasis({{100.0f, 50.0f}, {1000.0f, 80.0f}, {15000.0f, 90.0f}});
    select({0, 1, 2});
    // Up by 0.3: point 3 can rise only 0.1; right by a lot: point 3 stops at the edge.
    const float start = editor->position(1000.0);
    // Asks for 0.8 to the right and 0.3 up. The levels 50, 80 and 90 % leave room for 20 % at
    // point 2 but only 10 % at point 3, so all three rise by 0.1 to 60, 90 and 100 %.
    const auto moved = drag(1, start + 0.8f, 0.8f + 0.3f);
    const float shift = 1.0f - editor->position(15000.0);
    EXPECT_NEAR(moved.x, start + shift, 1e-5f);
    EXPECT_NEAR(moved.y, 0.9f, 1e-5f);
    EXPECT_NEAR(value(33), 100.0f, 1e-3f);
    EXPECT_NEAR(value(31), 60.0f, 1e-3f);
    // The common shift is a distance along the axis and not in Hz, so the stored frequency is
    // converted back to a position before comparing.
    EXPECT_NEAR(editor->position(value(19)), editor->position(100.0) + shift, 1e-4f);
    // The drag helper stores only handle 1; handles 0 and 2 must have been moved by handleMoved
    // itself.
    EXPECT_NEAR(curves().getHandle(0).x, editor->position(value(19)), 1e-5f);
    EXPECT_NEAR(curves().getHandle(2).x, 1.0f, 1e-5f);
}

TEST_F(UnveilUITest, PointerReadoutShowsFrequencyAndGain)
{
    juce::String text;
    // With the default range of 24 dB the height maps to 48 * y - 24, so 0.75 reads 12 dB and 0
    // reads -24 dB.
    editor->getLabelText(&curves(), {0.0f, 0.75f}, text);
    EXPECT_EQ(text, "20.0 Hz, 12.0 dB");
    editor->getLabelText(&curves(), {1.0f, 0.0f}, text);
    EXPECT_EQ(text, "22050.0 Hz, -24.0 dB");
}

TEST_F(UnveilUITest, Screenshot)
{
    enableEmphasis({{120.0f, 70.0f}, {1500.0f, 40.0f}, {9000.0f, 85.0f}});
    // Coloured noise: white noise through a gentle low-pass, three seconds, the display ticking as it goes.
    const int frames = static_cast<int>(3.0 * materialRate);
    audio::Signal32 noise(2, frames);
    // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same noise on
    // each run, as a picture comparison needs.
    std::uint32_t seed = 7u;
    double state[2] = {0.0, 0.0};
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to between 0 and 1, then centred and reduced to at most
            // 0.15 either way. Feeding back 0.7 of the last value limits the sum to 0.15 / (1 -
            // 0.7) = 0.5, so the noise stays well within full scale.
            state[c] = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.3 + 0.7 * state[c];
            noise.getWritePointer(c)[t] = static_cast<float>(state[c]);
        }
    audio::Signal32 block(2, materialBlock);
    int blocks = 0;
    // Only whole blocks are processed; a remainder shorter than materialBlock is left out.
    for (int start = 0; start + materialBlock <= frames; start += materialBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(noise.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        processor->process(block, false);
        // Ticking once every four blocks ties the display to the amount of audio processed and not
        // to the clock, so the picture does not depend on the machine's speed.
        if (++blocks % 4 == 0)
            editor->timerCallback();
    }
    // Draws the state after the last block, which the loop reaches only when the block count is a
    // multiple of four.
    editor->timerCallback();
    expectMatchesApprovedScreenshot(*editor, "unveil", approvedFolder);
}
} // namespace
} // namespace kelm::test::unveiluitest
