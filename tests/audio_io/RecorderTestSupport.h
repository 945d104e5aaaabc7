#pragma once

#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace kelm::test
{
/** The children of the component whose id is the given one, in child order (ids may repeat). */
inline std::vector<juce::Component*> childrenWithId(juce::Component& parent, const juce::String& id)
{
    std::vector<juce::Component*> found;
    for (auto* child : parent.getChildren())
        if (child->getComponentID() == id)
            found.push_back(child);
    return found;
}

template <typename T>
T& childAs(juce::Component& parent, const juce::String& id)
{
    auto* child = dynamic_cast<T*>(parent.findChildWithID(id));
    if (child == nullptr)
        throw std::runtime_error(("no child " + id).toStdString());
    return *child;
}

/** A click as the user makes it: the button's click message, then the message loop. */
inline void clickButton(juce::Component& parent, const juce::String& id)
{
    childAs<juce::Button>(parent, id).triggerClick();
    pumpMessages(20);
}

} // namespace kelm::test
