#pragma once

#include "ui/docking/DockableComponent.h"

namespace kelm::ui
{
class BaseDocumentView;

/** Whatever holds document views (the main window's content, a document tab pane).
    Message thread only. */
class BaseDocumentViewContainer
{
public:
    virtual ~BaseDocumentViewContainer() = default;

    /** The view's name or modified state changed. */
    virtual void documentViewChanged(BaseDocumentView* view) = 0;
    /** Removes the view (a tab pane drops its tab and clears the view's container, the
        main window quits the application); true when it was removed. */
    virtual bool closeDocumentView(BaseDocumentView* view) = 0;
};

/** A dockable panel that stands for one document and asks the user before it is
    closed while the document holds unsaved changes. The component name is the
    document's name as shown. Message thread only. */
class BaseDocumentView : public DockableComponent
{
public:
    explicit BaseDocumentView(const juce::String& name);

    /** Not owned; null until a container adopts the view. The container sets it when it
        takes the view and clears it when it removes the view. */
    void setContainer(BaseDocumentViewContainer* newContainer) { container = newContainer; }
    BaseDocumentViewContainer* getContainer() const { return container; }

    /** True without asking when nothing is unsaved. Otherwise asks "Save changes to
        <name>?" in a Yes/No/Cancel box (through the modal seam): Yes answers what save()
        answers, No true, Cancel or closing the box false. */
    virtual bool canClose();
    /** False here. */
    virtual bool hasUnsavedChanges();
    /** Saves the document; true on success. */
    virtual bool save() = 0;

private:
    BaseDocumentViewContainer* container = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseDocumentView)
};
} // namespace kelm::ui
