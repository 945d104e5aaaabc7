/*
 * Connects document views to the tab pane: a view gets the pane as its container when it is added,
 * and its notices come back through documentViewChanged, which measures the headers again because
 * the mark widens the name.
 */
#include "ui/docking/DocumentTabPane.h"

namespace kelm::ui
{
DocumentTabPane::DocumentTabPane()
{
    addKeyListener(this);
}

DocumentTabPane::~DocumentTabPane()
{
    removeKeyListener(this);
}

void DocumentTabPane::addDocumentView(BaseDocumentView* view)
{
    if (view == nullptr)
        return;
    view->setContainer(this);
    addTab(view);
}

juce::String DocumentTabPane::getTabName(juce::Component* c)
{
    if (auto* view = dynamic_cast<BaseDocumentView*>(c))
        return view->getName() + (view->hasUnsavedChanges() ? "*" : "");
    return TabPane::getTabName(c);
}

void DocumentTabPane::documentViewChanged(BaseDocumentView*)
{
    updateTabLayout();
    repaint();
}

bool DocumentTabPane::closeDocumentView(BaseDocumentView* view)
{
    if (view == nullptr || indexOfTab(view) < 0)
        return false;
    // Cleared first, so listeners told by removeTab meet a view that is already detached.
    view->setContainer(nullptr);
    removeTab(view);
    return true;
}

bool DocumentTabPane::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (key.getKeyCode() != juce::KeyPress::tabKey || !key.getModifiers().isCtrlDown())
        return false;
    const int n = getNumTabs();
    if (n < 2)
        return true;
    const int i = indexOfTab(getCurrentTab());
    // Adding n keeps the dividend positive: stepping back from tab 0 of 3 gives (3 + 0 - 1) % 3 =
    // 2.
    const int next = key.getModifiers().isShiftDown() ? (n + i - 1) % n : (i + 1) % n;
    setCurrentTab(getTabComponent(next));
    return true;
}
} // namespace kelm::ui
