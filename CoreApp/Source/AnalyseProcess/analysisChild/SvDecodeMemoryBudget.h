#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

/** The analysis child's process-wide allowance of memory for decodes. A decode reserves what
    it will hold at its peak (the float buffer plus the WAV copy; the reply's payload copies
    come after the buffer is gone and fit in the same amount) before it allocates, and frees
    it once its reply has been sent. A reservation that does not fit waits; waiters are served
    in arrival order, so a large file is not starved by small ones. A reservation larger than
    the whole budget is granted when nothing else is reserved, so every file within the
    per-file limits can still be decoded. Any thread. */
class SvDecodeMemoryBudget
{
public:
    /** @param capacityBytes 0 chooses defaultCapacity(). */
    explicit SvDecodeMemoryBudget (juce::uint64 capacityBytes = 0);

    /** Half of the machine's physical memory, at least 512 MiB. */
    static juce::uint64 defaultCapacity();

    /** Blocks until the bytes are reserved, or until shouldStop (asked every pollMs while
        waiting) returns true. onWaitStarts is called once, before the first wait.
        @returns whether the bytes were reserved. */
    bool reserve (juce::uint64 bytes, const std::function<bool()>& shouldStop,
                  const std::function<void()>& onWaitStarts = {}, int pollMs = 100);

    void release (juce::uint64 bytes);

    juce::uint64 getCapacity() const noexcept { return capacity; }
    juce::uint64 getReservedBytes() const;
    /** The most that was ever reserved at once. */
    juce::uint64 getPeakReservedBytes() const;

private:
    bool fits (juce::uint64 bytes) const;

    const juce::uint64 capacity;

    mutable std::mutex lock;
    std::condition_variable changed;
    juce::uint64 reserved = 0;      // guarded by lock
    juce::uint64 peakReserved = 0;  // guarded by lock
    std::deque<juce::uint64> queue; // tickets of the waiters, oldest first; guarded by lock
    juce::uint64 nextTicket = 0;    // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (SvDecodeMemoryBudget)
};
