/*
 * Checks how a menu model turns a tree of items into top-level names and popup menus, and how a
 * command set owns its records. The fixture builds one tree and hands it to a model whose
 * expansion hook adds items while a menu is being built; the tests then compare text descriptions
 * of the menus with expected lists. A command target registers ids 1 to 5 with the shared manager,
 * which leaves 77 unknown on purpose. The last test counts destructor calls to follow records
 * through replacement, removal and the end of the set.
 */
#include "ui/docking/CommandMenuModel.h"
#include "tests/ui/docking/CommandTestTarget.h"
#include "ui/docking/CommandSet.h"

#include <gtest/gtest.h>

namespace kelm::ui::commandmenumodeltest
{
namespace
{
using Item = CommandMenuModel::Item;

// For a dynamicItems entry, secondText is the key that expandDynamicItem later receives.
std::unique_ptr<Item> item(int id, const char* text, int type, const char* secondText = "")
{
    return std::make_unique<Item>(id, text, type, secondText);
}

// Expands the key "plug-ins" into two plain items; for "nothing" it adds one but answers false.
class ExpandingModel : public CommandMenuModel
{
public:
    using CommandMenuModel::CommandMenuModel;

    bool expandDynamicItem(Item& target, const juce::String& key) override
    {
        keys.add(key);
        // The target must arrive blank, so children left over from an earlier expansion would fail
        // here.
        EXPECT_TRUE(target.text.isEmpty());
        EXPECT_EQ(target.children.size(), 0);
        if (key == "plug-ins")
        {
            target.add(item(201, "Reverb", CommandMenuModel::plainItem));
            target.add(item(202, "Delay", CommandMenuModel::plainItem));
            return true;
        }
        // Added before answering false, to show that the answer decides and not the presence of
        // children: 299 must reach neither the menu nor the plain ids.
        target.add(item(299, "Never shown", CommandMenuModel::plainItem));
        return false;
    }

    juce::StringArray keys;
};

// What a menu holds, one line per item: "cmd 1", "sep", "sub Recent [...]", "item 101 a.wav".
juce::StringArray describe(const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
    {
        const auto& entry = i.getItem();
        // Commands are told from plain items by the manager that JUCE stores in a command entry.
        // Their text is left out, so the expected lists don't depend on command names.
        if (entry.isSeparator)
            lines.add("sep");
        else if (entry.subMenu != nullptr)
            lines.add("sub " + entry.text + (entry.isEnabled ? "" : " disabled") + " [" +
                      describe(*entry.subMenu).joinIntoString(", ") + "]");
        else if (entry.commandManager != nullptr)
            lines.add("cmd " + juce::String(entry.itemID));
        else
            lines.add("item " + juce::String(entry.itemID) + " " + entry.text + (entry.isEnabled ? "" : " disabled") +
                      (entry.isTicked ? " ticked" : ""));
    }
    return lines;
}

class CommandMenuModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        auto root = std::make_unique<Item>();
        auto& file = root->add(item(0, "File", CommandMenuModel::namedSubmenu));
        file.add(item(1, "", CommandMenuModel::commandItem));
        file.add(item(0, "", CommandMenuModel::separator));
        file.add(item(2, "", CommandMenuModel::commandItem));
        auto& recent = file.add(item(0, "Recent", CommandMenuModel::submenu));
        recent.add(item(101, "a.wav", CommandMenuModel::plainItem));
        auto& deeper = recent.add(item(0, "Older", CommandMenuModel::submenu));
        deeper.add(item(102, "b.wav", CommandMenuModel::plainItem));
        file.add(item(0, "", CommandMenuModel::dynamicItems, "plug-ins"));
        file.add(item(0, "", CommandMenuModel::dynamicItems, "nothing"));
        file.add(item(77, "", CommandMenuModel::commandItem)); // unknown to the manager
        // The manager's short name wins over the item's own text, so this one reads "Save". The
        // unknown 77 after it gives an empty name but keeps its place in the list.
        root->add(item(2, "ignored", CommandMenuModel::commandItem));
        root->add(item(77, "", CommandMenuModel::commandItem));
        // With no text of its own, this submenu is named after command 3, "Loop".
        root->add(item(3, "", CommandMenuModel::submenu));
        model.setRoot(std::move(root));
    }

