#pragma once

#include "ui/layout/ChildTable.h"
#include "ui/properties/PropertyPageComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** A property page for the keyboard shortcuts of a mapping set: JUCE's key-mapping editor and a button that puts
    the default mappings back. The editor changes the set directly, so applying does nothing. No window of the
    application makes one yet. Message thread; the set is borrowed and must outlive the page. */
class CustomizeShortcutsComponent : public kelm::ui::PropertyPageComponent, public juce::Button::Listener
{
public:
    explicit CustomizeShortcutsComponent(juce::KeyPressMappingSet& mappings);
    ~CustomizeShortcutsComponent() override;

    static const kelm::ui::ChildTable<CustomizeShortcutsComponent>& childTable();

    void applyChanges() override {}
    void resized() override;
    /** The reset button: resetToDefaultMappings on the set. */
    void buttonClicked(juce::Button* button) override;

private:
    juce::KeyPressMappingSet* mappingSet;
    std::unique_ptr<juce::KeyMappingEditorComponent> mappingEditor;
    juce::TextButton resetButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomizeShortcutsComponent)
};
