/*
 * Shows a list of undo or redo steps in a modal pop-up and returns how many the user picked.
 * Moving the pointer over the inner list sets its highlighted count and passes it to the pop-up's
 * label; releasing the mouse there ends the modal state with that count, which show hands back.
 * Dismissal uses the same exit with 0, so callers need no separate cancel signal. The pop-up owns
 * the list and the viewport merely displays it, which fixes the order of construction and
 * teardown.
 */
#include "ui/widgets/UndoRedoSelection.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::ui
{
UndoRedoSelection::CommandListComponent::CommandListComponent(UndoRedoSelection* ownerSelection,
                                                              const juce::StringArray& stepNames)
    : owner(ownerSelection), names(stepNames)
{
    float widest = 0.0f;
    for (const auto& name : names)
        widest = std::max(widest, font.getStringWidthFloat(name));
    // The 16 extra pixels are the 8 on each side that paint leaves around the text. Ten names make
    // a list of 10 * 18 + 8 = 188 pixels in height.
    setSize(static_cast<int>(std::ceil(widest)) + 16, names.size() * rowHeight + 2 * topMargin);
}

UndoRedoSelection::CommandListComponent::~CommandListComponent() = default;

void UndoRedoSelection::CommandListComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setFont(font);
    const int width = getWidth();
    for (int i = 0; i < names.size(); ++i)
    {
        const int y = topMargin + rowHeight * i;
        if (i < highlightedCount)
        {
            g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
            g.fillRect(1, y, std::max(width - 2, 0), rowHeight);
            g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
        }
        else
            g.setColour(findColour(juce::PopupMenu::textColourId));
        g.drawText(names[i], 8, y, std::max(width - 16, 0), rowHeight, juce::Justification::centredLeft, true);
    }
}

// Turns the pointer height into a count, so y = 40 gives 40 / 18 + 1 = 3. The upper limit covers
// the bottom margin and any space below the rows, and gives 0 for an empty list.
void UndoRedoSelection::CommandListComponent::mouseMove(const juce::MouseEvent& e)
{
    // The top margin is not subtracted: the pointer anywhere in the first 18 pixels selects the first step.
    highlightedCount = std::max(0, std::min(names.size(), e.y / rowHeight + 1));
    owner->updateLabel(highlightedCount);
    repaint();
}

void UndoRedoSelection::CommandListComponent::mouseExit(const juce::MouseEvent&)
{
    highlightedCount = 0;
    owner->updateLabel(0);
    repaint();
}

void UndoRedoSelection::CommandListComponent::mouseUp(const juce::MouseEvent& e)
{
    // The component that took the press also gets the release, even when the pointer has left it.
    // Such a release is ignored and the pop-up stays open.
    if (getLocalBounds().contains(e.getPosition()))
        owner->exitModalState(highlightedCount);
}

const ChildTable<UndoRedoSelection>& UndoRedoSelection::childTable()
{
    // Both are placed by resized: the viewport's height is never negative.
    static const ChildTable<UndoRedoSelection> rows{
        {&UndoRedoSelection::statusLabel, "", nullptr, placedByScreen},
        {&UndoRedoSelection::viewport, "", nullptr, placedByScreen},
    };
    return rows;
}

UndoRedoSelection::UndoRedoSelection(const juce::StringArray& names, int selectionMode) : mode(selectionMode)
{
    // Has to come first: it fills the label and viewport pointers that the lines below use.
    buildChildren(*this, childTable());
    const auto& theme = getLookAndFeel();
    statusLabel->setColour(juce::Label::backgroundColourId, theme.findColour(juce::TextButton::buttonColourId));
    statusLabel->setColour(juce::Label::textColourId, theme.findColour(juce::TextButton::textColourOffId));

    commandList = std::make_unique<CommandListComponent>(this, names);
    viewport->setScrollBarsShown(true, false);
    // The false keeps ownership here; otherwise the viewport would delete a list that the
    // unique_ptr deletes as well.
    viewport->setViewedComponent(commandList.get(), false);

    // The list must exist by now, since its natural width decides the pop-up's. setSize also runs
    // resized, which stretches the list to the final width.
    setSize(std::max(commandList->getWidth(), minimumWidth), popupHeight);
    commandList->setSize(getWidth(), commandList->getHeight());
}

UndoRedoSelection::~UndoRedoSelection()
{
    // Members are destroyed in reverse order, so the list goes before the viewport. Detaching it
    // first means the viewport is not showing a child that is being destroyed.
    viewport->setViewedComponent(nullptr, false);
}

int UndoRedoSelection::show(juce::Component* trigger, const juce::StringArray& names, int mode)
{
    // Lives on the stack, so the modal run at the end must be over before this function returns.
    UndoRedoSelection popup(names, mode);
    auto bounds = popup.getBounds();
    if (trigger != nullptr)
        bounds.setPosition(trigger->getScreenPosition().translated(0, trigger->getHeight()));

    // Kept on the display it opens on: narrowed first (long names end in an ellipsis), then moved inside.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(bounds.getPosition());
    // Without a display for that point, the pop-up keeps its full size and the position it was
    // given.
    if (display != nullptr)
    {
        const auto area = display->userArea;
        bounds.setSize(std::min(bounds.getWidth(), area.getWidth()), std::min(bounds.getHeight(), area.getHeight()));
        bounds = bounds.constrainedWithin(area);
    }
    popup.setBounds(bounds);

    popup.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    popup.setVisible(true);
    popup.enterModalState(false);
    popup.toFront(false);
    return getModalInteractions().runModalComponent(popup);
}

void UndoRedoSelection::updateLabel(int count)
{
    juce::String text;
    if (count > 0)
        text = translate(mode == 0 ? "Undo " : "Redo ") + juce::String(count) + translate(" actions");
    statusLabel->setText(text, juce::dontSendNotification);
}

void UndoRedoSelection::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void UndoRedoSelection::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // At the usual height of 200 the viewport gets 180 and the label the bottom 20. The list keeps
    // its own height, so a longer one scrolls.
    viewport->setBounds(0, 0, width, std::max(height - labelHeight, 0));
    statusLabel->setBounds(0, height - labelHeight, width, labelHeight);
    if (commandList != nullptr)
        commandList->setSize(width, commandList->getHeight());
}

void UndoRedoSelection::inputAttemptWhenModal()
{
    exitModalState(0);
}

bool UndoRedoSelection::keyPressed(const juce::KeyPress& key)
{
    // The pop-up never takes the focus; the window's keys reach it as the modal component.
    if (key != juce::KeyPress(juce::KeyPress::escapeKey))
        return false;
    exitModalState(0);
    return true;
}
} // namespace kelm::ui
