#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::test
{
/** Delivers a mouse event through the window's peer, as the display does: the component under the point gets it,
    and a press outside a modal component reaches the modal one as an input attempt. The position is in the
    component's own coordinates. */
inline void sendMouse(juce::Component& component, juce::Point<int> position, juce::ModifierKeys buttons = {})
{
    auto* peer = component.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto inWindow = peer->getComponent().getLocalPoint(&component, position).toFloat();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow, buttons,
                           juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
}
} // namespace kelm::test
