#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace kelm::ui
{
/** Where a panel is docked relative to another one (stored as int in the layout). */
enum DockPosition : int
{
    dockCentre = 0, ///< becomes a tab
    dockTop = 1,
    dockLeft = 2,
    dockRight = 3,
    dockBottom = 4,
    dockFloating = 5 ///< a floating window
};

/** The base of every panel that the docks can place, tab, hide, show again or float.
    The component name is the (translated) title shown on the panel's title bar, tab
    and floating window; dockName is the untranslated key under which the layout is
    saved, so a saved layout still finds the panel after the language changes.
    The fields are plain data that the docks read and write; the panel never acts on
    them. Message thread only. */
class DockableComponent : public juce::Component
{
public:
    explicit DockableComponent(const juce::String& name);

    /** Persistent, untranslated key; subclasses set it in their constructors. */
    juce::String dockName;
    /** Id of the dock into which the panel was last docked; -1 for none. */
    int lastDockId = -1;
    /** Resize mode the panel was last docked with. */
    int lastResizeMode = 1;
    /** A DockPosition: where the panel was last docked. */
    int lastPosition = dockBottom;
    /** Positions at which another panel may be docked next to this one. */
    std::set<int> allowedPositions{dockCentre, dockTop, dockLeft, dockRight, dockBottom};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DockableComponent)
};
} // namespace kelm::ui
