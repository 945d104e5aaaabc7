/*
 * Drives a TestEditor without audio through direct calls and hand-made mouse, wheel and key
 * events, then checks its view, cursor, selection and repaints. The fixture's make builds a clip
 * and a 100-pixel-wide editor over it, so 1,000 frames give 10 samples a pixel, the scale behind
 * many expected numbers; it must run before the editor is touched, because the pointer is null
 * until then. TestEditor keeps repaints, vertical gestures and context menus in lists that a test
 * clears or counts after a step. Separate tests cover cursor images, transport calls with null
 * audio I/O and the order in which listeners are told.
 */
#include "TestEditor.h"

#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm::test::baseeditortest
{
namespace
{
// The drag flag is derived, not passed: JUCE receives p != down as its last argument, so an event
// at the spot of the press counts as a click and one elsewhere as a drag. The click count is fixed
// at 1.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down, juce::ModifierKeys mods)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);

/** An editor 100 px wide over a clip of `frames` (no audio I/O). */
class BaseEditorTest : public ::testing::Test
{
protected:
    // Replaces the previous editor, so a test can call it once per table row without cursor or
    // view carrying over.
    void make(int frames)
    {
        editor = std::make_unique<TestEditor>(nullptr, makeRampClip(frames));
        editor->setBounds(0, 0, 100, 40);
    }
    std::unique_ptr<TestEditor> editor;
};

TEST_F(BaseEditorTest, ConstrainsViewsAndFollowsTheLength)
{
    make(1000);
    const std::int64_t L = 1000;
    // {10, 12} is 2 samples wide and grows to 4 around its centre 11, giving {9, 13}. {998, 1010}
    // keeps its width of 12 and slides left by 10 to {988, 1000}; {-30, 70} slides right by 30 to
    // {0, 100}.
    EXPECT_EQ(editor->constrainRange({10, 12}), (SampleRange{9, 13}));
    EXPECT_EQ(editor->constrainRange({L - 2, L + 10}), (SampleRange{L - 12, L}));
    EXPECT_EQ(editor->constrainRange({-30, 70}), (SampleRange{0, 100}));

    struct Row
    {
        SampleRange before;
        std::int64_t length;
        SampleRange after;
    };
    // The view keeps its width where the new length allows: {100, 200} over 150 samples slides to
    // {50, 150}. Length 0 leaves {0, 0}, and an empty view opens to the whole 77 samples.
    for (const Row& row :
         std::vector<Row>{{{100, 200}, 0, {0, 0}}, {{100, 200}, 150, {50, 150}}, {{0, 0}, 77, {0, 77}}})
    {
        editor->storeRange(row.before);
        editor->setLength(row.length);
        EXPECT_EQ(editor->getRange(), row.after) << row.length;
    }
}

TEST_F(BaseEditorTest, CursorClampsAndIgnoresItsOwnPosition)
{
    make(1000);
    int moves = 0;
    struct Counter : BaseEditor::Listener
    {
        int& count;
        explicit Counter(int& c) : count(c) {}
        void cursorMoved(BaseEditor*) override { ++count; }
    } counter(moves);
    editor->addListener(&counter);
    // The request is compared with the cursor before clamping: -5 differs from the initial 0, so
    // it counts as a move although the cursor ends at 0. The following request for 0 matches the
    // cursor and tells nobody.
    editor->setCursorPosition(-5, true);
    EXPECT_EQ(editor->getCursorPosition(), 0);
    EXPECT_EQ(moves, 1);
    editor->setCursorPosition(0, true);
    EXPECT_EQ(moves, 1);
    editor->setCursorPosition(5000, true); // clamped to L, which is not the request
    EXPECT_EQ(editor->getCursorPosition(), 1000);
    editor->setCursorPosition(1000, true); // the cursor's own position
    EXPECT_EQ(moves, 2);
    // The listener is a local, while the fixture's editor outlives the test body, so it has to be
    // unregistered here.
    editor->removeListener(&counter);
}

TEST_F(BaseEditorTest, CursorMovesRepaintFourPixelStrips)
{
    make(1000); // 10 samples a pixel
    editor->setCursorPosition(500, false);
    editor->repaints.clear();
    editor->setCursorPosition(510, false); // one pixel away: one strip over both
    ASSERT_EQ(editor->repaints.size(), 1u);
    // A cursor at pixel p owns the strip from p - 2 to p + 2. Pixels 50 and 51 cover 48 to 52 and
    // 49 to 53; these overlap and merge into one rectangle from 48 with width 5.
    EXPECT_EQ(editor->repaints[0], juce::Rectangle<int>(48, 0, 5, 40));
    editor->repaints.clear();
    editor->setCursorPosition(700, false);
    // Pixels 51 and 70 are too far apart to merge. The new strip comes first, the old one second,
    // and the comparison depends on that order.
    EXPECT_EQ(editor->repaints, (std::vector<juce::Rectangle<int>>{{68, 0, 4, 40}, {49, 0, 4, 40}}));
    editor->repaints.clear();
    editor->timerCallback(); // a blink repaints only the cursor's strip
    EXPECT_EQ(editor->repaints, (std::vector<juce::Rectangle<int>>{{68, 0, 4, 40}}));
}

TEST_F(BaseEditorTest, FindsAndSnapsToAnchorEdges)
{
    make(1000);
    auto& anchors = editor->clip->anchors;
    anchors.push_back(std::make_shared<Anchor>(AnchorType::RegionMarker, 300, 100)); // 300 .. 400
    anchors.push_back(std::make_shared<Anchor>(AnchorType::Label, 400, 0));
    anchors.push_back(std::make_shared<Anchor>(AnchorType::Label, 200, 0));
    std::int64_t edge = 0;
    EXPECT_EQ(editor->findNearestAnchorEdge(400, edge), anchors.front()); // end of the first before the later start
    EXPECT_EQ(edge, 400);
    // Both edges are 50 samples away, so an anchor further down the list must be strictly nearer
    // to win.
    EXPECT_EQ(editor->findNearestAnchorEdge(250, edge), anchors.front()); // 300 and 200 tie: the earlier anchor
    EXPECT_EQ(edge, 300);
    // Snapping: 4 pixels (40 samples) away snaps, 5 does not.
    EXPECT_EQ(editor->snapPosition(640), 640);
    EXPECT_EQ(editor->snapPosition(440), 400);
    EXPECT_EQ(editor->snapPosition(450), 450);
    // The clip's own ends attract like anchor edges: 40 and 960 are both 4 pixels from an end.
    EXPECT_EQ(editor->snapPosition(40), 0);
    EXPECT_EQ(editor->snapPosition(960), 1000);
}

TEST_F(BaseEditorTest, CentresTheViewInsideTheSource)
{
    make(1000);
    editor->storeRange({0, 100});
    editor->centreViewOn(500);
    EXPECT_EQ(editor->getRange(), (SampleRange{450, 550}));
    // Centred on 10 the view would be {-40, 60}, and on 990 {940, 1040}; both slide back inside
    // with their width of 100 intact.
    editor->centreViewOn(10);
    EXPECT_EQ(editor->getRange(), (SampleRange{0, 100}));
    editor->centreViewOn(990);
    EXPECT_EQ(editor->getRange(), (SampleRange{900, 1000}));
}

TEST_F(BaseEditorTest, KeysStepByPixels)
{
    struct Row
    {
        int frames;
        juce::KeyPress key;
        bool handled;
        std::int64_t cursor;
    };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    // A pixel is 1000 / 100 = 10 samples, so an arrow moves 10 and an arrow with the command
    // modifier 200, or 20 pixels. In the 50-frame clip a pixel is half a sample, and the step is
    // raised to one sample so that the key still moves the cursor.
    const std::vector<Row> rows = {
        {1000, juce::KeyPress(juce::KeyPress::rightKey), true, 510},
        {1000, juce::KeyPress(juce::KeyPress::leftKey), true, 490},
        {1000, juce::KeyPress(juce::KeyPress::rightKey, ctrl, 0), true, 700},
        {1000, juce::KeyPress(juce::KeyPress::homeKey), true, 0},
        {1000, juce::KeyPress(juce::KeyPress::endKey), true, 1000},
        {1000, juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, 0), false, 500},
        {1000, juce::KeyPress(juce::KeyPress::homeKey, ctrl, 0), false, 500},
        {1000, juce::KeyPress('a'), false, 500},
        {50, juce::KeyPress(juce::KeyPress::rightKey), true, 26}, // narrower than its pixels: one sample
    };
    for (const auto& row : rows)
    {
        make(row.frames);
        editor->setCursorPosition(row.frames / 2 == 25 ? 25 : 500, false);
        EXPECT_EQ(editor->keyPressed(row.key, editor.get()), row.handled) << row.key.getTextDescription();
        EXPECT_EQ(editor->getCursorPosition(), row.cursor) << row.key.getTextDescription();
    }
}

TEST_F(BaseEditorTest, WheelScrollsZoomsAndForwardsVerticalGestures)
{
    make(100000);
    editor->storeRange({10000, 20000});
    editor->setCursorPosition(15000, false);
    juce::MouseWheelDetails wheel{0.0f, 1.0f, false, false, false};
    const auto at = [&](juce::ModifierKeys mods) { return mouseAt(*editor, {50, 10}, {50, 10}, mods); };

    editor->mouseWheelMove(at(juce::ModifierKeys::shiftModifier), wheel);
    EXPECT_EQ(editor->getRange(), (SampleRange{11000, 21000}));
    EXPECT_EQ(editor->viewHistory.size(), 1u);
    // Inertial events scroll by the same tenth of the view but add no entry to viewHistory.
    wheel.isInertial = true;
    editor->mouseWheelMove(at(juce::ModifierKeys::shiftModifier), wheel);
    EXPECT_EQ(editor->getRange(), (SampleRange{12000, 22000}));
    EXPECT_EQ(editor->viewHistory.size(), 1u);
    wheel.isInertial = false;

    editor->mouseWheelMove(at({}), wheel); // narrows around the cursor by 2^-3
    // The cursor at 15000, not the view's centre at 17000, becomes the middle, and the half-width
    // shrinks from 5,000 to 5,000 / 8 = 625.
    EXPECT_EQ(editor->getRange(), (SampleRange{15000 - 625, 15000 + 625}));
    editor->mouseWheelMove(at(juce::ModifierKeys::commandModifier), wheel);
    editor->mouseWheelMove(at(juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier), wheel);
    editor->mouseWheelMove(at(juce::ModifierKeys::altModifier), wheel);
    EXPECT_EQ(editor->verticalZooms, (std::vector<float>{0.125f}));
    EXPECT_EQ(editor->verticalScrolls, (std::vector<float>{0.5f}));
    EXPECT_EQ(editor->getRange(), (SampleRange{15000 - 625, 15000 + 625}));
}

TEST_F(BaseEditorTest, SelectionClickCollapsesTheTimeRangeAndKeepsChannels)
{
    make(1000);
    Selection selection({100, 300});
    selection.setChannelSelection(ChannelSelection(std::vector<bool>{true}));
    selection.setFrequencyRange({100.0f, 2000.0f});
    editor->setSelection(selection);
    // Pixel 40 is sample 400. Press and release at one spot leave an empty range there, which
    // still counts as a time range; the frequency range and channel selection survive.
    editor->mouseDown(mouseAt(*editor, {40, 10}, {40, 10}, leftButton));
    editor->mouseUp(mouseAt(*editor, {40, 10}, {40, 10}, leftButton));
    const auto after = editor->getSelection();
    EXPECT_TRUE(after.hasTimeRange());
    EXPECT_EQ(after.getTimeRange(), (std::pair<std::int64_t, std::int64_t>{400, 400}));
    EXPECT_EQ(after.getFrequencyRange(), (std::pair<float, float>{100.0f, 2000.0f}));
    EXPECT_TRUE(after.hasProperty(Selection::channelSelectionProperty));
    EXPECT_EQ(editor->getCursorPosition(), 400);

    // A drag moves the cursor while stopped; a right-button release shows the menu and keeps the mode.
    editor->mouseDown(mouseAt(*editor, {60, 10}, {60, 10}, leftButton));
    editor->mouseDrag(mouseAt(*editor, {70, 10}, {60, 10}, leftButton));
    EXPECT_EQ(editor->getCursorPosition(), 700);
    editor->mouseUp(mouseAt(*editor, {70, 10}, {60, 10}, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    ASSERT_EQ(editor->contextMenus.size(), 1u);
    EXPECT_EQ(editor->contextMenus[0], editor->localPointToGlobal(juce::Point<int>(70, 10)));
}
} // namespace
} // namespace kelm::test::baseeditortest

namespace kelm::test::baseeditortest
{
namespace
{
TEST(BaseEditorCursorTest, SvgIsStretchedOverA24PixelSquare)
{
    // Two 5 x 10 halves of a 10 x 10 drawing: stretched, each half of the 24 x 24 image.
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                            R"(<rect x="0" y="0" width="5" height="10" fill="#0000ff"/>)"
                            R"(<rect x="5" y="0" width="5" height="10" fill="#ff0000"/></svg>)";
    const auto image = BaseEditor::renderCursorImage(svg.data(), svg.size());
    EXPECT_EQ(image.getWidth(), 24);
    EXPECT_EQ(image.getHeight(), 24);
    // Scaling by 24 / 10 puts the colour border at x = 12. Pixel (21, 21) would lie outside an
    // unscaled drawing, so its red shows that the drawing fills the image.
    EXPECT_EQ(image.getPixelAt(2, 2), juce::Colour(0xff0000ff));
    EXPECT_EQ(image.getPixelAt(21, 21), juce::Colour(0xffff0000));
    const auto cursor = BaseEditor::createCursorFromSvg(svg.data(), svg.size(), {12, 3});
    EXPECT_NE(cursor, juce::MouseCursor(juce::MouseCursor::NormalCursor));
    const auto broken = BaseEditor::renderCursorImage("not svg", 7);
    EXPECT_EQ(broken.getPixelAt(12, 12).getAlpha(), 0);
}
} // namespace
} // namespace kelm::test::baseeditortest

namespace kelm::test::baseeditortest
{
namespace
{
TEST(BaseEditorWithoutAudioTest, TransportDoesNothingAndViewAndCursorWork)
{
    TestEditor editor(nullptr, makeRampClip(1000));
    editor.setBounds(0, 0, 100, 40);
    juce::String error;
    // Without audio I/O the toggle returns true and writes no error, yet the state stays Stopped,
    // so true alone does not mean that playback began.
    EXPECT_TRUE(editor.togglePlayback(1, error));
    EXPECT_EQ(editor.getTransportState(), AudioIO::Stopped);
    editor.startScrubbing(300);
    editor.stopScrubbing();
    editor.stopPlayback(true);
    EXPECT_EQ(editor.setPlaybackBypassed(true), nullptr);
    editor.setCursorPosition(400, true);
    editor.timerCallback();
    EXPECT_EQ(editor.getCursorPosition(), 400);
    EXPECT_TRUE(error.isEmpty());
}

/** Records its name when told; optionally removes itself (or another) during the call. */
struct OrderListener : BaseEditor::Listener
{
    OrderListener(std::string listenerName, std::vector<std::string>& sharedLog)
        : name(std::move(listenerName)), log(sharedLog)
    {
    }
    void viewRangeChanged(BaseEditor* editor) override
    {
        log.push_back(name);
        if (removeOnCall != nullptr)
            editor->removeListener(removeOnCall);
    }
    std::string name;
    std::vector<std::string>& log;
    BaseEditor::Listener* removeOnCall = nullptr;
};

TEST(BaseEditorListenerTest, CalledFromTheLastRegisteredAndToleratesRemovalDuringTheCall)
{
    TestEditor editor(nullptr, makeRampClip(1000));
    std::vector<std::string> log;
    OrderListener first("first", log), second("second", log), third("third", log);
    editor.addListener(&first);
    editor.addListener(&second);
    editor.addListener(&second); // present already
    editor.addListener(nullptr);
    editor.addListener(&third);
    third.removeOnCall = &second;
    // Calls run third, second, first. Third logs its name and removes second before its turn, so
    // second is skipped and first is still reached.
    editor.setRange({100, 200});
    EXPECT_EQ(log, (std::vector<std::string>{"third", "first"}));
    editor.removeListener(&first);
    editor.removeListener(&third);
}
} // namespace
} // namespace kelm::test::baseeditortest
