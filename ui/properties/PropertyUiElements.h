#pragma once

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentation.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelm::ui
{
class PropertyEditor;

/** One row of a generated property page: the components that show and edit one
    property, made from its representation. The element shows the container's value
    (refresh) and writes the edit back only when asked (applyChanges). The editor and
    the container are borrowed; the element owns its components. Message thread only. */
class BasePropertyUiElement
{
public:
    /** How the row's label is made. */
    enum class LabelStyle
    {
        none,  ///< no label of its own
        row,   ///< the label text followed by ":"
        header ///< the label text in the bold 16-point default sans-serif face
    };

    /** Makes the label (none when the representation's label is empty). */
    BasePropertyUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                          std::shared_ptr<BasePropertyRepresentation> shownRepresentation, LabelStyle labelStyle);
    virtual ~BasePropertyUiElement();

    /** The component that edits the value; null for a header. */
    virtual juce::Component* getEditorComponent() { return nullptr; }
    /** The row's label; null when it has none. */
    virtual juce::Label* getLabel() { return label.get(); }
    /** Writes the edited value to the container (with notification). */
    virtual void applyChanges() {}
    /** Shows the container's current value. */
    virtual void refresh() {}

    int getPropertyId() const { return propertyId; }

protected:
    PropertyEditor* editor;
    PropertyContainer* container;
    std::shared_ptr<BasePropertyRepresentation> representation;
    juce::String labelText;
    std::unique_ptr<juce::Label> label;
    int propertyId;

private:
    JUCE_DECLARE_NON_COPYABLE(BasePropertyUiElement)
};

/** A bold section title over the rows that follow. */
class HeaderUiElement : public BasePropertyUiElement
{
public:
    HeaderUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                    std::shared_ptr<BasePropertyRepresentation> shownRepresentation);
};

/** A text field, or an editable drop-down when the representation has suggestions.
    The value is shown and written by the type the container holds: bool as the
    translated "On"/"Off", double and float in JUCE's shortest form, int in decimal,
    std::string as UTF-8. A property that is absent or of another type shows empty
    text and is never written. */
class TextEditorUiElement : public BasePropertyUiElement
{
public:
    /** The representation is a kelm::TextEditorRepresentation, or any kind-1
        representation (a plain field without suggestions). */
    TextEditorUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                        std::shared_ptr<BasePropertyRepresentation> shownRepresentation);
    ~TextEditorUiElement() override;

    juce::Component* getEditorComponent() override;
    /** bool: the translated "On" is true, any other text false; double and float: the
        text read as a decimal number, 0 when it is none; int: the leading sign and
        digits, 0 when there are none, clamped to the int range. */
    void applyChanges() override;
    void refresh() override;

    /** The text being edited. */
    juce::String getText() const;

private:
    std::unique_ptr<juce::ComboBox> comboBox;
    std::unique_ptr<juce::TextEditor> textEditor;
};

/** A drop-down of the representation's choices with non-empty text. Item ids are the
    choice values, except that 0 is shown as 0x7fffffff (JUCE reserves id 0 for "no
    selection"). A change of the selection is reported to the editor as a pending value
    (PropertyEditor::valueEdited) and reaches the container only on apply; the initial
    selection is reported the same way, once, after the message loop has run. */
class MultipleChoiceUiElement : public BasePropertyUiElement, private juce::ComboBox::Listener
{
public:
    MultipleChoiceUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                            std::shared_ptr<MultipleChoiceBase> shownRepresentation);
    ~MultipleChoiceUiElement() override;

    juce::Component* getEditorComponent() override { return &comboBox; }
    void applyChanges() override;
    /** Selects the stored value; a value that matches no item, or a property the
        representation cannot read (another type), leaves nothing selected. */
    void refresh() override;

    /** The selected choice as a value of the property's type; the value made from 0
        when nothing is selected. */
    Variant getSelectedValue() const;

private:
    void comboBoxChanged(juce::ComboBox* box) override;

    std::shared_ptr<MultipleChoiceBase> choiceRepresentation;
    juce::ComboBox comboBox;
    std::vector<MultipleChoiceBase::Choice> choices;
    /** An id that no item has: selecting it clears the selection as an unmatched value does. */
    int unmatchedItemId = 0;
};

/** An icon button (its glyphs are the representation's label) that runs the
    representation's action. It has no label and stands at the right end of the row
    before it. */
class ButtonUiElement : public BasePropertyUiElement, private juce::Button::Listener
{
public:
    ButtonUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                    std::shared_ptr<ButtonRepresentation> shownRepresentation);
    ~ButtonUiElement() override;

    juce::Component* getEditorComponent() override { return &button; }
    juce::Label* getLabel() override { return nullptr; }

private:
    void buttonClicked(juce::Button* clicked) override;

    std::function<void()> action;
    IconButton button;
};
} // namespace kelm::ui
