/*
 * Checks the undo and redo history that a document gets by deriving from ChangeManager. The
 * document supplies getState and setState, and an edit runs between beginChange and endChange.
 * Undo and redo exchange the current state with a stored one and move the step to the other list.
 * The document used here holds one int, counts its notifications and records the selection handed
 * back with each restore. The tests also cover requests beyond the list, a restore that throws
 * halfway and reading the history while another thread edits.
 */
#include "core/ChangeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace changemanagertest
{

using kelm::ChangeManager;
using kelm::PropertyContainer;
using kelm::Variant;

namespace
{
// A document whose whole content is one int.
class Counter : public ChangeManager
{
public:
    int value = 0;
    int changes = 0;
    // The state whose restore throws; -1 matches no state in these tests and so turns the failure
    // off.
    int failRestoreOf = -1;
    // Property 0 of each restored step in order of restoring, or -1 for a step that carries none.
    std::vector<int> restoredSelections;

    Variant getState() override { return Variant(value); }
    void setState(const Variant& state, const PropertyContainer& properties) override
    {
        // Throws before the assignment, so a failed restore leaves value as it was.
        if (state.get<int>() == failRestoreOf)
            throw std::runtime_error("restore failed");
        value = state.get<int>();
        restoredSelections.push_back(properties.getInt(0, -1));
    }
    void stateChanged() override { ++changes; }

    // Makes one recorded change. The assignment has to follow beginChange, because the snapshot
    // for undo is taken there.
    void edit(const std::string& name, int newValue)
    {
        beginChange(true, name);
        value = newValue;
        endChange();
    }
};

std::vector<std::string> names(const std::vector<ChangeManager::UndoStep>& steps)
{
    std::vector<std::string> result;
    for (const auto& s : steps)
        result.push_back(s.name);
    return result;
}
} // namespace

TEST(ChangeManagerTest, NestedChangesMakeOneStepNamedAfterTheOuter)
{
    Counter doc;
    doc.beginChange(true, "Paste");
    doc.beginChange(true, "Insert");
    doc.value = 5;
    EXPECT_TRUE(doc.endChange());
    EXPECT_TRUE(doc.endChange());
    // Two changes were begun and both are closed by now, so there is none left to end.
    EXPECT_FALSE(doc.endChange());
    EXPECT_EQ(names(doc.getUndoSteps()), std::vector<std::string>{"Paste"});
    EXPECT_EQ(doc.getUndoSteps()[0].state.get<int>(), 0) << "the snapshot is taken before the edit";
    EXPECT_EQ(doc.changes, 2);
}

TEST(ChangeManagerTest, UndoAndRedoExchangeStatesAndKeepNamesAndProperties)
{
    Counter doc;
    doc.edit("One", 1);
    PropertyContainer selection;
    selection.setInt(0, 42);
    doc.beginChange(true, "Two", selection);
    doc.value = 2;
    doc.endChange();
    doc.edit("Three", 3);

    ASSERT_TRUE(doc.undo(2));
    EXPECT_EQ(doc.value, 1);
    EXPECT_EQ(names(doc.getUndoSteps()), std::vector<std::string>{"One"});
    // Both lists keep the next step at the back: Three was undone first and Two second, so redo(1)
    // takes Two.
    EXPECT_EQ(names(doc.getRedoSteps()), (std::vector<std::string>{"Three", "Two"}));
    // The steps are restored one at a time: Three brings back 2 without a selection, then Two
    // brings back 1 with selection 42.
    EXPECT_EQ(doc.restoredSelections, (std::vector<int>{-1, 42}));

    ASSERT_TRUE(doc.redo(1));
    EXPECT_EQ(doc.value, 2);
    EXPECT_EQ(doc.getUndoSteps().back().properties.getInt(0), 42);

    doc.edit("Four", 4);
    EXPECT_TRUE(doc.getRedoSteps().empty()) << "a new change discards what was undone";
}

TEST(ChangeManagerTest, UnrecordedChangeStillEmptiesRedo)
{
    Counter doc;
    doc.edit("One", 1);
    doc.undo(1);
    // Passing false keeps the change off the undo list. The undone step is dropped all the same,
    // since redoing it would restore a state saved without this change.
    doc.beginChange(false, "Internal");
    doc.endChange();
    EXPECT_TRUE(doc.getUndoSteps().empty());
    EXPECT_TRUE(doc.getRedoSteps().empty());
}

TEST(ChangeManagerTest, UndoBeyondTheListChangesNothing)
{
    Counter doc;
    doc.edit("One", 1);
    doc.edit("Two", 2);
    const int changes = doc.changes;
    // Two steps exist, so a request for three is refused as a whole instead of undoing the two.
    // Neither the value nor the notification count may move.
    EXPECT_FALSE(doc.undo(3));
    EXPECT_FALSE(doc.redo(1));
    EXPECT_FALSE(doc.undo(0));
    EXPECT_EQ(doc.value, 2);
    EXPECT_EQ(doc.getUndoSteps().size(), 2u);
    EXPECT_EQ(doc.changes, changes);
}

TEST(ChangeManagerTest, ModifiedFlagFollowsTheUndoList)
{
    Counter doc;
    EXPECT_FALSE(doc.isModified());
    doc.edit("One", 1);
    EXPECT_TRUE(doc.isModified());
    // Undoing the single step empties the undo list, and the flag goes back to false with it.
    doc.undo(1);
    EXPECT_FALSE(doc.isModified());
    doc.redo(1);
    EXPECT_TRUE(doc.isModified());
}

// A restore that threw used to leave its step on the wrong list, describing a state
// the document never reached.
TEST(ChangeManagerTest, FailedRestoreLeavesTheStepWhereItWas)
{
    Counter doc;
    doc.edit("One", 1);
    doc.edit("Two", 2);
    // Undoing two steps restores 1 and then 0, and the second restore throws. Two has moved to the
    // redo list by then, while One must stay on the undo list because its state was never reached.
    doc.failRestoreOf = 0;
    EXPECT_THROW(doc.undo(2), std::runtime_error);
    EXPECT_EQ(doc.value, 1);
    EXPECT_EQ(names(doc.getUndoSteps()), std::vector<std::string>{"One"});
    EXPECT_EQ(names(doc.getRedoSteps()), std::vector<std::string>{"Two"});

    doc.failRestoreOf = -1;
    ASSERT_TRUE(doc.redo(1));
    EXPECT_EQ(doc.value, 2);
}

// A history button follows a task's changes from the message thread: counts and names are read while another
// thread records, undoes and redoes steps (the thread sanitizer's pass reports a read of the lists unguarded).
TEST(ChangeManagerTest, CountsAndNamesMayBeReadWhileAnotherThreadChanges)
{
    Counter doc;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= 300; ++i)
            {
                doc.edit("Step", i);
                if (i % 3 == 0)
                    doc.undo();
                if (i % 5 == 0)
                    doc.redo();
            }
            done.store(true);
        });
    int reads = 0;
    // The second condition guarantees at least one round of reads even if the writer finishes
    // first.
    while (!done.load() || reads == 0)
    {
        const auto undoNames = doc.getStepNames(false);
        // Each edit empties the redo list and at most one undo follows before the next edit, so
        // one step is the most it can hold.
        EXPECT_LE(doc.getNumRedoSteps(), 1);
        for (const auto& name : undoNames)
            ASSERT_EQ(name, "Step");
        ++reads;
    }
    writer.join();
    // After the join the lists no longer change, so separate calls can be compared with each
    // other.
    EXPECT_EQ(doc.getNumUndoSteps(), static_cast<int>(doc.getUndoSteps().size()));
    EXPECT_EQ(doc.getStepNames(false).size(), doc.getUndoSteps().size());
}
} // namespace changemanagertest
