#pragma once

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentation.h"
#include "ui/properties/PropertyPageComponent.h"
#include "ui/properties/PropertyUiElements.h"

#include <memory>
#include <vector>

namespace kelm::ui
{
using PropertyRepresentations = std::vector<std::shared_ptr<BasePropertyRepresentation>>;

/** A settings page generated from a property container and a list of property
    representations: one row per representation (a label with a text field, drop-down
    or choice list; a bold header; icon buttons at the end of the row before them).
    Edits stay in the rows until applyChanges writes them back; rows follow later
    changes of the container, since the editor listens to it for its whole life.

    Modes: window (0) and modal dialog (1) are 600 pixels wide with their height from
    the rows and carry OK, Cancel and (once a listener is added) Apply; Return and
    Escape act as OK and Cancel. A page (2) of a TabbedPropertyEditor has no buttons,
    is sized by its owner, and Return in a text field applies only that page.
    Message thread only. */
class PropertyEditor : public PropertyPageComponent,
                       public juce::Button::Listener,
                       public juce::KeyListener,
                       public PropertyContainer::Listener
{
public:
    enum Mode
    {
        windowMode = 0,
        dialogMode = 1,
        pageMode = 2
    };

    /** Told when the editor applied its edits and when a choice changed before that.
        Borrowed, never owned. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void changesApplied(PropertyEditor* editor, PropertyContainer* container)
        {
            juce::ignoreUnused(editor, container);
        }
        virtual void valueEdited(PropertyEditor* editor, int propertyId, const Variant& value)
        {
            juce::ignoreUnused(editor, propertyId, value);
        }
    };

    /** The component name is the page's title. The container (borrowed) may be null
        here but must be set before the first representation is added. */
    PropertyEditor(const juce::String& name, PropertyContainer* editedContainer, int editorMode);
    ~PropertyEditor() override;

    /** A row for each representation, in order, then a layout. */
    void addRepresentations(const PropertyRepresentations& representations);
    /** A row for the representation by its kind (0 and 1 text, 2 choice, 3 button,
        4 header; other kinds make nothing), then a layout. */
    void createUiElement(const std::shared_ptr<BasePropertyRepresentation>& representation);
    /** Removes every row of the id; true (and a new layout) when there was one. */
    bool removeElement(int propertyId);
    /** Appends; shows the Apply button. */
    void addListener(Listener* listener);

    /** Every row writes its edit back, in order; then every listener hears changesApplied. */
    void applyChanges() override;
    /** A choice row changed before anything was applied; tells every listener. */
    virtual void valueEdited(int propertyId, const Variant& value);

    /** Places the rows from the top; windows and dialogs then take 600 x (rows + 48). */
    void layoutElements();

    int getMode() const { return mode; }
    PropertyContainer* getContainer() const { return container; }
    const std::vector<std::shared_ptr<BasePropertyUiElement>>& getElements() const { return elements; }

    void propertyChanged(int id, const Variant& value) override;
    using juce::Component::keyPressed;
    /** Return and Escape without Shift, Ctrl or Alt; both consumed in every mode. */
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void userTriedToCloseWindow() override;

protected:
    /** For pages that make their container after construction; moves the registration. */
    void setContainer(PropertyContainer* newContainer);

private:
    void closeAfterOk();
    void closeAfterCancel();

    PropertyContainer* container = nullptr;
    std::vector<std::shared_ptr<BasePropertyUiElement>> elements;
    std::vector<Listener*> listeners;
    std::unique_ptr<juce::TextButton> okButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> applyButton;
    int mode;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PropertyEditor)
};

/** Shows the representations (or, with none, the header "No properties to edit... :(")
    in a modal dialog window through the modal seam: 1 after OK or Return, 2 after
    Cancel, Escape or the close button, 0 when the modal state ended otherwise. */
int showPropertyDialog(const juce::String& name, PropertyContainer* container,
                       const PropertyRepresentations& representations);
} // namespace kelm::ui
