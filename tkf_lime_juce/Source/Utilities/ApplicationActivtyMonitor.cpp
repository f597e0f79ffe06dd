/*
 * Mouse moves only reset a counter; the one-second timer does all changes of state, so both
 * activity and inactivity are noticed at a tick.
 */
#include "Utilities/ApplicationActivtyMonitor.h"

namespace tkf
{
ApplicationActivtyMonitor::ApplicationActivtyMonitor (int inactivityTicks) : inactivityLimit (inactivityTicks)
{
    startTimer (1000);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

ApplicationActivtyMonitor::~ApplicationActivtyMonitor()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    becameActive = nullptr;
    stopTimer();
}

void ApplicationActivtyMonitor::onApplicationBecomesActive (std::function<void()> callback)
{
    becameActive = std::move (callback);
}

void ApplicationActivtyMonitor::mouseMove (const juce::MouseEvent&)
{
    idleTicks = 0;
}

void ApplicationActivtyMonitor::timerCallback()
{
    // With a limit of 3, the first tick after a move sets the count to 1, the next two raise it to
    // 3, and the fourth turns inactive.
    if (idleTicks != 0)
    {
        if (idleTicks < inactivityLimit)
            ++idleTicks;
        else
            recentlyActive = false;
        return;
    }

    if (! recentlyActive)
    {
        recentlyActive = true;
        if (becameActive)
            becameActive();
    }
    idleTicks = 1;
}
} // namespace tkf
