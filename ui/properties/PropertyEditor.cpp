/*
 * Turns property representations into rows of child components and ties them to one
 * PropertyContainer. createUiElement makes a row, layoutElements stacks the rows, and
 * applyChanges, reached from OK, Apply or Return, lets the rows write back before the listeners
 * are told. Container changes arrive in propertyChanged and refresh the matching rows. The mode
 * fixed at construction decides whether there are buttons, whether the editor sizes itself and how
 * it closes.
 */
#include "ui/properties/PropertyEditor.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
namespace
{
// Only caption and tooltip are translated; the component ID is the same in every language, so
// lookups by ID keep working.
std::unique_ptr<juce::TextButton> makeButton(const char* componentId, const char* caption, const char* tooltip,
                                             juce::Button::Listener* listener)
{
    auto button = std::make_unique<juce::TextButton>(translate(caption), translate(tooltip));
    button->setComponentID(componentId);
    button->addListener(listener);
    return button;
}
} // namespace

PropertyEditor::PropertyEditor(const juce::String& name, PropertyContainer* editedContainer, int editorMode)
    : PropertyPageComponent(name), mode(editorMode)
{
    setContainer(editedContainer);
    if (mode == pageMode)
        return;
    // Runs resized and layoutElements at once, with no rows and the buttons still null: y stays
    // 16, so the height becomes 16 + 48 = 64. The buttons get their bounds at a later size change.
    setSize(600, 100);
    okButton = makeButton("okButton", "OK", "Applies changes and closes window", this);
    cancelButton = makeButton("cancelButton", "Cancel", "Closes window without applying any changes", this);
    applyButton = makeButton("applyButton", "Apply", "Applies changes", this);
    addAndMakeVisible(*okButton);
    addAndMakeVisible(*cancelButton);
    addChildComponent(*applyButton);
    setWantsKeyboardFocus(true);
    // Keys the focused child does not consume travel up its parents and reach their key listeners,
    // so the editor registers with itself to catch Return and Escape from its rows.
    addKeyListener(this);
}

PropertyEditor::~PropertyEditor()
{
    // Unregisters first, so the container cannot call a half-destroyed editor; the container must
    // therefore still be alive here.
    setContainer(nullptr);
    if (mode != pageMode)
        removeKeyListener(this);
    // The rows' components are children: remove them before the rows delete them.
    elements.clear();
}

void PropertyEditor::setContainer(PropertyContainer* newContainer)
{
    // Removing before adding keeps a single registration even when the same container is set
    // again. Existing rows are not handed the new container, so set it before adding rows.
    if (container != nullptr)
        container->removeListener(this);
    container = newContainer;
    if (container != nullptr)
        container->addListener(this);
}

void PropertyEditor::addRepresentations(const PropertyRepresentations& representations)
{
    for (const auto& representation : representations)
        createUiElement(representation);
    layoutElements();
}

void PropertyEditor::createUiElement(const std::shared_ptr<BasePropertyRepresentation>& representation)
{
    if (representation == nullptr)
        return;
    std::shared_ptr<BasePropertyUiElement> element;
    switch (representation->getKind())
    {
    case BasePropertyRepresentation::kindTextEditor:
    case BasePropertyRepresentation::kindTextEditorAlternative:
        element = std::make_shared<TextEditorUiElement>(*this, container, representation);
        break;
    case BasePropertyRepresentation::kindMultipleChoice:
        // The kind is only a number, so the cast confirms the type; on a mismatch element stays
        // null and no row is made.
        if (auto choice = std::dynamic_pointer_cast<MultipleChoiceBase>(representation))
            element = std::make_shared<MultipleChoiceUiElement>(*this, container, std::move(choice));
        break;
    case BasePropertyRepresentation::kindButton:
        if (auto button = std::dynamic_pointer_cast<ButtonRepresentation>(representation))
            element = std::make_shared<ButtonUiElement>(*this, container, std::move(button));
        break;
    case BasePropertyRepresentation::kindHeader:
        element = std::make_shared<HeaderUiElement>(*this, container, representation);
        break;
    default:
        break;
    }
    if (element == nullptr)
        return;
    if (auto* editorComponent = element->getEditorComponent())
        addAndMakeVisible(editorComponent);
    if (auto* label = element->getLabel())
        addAndMakeVisible(label);
    elements.push_back(std::move(element));
    layoutElements();
}

bool PropertyEditor::removeElement(int propertyId)
{
    bool removed = false;
    for (auto it = elements.begin(); it != elements.end();)
    {
        if ((*it)->getPropertyId() != propertyId)
        {
            ++it;
            continue;
        }
        // Detach while the row still holds its components: erase may destroy them, or another
        // holder of the shared row may keep them alive, and then they must not remain children
        // here.
        if (auto* editorComponent = (*it)->getEditorComponent())
        {
            editorComponent->setVisible(false);
            removeChildComponent(editorComponent);
        }
        if (auto* label = (*it)->getLabel())
        {
            label->setVisible(false);
            removeChildComponent(label);
        }
        // Continues with the row after the erased one, so adjacent rows with the same id are all
        // removed.
        it = elements.erase(it);
        removed = true;
    }
    if (removed)
        layoutElements();
    return removed;
}

void PropertyEditor::addListener(Listener* listener)
{
    // Null in page mode, which has no buttons.
    if (applyButton != nullptr)
        applyButton->setVisible(true);
    listeners.push_back(listener);
}

