#include "Ui/DesktopProbe.h"

#include "Ui/DisplayConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include <string>

DesktopAvailability probeDesktop()
{
    DesktopAvailability available;
    // XOpenDisplay reads DISPLAY; unset, or naming a server that does not answer, gives null.
    if (DisplayConnection::isLost())
        return available;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return available;
    DisplayConnection::surviveBreak (display);
    available.display = true;

    // A tray host owns the selection "_NET_SYSTEM_TRAY_S<screen>" (freedesktop.org system
    // tray protocol). Without one, the framework would show the icon as a bare top-level window.
    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const auto atom = XInternAtom (display, selection.c_str(), True);
    available.systemTray = atom != None && XGetSelectionOwner (display, atom) != None;
    XCloseDisplay (display);
    return available;
}

namespace
{
/** Sets the window's minimum size and its XEmbed "mapped" flag on a connection of its own,
    synchronously, so the host sees them in this order. */
void setTrayIconProperties (void* nativeWindow, int size, bool mapped)
{
    if (nativeWindow == nullptr)
        return;
    if (DisplayConnection::isLost())
        return;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    DisplayConnection::surviveBreak (display);
    const auto window = (Window) (uintptr_t) nativeWindow;
    if (auto* hints = XAllocSizeHints())
    {
        hints->flags = PMinSize | PBaseSize;
        hints->min_width = hints->base_width = size;
        hints->min_height = hints->base_height = size;
        XSetWMNormalHints (display, window, hints);
        XFree (hints);
    }
    // XEmbed info: protocol version 0, flags (1: the embedder shows the window).
    const long info[2] = {0, mapped ? 1 : 0};
    const auto atom = XInternAtom (display, "_XEMBED_INFO", False);
    XChangeProperty (display, window, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (info),
                     2);
    XSync (display, False);
    XCloseDisplay (display);
}
} // namespace

void prepareTrayIconWindow (void* nativeWindow, int size)
{
    setTrayIconProperties (nativeWindow, size, false);
}

void revealTrayIconWindow (void* nativeWindow, int size)
{
    setTrayIconProperties (nativeWindow, size, true);
}
