#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
/** Anything that can be a page of a TabbedPropertyEditor: it keeps its edits until
    applyChanges writes them back. Message thread only. */
class PropertyPageComponent : public juce::Component
{
public:
    using juce::Component::Component;

    /** Writes the page's pending edits back to what it edits. */
    virtual void applyChanges() = 0;
};
} // namespace kelm::ui
