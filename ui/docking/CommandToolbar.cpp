/*
 * Keeps a row of icon buttons in step with a juce::ApplicationCommandManager and sends their
 * presses back to it. addItem creates a button and an entry tying it to a command id;
 * applicationCommandListChanged copies command state to the buttons, while buttonClicked and
 * dropDownClicked find the pressed button's entry through findItem. The entries hold plain
 * pointers to buttons that ownedButtons owns, so the two lists must change together.
 */
#include "ui/docking/CommandToolbar.h"

#include "ui/ModalInteractions.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
CommandToolbar::CommandToolbar(juce::ApplicationCommandManager& manager) : commandManager(&manager)
{
    commandManager->addListener(this);
}

CommandToolbar::~CommandToolbar()
{
    commandManager->removeListener(this);
}

IconButton& CommandToolbar::addItem(int commandId, const juce::String& glyphs, std::vector<int> menuCommandIds,
                                    DropDownHandler* handler)
{
    juce::String tooltip;
    // A command the manager does not know still gets its button, with an empty tooltip.
    if (const auto* info = commandManager->getCommandForID(commandId))
        tooltip = info->description;
    auto button = std::make_unique<IconButton>(commandManager->getNameOfCommand(commandId), tooltip);
    auto& added = *button;
    added.setLabelText(glyphs);
    if (handler != nullptr || !menuCommandIds.empty())
        added.setFlags(IconButton::DropDownPart);
    added.addListener(this);
    added.setDropDownListener(this);
    addAndMakeVisible(added);
    // Moving the unique_ptr does not move the button, so the reference stays valid for the entry
    // and the caller.
    ownedButtons.push_back(std::move(button));
    items.push_back({commandId, &added, handler, std::move(menuCommandIds)});
    return added;
}

IconButton* CommandToolbar::getButton(int index) const
{
    if (index < 0 || index >= getNumItems())
        return nullptr;
    return items[static_cast<size_t>(index)].button;
}

const CommandToolbar::Item* CommandToolbar::findItem(const juce::Button* button) const
{
    for (const auto& item : items)
        if (item.button == button)
            return &item;
    return nullptr;
}

void CommandToolbar::applicationCommandListChanged()
{
    const auto isTicked = [this](int commandId)
    {
        const auto* info = commandManager->getCommandForID(commandId);
        return info != nullptr && (info->flags & juce::ApplicationCommandInfo::isTicked) != 0;
    };
    for (const auto& item : items)
    {
        if (item.commandId < 0)
            continue;
        const auto* info = commandManager->getCommandForID(item.commandId);
        if (info == nullptr)
            continue;
        item.button->setEnabled((info->flags & juce::ApplicationCommandInfo::isDisabled) == 0);
        // With command 5 and menu commands 6 and 7, the button is lit even if 7 alone is ticked.
        bool ticked = (info->flags & juce::ApplicationCommandInfo::isTicked) != 0;
        for (const int menuCommand : item.menuCommandIds)
            ticked = ticked || isTicked(menuCommand);
        // A notification would count as a click and reach buttonClicked, which would invoke the
        // command.
        item.button->setToggleState(ticked, juce::dontSendNotification);
    }
}

void CommandToolbar::buttonClicked(juce::Button* button)
{
    const auto* item = findItem(button);
    // A negative id marks an item without a command of its own; it can still have a drop-down.
    if (item == nullptr || item->commandId < 0)
        return;
    juce::ApplicationCommandTarget::InvocationInfo info(item->commandId);
    info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromButton;
    info.originatingComponent = button;
    commandManager->invoke(info, true);
}

void CommandToolbar::dropDownClicked(IconButton* button)
{
    if (inDropDown)
        return;
    const auto* item = findItem(button);
    if (item == nullptr)
        return;
    inDropDown = true;
    // Resets the flag on each way out below, including the early returns.
    const juce::ScopeGuard clearFlag{[this] { inDropDown = false; }};
    // Copies: the handler or the menu may add items to this toolbar meanwhile.
    const int commandId = item->commandId;
    auto* const handler = item->dropDownHandler;
    const auto menuCommandIds = item->menuCommandIds;

    if (handler != nullptr)
    {
        handler->showDropDown(button, commandId);
        return;
    }
    if (menuCommandIds.empty())
        return;
    juce::PopupMenu menu;
    if (commandId > 0)
        menu.addCommandItem(commandManager, commandId);
    for (const int id : menuCommandIds)
        if (id > 0)
            menu.addCommandItem(commandManager, id);
    getModalInteractions().showPopupMenu(menu, juce::PopupMenu::Options().withTargetComponent(button));
}

void CommandToolbar::paint(juce::Graphics& g)
{
    // The strip's own colour comes first, then the theme's panel colour, then this fixed one.
    const auto panel = findThemeColour(*this, BaseTheme::panelColourId, juce::Colour(0xff454954));
    g.fillAll(findThemeColour(*this, backgroundColourId, panel));
}
} // namespace kelm::ui
