/*
 * Turns a tree of Item nodes into names for a menu bar and into juce::PopupMenus. getTopLevelNames
 * and buildMenu both go by the position of a child under the root, and buildMenu hands that child
 * to appendItems, which walks the tree recursively. Dynamic items are asked for through
 * expandDynamicItem on every build, so their content can differ from one menu to the next.
 */
#include "ui/docking/CommandMenuModel.h"

namespace kelm::ui
{
CommandMenuModel::CommandMenuModel(juce::ApplicationCommandManager* manager) : commandManager(manager) {}

CommandMenuModel::~CommandMenuModel() = default;

juce::StringArray CommandMenuModel::getTopLevelNames() const
{
    juce::StringArray names;
    if (root == nullptr)
        return names;
    for (const auto* child : root->children)
    {
        // Each child adds a name, an empty one if need be, so that the name at index i belongs to
        // buildMenu(i).
        if (child->type == namedSubmenu)
            names.add(child->text);
        else
            names.add(commandManager != nullptr ? commandManager->getNameOfCommand(child->id) : juce::String());
    }
    return names;
}

juce::PopupMenu CommandMenuModel::buildMenu(int index)
{
    juce::PopupMenu menu;
    if (root != nullptr && juce::isPositiveAndBelow(index, root->children.size()))
        appendItems(menu, *root->children[index]);
    return menu;
}

void CommandMenuModel::appendItems(juce::PopupMenu& menu, const Item& item)
{
    for (const auto* child : item.children)
    {
        switch (child->type)
        {
        case submenu:
        case namedSubmenu:
        {
            juce::PopupMenu sub;
            appendItems(sub, *child);
            menu.addSubMenu(child->text, sub, true);
            break;
        }
        case commandItem:
            // JUCE's addCommandItem leaves out ids its manager does not know; id 0 is never a command.
            if (commandManager != nullptr && child->id != 0)
                menu.addCommandItem(commandManager, child->id);
            break;
        case separator:
            menu.addSeparator();
            break;
        case dynamicItems:
        {
            // A temporary parent: only its children reach the menu, and dynamic items among them
            // are expanded in turn.
            Item expanded(0, {}, submenu);
            if (expandDynamicItem(expanded, child->secondText))
                appendItems(menu, expanded);
            break;
        }
        case plainItem:
            menu.addItem(child->id, child->text, true, false);
            // The list is not cleared between builds, so building the same menu twice records its
            // ids twice.
            plainItemIds.add(child->id);
            break;
        default:
            break;
        }
    }
}

bool CommandMenuModel::expandDynamicItem(Item&, const juce::String&)
{
    return false;
}
} // namespace kelm::ui
