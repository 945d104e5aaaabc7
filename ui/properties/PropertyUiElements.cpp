/*
 * Builds the rows of a generated property page and moves values between a property container and
 * JUCE components. A text or choice row shows the stored value when it is constructed or refreshed
 * and writes it back only from applyChanges. Text rows convert through formatStoredValue and
 * writeStoredValue, which go by the type the container holds for the id. Choice rows work with
 * item ids and keep one id free for a value that matches no item. Listeners are attached in the
 * constructors and detached in the destructors.
 */
#include "ui/properties/PropertyUiElements.h"

#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace kelm::ui
{
namespace
{
// JUCE's combo boxes reserve item id 0 for "nothing selected".
constexpr int zeroValueItemId = 0x7fffffff;

// Gives the item id for a choice value; toChoiceValue undoes it. 5 stays 5, while 0 becomes
// 0x7fffffff.
int toItemId(int value)
{
    return value == 0 ? zeroValueItemId : value;
}

int toChoiceValue(int itemId)
{
    // Id 0, which the box reports when nothing is selected, comes back as 0 too.
    return itemId == zeroValueItemId ? 0 : itemId;
}

/** Leading blanks, an optional sign and the digits after it; 0 without digits. Clamped
    to the int range, where JUCE's own parse overflows. */
int parseClampedInt(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; juce::CharacterFunctions::isDigit(*p); ++p)
    {
        value = value * 10 + (*p - '0');
        // The limit is one above INT_MAX because the digits are read without their sign, and
        // "-2147483648" has to get through whole. Stopping here keeps value well inside long long
        // however many digits follow; "3000000000" is clamped to 2147483647 below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

juce::String formatStoredValue(const PropertyContainer& container, int id)
{
    if (container.isBool(id))
        return translate(container.getBool(id) ? "On" : "Off");
    if (container.isDouble(id))
        return juce::String(container.getDouble(id));
    if (container.isFloat(id))
        return juce::String(static_cast<double>(container.getFloat(id)));
    if (container.isInt(id))
        return juce::String(container.getInt(id));
    if (container.isString(id))
        return toJuceString(container.getString(id));
    return {};
}

// A finite double beyond the float range has no float value (the conversion is undefined): clamp it.
float toClampedFloat(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    // Infinities and NaN skip the clamp because float can hold them; 1e300 becomes the largest
    // finite float.
    return static_cast<float>(std::isfinite(value) ? std::clamp(value, -largest, largest) : value);
}

// Mirrors formatStoredValue: the type already stored for the id picks the setter, so an edit
// cannot change a property's type. An id that answers to none of the five types is left alone.
void writeStoredValue(PropertyContainer& container, int id, const juce::String& text)
{
    if (container.isBool(id))
        container.setBool(id, text == translate("On"));
    else if (container.isDouble(id))
        container.setDouble(id, text.getDoubleValue());
    else if (container.isFloat(id))
        container.setFloat(id, toClampedFloat(text.getDoubleValue()));
    else if (container.isInt(id))
        container.setInt(id, parseClampedInt(text));
    else if (container.isString(id))
        container.setString(id, toStdString(text));
}
} // namespace

// The label text and the id are read from the representation member, because the parameter has
// been moved from by then. This relies on the member being declared before both of them. The
// representation must not be null.
BasePropertyUiElement::BasePropertyUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                                             std::shared_ptr<BasePropertyRepresentation> shownRepresentation,
                                             LabelStyle labelStyle)
    : editor(&owningEditor), container(editedContainer), representation(std::move(shownRepresentation)),
      labelText(toJuceString(representation->getLabel())), propertyId(representation->getPropertyId())
{
    // labelText stays set even when no label is made; ButtonUiElement takes its glyphs from it.
    if (labelStyle == LabelStyle::none || labelText.isEmpty())
        return;
    if (labelStyle == LabelStyle::header)
    {
        label = std::make_unique<juce::Label>(labelText, labelText);
        label->setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::bold));
    }
    else
        label = std::make_unique<juce::Label>(labelText, labelText + ":");
}

BasePropertyUiElement::~BasePropertyUiElement() = default;

HeaderUiElement::HeaderUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                                 std::shared_ptr<BasePropertyRepresentation> shownRepresentation)
    : BasePropertyUiElement(owningEditor, editedContainer, std::move(shownRepresentation), LabelStyle::header)
{
}