    // Declared first so that it is destroyed last: the target's destructor still calls into it.
    juce::ApplicationCommandManager manager;
    test::CommandTestTarget target{manager};
    ExpandingModel model{&manager};
};

TEST_F(CommandMenuModelTest, TopLevelNamesAreSubmenuTextsOrCommandShortNames)
{
    EXPECT_EQ(model.getTopLevelNames(), (juce::StringArray{"File", "Save", "", "Loop"}));
}

TEST_F(CommandMenuModelTest, MenusFollowTheItemTypes)
{
    // The list ends at 202, because the rejected expansion and the unknown command 77 leave no
    // entry.
    EXPECT_EQ(describe(model.buildMenu(0)),
              (juce::StringArray{"cmd 1", "sep", "cmd 2", "sub Recent [item 101 a.wav, sub Older [item 102 b.wav]]",
                                 "item 201 Reverb", "item 202 Delay"}));
    EXPECT_EQ(model.keys, (juce::StringArray{"plug-ins", "nothing"}));
    // Read after the build, and in menu order: nested and expanded items count, command ids such
    // as 1 and 2 don't.
    EXPECT_EQ(model.getPlainItemIds(), (juce::Array<int>{101, 102, 201, 202}));
}

TEST_F(CommandMenuModelTest, OutOfRangeOrWithoutARootTheMenuIsEmpty)
{
    // The root has four children, so 4 is the first index past the end.
    for (const int index : {-1, 4, 100})
        EXPECT_EQ(model.buildMenu(index).getNumItems(), 0) << index;
    // A command item at the top has no children to list.
    EXPECT_EQ(model.buildMenu(1).getNumItems(), 0);

    CommandMenuModel empty(&manager);
    EXPECT_TRUE(empty.getTopLevelNames().isEmpty());
    EXPECT_EQ(empty.buildMenu(0).getNumItems(), 0);
}

// Counts the objects that records own as they go.
struct CountedObject : CommandSet::OwnedObject
{
    explicit CountedObject(int& deletions) : deleted(deletions) {}
    ~CountedObject() override { ++deleted; }
    int& deleted;
};

TEST(CommandSet, DeletesEveryRecordWithItsObject)
{
    // Lives outside the block because the set's destructor still adds to it at the closing brace.
    int deleted = 0;
    {
        CommandSet set;
        for (int id = 1; id <= 3; ++id)
        {
            auto record = std::make_unique<CommandSet::Record>();
            record->name = "Command " + juce::String(id);
            record->values.add(id);
            record->object = std::make_unique<CountedObject>(deleted);
            set.set(id, std::move(record));
        }
        auto replacement = std::make_unique<CommandSet::Record>();
        replacement->object = std::make_unique<CountedObject>(deleted);
        // Storing under an id in use deletes the old record at once and leaves the size at 3.
        set.set(2, std::move(replacement));
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(set.size(), 3);
        ASSERT_NE(set.get(1), nullptr);
        EXPECT_EQ(set.get(1)->name, "Command 1");
        EXPECT_EQ(set.get(9), nullptr);
        // A null record removes the entry together with its object.
        set.set(3, nullptr);
        EXPECT_EQ(deleted, 2);
        EXPECT_FALSE(set.contains(3));
    }
    // Four objects were made, three in the loop and one replacement. Two went earlier; those of
    // ids 1 and 2 go with the set.
    EXPECT_EQ(deleted, 4);
}
} // namespace
} // namespace kelm::ui::commandmenumodeltest
