#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tkf
{
/** Tells whether the user moved the mouse over any window of the application recently.

    Ticks once a second; after the last mouse move the monitor turns inactive at the tick that
    finds the idle count at the limit (a limit of 0 behaves like 1), and calls the
    become-active callback once, at the first tick after the mouse moves again. Listens to the
    desktop's mouse moves. Message thread only.
*/
class ApplicationActivtyMonitor : public juce::Timer, private juce::MouseListener
{
public:
    explicit ApplicationActivtyMonitor (int inactivityTicks);
    ~ApplicationActivtyMonitor() override;

    void onApplicationBecomesActive (std::function<void()>);
    bool isApplicationRecentlyActive() const noexcept { return recentlyActive; }

    void mouseMove (const juce::MouseEvent&) override;
    void timerCallback() override;

private:
    bool recentlyActive = true;
    const int inactivityLimit;
    int idleTicks = 0;
    std::function<void()> becameActive;
};
} // namespace tkf
