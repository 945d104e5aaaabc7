#include "audio_io/analyzers/AnalyzerSettingsDialog.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

namespace kelm::analyzers
{
namespace
{
/** The generated page in its dialog form (rows, OK, Cancel, Return and Escape). The dialog window around it is
    the modal component, so OK and Return (after applying) and Cancel and Escape end that window's modal state
    with 1 and 2; the editor alone would end only its own. */
class AnalyzerSettingsPage final : public ui::PropertyEditor
{
public:
    AnalyzerSettingsPage(PropertyContainer& edited, const ui::PropertyRepresentations& rows)
        : ui::PropertyEditor(ui::translate("Analyzer Settings"), &edited, dialogMode)
    {
        addRepresentations(rows);
    }

    void buttonClicked(juce::Button* button) override
    {
        ui::PropertyEditor::buttonClicked(button);
        if (button->getComponentID() == "okButton")
            closeDialog(1);
        else if (button->getComponentID() == "cancelButton")
            closeDialog(2);
    }

    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override
    {
        if (!ui::PropertyEditor::keyPressed(key, originatingComponent))
            return false;
        closeDialog(key.getKeyCode() == juce::KeyPress::returnKey ? 1 : 2);
        return true;
    }

private:
    void closeDialog(int result)
    {
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState(result);
    }
};
} // namespace

std::unique_ptr<juce::Component>
createAnalyzerSettingsPage(PropertyContainer& properties,
                           const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations)
{
    ui::PropertyRepresentations rows(representations.begin(), representations.end());
    if (rows.empty())
        rows.push_back(
            std::make_shared<HeaderRepresentation>(-1, ui::toStdString(ui::translate("No properties to edit... :("))));
    return std::make_unique<AnalyzerSettingsPage>(properties, rows);
}

int showAnalyzerSettingsDialog(juce::Component& owner, PropertyContainer& properties,
                               const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = ui::translate("Analyzer Settings");
    options.content.setOwned(createAnalyzerSettingsPage(properties, representations).release());
    options.componentToCentreAround = &owner;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = false;
    return ui::getModalInteractions().runModalDialog(options);
}
} // namespace kelm::analyzers
