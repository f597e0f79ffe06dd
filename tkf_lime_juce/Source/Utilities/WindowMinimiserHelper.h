#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tkf
{
/** Minimises the window that holds a component, through its native peer; a component that is
    not on the desktop is left alone. Message thread only. */
class WindowMinimiserHelper
{
public:
    static void doMinimise (juce::Component*);

    /** What is done to the peer (by default setMinimised (true)); tests replace it, as a
        window manager may ignore the request. Null restores the default. */
    static void setMinimiseAction (std::function<void (juce::ComponentPeer&)>);
};
} // namespace tkf
