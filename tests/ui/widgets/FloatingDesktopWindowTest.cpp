/*
 * Checks how a floating desktop window wraps a component, places and sizes itself, and goes away.
 * Each test hands a content and an owner already on the desktop to show() and keeps the returned
 * weak reference, which turns null once the window is deleted. The content's destructor increments
 * a counter in the fixture, so a test can tell who deleted the content and how often. A window
 * ends through userTriedToCloseWindow(), or when its content is hidden or deleted, and tests with
 * a content on the stack close the window before that content leaves scope.
 */
#include "ui/widgets/FloatingDesktopWindow.h"

#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelm::ui::floatingdesktopwindowtest
{
namespace
{
/** A plain content that counts its deletions. */
class Content : public juce::Component
{
public:
    // The counter is kept by reference and must outlive the content. The size set here is the one
    // the window is expected to take over.
    Content(int width, int height, int& deletionCounter) : deletions(deletionCounter) { setSize(width, height); }
    ~Content() override { ++deletions; }

private:
    int& deletions;
};

class FloatingDesktopWindowTest : public ::testing::Test
{
protected:
    // The owner gets its own native window before show() receives it.
    void SetUp() override
    {
        owner.setSize(200, 100);
        owner.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        owner.setVisible(true);
    }

    // Uses the total area of display 0, not the part left free by task bars, and needs at least
    // one display to exist.
    juce::Rectangle<int> firstDisplay() const
    {
        return juce::Desktop::getInstance().getDisplays().displays.getReference(0).totalArea;
    }

    juce::Component owner;
    // A test's local contents are destroyed before the fixture, so their destructors can still
    // increment this.
    int deletions = 0;
};

TEST_F(FloatingDesktopWindowTest, ShowsTheContentCentredAsATopLevelWindowWithTitleAndCloseButton)
{
    auto* content = new Content(300, 200, deletions);
    // The fourth argument makes the window own the content, so nothing in this test deletes it.
    // The fifth would hold the window's scale at 1.
    auto window = FloatingDesktopWindow::show(content, &owner, "Audio Device Settings", true, false);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Audio Device Settings");
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isOpaque());
    EXPECT_EQ(window->getContent(), content);
    EXPECT_TRUE(window->isContentOwned());
    EXPECT_EQ(content->getParentComponent(), window.getComponent());
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->getPosition(), juce::Point<int>());
    EXPECT_TRUE(content->isKeyboardFocusContainer());
    EXPECT_EQ(window->getWidth(), 300);
    EXPECT_EQ(window->getHeight(), 200);
    const auto flags = window->getPeer()->getStyleFlags();
    EXPECT_NE(flags & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE(flags & juce::ComponentPeer::windowHasCloseButton, 0);
    // Top-level: on X11 a native parent would embed it inside the owner's window.
    EXPECT_EQ(window->getParentComponent(), nullptr);
    // Half of the 300 x 200 content is taken from the display's middle: on a 1920 x 1080 display
    // at the origin x is 960 - 150 = 810 and y is 540 - 100 = 440.
    const auto area = firstDisplay();
    EXPECT_EQ(window->getX(), std::max(area.getX() + area.getWidth() / 2 - 150, 0));
    EXPECT_EQ(window->getY(), area.getY() + area.getHeight() / 2 - 100);

    // The window is deleted inside this call: the checks below run without pumping messages. The
    // content pointer dangles from here on.
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(deletions, 1);
}

TEST_F(FloatingDesktopWindowTest, FollowsResizesOfTheContentButNotMoves)
{
    // A content on the stack must be passed as not owned, or it would be deleted twice.
    Content content(300, 200, deletions);
    auto window = FloatingDesktopWindow::show(&content, &owner, "Window", false, false);
    // Taken before the resize, because the window keeps its top-left corner and is not centred
    // again for the new size.
    const auto position = window->getPosition();
    content.setSize(420, 310);
    EXPECT_EQ(window->getWidth(), 420);
    EXPECT_EQ(window->getHeight(), 310);
    content.setTopLeftPosition(30, 40);
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(position.x, position.y, 420, 310));
    window->userTriedToCloseWindow();
}

TEST_F(FloatingDesktopWindowTest, AContentTallerThanTheDisplayHasItsTopAt24)
{
    // Centring alone would put the top at 540 - 1500 = -960 on a display 1080 pixels high, so the
    // expected 24 shows the lower limit at work.
    Content content(400, 3000, deletions);
    auto window = FloatingDesktopWindow::show(&content, &owner, "Tall", false, false);
    EXPECT_EQ(window->getY(), 24);
    EXPECT_EQ(window->getHeight(), 3000);
    window->userTriedToCloseWindow();
}

