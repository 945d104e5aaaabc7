#pragma once

/** The connection to the X display that the application's windows need, opened before JUCE starts. It also makes
    sure the window-manager atoms that JUCE looks up without creating exist: a display without a window manager
    (a virtual one, xvfb-run) lacks them, and JUCE would then name a property by atom 0, which ends the process.
    Held open for the process's lifetime, so that a bare server keeps the atoms. */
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
