#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

/** How one connection waits for and holds SQLite's write lock, with named phases of work
    measured inside and outside the lock. Purely diagnostic: it writes one line per noteworthy
    lock to the "SqliteLockTimings" debug log, or hands each hold to a callback instead.
    Each record belongs to one SqlConnection and is used only on that connection's thread.

    States: idle -> (begin) waiting -> (lock taken) held -> (end) idle; a failed begin goes back
    to idle with a "gave-up" line. Phases outside a lock are reported at the next successful
    begin, phases inside with the hold. */
class SqlLockTimings
{
public:
    /** Time and counts of one named piece of work since the last report. */
    struct Work
    {
        double ms = 0.0;
        int calls = 0;
        juce::int64 items = 0;
        juce::int64 bytes = 0;
    };
    using WorkMap = std::map<juce::String, Work>;

    /** One write-lock hold, as handed to a hold callback. */
    struct Hold
    {
        juce::String purpose;
        double waitedMs = 0.0;
        double heldMs = 0.0;
        double otherMs = 0.0;
        int statements = 0;
        WorkMap work;
    };
    using HoldCallback = std::function<void (const Hold&)>;

    /** Measures one piece of work for as long as it lives. Takes no time stamp while the
        timings are disabled, so it costs nothing in normal runs. */
    class Phase
    {
    public:
        /** @param label a constant text; it is kept by reference. */
        Phase (SqlLockTimings& timings, const char* label, juce::int64 items = 0, juce::int64 bytes = 0);
        ~Phase();

        void setItems (juce::int64 count) noexcept { items = count; }
        void setBytes (juce::int64 count) noexcept { bytes = count; }

    private:
        SqlLockTimings& timings;
        const char* label;
        double startMs;
        juce::int64 items;
        juce::int64 bytes;

        JUCE_DECLARE_NON_COPYABLE (Phase)
    };

    /** The process-wide "SqliteLockTimings" debug log, shared by every connection; it lives
        from the first connection to the last. */
    class Log;

    /** @param connectionName the connection's short name, used in every line
        @param temporaryBenchmarkDatabase such databases write no lines and record holds only
               for a callback */
    SqlLockTimings (const juce::String& connectionName, bool temporaryBenchmarkDatabase);
    ~SqlLockTimings();

    /** Names what the current write lock is for ("folder-scan", "index-build"...). Call it
        right after beginTransaction succeeded; ignored when no lock is held. */
    void setPurpose (const juce::String& newPurpose);

    /** Installs (or, with an empty function, removes) a callback that receives every hold
        instead of the log. */
    void setHoldCallback (HoldCallback callback);

    bool isEnabled() const noexcept { return enabled; }

    /** Transaction code: before BEGIN IMMEDIATE. */
    void noteWaitStarted();
    /** Transaction code: BEGIN IMMEDIATE succeeded. */
    void noteLockTaken();
    /** Transaction code: BEGIN IMMEDIATE failed. */
    void lockNotTaken();
    /** Transaction code: the transaction ended after the given number of statements. */
    void lockReleased (int statements);

    /** Reports phases measured outside any lock, when they add up to 5 ms or more. */
    void writeUnlockedWork();
    /** " | label ms=… calls=…[ items=…][ bytes=…]" for every phase, in label order. */
    juce::String describeWork() const;

private:
    void addWork (const char* label, double ms, juce::int64 items, juce::int64 bytes);
    void writeLine (const juce::String& line) const;
    double totalWorkMs() const;

    std::shared_ptr<Log> log;
    HoldCallback onHold;
    juce::String name;
    bool logToFile = false;
    bool enabled = false;
    bool lockHeld = false;
    double waitStartMs = 0.0;
    double lockTakenMs = 0.0;
    double waitedMs = 0.0;
    juce::String purpose;
    WorkMap work;

    JUCE_DECLARE_NON_COPYABLE (SqlLockTimings)
};
