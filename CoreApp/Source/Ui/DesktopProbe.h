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
