/*
 * Drives a pop-up list of undo or redo steps with simulated mouse and key input, and checks its
 * layout, its highlight and the number it ends with. Hovering over the list selects steps from the
 * top down, and a release there ends the modal state with that count; a click outside or Escape
 * ends it with 0. The fixture owns a window that stands for the one the pop-up drops from. Tests
 * either place a pop-up themselves and run it modally, or call show with an answer prepared
 * beforehand.
 */
#include "ui/widgets/UndoRedoSelection.h"

#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/PeerMouse.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::undoredoselectiontest
{
namespace
{
using R = juce::Rectangle<int>;
using test::pumpMessages;
using test::runModalWhile;

const juce::StringArray threeSteps{"Cut", "Paste", "Gain"};

using kelm::test::sendMouse;

// Moves to the place with no button held, presses the left button, then lets it go there. The move
// comes first so that the pop-up sees a hover before the press, as with a real mouse.
void click(juce::Component& component, juce::Point<int> position)
{
    sendMouse(component, position);
    sendMouse(component, position, juce::ModifierKeys::leftButtonModifier);
    sendMouse(component, position);
}

/** How many rows from the top show the highlight colour at their middle. */
int highlightedRows(UndoRedoSelection& popup, int rowCount)
{
    // Reads the painted picture rather than the list's own count, so it catches a list that stores
    // the right number but paints the wrong rows. Rows are 18 px high below a 4 px margin, which
    // puts the sample points at y 13, 31 and 49. Only an exact match of the colour counts.
    auto& list = popup.getCommandList();
    const auto image = list.createComponentSnapshot(list.getLocalBounds(), true, 1.0f);
    const auto highlight = list.findColour(juce::PopupMenu::highlightedBackgroundColourId);
    int count = 0;
    for (int i = 0; i < rowCount; ++i)
        if (image.getPixelAt(3, 4 + 18 * i + 9) == highlight)
            ++count;
    return count;
}

/** A window the pop-up drops from; clicks on it are outside the pop-up. */
class UndoRedoSelectionTest : public testing::Test
{
protected:
    UndoRedoSelectionTest()
    {
        // Covers x 20 to 320 and y 300 to 420. putOnDesktop places a 200 x 200 pop-up at x 400 to
        // 600 and y 40 to 240, so the two never overlap and a point in the window is always
        // outside that pop-up.
        window.setBounds(20, 300, 300, 120);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    ~UndoRedoSelectionTest() override { window.removeFromDesktop(); }

    // Call this before sending mouse events or taking the modal state. Running the message loop at
    // the end lets the new window settle first.
    void putOnDesktop(UndoRedoSelection& popup)
    {
        popup.setTopLeftPosition(400, 40);
        popup.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        popup.setVisible(true);
        pumpMessages(20);
    }

    juce::Component window;
};

TEST_F(UndoRedoSelectionTest, SizesFollowTheWidestNameAndTheLabelTakesTheButtonColours)
{
    UndoRedoSelection popup(threeSteps, 0);
    // Has to be the font the list measures its names with, since the expected widths are worked
    // out from it here.
    const juce::Font font(14.4f);
    const int listWidth =
        static_cast<int>(std::ceil(std::max(
            {font.getStringWidthFloat("Cut"), font.getStringWidthFloat("Paste"), font.getStringWidthFloat("Gain")}))) +
        16;
    // The widest name rounded up, plus 16 px, gives the list's width, but never less than 200. The
    // height stays 200: 180 for the viewport and 20 for the label. The list inside is 3 * 18 px of
    // rows plus 8 px of margins, so 62.
    const int width = std::max(listWidth, 200);
    EXPECT_EQ(popup.getBounds(), R(0, 0, width, 200));
    EXPECT_EQ(popup.getCommandList().getBounds(), R(0, 0, width, 62));
    EXPECT_EQ(popup.getViewport().getBounds(), R(0, 0, width, 180));
    EXPECT_EQ(popup.getStatusLabel().getBounds(), R(0, 180, width, 20));
    EXPECT_TRUE(popup.getStatusLabel().getText().isEmpty());
    const auto& theme = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ(popup.getStatusLabel().findColour(juce::Label::backgroundColourId),
              theme.findColour(juce::TextButton::buttonColourId));
    EXPECT_EQ(popup.getStatusLabel().findColour(juce::Label::textColourId),
              theme.findColour(juce::TextButton::textColourOffId));

    // A long name widens the pop-up beyond 200.
    const juce::String longName = juce::String::repeatedString("Noise reduction ", 20);
    UndoRedoSelection wide({longName}, 0);
    EXPECT_EQ(wide.getWidth(), static_cast<int>(std::ceil(font.getStringWidthFloat(longName))) + 16);

    // With no steps only the margins of the list remain, 4 px above and 4 px below.
    UndoRedoSelection empty({}, 0);
    EXPECT_EQ(empty.getBounds(), R(0, 0, 200, 200));
    EXPECT_EQ(empty.getCommandList().getHeight(), 8);
}

TEST_F(UndoRedoSelectionTest, TheMouseSelectsTheFirstStepsAndTheLabelCountsThem)
{
    struct Case
    {
        int mode;
        int y;
        int rows;
        const char* label;
    };
    // The y values probe the edges of a list 62 px high: 0 in the top margin still selects one
    // step, and 61, its last pixel, still selects three and no more. Mode 0 reads as Undo, while 7
    // reads as Redo just like 1.
    const Case cases[] = {
        {0, 54, 3, "Undo 3 actions"}, {0, 61, 3, "Undo 3 actions"}, {1, 10, 1, "Redo 1 actions"},
        {7, 0, 1, "Redo 1 actions"},  {0, 18, 2, "Undo 2 actions"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + ", y " + std::to_string(row.y));
        // A fresh pop-up for each row, so no highlight carries over from the row before.
        UndoRedoSelection popup(threeSteps, row.mode);
        putOnDesktop(popup);
        sendMouse(popup.getCommandList(), {20, row.y});
        EXPECT_EQ(popup.getCommandList().getHighlightedCount(), row.rows);
        EXPECT_EQ(popup.getStatusLabel().getText(), row.label);
        EXPECT_EQ(highlightedRows(popup, 3), row.rows);

        // Leaving the list clears both.
        sendMouse(window, {10, 10});
        // Clearing the count matters as much as setting it, because the label and the painted rows
        // would otherwise go on announcing steps no longer under the mouse.
        EXPECT_EQ(popup.getCommandList().getHighlightedCount(), 0);
        EXPECT_TRUE(popup.getStatusLabel().getText().isEmpty());
        EXPECT_EQ(highlightedRows(popup, 3), 0);
    }
}

TEST_F(UndoRedoSelectionTest, AReleaseOnTheListEndsWithTheCountAndOtherClicksInsideDoNothing)
{
    UndoRedoSelection popup(threeSteps, 0);
    putOnDesktop(popup);
    // The lambda runs while the pop-up is modal, and the result is the value the modal state ended
    // with. The clicks that must do nothing come first; if one of them ended the modal state, the
    // check before the last click would fail.
    const int result = runModalWhile(popup,
                                     [&]
                                     {
                                         click(popup, {20, 190}); // the label
                                         // The list ends at y 62 and the viewport at 180, so this
                                         // point is inside the pop-up but on no step.
                                         click(popup, {20, 120}); // below the list
                                         pumpMessages(20);
                                         EXPECT_TRUE(popup.isCurrentlyModal());
                                         click(popup.getCommandList(), {20, 54});
                                     });
    EXPECT_EQ(result, 3);
}

TEST_F(UndoRedoSelectionTest, AClickOutsideEndsWithNothingSelected)
{
    // Runs with steps and without. With three steps the hover at y 30 has already selected two of
    // them when the click outside comes, and the result must still be 0. The empty list is only 8
    // px high, so there the same hover misses it.
    for (const auto& names : {threeSteps, juce::StringArray()})
    {
        UndoRedoSelection popup(names, 0);
        putOnDesktop(popup);
        const int result = runModalWhile(popup,
                                         [&]
                                         {
                                             sendMouse(popup.getCommandList(), {20, 30});
                                             click(popup, {20, 190});
                                             pumpMessages(20);
                                             EXPECT_TRUE(popup.isCurrentlyModal());
                                             click(window, {10, 10});
                                         });
        EXPECT_EQ(result, 0);
    }
}

// The pop-up never has the focus: Escape pressed in the window it drops from closes it as a click outside does,
// and other keys leave it open.
TEST_F(UndoRedoSelectionTest, EscapeInTheWindowEndsWithNothingSelected)
{
    UndoRedoSelection popup(threeSteps, 0);
    putOnDesktop(popup);
    const int result =
        runModalWhile(popup,
                      [&]
                      {
                          // The return value tells whether the key was used. An ordinary key must
                          // be reported as unused so that it stays available to the window, while
                          // Escape is taken by the pop-up.
                          EXPECT_FALSE(window.getPeer()->handleKeyPress(juce::KeyPress('a')));
                          pumpMessages(20);
                          EXPECT_TRUE(popup.isCurrentlyModal());
                          EXPECT_TRUE(window.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
                      });
    EXPECT_EQ(result, 0);
}

TEST_F(UndoRedoSelectionTest, ShowDropsFromTheTriggerAndAnswersTheModalResult)
{
    juce::TextButton trigger("Undo");
    trigger.setBounds(30, 40, 60, 24);
    window.addAndMakeVisible(trigger);
    test::ScriptedModals modals;
    // Prepared before the call to show, which does not return until the modal state has ended. The
    // checks run while the pop-up is up, and the returned 2 becomes its modal result, which show
    // must pass on.
    modals.answerComponent(
        [&](juce::Component& shown)
        {
            EXPECT_TRUE(shown.isOnDesktop());
            EXPECT_TRUE(shown.isVisible());
            // The trigger is 24 px high, so the pop-up's top left corner touches the trigger's
            // bottom left corner.
            EXPECT_EQ(shown.getScreenPosition(), trigger.getScreenPosition() + juce::Point<int>(0, 24));
            EXPECT_EQ(shown.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary,
                      juce::ComponentPeer::windowIsTemporary);
            EXPECT_TRUE(shown.isCurrentlyModal());
            return 2;
        });
    EXPECT_EQ(UndoRedoSelection::show(&trigger, threeSteps, 1), 2);
}

TEST_F(UndoRedoSelectionTest, ThePopUpStaysOnItsDisplay)
{
    juce::TextButton trigger("Undo");
    // Near the right edge of the window, so the pop-up would start well to the right of the
    // display's left edge if it simply dropped from here.
    trigger.setBounds(240, 60, 60, 24);
    window.addAndMakeVisible(trigger);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // 4000 characters, meant to be wider than the display, so that the width is limited by the
    // user area and not by the name.
    const juce::String longName = juce::String::repeatedString("Very long step name ", 200);
    test::ScriptedModals modals;
    modals.answerComponent(
        [&](juce::Component& shown)
        {
            // Being inside the area and exactly as wide leaves one possible x, the area's left
            // edge. The pop-up therefore has to move away from the trigger as well as shrink.
            EXPECT_TRUE(area.contains(shown.getScreenBounds())) << shown.getScreenBounds().toString();
            EXPECT_EQ(shown.getWidth(), area.getWidth());
            return 0;
        });
    EXPECT_EQ(UndoRedoSelection::show(&trigger, {longName}, 0), 0);
}

TEST_F(UndoRedoSelectionTest, Screenshot)
{
    UndoRedoSelection popup({"Noise reduction", "Declick", "Gain", "Fade in"}, 0);
    putOnDesktop(popup);
    sendMouse(popup.getCommandList(), {20, 30});
    // Stops here if the hover did not select two steps, so the picture is not compared in the
    // wrong state.
    ASSERT_EQ(popup.getCommandList().getHighlightedCount(), 2);
    KELM_EXPECT_SCREENSHOT(popup, "undo-selector");
}
} // namespace
} // namespace kelm::ui::undoredoselectiontest
