/*
 * Counts reserved bytes against a fixed capacity and makes callers queue when theirs do not fit. A
 * waiter holds a ticket and sleeps until it is at the front and fits, while release wakes all
 * waiters to check again. Each successful reserve needs one release of the same amount; a reserve
 * that returned false holds nothing.
 */
#include "SvDecodeMemoryBudget.h"

#include <algorithm>

SvDecodeMemoryBudget::SvDecodeMemoryBudget (juce::uint64 capacityBytes)
    : capacity (capacityBytes > 0 ? capacityBytes : defaultCapacity())
{
}

juce::uint64 SvDecodeMemoryBudget::defaultCapacity()
{
    constexpr juce::uint64 mebibyte = 1024 * 1024;
    const auto physical = (juce::uint64) juce::jmax (0, juce::SystemStats::getMemorySizeInMegabytes()) * mebibyte;
    // 16384 MB of memory give 8192 MiB; 768 MB give 512 MiB instead of 384.
    return juce::jmax ((juce::uint64) 512 * mebibyte, physical / 2);
}

bool SvDecodeMemoryBudget::fits (juce::uint64 bytes) const
{
    // Testing bytes against capacity first keeps the unsigned subtraction from wrapping. With
    // capacity 1000 and 700 reserved, 300 fits and 301 does not.
    return reserved == 0 || (bytes <= capacity && reserved <= capacity - bytes);
}

bool SvDecodeMemoryBudget::reserve (juce::uint64 bytes, const std::function<bool()>& shouldStop,
                                    const std::function<void()>& onWaitStarts, int pollMs)
{
    std::unique_lock<std::mutex> guard (lock);
    // A newcomer that would fit still queues behind existing waiters.
    if (queue.empty() && fits (bytes))
    {
        reserved += bytes;
        peakReserved = juce::jmax (peakReserved, reserved);
        return true;
    }

    const auto ticket = nextTicket++;
    queue.push_back (ticket);
    if (onWaitStarts)
    {
        // The ticket is already queued, so the callback runs unlocked without losing its place.
        guard.unlock();
        onWaitStarts();
        guard.lock();
    }

    for (;;)
    {
        if (queue.front() == ticket && fits (bytes))
        {
            queue.pop_front();
            reserved += bytes;
            peakReserved = juce::jmax (peakReserved, reserved);
            changed.notify_all(); // the next waiter may fit as well
            return true;
        }
        guard.unlock();
        const bool stop = shouldStop != nullptr && shouldStop();
        guard.lock();
        if (stop)
        {
            // The ticket may be anywhere in the queue; left behind, it would block every later one
            // once it reached the front.
            queue.erase (std::find (queue.begin(), queue.end(), ticket));
            changed.notify_all();
            return false;
        }
        // A notification sent while shouldStop ran unlocked is missed, which costs at most one
        // poll interval.
        changed.wait_for (guard, std::chrono::milliseconds (pollMs));
    }
}

void SvDecodeMemoryBudget::release (juce::uint64 bytes)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jassert (bytes <= reserved);
        reserved -= juce::jmin (bytes, reserved);
    }
    changed.notify_all();
}

juce::uint64 SvDecodeMemoryBudget::getReservedBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return reserved;
}

juce::uint64 SvDecodeMemoryBudget::getPeakReservedBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return peakReserved;
}
