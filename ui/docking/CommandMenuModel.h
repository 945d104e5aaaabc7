#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelm::ui
{
/** Turns a tree of menu items into juce::PopupMenus: submenus, command items of a
    juce::ApplicationCommandManager, separators, items a subclass expands when the menu
    is built, and plain items whose ids the model records. Message thread only. */
class CommandMenuModel
{
public:
    enum ItemType
    {
        submenu = 0,      ///< named by its text, built from its children, enabled
        commandItem = 1,  ///< the manager's command of this id
        namedSubmenu = 2, ///< a submenu whose top-level name is its own text
        separator = 3,
        dynamicItems = 4, ///< expandDynamicItem fills them in when the menu is built
        plainItem = 5     ///< id and text, enabled, not ticked; the id is recorded
    };

    /** One node; owns its children and deletes them last first. */
    struct Item
    {
        Item() = default;
        Item(int itemId, const juce::String& itemText, int itemType, const juce::String& itemSecondText = {})
            : id(itemId), text(itemText), secondText(itemSecondText), type(itemType)
        {
        }
        /** Appends a child (owned) and returns it. */
        Item& add(std::unique_ptr<Item> child) { return *children.add(std::move(child)); }

        int id = 0;
        juce::String text;
        juce::String secondText;
        int type = submenu;
        juce::OwnedArray<Item> children;
    };

    /** The manager is not owned; it must outlive the model (null: command items and names
        are left out). */
    explicit CommandMenuModel(juce::ApplicationCommandManager* manager);
    virtual ~CommandMenuModel();

    void setRoot(std::unique_ptr<Item> newRoot) { root = std::move(newRoot); }
    Item* getRoot() const { return root.get(); }

    /** One name per child of the root: a named submenu's text, for any other child the
        short name of its command (empty when the manager does not know it). Empty
        without a root. */
    juce::StringArray getTopLevelNames() const;
    /** The menu of the root's child at index; empty out of range or without a root. */
    juce::PopupMenu buildMenu(int index);
    /** Adds the item's children to the menu in order, submenus recursively. */
    void appendItems(juce::PopupMenu& menu, const Item& item);
    /** The ids of the plain items added to the menus built so far, in order. */
    const juce::Array<int>& getPlainItemIds() const { return plainItemIds; }

    /** Fills target's children for a dynamic item with this key; true to add them. */
    virtual bool expandDynamicItem(Item& target, const juce::String& key);

private:
    std::unique_ptr<Item> root;
    juce::Array<int> plainItemIds;
    juce::ApplicationCommandManager* commandManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CommandMenuModel)
};
} // namespace kelm::ui
