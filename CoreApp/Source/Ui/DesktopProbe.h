#pragma once

/** What the desktop the core was started on offers its user interface. */
struct DesktopAvailability
{
    bool display = false;    ///< a display server that answers
    bool systemTray = false; ///< a tray host that can take the menu-bar item
};

/** Asks the display server named by the environment, without the framework and before
    anything is put on the desktop: a display that cannot be reached gives no display, and
    a display without a tray host gives no system tray. Any thread. */
DesktopAvailability probeDesktop();

/** Docking an icon window in a tray host in two halves. Hosts size an icon from the
    minimum size in its window's size hints when they first show it, and the framework
    replaces those hints with ones without a minimum whenever the window is moved or
    reparented, as docking does: an icon shown at once docks one pixel wide.

    So prepareTrayIconWindow, before the dock request, marks the window as not to be shown
    yet (XEmbed info), and revealTrayIconWindow, once the host has taken it in, puts the
    minimum size back and asks for it to be shown. Message thread. */
void prepareTrayIconWindow (void* nativeWindow, int size);
void revealTrayIconWindow (void* nativeWindow, int size);
