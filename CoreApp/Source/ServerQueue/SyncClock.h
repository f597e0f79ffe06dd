#pragma once

#include <juce_core/juce_core.h>

/** The sync thread's millisecond counter and its waits on its wake signal. The processor
    uses the system's; tests give one whose back-offs and poll intervals pass in a
    fraction of the time. Sync thread, except where noted. */
class SyncClock
{
public:
    virtual ~SyncClock() = default;

    /** An unsigned count that wraps; differences are taken in 32 bits. Any thread. */
    virtual juce::uint32 nowMs() = 0;
    /** Waits on the thread's wake signal: true when notified, false when the time ran out. */
    virtual bool wait (juce::Thread& thread, int ms) = 0;

    /** juce::Time::getMillisecondCounter and juce::Thread::wait. */
    static SyncClock& system();
};
