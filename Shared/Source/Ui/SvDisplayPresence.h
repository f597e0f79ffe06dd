#pragma once

/** Whether the process may put a window on a display: DISPLAY names one, and it has not gone
    away since. A window made on a display that went away reaches nothing; code that would show
    one (an alert) asks first. Any thread. */
namespace Sv
{
bool canShowWindows();

/** Called once the process's display went away: no window is shown from then on. */
void noteDisplayGone();
} // namespace Sv
