#pragma once

namespace kelm::test
{
/** Readies the bare virtual X server of a GUI test for JUCE's windows. A desktop's
    window manager creates the window-manager atoms (WM_PROTOCOLS, _NET_WM_STATE, ...);
    on a bare server they are missing, JUCE then sets a property named by atom 0 and
    Xlib ends the process. This interns them and keeps a connection open for its
    lifetime, so the server does not reset and forget them. Does nothing without
    $DISPLAY. Create it before the JUCE initialiser. */
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    void* display = nullptr;
};
} // namespace kelm::test
