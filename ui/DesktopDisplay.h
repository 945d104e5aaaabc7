#pragma once

namespace kelm::ui
{
/** A connection to the X display ($DISPLAY), opened before JUCE starts: the application checks with it that its
    windows can open, and makes sure the window-manager atoms that JUCE looks up without creating them exist. A
    display without a window manager (a virtual one, xvfb-run) lacks them (WM_PROTOCOLS, _NET_WM_STATE, ...), and
    JUCE would then set a property named by atom 0, which makes Xlib end the process. Keep it open while JUCE runs,
    so that a bare server does not reset and forget the atoms. */
class DesktopDisplay
{
public:
    DesktopDisplay();
    ~DesktopDisplay();
    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    /** False when $DISPLAY is unset or the display does not open. */
    bool isOpen() const noexcept { return display != nullptr; }

private:
    void* display = nullptr;
};
} // namespace kelm::ui