TextEditorUiElement::TextEditorUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                                         std::shared_ptr<BasePropertyRepresentation> shownRepresentation)
    : BasePropertyUiElement(owningEditor, editedContainer, std::move(shownRepresentation), LabelStyle::row)
{
    // Any other representation class gives null here and ends up as a plain, writable field.
    // Exactly one of comboBox and textEditor is created below, and the other methods choose
    // between them by testing comboBox.
    const auto* textRepresentation = dynamic_cast<const TextEditorRepresentation*>(representation.get());
    if (textRepresentation != nullptr && !textRepresentation->getSuggestions().empty())
    {
        comboBox = std::make_unique<juce::ComboBox>();
        comboBox->setEditableText(true);
        const auto& suggestions = textRepresentation->getSuggestions();
        // An empty suggestion is skipped but keeps its number.
        for (size_t i = 0; i < suggestions.size(); ++i)
            if (!suggestions[i].empty())
                comboBox->addItem(toJuceString(suggestions[i]), static_cast<int>(i) + 1);
    }
    else
    {
        textEditor = std::make_unique<juce::TextEditor>();
        textEditor->setMultiLine(false);
        textEditor->setReadOnly(textRepresentation != nullptr && textRepresentation->isReadOnly());
    }
    // Return and Escape typed in the field reach the editor in every mode.
    getEditorComponent()->addKeyListener(editor);
    TextEditorUiElement::refresh();
}

TextEditorUiElement::~TextEditorUiElement()
{
    // The field still exists at this point, since members are destroyed only after the destructor
    // body has run.
    getEditorComponent()->removeKeyListener(editor);
}

juce::Component* TextEditorUiElement::getEditorComponent()
{
    if (comboBox != nullptr)
        return comboBox.get();
    return textEditor.get();
}

juce::String TextEditorUiElement::getText() const
{
    return comboBox != nullptr ? comboBox->getText() : textEditor->getText();
}

void TextEditorUiElement::applyChanges()
{
    if (container != nullptr)
        writeStoredValue(*container, propertyId, getText());
}

void TextEditorUiElement::refresh()
{
    const auto text = container != nullptr ? formatStoredValue(*container, propertyId) : juce::String();
    if (comboBox != nullptr)
        comboBox->setText(text, juce::sendNotificationAsync);
    else
        textEditor->setText(text, true);
}

// The base class gets a copy of the pointer so that the parameter can still be moved into
// choiceRepresentation, which must be initialised before choices is read through it.
MultipleChoiceUiElement::MultipleChoiceUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                                                 std::shared_ptr<MultipleChoiceBase> shownRepresentation)
    : BasePropertyUiElement(owningEditor, editedContainer, shownRepresentation, LabelStyle::row),
      choiceRepresentation(std::move(shownRepresentation)), choices(choiceRepresentation->getChoices())
{
    std::vector<int> itemIds;
    for (const auto& choice : choices)
        if (!choice.text.empty())
        {
            comboBox.addItem(toJuceString(choice.text), toItemId(choice.value));
            itemIds.push_back(toItemId(choice.value));
        }
    // Searches upwards for the lowest id that no item uses: INT_MIN, or INT_MIN + 2 when items
    // hold the first two. It has to be settled before refresh(), which falls back on it.
    unmatchedItemId = INT_MIN;
    while (std::find(itemIds.begin(), itemIds.end(), unmatchedItemId) != itemIds.end())
        ++unmatchedItemId;

    MultipleChoiceUiElement::refresh();
    // refresh() announces its selection asynchronously, so a listener added after it still hears
    // of the initial value.
    comboBox.addListener(this);
}

MultipleChoiceUiElement::~MultipleChoiceUiElement()
{
    comboBox.removeListener(this);
}

Variant MultipleChoiceUiElement::getSelectedValue() const
{
    return choiceRepresentation->makeValue(toChoiceValue(comboBox.getSelectedId()));
}

void MultipleChoiceUiElement::applyChanges()
{
    if (container != nullptr)
        container->setProperty(propertyId, getSelectedValue(), true);
}

void MultipleChoiceUiElement::refresh()
{
    int itemId = unmatchedItemId;
    if (container != nullptr)
    {
        // A property of another type than the representation's cannot be read; it is
        // shown as a value that matches no item instead of throwing out of a callback.
        try
        {
            itemId = toItemId(choiceRepresentation->getSelectedValue(*container));
        }
        catch (const std::exception&)
        {
            itemId = unmatchedItemId;
        }
    }
    comboBox.setSelectedId(itemId, juce::sendNotificationAsync);
}

void MultipleChoiceUiElement::comboBoxChanged(juce::ComboBox*)
{
    // Also runs after refresh() has changed the selection, so a refreshed value is reported just
    // like one the user picked.
    editor->valueEdited(propertyId, getSelectedValue());
}

// The representation is copied to the base class, not moved, because its action is read from the
// same parameter afterwards.
ButtonUiElement::ButtonUiElement(PropertyEditor& owningEditor, PropertyContainer* editedContainer,
                                 std::shared_ptr<ButtonRepresentation> shownRepresentation)
    : BasePropertyUiElement(owningEditor, editedContainer, shownRepresentation, LabelStyle::none),
      action(shownRepresentation->getAction()), button({}, {})
{
    button.setLabelText(labelText);
    button.addListener(this);
}

ButtonUiElement::~ButtonUiElement()
{
    button.removeListener(this);
}

void ButtonUiElement::buttonClicked(juce::Button*)
{
    // Calling an empty std::function would throw, so a button without an action does nothing.
    if (action)
        action();
}
} // namespace kelm::ui
