/*
 * Opens an X connection of its own and creates a fixed set of atoms on the server, then holds the
 * connection until destruction. The pointer is stored only after the atoms exist, so either early
 * return leaves the object closed and the destructor has nothing to release.
 */
#include "ui/DesktopDisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace kelm::ui
{
DesktopDisplay::DesktopDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return;
    auto* connection = XOpenDisplay(name);
    if (connection == nullptr)
        return;
    // The atoms JUCE looks up without creating them.
    const char* const atoms[] = {"WM_PROTOCOLS",
                                 "WM_TAKE_FOCUS",
                                 "WM_DELETE_WINDOW",
                                 "_NET_WM_PING",
                                 "WM_CHANGE_STATE",
                                 "WM_STATE",
                                 "_NET_WM_WINDOW_TYPE",
                                 "_NET_WM_WINDOW_TYPE_NORMAL",
                                 "_NET_WM_WINDOW_TYPE_COMBO",
                                 "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN",
                                 "_NET_WM_STATE_SKIP_TASKBAR",
                                 "_NET_WM_STATE_ABOVE",
                                 "_MOTIF_WM_HINTS",
                                 "_NET_WM_ALLOWED_ACTIONS"};
    // False for only_if_exists makes the server create a missing atom; an existing one is simply
    // looked up, so a running window manager is not disturbed.
    for (const char* atom : atoms)
        XInternAtom(connection, atom, False);
    // Waits until the server has handled everything sent so far; False keeps queued events.
    XSync(connection, False);
    display = connection;
}

DesktopDisplay::~DesktopDisplay()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}
} // namespace kelm::ui

// Xlib names its constants as macros; unset the ones that would rewrite later sources of a unity batch.
#undef Above
#undef Below
