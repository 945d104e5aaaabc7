/*
 * Checks DocumentTabPane as the container of document views: the unsaved mark in tab names,
 * cycling with Ctrl+Tab and the two ways of closing a tab. The fixture fills one pane with three
 * views, which the tests pick by index. Closing through the container removes the tab straight
 * away, while a click on the close mark goes to the pane's listeners first. Neither path asks the
 * view itself, and the counters in TestView and RefusingListener are there to prove it.
 */
#include "ui/docking/DocumentTabPane.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::ui::documenttabpanetest
{
namespace
{
using test::mouseEventAt;

// A document that may hold unsaved changes and counts how often it is asked to close.
class TestView : public BaseDocumentView
{
public:
    explicit TestView(const juce::String& name) : BaseDocumentView(name)
    {
        // Without this the view could not hold the keyboard focus, and the key test relies on keys
        // travelling from the focused view up to the pane.
        setWantsKeyboardFocus(true);
        setSize(200, 150);
    }
    bool canClose() override
    {
        // Agrees to close, so a tab that stays open was not kept by the view; the tests expect
        // this count to remain 0.
        ++closeQuestions;
        return true;
    }
    bool hasUnsavedChanges() override { return unsaved; }
    bool save() override { return true; }

    bool unsaved = false;
    int closeQuestions = 0;
};

// Vetoes each close request and counts it, which separates "asked and refused" from "not asked at
// all".
struct RefusingListener : TabPane::Listener
{
    bool canCloseTab(TabPane*, juce::Component*) override
    {
        ++asked;
        return false;
    }
    int asked = 0;
};

// Members are destroyed in reverse order, so the pane goes first and both the listener and the
// views are still alive while it does.
class DocumentTabPaneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        pane.setSize(600, 300);
        for (const char* name : {"Interview.wav", "Concert.flac", "Lecture.mp3"})
            views.push_back(std::make_unique<TestView>(name));
        for (auto& view : views)
            pane.addDocumentView(view.get());
    }

    TestView& view(int i) { return *views[static_cast<size_t>(i)]; }
    int currentIndex() { return pane.indexOfTab(pane.getCurrentTab()); }

    std::vector<std::unique_ptr<TestView>> views; // outlive the pane
    RefusingListener listener;
    DocumentTabPane pane;
};

TEST_F(DocumentTabPaneTest, UnsavedDocumentsAreMarkedUntilTheirContainerHearsOfTheChange)
{
    EXPECT_EQ(view(0).getContainer(), &pane);
    // The width without the star is the baseline: the header must grow once the star is added and
    // return to exactly this value when it goes.
    const float plainWidth = pane.getTabRecord(&view(1)).headerBounds.getWidth();
    view(1).unsaved = true;
    // The name already carries the star before the container is told; the header width is checked
    // only after documentViewChanged.
    EXPECT_EQ(pane.getTabName(&view(1)), "Concert.flac*");
    view(1).getContainer()->documentViewChanged(&view(1));
    EXPECT_GT(pane.getTabRecord(&view(1)).headerBounds.getWidth(), plainWidth);

    view(1).unsaved = false;
    view(1).getContainer()->documentViewChanged(&view(1));
    EXPECT_EQ(pane.getTabName(&view(1)), "Concert.flac");
    EXPECT_FLOAT_EQ(pane.getTabRecord(&view(1)).headerBounds.getWidth(), plainWidth);

    // A component that is not a document view has no unsaved state, so its name comes back
    // unmarked.
    juce::Label other("Plain", "text");
    EXPECT_EQ(pane.getTabName(&other), "Plain");
}

