/*
 * Keeps two stacks of whole-document snapshots, with the newest step at the back of each. Opening
 * an outermost recorded change pushes the current state, closing it drops the redo steps, and undo
 * and redo are one shared routine with the lists exchanged. The lock covers changes to the lists
 * and the reads meant for other threads; the changing thread reads its own lists without it.
 */
#include "core/ChangeManager.h"

namespace kelm
{
bool ChangeManager::isModified() const
{
    return getNumUndoSteps() != savedDepth;
}

int ChangeManager::getNumUndoSteps() const
{
    std::lock_guard lock(listsLock);
    return static_cast<int>(undoSteps.size());
}

int ChangeManager::getNumRedoSteps() const
{
    std::lock_guard lock(listsLock);
    return static_cast<int>(redoSteps.size());
}

std::vector<std::string> ChangeManager::getStepNames(bool redoList) const
{
    std::lock_guard lock(listsLock);
    const auto& steps = redoList ? redoSteps : undoSteps;
    std::vector<std::string> names;
    names.reserve(steps.size());
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        names.push_back(step->name);
    return names;
}

void ChangeManager::stateChanged() {}

bool ChangeManager::beginChange(bool record, const std::string& name)
{
    return beginChange(record, name, PropertyContainer());
}

bool ChangeManager::beginChange(bool record, const std::string& name, const PropertyContainer& properties)
{
    // The outermost call decides for the whole nest: if it does not record, nested calls that ask
    // to record find the nesting at 1 and add no step.
    if (nesting.load() == 0 && record)
    {
        // The snapshot is taken before locking, so readers of the counts do not wait for it.
        auto step = makeStep(getState(), properties, name);
        std::lock_guard lock(listsLock);
        undoSteps.push_back(std::move(step));
    }
    ++nesting;
    return true;
}

bool ChangeManager::endChange()
{
    if (nesting.load() < 1)
        return false;
    if (--nesting == 0)
    {
        // The steps' snapshots are released outside the lock: a reader never waits for the freeing.
        std::vector<UndoStep> dropped;
        {
            std::lock_guard lock(listsLock);
            dropped.swap(redoSteps);
        }
    }
    stateChanged();
    return true;
}

bool ChangeManager::undo(int count)
{
    return move(undoSteps, redoSteps, count);
}

bool ChangeManager::redo(int count)
{
    return move(redoSteps, undoSteps, count);
}

ChangeManager::UndoStep ChangeManager::makeStep(Variant state, const PropertyContainer& properties,
                                                const std::string& name)
{
    UndoStep step{std::move(state), PropertyContainer(), name};
    step.properties.copyPropertiesFrom(properties, false);
    return step;
}

bool ChangeManager::move(std::vector<UndoStep>& from, std::vector<UndoStep>& to, int count)
{
    if (count < 1 || from.size() < static_cast<std::size_t>(count))
        return false;
    int moved = 0;
    try
    {
        for (; moved < count; ++moved)
        {
            const UndoStep& step = from.back();
            // The current state is captured before setState overwrites it; it becomes the step
            // that reverses this move.
            UndoStep replaced = makeStep(getState(), step.properties, step.name);
            // Room is made before the document changes, so the push_back below needs no
            // reallocation once the restore has succeeded. Capacity grows 0, 1, 3, 7.
            if (to.size() == to.capacity())
            {
                std::lock_guard lock(listsLock);
                to.reserve(to.size() * 2 + 1);
            }
            // The step changes lists only once its state is in place, so a failed
            // restore leaves both lists describing the document as it is.
            setState(step.state, step.properties);
            std::lock_guard lock(listsLock);
            to.push_back(std::move(replaced));
            from.pop_back();
        }
    }
    catch (...)
    {
        // Steps completed before the failure stay moved: if undo(3) throws on the third, two have
        // taken effect and must still be announced.
        if (moved > 0)
            stateChanged();
        throw;
    }
    stateChanged();
    return true;
}
} // namespace kelm
