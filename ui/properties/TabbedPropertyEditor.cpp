/*
 * Hosts property pages in tabs above a row of OK, Cancel and Apply buttons. Pages are handed over
 * to the tab component, and applying walks the tabs and asks each property page to write back its
 * edits. OK and Cancel then end the modal state with their result, or just hide the editor when it
 * is not the modal component.
 */
#include "ui/properties/TabbedPropertyEditor.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
TabbedPropertyEditor::TabbedPropertyEditor()
    : applyButton(translate("Apply")), okButton(translate("OK")), cancelButton(translate("Cancel"))
{
    tabs.setTabBarDepth(30);
    addAndMakeVisible(tabs);
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        {&applyButton, "applyButton"}, {&okButton, "okButton"}, {&cancelButton, "cancelButton"}};
    for (const auto& [button, id] : buttons)
    {
        button->setComponentID(id);
        button->addListener(this);
        addAndMakeVisible(button);
    }
    // Comes last because it triggers resized(), which lays out the tabs and buttons added above.
    setSize(720, 580);
}

TabbedPropertyEditor::~TabbedPropertyEditor() = default;

void TabbedPropertyEditor::addPage(const juce::String& name, PropertyContainer* container,
                                   const PropertyRepresentations& representations)
{
    auto page = std::make_unique<PropertyEditor>(name, container, PropertyEditor::pageMode);
    page->addRepresentations(representations);
    addPageComponent(page.release());
}

void TabbedPropertyEditor::addPageComponent(juce::Component* page)
{
    if (page == nullptr)
        return;
    // The final true makes the tab component delete the page along with its tab.
    tabs.addTab(page->getName(), juce::Colours::white.withAlpha(juce::uint8(25)), page, true);
}

void TabbedPropertyEditor::setCurrentPage(int index)
{
    tabs.setCurrentTabIndex(index);
}

void TabbedPropertyEditor::applyChanges()
{
    for (int i = 0; i < tabs.getNumTabs(); ++i)
        if (auto* page = dynamic_cast<PropertyPageComponent*>(tabs.getTabContentComponent(i)))
            page->applyChanges();
}

void TabbedPropertyEditor::closeWithResult(int result)
{
    // Only the component that is modal right now has a modal state to end with a result.
    if (juce::Component::getCurrentlyModalComponent() == this)
        exitModalState(result);
    else
        setVisible(false);
}

void TabbedPropertyEditor::buttonClicked(juce::Button* button)
{
    if (button == &applyButton)
        applyChanges();
    else if (button == &okButton)
    {
        applyChanges();
        closeWithResult(1);
    }
    else if (button == &cancelButton)
        closeWithResult(2);
}

void TabbedPropertyEditor::userTriedToCloseWindow()
{
    // Applies nothing and sets no result; a modal run ends with 0 once the editor is hidden.
    setVisible(false);
}

int TabbedPropertyEditor::runModalDialog()
{
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
    return getModalInteractions().runModalComponent(*this);
}

void TabbedPropertyEditor::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

void TabbedPropertyEditor::resized()
{
    // A margin of 16 surrounds everything. At 720 x 580, a is 688 and b 548, so the tabs span y 16
    // to 520 and the buttons y 536 to 564.
    const int a = juce::jmax(0, getWidth() - 32);
    const int b = juce::jmax(0, getHeight() - 32);
    const int buttonHeight = juce::jmin(b, 28);
    const int above = b - buttonHeight;
    tabs.setBounds(16, 16, a, above - juce::jmin(above, 16));

    int space = a;
    int x = 16;
    for (auto* button : {&okButton, &cancelButton, &applyButton})
    {
        // Later buttons shrink first, down to width 0, when the row gets too narrow. At full width
        // they start at x 16, 140 and 264.
        const int w = juce::jmin(116, space);
        button->setBounds(x, above + 16, w, buttonHeight);
        space -= w;
        const int gap = juce::jmin(8, space);
        space -= gap;
        x += w + gap;
    }
}
} // namespace kelm::ui
