#include "ui/docking/FloatingDockWindow.h"

#include "ui/MessageThread.h"
#include "ui/docking/ComponentDock.h"

#include <algorithm>

namespace kelm::ui
{
FloatingDockWindow::FloatingDockWindow(ComponentDock* dock, DockableComponent* shownPanel)
    : juce::DocumentWindow(shownPanel->getName(), juce::Colour(backgroundArgb), juce::DocumentWindow::allButtons, true),
      mainDock(dock), panel(shownPanel)
{
    setUsingNativeTitleBar(false);
    setResizable(true, false);
    setTitleBarTextCentred(false);
    if (mainDock != nullptr)
        mainDock->registerFloatingWindow(this);
    // A panel squeezed to nothing in its dock would make a window of bare borders.
    shownPanel->setSize(std::max(shownPanel->getWidth(), minimumPanelSize),
                        std::max(shownPanel->getHeight(), minimumPanelSize));
    // Taking the panel in as content takes it out of wherever it was.
    setContentNonOwned(shownPanel, true);
}

FloatingDockWindow::~FloatingDockWindow()
{
    if (mainDock != nullptr)
        mainDock->unregisterFloatingWindow(this);
    // A panel docked elsewhere meanwhile is no longer ours to hide.
    if (panel != nullptr && panel->getParentComponent() == this)
        panel->setVisible(false);
    clearContentComponent();
}

void FloatingDockWindow::closeButtonPressed()
{
    delete this;
}

void FloatingDockWindow::mouseDown(const juce::MouseEvent& e)
{
    juce::DocumentWindow::mouseDown(e);
    if (!isFullScreen())
        setAlpha(draggedAlpha);
}

void FloatingDockWindow::mouseDrag(const juce::MouseEvent& e)
{
    // Taken before the window moves: the event's screen position follows the window.
    const auto screen = e.getScreenPosition();
    juce::DocumentWindow::mouseDrag(e);
    if (mainDock != nullptr && panel != nullptr)
        mainDock->updateDropTargets(panel, screen);
}

void FloatingDockWindow::mouseUp(const juce::MouseEvent& e)
{
    juce::DocumentWindow::mouseUp(e);
    setAlpha(1.0f);
    if (mainDock == nullptr || panel == nullptr || !mainDock->dropAtTarget(panel))
        return;
    // Never deleted inside its own mouse handler.
    postToMessageThread(*this, [](FloatingDockWindow& window) { delete &window; });
}

void postRemovalAfterFailedDrop(ComponentDock* mainDock, FloatingDockWindow* window, DockableComponent* panel)
{
    if (mainDock == nullptr)
        return;
    postToMessageThread(*mainDock,
                        [safeWindow = juce::Component::SafePointer<FloatingDockWindow>(window),
                         safePanel = juce::Component::SafePointer<DockableComponent>(panel)](ComponentDock& dock)
                        {
                            if (safeWindow == nullptr || safePanel == nullptr)
                                return;
                            dock.removeDockable(safePanel.getComponent());
                            safePanel->setVisible(true);
                        });
}
} // namespace kelm::ui
