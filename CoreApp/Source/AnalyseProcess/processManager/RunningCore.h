#pragma once

#include <juce_core/juce_core.h>

class ProcessTable;

/** The core of this user that holds the single-instance locks, as far as the system shows it
    to a second launch: its process id and its files folder (the folder of the lock file it
    holds there), each unknown (0, none) when it cannot be read. */
struct RunningCore
{
    int processId = 0;
    juce::File filesFolder;

    /** The first process but this one that holds one of the lock files open; lockFileName
        names the lock file that a core keeps in its files folder. */
    static RunningCore find (ProcessTable& processes, const juce::Array<juce::File>& lockFiles,
                             const juce::String& lockFileName);

    /** Which core runs, and how to stop it or to start another apart from it: one line. */
    juce::String describe() const;
};
