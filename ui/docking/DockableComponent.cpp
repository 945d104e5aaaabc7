/*
 * Passes the panel's title to juce::Component as the component name.
 */
#include "ui/docking/DockableComponent.h"

namespace kelm::ui
{
DockableComponent::DockableComponent(const juce::String& name) : juce::Component(name) {}
} // namespace kelm::ui
