/*
 * Puts a component into a desktop window of its own that follows the content's size and deletes
 * itself when it closes. show builds, places and displays the window; from then on it listens to
 * its content. The close button, hiding the content and deleting the content all end in
 * closeAndDelete, and the destructor then detaches the content and deletes it if owned.
 */
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>

namespace kelm::ui
{
FloatingDesktopWindow::FloatingDesktopWindow(juce::Component* ownerComponent, bool unscaledWindow)
    : owner(ownerComponent), unscaled(unscaledWindow)
{
}

FloatingDesktopWindow::~FloatingDesktopWindow()
{
    if (owner != nullptr && owner->isShowing())
        owner->grabKeyboardFocus();
    if (content != nullptr)
    {
        // Leave first: hiding the content must not close this window a second time. The focus goes before the
        // content leaves, or JUCE would hand it to this window, which is no longer on the screen.
        content->removeComponentListener(this);
        if (content->hasKeyboardFocus(true))
            content->giveAwayKeyboardFocus();
        removeChildComponent(content);
        content->setVisible(false);
        if (ownsContent)
            delete content;
        content = nullptr;
    }
}

juce::Component::SafePointer<FloatingDesktopWindow> FloatingDesktopWindow::show(juce::Component* content,
                                                                                juce::Component* owner,
                                                                                const juce::String& title,
                                                                                bool ownsContent, bool unscaled)
{
    auto* window = new FloatingDesktopWindow(owner, unscaled);
    window->setName(title);
    // Comes before addToDesktop and the centring below, as it gives the window its size.
    window->setContent(content, ownsContent);
    window->setOpaque(true);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton, nullptr);

    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    if (!displays.isEmpty())
    {
        const auto area = displays.getReference(0).totalArea;
        // Centres on the first display: 1920 x 1080 at (0, 0) and a window 800 x 600 give x = 960
        // - 400 = 560, y = 540 - 300 = 240.
        const int x = std::max(area.getX() + area.getWidth() / 2 - window->getWidth() / 2, 0);
        int y = area.getY() + area.getHeight() / 2 - window->getHeight() / 2;
        if (y < 25)
            y = 24;
        window->setTopLeftPosition(x, y);
    }

    // The window deletes itself, so callers get a pointer that turns null then.
    juce::Component::SafePointer<FloatingDesktopWindow> reference(window);
    window->setVisible(true);
    window->toFront(true);
    if (content != nullptr)
        content->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    return reference;
}

void FloatingDesktopWindow::setContent(juce::Component* newContent, bool owned)
{
    if (content != nullptr)
    {
        // Must come before the delete, or componentBeingDeleted would close this window while its
        // content is only being replaced.
        content->removeComponentListener(this);
        removeChildComponent(content);
        if (ownsContent)
            delete content;
    }
    content = newContent;
    ownsContent = owned;
    if (content == nullptr)
        return;
    content->setVisible(true);
    addAndMakeVisible(content);
    content->setTopLeftPosition(0, 0);
    setSize(content->getWidth(), content->getHeight());
    // Registered last, so the set-up above does not call back into this window.
    content->addComponentListener(this);
}

void FloatingDesktopWindow::userTriedToCloseWindow()
{
    closeAndDelete();
}

float FloatingDesktopWindow::getDesktopScaleFactor() const
{
    return unscaled ? 1.0f : juce::Desktop::getInstance().getGlobalScaleFactor();
}

// Needs a window made with new. Callers must return at once, as no member may be touched
// afterwards.
void FloatingDesktopWindow::closeAndDelete()
{
    if (isOnDesktop())
        removeFromDesktop();
    delete this;
}

void FloatingDesktopWindow::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // Size passes from content to window only; moves are ignored.
    if (wasResized && &component == content)
        setSize(component.getWidth(), component.getHeight());
}

void FloatingDesktopWindow::componentVisibilityChanged(juce::Component& component)
{
    if (&component == content && !component.isVisible())
        closeAndDelete();
}

void FloatingDesktopWindow::componentBeingDeleted(juce::Component& component)
{
    if (&component != content)
        return;
    // The content is going away under its own destructor: forget it, and detach it so that its destructor does
    // not reach back into this deleted window as its parent.
    component.removeComponentListener(this);
    if (component.hasKeyboardFocus(true))
        component.giveAwayKeyboardFocus();
    removeChildComponent(&component);
    // With no content left, the destructor skips its clean-up and does not delete the component a
    // second time, even if it was owned.
    content = nullptr;
    closeAndDelete();
}
} // namespace kelm::ui
