#pragma once

#include <juce_core/juce_core.h>

/** Where the waveform fetch queue and the cache cleanup read the time and wait, so that a
    test can run their throttles and retries on a clock of its own instead of waiting them out.
    Any thread. */
class WaveformClock
{
public:
    virtual ~WaveformClock() = default;

    /** The 32-bit millisecond counter (juce::Time::getMillisecondCounter). */
    virtual juce::uint32 getMillisecondCounter() const = 0;
    /** Wall-clock time in milliseconds (juce::Time::currentTimeMillis). */
    virtual juce::int64 currentTimeMillis() const = 0;
    /** Waits up to ms on the thread's wake-up event, as juce::Thread::wait; notify() or a stop
        request end the wait early. */
    virtual void wait (juce::Thread& thread, int ms) = 0;

    /** The real clock. */
    static WaveformClock& getSystemClock();
};
