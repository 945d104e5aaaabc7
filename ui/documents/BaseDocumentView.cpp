/*
 * Answers whether a document view may close: a clean one at once, a changed one only after the
 * user's choice and, on Yes, the outcome of save().
 */
#include "ui/documents/BaseDocumentView.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

namespace kelm::ui
{
BaseDocumentView::BaseDocumentView(const juce::String& name) : DockableComponent(name) {}

bool BaseDocumentView::canClose()
{
    if (!hasUnsavedChanges())
        return true;
    const auto message = translate("Save changes to #NAME#?").replace("#NAME#", getName());
    switch (showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, translate("You might lose some changes!"),
                               message, {}, {}, {}, this))
    {
    // A failed save gives the same answer as Cancel.
    case 1:
        return save();
    case 2:
        return true;
    default:
        return false;
    }
}

bool BaseDocumentView::hasUnsavedChanges()
{
    return false;
}
} // namespace kelm::ui
