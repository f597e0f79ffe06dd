#pragma once

#include <juce_core/juce_core.h>

/** Whether this process runs with more rights than its user's: as root, or with an effective
    user other than the real one. Only reported in the log; nothing depends on it. */
struct ProcessElevation
{
    bool elevated = false;
    juce::String description;
    juce::String startedBy; // left empty by ofThisProcess

    static ProcessElevation ofThisProcess();

    /** The description, then ", started by " and the starter when one is known. */
    juce::String describe() const;
};
