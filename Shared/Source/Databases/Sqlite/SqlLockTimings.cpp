/*
 * Times how long a connection waits for and holds the write lock, and separates work measured
 * before the hold from work measured during it. Transaction code calls noteWaitStarted, then
 * noteLockTaken or lockNotTaken, and lockReleased at the end. Phase objects add their time to one
 * work map when they are destroyed; the map is emptied when the lock is taken and when it is
 * released, so its entries belong to the stretch now running.
 */
#include "SqlLockTimings.h"

#include "Logging/SvDebugLogger.h"

#include <mutex>

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String formatMs (double ms)
{
    return juce::String (ms, 1);
}

// A hold shorter than this is left out of the log unless a phase was measured in it.
constexpr double quietHoldMs = 50.0;
constexpr double unlockedWorkReportMs = 5.0;
} // namespace

//==============================================================================
class SqlLockTimings::Log
{
public:
    static std::shared_ptr<Log> getShared()
    {
        static std::mutex mutex;
        // Weak, so the log ends with its last connection and the next one made reads the debug
        // setting afresh.
        static std::weak_ptr<Log> current;

        const std::lock_guard<std::mutex> lock (mutex);
        auto log = current.lock();
        if (log == nullptr)
        {
            log = std::make_shared<Log>();
            current = log;
        }
        return log;
    }

    /** Whether debug logging was on when the log was made; it stays so for its life. */
    bool hasFile() const noexcept { return logger.isActive(); }

    void write (const juce::String& line) { logger.debug (line); }

private:
    SvDebugLogger logger{"SqliteLockTimings"};
};

//==============================================================================
SqlLockTimings::Phase::Phase (SqlLockTimings& owner, const char* phaseLabel, juce::int64 itemCount,
                              juce::int64 byteCount)
    : timings (owner), label (phaseLabel), startMs (owner.enabled ? nowMs() : 0.0), items (itemCount), bytes (byteCount)
{
}

SqlLockTimings::Phase::~Phase()
{
    // A phase that began while timings were disabled has start 0. It is dropped even if they have
    // been enabled since, or the whole counter value would be booked as its duration.
    if (timings.enabled && startMs > 0.0)
        timings.addWork (label, nowMs() - startMs, items, bytes);
}

//==============================================================================
SqlLockTimings::SqlLockTimings (const juce::String& connectionName, bool temporaryBenchmarkDatabase)
    : log (Log::getShared()), name (connectionName), logToFile (log->hasFile() && ! temporaryBenchmarkDatabase),
      enabled (logToFile)
{
}

SqlLockTimings::~SqlLockTimings() = default;

void SqlLockTimings::setPurpose (const juce::String& newPurpose)
{
    if (enabled && lockHeld)
        purpose = newPurpose;
}

void SqlLockTimings::setHoldCallback (HoldCallback callback)
{
    onHold = std::move (callback);
    // A temporary benchmark database has logToFile false, so the callback alone enables it and
    // removing the callback disables it again.
    enabled = logToFile || onHold != nullptr;
}

void SqlLockTimings::noteWaitStarted()
{
    if (enabled)
        waitStartMs = nowMs();
}

void SqlLockTimings::noteLockTaken()
{
    if (! enabled)
        return;

    // Must come before the hold starts: it reports and clears the phases gathered so far, which
    // would otherwise be counted as work done under this lock.
    writeUnlockedWork();
    lockTakenMs = nowMs();
    waitedMs = lockTakenMs - waitStartMs;
    purpose.clear();
    lockHeld = true;
}

void SqlLockTimings::lockNotTaken()
{
    if (enabled)
        writeLine ("gave-up " + name + " waited_ms=" + formatMs (nowMs() - waitStartMs));
}

void SqlLockTimings::lockReleased (int statements)
{
    if (! enabled || ! lockHeld)
        return;

    lockHeld = false;
    const double heldMs = nowMs() - lockTakenMs;
    // Hold time that no phase accounts for: 80 ms held with phases of 30 and 20 ms leaves 30.
    // Nested phases count their shared time twice, so the sum can exceed the hold; the result then
    // stays at 0.
    const double otherMs = juce::jmax (0.0, heldMs - totalWorkMs());

    // A callback gets short holds too and replaces the log line. Without one, a 12 ms hold with no
    // phases passes silently, while the same hold with a phase is written.
    if (onHold != nullptr)
    {
        onHold ({purpose, waitedMs, heldMs, otherMs, statements, work});
    }
    else if (heldMs >= quietHoldMs || ! work.empty())
    {
        writeLine ("held " + name + (purpose.isNotEmpty() ? " purpose=" + purpose : juce::String()) +
                   " waited_ms=" + formatMs (waitedMs) + " held_ms=" + formatMs (heldMs) +
                   " statements=" + juce::String (statements) + " other_ms=" + formatMs (otherMs) + describeWork());
    }
    work.clear();
}

void SqlLockTimings::writeUnlockedWork()
{
    const double total = totalWorkMs();
    if (! work.empty() && total >= unlockedWorkReportMs)
        writeLine ("unlocked " + name + " total_ms=" + formatMs (total) + describeWork());
    // Cleared even when the total was too small to report, so small pieces do not add up across
    // locks.
    work.clear();
}

juce::String SqlLockTimings::describeWork() const
{
    juce::String text;
    for (const auto& [label, entry] : work)
    {
        text << " | " << label << " ms=" << formatMs (entry.ms) << " calls=" << entry.calls;
        if (entry.items != 0)
            text << " items=" << entry.items;
        if (entry.bytes != 0)
            text << " bytes=" << entry.bytes;
    }
    return text;
}

void SqlLockTimings::addWork (const char* label, double ms, juce::int64 items, juce::int64 bytes)
{
    auto& entry = work[juce::String (label)];
    entry.ms += ms;
    entry.calls += 1;
    entry.items += items;
    entry.bytes += bytes;
}

void SqlLockTimings::writeLine (const juce::String& line) const
{
    if (logToFile)
        log->write (line);
}

double SqlLockTimings::totalWorkMs() const
{
    double total = 0.0;
    for (const auto& entry : work)
        total += entry.second.ms;
    return total;
}
