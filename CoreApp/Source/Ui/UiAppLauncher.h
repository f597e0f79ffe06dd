#pragma once

#include <juce_core/juce_core.h>

/** Starts the product's user-interface application, or brings it to the front when it
    already runs. The core never shows the library itself: routes and the URL receiver hand
    over to the application through this. The service container owns the implementation;
    tests give a recording fake. Message thread or request threads. */
class UiAppLauncher
{
public:
    virtual ~UiAppLauncher() = default;

    /** Starts the application with the argument (none when empty). True when the start was
        accepted; a failure is logged by the launcher and reported as false. */
    virtual bool launch (const juce::String& argument) = 0;
};
