#include "ui/docking/FloatingDockWindow.h"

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
} // namespace kelm::ui
