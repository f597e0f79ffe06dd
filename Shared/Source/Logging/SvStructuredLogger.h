#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class SvLogQueue;
class TFileLogger;

/** The process's one structured log (core.log in the core). Reports are queued by any
    thread through the static operations and written by the logger's own thread, so a
    reporting thread never touches the disk. Lines are "<time> timestamp=…;; criticality=…
    ;; userData=…;; appVersion=…;; message=…[;; src=file:line]" ending in CR LF.
    The core rotates the log every ten minutes into <name>_working.log, which the log
    uploader sends and removes; other processes that share the file only append to it.
    Counters for repeated events ("aggregates") are written once, at destruction.
    The application creates one logger first and destroys it last; static operations do
    nothing while none exists. Locks: the file lock before the queue's locks; the aggregate
    lock and the queue's locks are never held while taking another. */
class SvStructuredLogger : private juce::Thread, private juce::Timer
{
public:
    enum Criticality
    {
        error = 1,
        warning = 2,
        info = 3,
        analytics = 4,
        noLog = 5 // a report that is never recorded
    };

    struct LogEntry
    {
        int line = 0;
        juce::String sourceFile;
        Criticality criticality = info;
        juce::String message;
        juce::String userData;  // set by the writer
        juce::String timeStamp; // set by the writer
    };

    struct AggregateEntry
    {
        juce::int64 count = 0;
        juce::StringArray examples; // the first three
        bool thresholdReported = false;
    };

    enum DrainMode
    {
        drainAll = 0,
        stopWhenAskedToExit = 1
    };

    /** Opens <logsFolder>/<logFileName>, e.g. (logs folder, "StemvaultCore", "core.log"). */
    SvStructuredLogger (const juce::File& logsFolder, const juce::String& applicationName,
                        const juce::String& logFileName);
    ~SvStructuredLogger() override;

    /** Queues one entry; the message is followed by ";; key=value" for each pair. */
    static void record (const juce::String& sourceFile, int line, Criticality criticality, const juce::String& message,
                        const juce::StringPairArray& additionalData = {});

    /** Queues the message with its line feeds removed and, for an ERROR, hands it to the
        error callback on the message thread. */
    static void handleError (const juce::String& sourceFile, int line, Criticality criticality,
                             const juce::String& message);

    static void recordAnalytics (const juce::String& sourceFile, int line, const juce::String& name,
                                 const juce::String& value);

    /** Counts one occurrence of a repeated event; warns once when the count reaches a
        threshold above 0, and writes the total with up to three examples at destruction. */
    static void countAggregate (const juce::String& name, const juce::String& example, int threshold);

    /** True the first time a key is seen in this process, and when no logger exists. */
    static bool shouldLogOnce (const juce::String& key);

    /** A finished line without the leading time and the line end, time stamp now. */
    static juce::String makeLogLine (const juce::String& sourceFile, int line, Criticality criticality,
                                     const juce::String& message, const juce::StringPairArray& additionalData,
                                     const juce::String& userData);

    /** Ten INFO reports describing the machine and the build. */
    static void recordSystemInformation();

    /** Records the system information unless this process is the analysis child, whose core
        has already said it in the log both write to. */
    static void recordSystemInformationOutsideTheChild();

    /** Hands text to the error callback on the message thread, when a logger exists and
        its callback is set. */
    static void reportToErrorCallback (const juce::String& text);

    static juce::String simplifyFileName (const juce::String& path);
    static juce::String joinFields (const juce::String& message, const juce::StringPairArray& fields);
    static juce::String criticalityToString (Criticality criticality);

    /** The account name written into every line; also kept in analytics.cache. */
    void setUserData (const juce::String& userData);
    /** setUserData on the live logger, if any. */
    static void setUserDataOfLiveLogger (const juce::String& userData);

    /** Called with the report text of every ERROR report; empty by default. Set it before
        reports are raised. */
    void setErrorCallback (std::function<void (const juce::String&)> callback);

    void log (const LogEntry& entry);

    /** Reopens the log file, trimmed to its last 512 KiB. */
    void createLogger();

    /** Writes the queued entries now, on the calling thread. */
    void writeLogEntries_thread (DrainMode mode);

    /** A full drain of the live logger, if any; for a process about to end. */
    static void flushQueuedEntries();

    /** The rotation check that runs at construction and then every ten minutes, in the
        core only: a log above 1 KiB becomes the working file unless a working file is still
        waiting and the log has not grown past maxLogBytes. Opened before the role was known,
        the first check judges and moves only what earlier runs wrote: this run's first lines
        stay in the log. The first check with a role also records the system information that
        such a log put off, unless the role is the analysis child. Message thread. */
    void checkRotation();

    const juce::File& getLogFile() const noexcept { return logFile; }
    const juce::File& getWorkingFile() const noexcept { return workingFile; }

    static constexpr juce::int64 maxLogBytes = 524288;
    static constexpr int rotationIntervalMs = 600000;
    static constexpr int threadStopTimeoutMs = 20000;

private:
    void run() override;
    void timerCallback() override;
    void flushAggregates();
    [[noreturn]] void reportThreadStopFailure();

    void recordEntry (const juce::String& sourceFile, int line, Criticality criticality, const juce::String& message,
                      const juce::StringPairArray& additionalData);
    void countAggregateEntry (const juce::String& name, const juce::String& example, int threshold);
    /** The log's first bytes become the working file and the rest stays the log. */
    void moveEarlierRunsToWorkingFile (juce::int64 earlierBytes);
    static juce::String formatEntryText (const LogEntry& entry);

    // The live logger, or null. Static operations use it under a lock that destruction
    // takes exclusively to clear it, so no report runs into a logger being destroyed.
    static SvStructuredLogger* instance;

    // Set at construction.
    const juce::File logFile, analyticsCacheFile, workingFile;
    const juce::String applicationName;
    std::function<void (const juce::String&)> errorCallback;

    // Guarded by fileLock.
    juce::CriticalSection fileLock;
    std::unique_ptr<TFileLogger> fileLogger;
    juce::String userData;
    bool trimPending = false;
    bool systemInformationPending = false; // opened before the role was known
    juce::int64 bytesOfEarlierRuns = 0; // the log's size when it was opened, while trimPending

    std::unique_ptr<SvLogQueue> queue;
    std::deque<LogEntry> leftovers; // taken but not yet written; guarded by fileLock
    int entriesLost = 0;            // for lack of disk space since the last write; guarded by fileLock

    // Guarded by aggregateLock.
    std::mutex aggregateLock;
    std::set<juce::String> onceKeys;
    std::map<juce::String, AggregateEntry> aggregates;

    JUCE_DECLARE_NON_COPYABLE (SvStructuredLogger)
};
