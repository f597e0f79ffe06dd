#pragma once

#include <juce_core/juce_core.h>

/** Where the core publishes how to reach it. For now only the folder: the endpoints record
    itself comes with the local API. */
struct CoreEndpoints
{
    /** The product's folder in the user's application-data folder: the files folder, which
        is created when missing (a failure shows only when the folder is used). */
    static juce::File getMachineFolder();
};
