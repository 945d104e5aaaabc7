#pragma once

#include "ui/DesktopDisplay.h"

namespace kelm::test
{
/** Readies the bare virtual X server of a GUI test for JUCE's windows, as the application readies its display
    (ui::DesktopDisplay: the window-manager atoms, a connection kept open for its lifetime). Does nothing without
    $DISPLAY. Create it before the JUCE initialiser. */
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    ui::DesktopDisplay display;
};
} // namespace kelm::test
