#pragma once

#include <juce_core/juce_core.h>

/** Starts the product's user-interface application, or brings it to the front when it
    already runs. Message thread. */
class UiAppLauncher
{
public:
    virtual ~UiAppLauncher() = default;

    /** @param argument handed to the application; empty: none.
        @returns true when started; a missing application or a failed start is logged. */
    virtual bool launch (const juce::String& argument) = 0;
};
