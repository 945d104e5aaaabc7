#pragma once

#include "tests/support/gui/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::test
{
/** Clicks the button as a user does (triggerClick, which JUCE delivers as a posted message) and runs the message
    loop until its listeners have been told; false when that did not happen within the time. The button's onClick
    runs after its listeners, so it serves as the signal and is put back afterwards. */
inline bool clickButton(juce::Button& button, int timeoutMs = 5000)
{
    bool clicked = false;
    const auto previous = button.onClick;
    button.onClick = [&clicked] { clicked = true; };
    button.triggerClick();
    const bool done = pumpMessagesUntil([&clicked] { return clicked; }, timeoutMs);
    button.onClick = previous;
    return done;
}
} // namespace kelm::test
