/*
 * Builds a page from JUCE's key-mapping editor and a reset button, both placed by one table that
 * serves construction and resizing. Key edits and the reset act on the borrowed mapping set at
 * once, so nothing waits to be applied.
 */
#include "app/CustomizeShortcutsComponent.h"

const kelm::ui::ChildTable<CustomizeShortcutsComponent>& CustomizeShortcutsComponent::childTable()
{
    using namespace kelm::ui::layout;
    static const kelm::ui::ChildTable<CustomizeShortcutsComponent> table = {
        {&CustomizeShortcutsComponent::mappingEditor, "mappingEditor", nullptr, {16, 24, W - 32, H - 88}},
        {&CustomizeShortcutsComponent::resetButton, "resetButton", "Reset to Defaults", {W - 160, H - 48, 150, 28}},
    };
    return table;
}

CustomizeShortcutsComponent::CustomizeShortcutsComponent(juce::KeyPressMappingSet& mappings)
    : kelm::ui::PropertyPageComponent(kelm::ui::translate("Keyboard Shortcuts")), mappingSet(&mappings),
      mappingEditor(std::make_unique<juce::KeyMappingEditorComponent>(mappings, true))
{
    // Children first: setSize calls resized, which lays them out from the same table. At 600 x 400
    // the editor gets 568 x 312.
    kelm::ui::buildChildren(*this, childTable());
    setSize(600, 400);
}

CustomizeShortcutsComponent::~CustomizeShortcutsComponent() = default;

void CustomizeShortcutsComponent::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}

void CustomizeShortcutsComponent::buttonClicked(juce::Button* button)
{
    if (button == &resetButton)
        mappingSet->resetToDefaultMappings();
}