void PropertyEditor::applyChanges()
{
    // Indexing with a fresh size check tolerates rows or listeners appended during a callback,
    // which could invalidate iterators.
    for (size_t i = 0; i < elements.size(); ++i)
        elements[i]->applyChanges();
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->changesApplied(this, container);
}

void PropertyEditor::valueEdited(int propertyId, const Variant& value)
{
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->valueEdited(this, propertyId, value);
}

void PropertyEditor::propertyChanged(int id, const Variant&)
{
    // The reported value is not used; each row with this id refreshes itself, and several may
    // share it.
    for (auto& element : elements)
        if (element->getPropertyId() == id)
            element->refresh();
}

void PropertyEditor::layoutElements()
{
    const int width = getWidth();
    int y = 16;
    juce::Component* previousEditor = nullptr;
    for (auto& element : elements)
    {
        auto* label = element->getLabel();
        auto* editorComponent = element->getEditorComponent();
        if (label != nullptr && editorComponent == nullptr)
        {
            label->setBounds(16, y, width, 32);
            y += 40;
            previousEditor = nullptr;
        }
        else if (label != nullptr)
        {
            // Keeps the height the component already has, with 24 as the minimum, so repeated
            // layouts give the same row height.
            const int h = juce::jmax(24, editorComponent->getHeight());
            // Every pass restores the full width, so room given to buttons below is not subtracted
            // again. At width 600 the editor spans 240 to 584.
            editorComponent->setBounds(240, y, juce::jmax(0, width - 256), h);
            label->setBounds(16, y, 224, h);
            previousEditor = editorComponent;
            y += h + 8;
        }
        else if (editorComponent != nullptr && previousEditor != nullptr)
        {
            // A button shares the row before it, at its right end; the row's editor gives up the room.
            const auto row = previousEditor->getBounds();
            // For an editor spanning 240 to 584, the button takes 552 to 584 and the editor
            // shrinks to 304, ending at 544 with a gap of 8. A second button then lands at 512 to
            // 544, left of the first.
            const int b = juce::jmin(row.getWidth(), 32);
            editorComponent->setBounds(row.getRight() - b, row.getY(), b, row.getHeight());
            const int rest = row.getWidth() - b;
            previousEditor->setBounds(row.getX(), row.getY(), rest - juce::jmin(rest, 8), row.getHeight());
        }
        else if (editorComponent != nullptr)
            editorComponent->setBounds(width - 48, y, 32, juce::jmax(24, editorComponent->getHeight()));
    }
    // A changed size calls resized and so this method again; that pass finds the same height,
    // setSize changes nothing and the recursion ends. One row of height 24 gives y = 48 and a
    // height of 96.
    if (mode != pageMode)
        setSize(600, y + 48);
}

void PropertyEditor::resized()
{
    layoutElements();
    int x = 16;
    for (auto* button : {okButton.get(), cancelButton.get(), applyButton.get()})
        if (button != nullptr)
        {
            // The height is read after layoutElements, which may have changed it. The buttons
            // stand at x = 16, 120 and 224, and a hidden Apply keeps its place.
            button->setBounds(x, getHeight() - 44, 96, 28);
            x += 104;
        }
}

void PropertyEditor::paint(juce::Graphics& g)
{
    if (mode == pageMode)
        return;
    if (auto* theme = BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

void PropertyEditor::closeAfterOk()
{
    // A window is only hidden and keeps its rows; a dialog ends its modal loop with the result
    // showPropertyDialog returns. A page matches neither branch and stays as it is.
    if (mode == windowMode)
        setVisible(false);
    else if (mode == dialogMode)
        exitModalState(1);
}

void PropertyEditor::closeAfterCancel()
{
    if (mode == windowMode)
        setVisible(false);
    else if (mode == dialogMode)
        exitModalState(2);
}

bool PropertyEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();
    // Not consumed, so modified keys can still be handled elsewhere.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        applyChanges();
        closeAfterOk();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closeAfterCancel();
        return true;
    }
    return false;
}

void PropertyEditor::buttonClicked(juce::Button* button)
{
    if (button == okButton.get())
    {
        applyChanges();
        closeAfterOk();
    }
    else if (button == cancelButton.get())
        closeAfterCancel();
    else if (button == applyButton.get())
        applyChanges();
}

void PropertyEditor::userTriedToCloseWindow()
{
    // Gives the dialog the same result as Cancel, without applying edits.
    if (mode == dialogMode)
        exitModalState(2);
    else
        setVisible(false);
}

int showPropertyDialog(const juce::String& name, PropertyContainer* container,
                       const PropertyRepresentations& representations)
{
    // Lives on the stack until the modal run returns; its destructor then unregisters from the
    // container, which must outlive this call.
    PropertyEditor editor(name, container, PropertyEditor::dialogMode);
    if (representations.empty())
        editor.addRepresentations(
            {std::make_shared<HeaderRepresentation>(-1, toStdString(translate("No properties to edit... :(")))});
    else
        editor.addRepresentations(representations);
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    // The rows are already in, so this centres the window at its final height.
    editor.centreWithSize(editor.getWidth(), editor.getHeight());
    editor.setVisible(true);
    editor.toFront(true);
    return getModalInteractions().runModalComponent(editor);
}
} // namespace kelm::ui
