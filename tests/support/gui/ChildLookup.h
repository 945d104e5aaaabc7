#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::test
{
/** The first descendant of parent (depth first, in child order) named name that is a T; null when there is none.
    Screens built from a child table carry their row's id as name. */
template <typename T = juce::Component>
T* findChildByName(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && child->getName() == name)
            return typed;
        if (auto* deeper = findChildByName<T>(*child, name))
            return deeper;
    }
    return nullptr;
}
} // namespace kelm::test
