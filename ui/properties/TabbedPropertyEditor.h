#pragma once

#include "ui/properties/PropertyEditor.h"

namespace kelm::ui
{
/** A settings dialog of several pages in tabs (720 x 580) with OK, Cancel and Apply
    below them; OK and Apply apply every page, in tab order. The tabs own their pages.
    Message thread only. */
class TabbedPropertyEditor : public juce::Component, public juce::Button::Listener
{
public:
    TabbedPropertyEditor();
    ~TabbedPropertyEditor() override;

    /** A new page (PropertyEditor in page mode) for the container, with its rows, as a
        tab named after the page. */
    void addPage(const juce::String& name, PropertyContainer* container,
                 const PropertyRepresentations& representations);
    /** Appends any page (owned from now on) as a tab named after its component name;
        a PropertyPageComponent is applied with the others. */
    void addPageComponent(juce::Component* page);
    void setCurrentPage(int index);

    /** Every tab that is a PropertyPageComponent applies its changes, in tab order. */
    void applyChanges();

    /** Puts the editor on the desktop as a window with a title bar and a close button,
        centred, and runs it modally through the modal seam: 1 after OK, 2 after Cancel,
        0 when the modal state ended otherwise (the close button hides it). */
    int runModalDialog();

    juce::TabbedComponent& getTabs() { return tabs; }

    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void userTriedToCloseWindow() override;

private:
    void closeWithResult(int result);

    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};
    juce::TextButton applyButton;
    juce::TextButton okButton;
    juce::TextButton cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabbedPropertyEditor)
};
} // namespace kelm::ui