TEST_F(FloatingDesktopWindowTest, UnscaledWindowsKeepScaleOneUnderAGlobalScale)
{
    auto& desktop = juce::Desktop::getInstance();
    // The scale is global to the process and has to be put back. The checks in between are
    // EXPECTs, which do not leave the test early, so the last line is reached even after a
    // failure.
    const float previous = desktop.getGlobalScaleFactor();
    desktop.setGlobalScaleFactor(1.5f);
    Content first(100, 100, deletions);
    Content second(100, 100, deletions);
    auto unscaled = FloatingDesktopWindow::show(&first, &owner, "Plug-in", false, true);
    auto scaled = FloatingDesktopWindow::show(&second, &owner, "Page", false, false);
    EXPECT_FLOAT_EQ(unscaled->getDesktopScaleFactor(), 1.0f);
    EXPECT_FLOAT_EQ(scaled->getDesktopScaleFactor(), 1.5f);
    unscaled->userTriedToCloseWindow();
    scaled->userTriedToCloseWindow();
    desktop.setGlobalScaleFactor(previous);
}

struct CloseRow
{
    const char* name;
    bool owned;
    // The content pointer is passed by reference so that a row which deletes the content can also
    // null the caller's pointer.
    void (*close)(FloatingDesktopWindow& window, Content*& content);
    int expectedDeletions;
};

// Every way a window closes: it is deleted (the weak reference empties), deletes the content only when it owns
// it, and never deletes a content twice.
TEST_F(FloatingDesktopWindowTest, ClosesOnItsCloseButtonOrWhenTheContentIsHiddenOrDeleted)
{
    const CloseRow rows[] = {
        {"close button, owned", true, [](FloatingDesktopWindow& w, Content*&) { w.userTriedToCloseWindow(); }, 1},
        {"close button, not owned", false, [](FloatingDesktopWindow& w, Content*&) { w.userTriedToCloseWindow(); }, 0},
        {"content hidden, owned", true, [](FloatingDesktopWindow&, Content*& c) { c->setVisible(false); }, 1},
        {"content hidden, not owned", false, [](FloatingDesktopWindow&, Content*& c) { c->setVisible(false); }, 0},
        {"content deleted, not owned", false,
         [](FloatingDesktopWindow&, Content*& c)
         {
             delete c;
             c = nullptr;
         },
         1},
    };
    for (const auto& row : rows)
    {
        // Contents deleted by the test itself at the end of a pass also raise the counter, so each
        // row starts again from zero.
        deletions = 0;
        auto* content = new Content(250, 150, deletions);
        auto window = FloatingDesktopWindow::show(content, &owner, row.name, row.owned, false);
        ASSERT_NE(window, nullptr) << row.name;
        // The raw pointer cannot tell whether the content still lives; this weak reference can.
        juce::Component::SafePointer<juce::Component> contentReference(content);
        // The window deletes itself during this call, so the reference passed in is dead when it
        // returns.
        row.close(*window, content);
        EXPECT_EQ(window, nullptr) << row.name;
        EXPECT_EQ(deletions, row.expectedDeletions) << row.name;
        // What remains here is a content that outlived its window: hidden, without a parent and
        // now the test's to delete. The row that deleted it has nulled the pointer and is skipped.
        if (!row.owned && content != nullptr)
        {
            ASSERT_NE(contentReference, nullptr) << row.name;
            EXPECT_FALSE(content->isVisible()) << row.name;
            EXPECT_EQ(content->getParentComponent(), nullptr) << row.name;
            delete content;
        }
    }
}

TEST_F(FloatingDesktopWindowTest, AnOwnerDeletedFirstIsNotTouchedWhenTheWindowCloses)
{
    // A separate owner is needed because the fixture's one lives until after the test body.
    auto ownerGone = std::make_unique<juce::Component>();
    ownerGone->setSize(100, 100);
    ownerGone->addToDesktop(0);
    ownerGone->setVisible(true);
    auto window = FloatingDesktopWindow::show(new Content(100, 80, deletions), ownerGone.get(), "Window", true, false);
    // The order matters: the owner goes while the window is still open, so closing must not go
    // through a stale owner pointer.
    ownerGone.reset();
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(deletions, 1);
}
} // namespace
} // namespace kelm::ui::floatingdesktopwindowtest
