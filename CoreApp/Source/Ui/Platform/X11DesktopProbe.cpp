#include "Ui/DesktopProbe.h"

#include <X11/Xlib.h>

#include <string>

DesktopAvailability probeDesktop()
{
    DesktopAvailability available;
    // XOpenDisplay reads DISPLAY; unset, or naming a server that does not answer, gives null.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return available;
    available.display = true;

    // A tray host owns the selection "_NET_SYSTEM_TRAY_S<screen>" (freedesktop.org system
    // tray protocol). Without one, the framework would show the icon as a bare top-level window.
    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const auto atom = XInternAtom (display, selection.c_str(), True);
    available.systemTray = atom != None && XGetSelectionOwner (display, atom) != None;
    XCloseDisplay (display);
    return available;
}
