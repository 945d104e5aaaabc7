#include "core/ChangeManager.h"

namespace kelm
{
bool ChangeManager::isModified() const
{
    return static_cast<int>(undoSteps.size()) != savedDepth;
}

void ChangeManager::stateChanged() {}

bool ChangeManager::beginChange(bool record, const std::string& name)
{
    return beginChange(record, name, PropertyContainer());
}

bool ChangeManager::beginChange(bool record, const std::string& name, const PropertyContainer& properties)
{
    if (nesting.load() == 0 && record)
        undoSteps.push_back(makeStep(getState(), properties, name));
    ++nesting;
    return true;
}

bool ChangeManager::endChange()
{
    if (nesting.load() < 1)
        return false;
    if (--nesting == 0)
        redoSteps.clear();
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
            UndoStep replaced = makeStep(getState(), step.properties, step.name);
            if (to.size() == to.capacity())
                to.reserve(to.size() * 2 + 1);
            // The step changes lists only once its state is in place, so a failed
            // restore leaves both lists describing the document as it is.
            setState(step.state, step.properties);
            to.push_back(std::move(replaced));
            from.pop_back();
        }
    }
    catch (...)
    {
        if (moved > 0)
            stateChanged();
        throw;
    }
    stateChanged();
    return true;
}
} // namespace kelm
