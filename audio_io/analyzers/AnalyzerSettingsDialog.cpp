#include "audio_io/analyzers/AnalyzerSettingsDialog.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

namespace kelm::analyzers
{
std::unique_ptr<juce::Component>
createAnalyzerSettingsPage(PropertyContainer&, const std::list<std::shared_ptr<BasePropertyRepresentation>>&)
{
    // Placeholder until the generated property page is available: an empty page of the dialog's size.
    auto page = std::make_unique<juce::Component>();
    page->setSize(400, 300);
    return page;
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
