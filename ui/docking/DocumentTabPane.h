#pragma once

#include "ui/docking/TabPane.h"
#include "ui/documents/BaseDocumentView.h"

namespace kelm::ui
{
/** A tab pane whose tabs are document views: it holds them as their container, marks
    the tab of a document with unsaved changes with "*" and cycles through the
    documents with Ctrl+Tab and Ctrl+Shift+Tab. Closing a tab asks only the pane's
    TabPane::Listeners, never the document. Never deletes a view. Message thread only. */
class DocumentTabPane : public TabPane, public BaseDocumentViewContainer, public juce::KeyListener
{
public:
    DocumentTabPane();
    /** Stops listening to its own keys before the tab pane goes. Views it still holds
        keep it as their container: close them first. */
    ~DocumentTabPane() override;

    /** Adds the view as a tab (TabPane::addTab) and becomes its container. */
    void addDocumentView(BaseDocumentView* view);

    /** A document view's name with "*" when it has unsaved changes; any other
        component's name. */
    juce::String getTabName(juce::Component* c) override;

    /** Lays the headers out again and repaints, so a new name or mark shows at once. */
    void documentViewChanged(BaseDocumentView* view) override;
    /** Clears the view's container and removes its tab at once, without asking the view;
        false (and the view left alone) when the view is not one of this pane's tabs. */
    bool closeDocumentView(BaseDocumentView* view) override;

    /** Ctrl+Tab selects the next tab, Ctrl+Shift+Tab the previous one (wrapping round);
        with fewer than two tabs the key is consumed and nothing changes. Every other key
        is left to others. */
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using TabPane::keyPressed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DocumentTabPane)
};
} // namespace kelm::ui