// Keys go in as the window gets them: to the focused view, then up to the pane's key listener.
TEST_F(DocumentTabPaneTest, CtrlTabCyclesForwardAndCtrlShiftTabBack)
{
    // Puts the pane in a window of its own, because handleKeyPress is called on the peer and there
    // is none until then.
    pane.addToDesktop(0);
    pane.setVisible(true);
    pane.setCurrentTab(&view(1));
    auto* peer = pane.getPeer();
    ASSERT_NE(peer, nullptr);

    const juce::KeyPress next(juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress previous(juce::KeyPress::tabKey,
                                  juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    // Starting from index 1, the steps go to 2, wrap forward to 0 and wrap back to 2, so both ends
    // of the row are crossed.
    const struct
    {
        juce::KeyPress key;
        int expected;
    } steps[] = {{next, 2}, {next, 0}, {previous, 2}};
    for (const auto& step : steps)
    {
        EXPECT_TRUE(peer->handleKeyPress(step.key));
        EXPECT_EQ(currentIndex(), step.expected);
        EXPECT_TRUE(view(step.expected).isVisible());
    }
    pane.removeFromDesktop();
}

TEST_F(DocumentTabPaneTest, OnlyCtrlTabIsConsumed)
{
    pane.setCurrentTab(&view(1));
    const struct
    {
        juce::KeyPress key;
        bool consumed;
    } rows[] = {
        {juce::KeyPress(juce::KeyPress::tabKey), false},
        {juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0), false},
        {juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 'a'), false},
        {juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier, 0), false},
        {juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier, 0), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.key.getTextDescription().toStdString());
        // Read afresh for each row, since a consumed key may move the current tab.
        const int before = currentIndex();
        EXPECT_EQ(pane.keyPressed(row.key, &pane), row.consumed);
        if (!row.consumed)
        {
            EXPECT_EQ(currentIndex(), before);
        }
    }
}

// With a single tab the cycle leads back to the same tab, yet the key still counts as handled and
// is not passed on.
TEST_F(DocumentTabPaneTest, CtrlTabWithOneDocumentIsConsumedAndChangesNothing)
{
    TestView only("Only.wav");
    DocumentTabPane single;
    single.addDocumentView(&only);
    EXPECT_TRUE(
        single.keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier, 0), &single));
    EXPECT_EQ(single.getCurrentTab(), &only);
    EXPECT_EQ(single.getNumTabs(), 1);
}

TEST_F(DocumentTabPaneTest, ClosingAViewRemovesItsTabAtOnceWithoutAskingIt)
{
    // Unsaved changes make this the case where a question would be most likely; the close must
    // still go through with closeQuestions at 0.
    view(2).unsaved = true;
    EXPECT_TRUE(view(2).getContainer()->closeDocumentView(&view(2)));
    EXPECT_EQ(pane.indexOfTab(&view(2)), -1);
    EXPECT_EQ(pane.getNumTabs(), 2);
    // The view survives its tab, as the fixture owns it, and only its link to the container is
    // cleared.
    EXPECT_EQ(view(2).getContainer(), nullptr);
    EXPECT_EQ(view(2).closeQuestions, 0);

    // Not one of its tabs: refused, and the view's own container stays.
    TestView stranger("Elsewhere.wav");
    DocumentTabPane other;
    other.addDocumentView(&stranger);
    EXPECT_FALSE(pane.closeDocumentView(&stranger));
    EXPECT_EQ(stranger.getContainer(), &other);
    EXPECT_EQ(other.getNumTabs(), 1);
    EXPECT_FALSE(pane.closeDocumentView(nullptr));
}

TEST_F(DocumentTabPaneTest, CloseMarkAsksOnlyThePanesListeners)
{
    pane.addListener(&listener);
    // The listener refuses, so the tab must still be at index 0 after the click, with exactly one
    // request counted.
    const auto mark = pane.getTabRecord(&view(0)).closeBounds.getCentre().toInt();
    pane.mouseDown(mouseEventAt(pane, mark));
    pane.mouseUp(mouseEventAt(pane, mark));
    EXPECT_EQ(listener.asked, 1);
    EXPECT_EQ(view(0).closeQuestions, 0);
    EXPECT_EQ(pane.indexOfTab(&view(0)), 0);
    pane.removeListener(&listener);
}

} // namespace
} // namespace kelm::ui::documenttabpanetest
