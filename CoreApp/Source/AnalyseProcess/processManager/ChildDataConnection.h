#pragma once

#include <juce_core/juce_core.h>

/** The core's end of the decode pipe as the child launcher sees it. The service container
    implements it; the launcher calls it on the message thread only.
    @see ProcessManager::setChildDataConnection */
class ChildDataConnection
{
public:
    virtual ~ChildDataConnection() = default;

    /** Reopens the decode pipe for a child that is about to start. */
    virtual void prepareForNewChild() = 0;

    /** True when the decode connection has been opened and is no longer connected. */
    virtual bool hasStoppedReading() = 0;

    /** The last child has ended: by a crash (a fatal signal of its own, such as a segmentation
        fault or an abort), or otherwise (killed from outside or by the launcher, or exited).
        Told before the next child starts. */
    virtual void childEnded (bool crashed) { juce::ignoreUnused (crashed); }
};
