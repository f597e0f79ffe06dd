/*
 * Accepts reports from many threads through static calls, queues them, and lets a low-priority
 * thread format them and append them to the log file. Static calls reach the live object under a
 * shared lock, which construction and destruction take exclusively. fileLock covers the file
 * logger, the user data and the swapping of files, so writing and rotation never overlap. A timer
 * drives rotation, which in the core process moves a filled log to a working file.
 */
#include "SvStructuredLogger.h"

#include "SvBuildId.h"
#include "SvError.h"
#include "SvLogQueue.h"
#include "SvLogTime.h"
#include "SvProcessInstance.h"
#include "TFileLogger.h"
#include "Ui/SvDisplayPresence.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <utility>
#include <shared_mutex>

SvStructuredLogger* SvStructuredLogger::instance = nullptr;

namespace
{
// Held shared for as long as a static call uses `instance`, so the destructor cannot go on until
// such calls have finished.
std::shared_mutex instanceLock;

using SharedInstanceLock = std::shared_lock<std::shared_mutex>;

constexpr juce::int64 rotateAboveBytes = 1024;
constexpr int roleUnknownRetryMs = 1000;

// Line breaks inside a field would forge lines in a log that is uploaded and parsed.
juce::String withoutLineBreaks (const juce::String& text)
{
    // Each character becomes one blank, so a CR LF pair leaves two: "a\r\nb" turns into "a  b".
    return text.containsAnyOf ("\r\n") ? text.replaceCharacters ("\r\n", "  ") : text;
}

bool writesSourceLocation()
{
    const auto type = Sv::processType.load();
    return type == Sv::ProcessType::coreAnalysis || type == Sv::ProcessType::core;
}

juce::String workingFileName (const juce::String& logFileName)
{
    // "core.log" gives "core_working.log", and so does "core".
    return (logFileName.endsWith (".log") ? logFileName.dropLastCharacters (4) : logFileName) + "_working.log";
}

/** The display description of the system information, or none without a display. */
void describeDisplays (juce::String& areas, juce::String& scaling)
{
    scaling = "Unknown / Headless";
    // The Desktop may be asked only on the message thread; elsewhere the areas stay empty and the
    // scaling keeps the text set above.
    if (! juce::MessageManager::existsAndIsCurrentThread() || ! Sv::canShowWindows())
        return;

    juce::StringArray described;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& display : displays.displays)
        described.add (juce::String (display.userArea.getX()) + " " + juce::String (display.userArea.getY()) + " " +
                       juce::String (display.userArea.getWidth()) + " " + juce::String (display.userArea.getHeight()));
    areas = described.joinIntoString (";");
    if (const auto* main = displays.getPrimaryDisplay())
        scaling = juce::String (main->scale);
}
} // namespace

SvStructuredLogger::SvStructuredLogger (const juce::File& logsFolder, const juce::String& name,
                                        const juce::String& logFileName)
    : juce::Thread ("SvStructuredLogger"), logFile (logsFolder.getChildFile (logFileName)),
      analyticsCacheFile (logsFolder.getChildFile ("analytics.cache")),
      workingFile (logsFolder.getChildFile (workingFileName (logFileName))), applicationName (name),
      queue (std::make_unique<SvLogQueue>())
{
    logsFolder.createDirectory();
    {
        const std::unique_lock<std::shared_mutex> exclusive (instanceLock);
        // Published this early because recordSystemInformation() below reaches the object through
        // the static record(). Entries that arrive before fileLogger exists simply wait in the
        // queue.
        instance = this;
    }
    {
        // Only the core trims and rotates the file that its analysis child appends to as
        // well; while the role is not known yet, trimming waits for the first rotation check.
        const juce::ScopedLock sl (fileLock);
        const auto type = Sv::processType.load();
        fileLogger =
            std::make_unique<TFileLogger> (logFile, juce::String(), type == Sv::ProcessType::core ? maxLogBytes : -1);
        trimPending = type == Sv::ProcessType::notYetKnown;
        systemInformationPending = trimPending;
        // Marks where this run's lines begin, so that the first rotation check can split the file
        // there.
        if (trimPending)
            bytesOfEarlierRuns = logFile.getSize();
        // The user data saved by an earlier run marks this run's lines until setUserData()
        // replaces it.
        if (analyticsCacheFile.existsAsFile())
            userData = analyticsCacheFile.loadFileAsString();
    }
    if (! systemInformationPending)
        recordSystemInformationOutsideTheChild();
    checkRotation(); // before the writer starts, so that this run's first lines go to the fresh log
    startThread (juce::Thread::Priority::low);
}

SvStructuredLogger::~SvStructuredLogger()
{
    stopTimer();
    // Queues the remaining counts, which the last drain below then writes.
    flushAggregates();
    {
        // Waits for static calls in progress; later ones find no instance and do nothing, so the
        // queue gets no more entries through them.
        const std::unique_lock<std::shared_mutex> exclusive (instanceLock);
        if (instance == this)
            instance = nullptr;
    }
    signalThreadShouldExit();
    // Wakes the writer from its wait, so that it sees the exit request at once.
    notify();
    if (! waitForThreadToExit (threadStopTimeoutMs))
        reportThreadStopFailure();
    // The writer may have stopped in the middle of a batch. The exit flag is still set here, so
    // the other mode would break off before the first entry.
    writeLogEntries_thread (drainAll);
}

void SvStructuredLogger::record (const juce::String& sourceFile, int line, Criticality criticality,
                                 const juce::String& message, const juce::StringPairArray& additionalData)
{
    const SharedInstanceLock shared (instanceLock);
    if (instance != nullptr)
        instance->recordEntry (sourceFile, line, criticality, message, additionalData);
}

void SvStructuredLogger::handleError (const juce::String& sourceFile, int line, Criticality criticality,
                                      const juce::String& message)
{
    // The log gets the text without line feeds, while the callback below gets it unchanged.
    record (sourceFile, line, criticality, message.removeCharacters ("\n"));
    if (criticality == error)
        reportToErrorCallback (message);
}

void SvStructuredLogger::recordAnalytics (const juce::String& sourceFile, int line, const juce::String& name,
                                          const juce::String& value)
{
    record (sourceFile, line, analytics, name + ";; value=" + value);
}

void SvStructuredLogger::countAggregate (const juce::String& name, const juce::String& example, int threshold)
{
    const SharedInstanceLock shared (instanceLock);
    if (instance != nullptr)
        instance->countAggregateEntry (name, example, threshold);
}

void SvStructuredLogger::setUserDataOfLiveLogger (const juce::String& userData)
{
    const SharedInstanceLock shared (instanceLock);
    if (instance != nullptr)
        instance->setUserData (userData);
}

bool SvStructuredLogger::shouldLogOnce (const juce::String& key)
{
    const SharedInstanceLock shared (instanceLock);
    // Without a logger the key is not remembered, so the first report after one exists is still
    // recorded.
    if (instance == nullptr)
        return true;
    const std::lock_guard<std::mutex> guard (instance->aggregateLock);
    return instance->onceKeys.insert (key).second;
}

juce::String SvStructuredLogger::makeLogLine (const juce::String& sourceFile, int line, Criticality criticality,
                                              const juce::String& message, const juce::StringPairArray& additionalData,
                                              const juce::String& userData)
{
    // Formats at once, without the queue, and with the caller's user data instead of the logger's.
    LogEntry entry;
    entry.sourceFile = sourceFile;
    entry.line = line;
    entry.criticality = criticality;
    entry.message = joinFields (message, additionalData);
    entry.userData = userData;
    entry.timeStamp = Sv::formatLogTimeNow();
    return formatEntryText (entry);
}

void SvStructuredLogger::recordSystemInformation()
{
    juce::String displays, scaling;
    describeDisplays (displays, scaling);

    const std::pair<const char*, juce::String> facts[] = {
        {"system_type", juce::SystemStats::getDeviceDescription()},
        {"system_os_name", juce::SystemStats::getOperatingSystemName()},
        {"system_ram", juce::String (juce::SystemStats::getMemorySizeInMegabytes())},
        {"system_cpus", juce::String (juce::SystemStats::getNumCpus())},
        {"system_language", juce::SystemStats::getDisplayLanguage()},
        {"system_region", juce::SystemStats::getUserRegion()},
        {"system_is_64bit", juce::SystemStats::isOperatingSystem64Bit() ? "true" : "false"},
        {"system_displays", displays},
        {"system_display_scaling", scaling},
        {"sv_git_version_string", Sv::getBuildId()},
    };
    // Each fact is an INFO entry of its own, such as "system_cpus;; additional_data=8". raise()
    // takes instanceLock shared, so this must not run while the thread holds it exclusively.
    for (const auto& [name, value] : facts)
        SvError (name).withAdditionalData (value).raise();
}

void SvStructuredLogger::recordSystemInformationOutsideTheChild()
{
    if (Sv::processType.load() != Sv::ProcessType::coreAnalysis)
        recordSystemInformation();
}

void SvStructuredLogger::reportToErrorCallback (const juce::String& text)
{
    // Copied under the lock but run later on the message thread, without the lock. The callback
    // can therefore log itself, and it may run after this logger is gone, so whatever it captures
    // has to live long enough.
    std::function<void (const juce::String&)> callback;
    {
        const SharedInstanceLock shared (instanceLock);
        if (instance != nullptr)
            callback = instance->errorCallback;
    }
    if (callback)
        juce::MessageManager::callAsync ([callback, text] { callback (text); });
}

juce::String SvStructuredLogger::simplifyFileName (const juce::String& path)
{
    // A forward slash takes precedence: "C:\src/ui\x.cpp" gives "ui\x.cpp", not "x.cpp".
    if (path.containsChar ('/'))
        return path.fromLastOccurrenceOf ("/", false, false);
    if (path.containsChar ('\\'))
        return path.fromLastOccurrenceOf ("\\", false, false);
    return path;
}

juce::String SvStructuredLogger::joinFields (const juce::String& message, const juce::StringPairArray& fields)
{
    if (fields.size() == 0)
        return message;
    juce::String joined (message);
    // "saved" with id 7 and size 20 becomes "saved;; id=7;; size=20".
    for (int i = 0; i < fields.size(); ++i)
        joined << ";; " << fields.getAllKeys()[i] << "=" << fields.getAllValues()[i];
    return joined;
}

juce::String SvStructuredLogger::criticalityToString (Criticality criticality)
{
    switch (criticality)
    {
    case error:
        return "ERROR";
    case warning:
        return "WARNING";
    case info:
        return "INFO";
    case analytics:
        return "ANALYTICS";
    case noLog:
        break;
    }
    return {};
}

void SvStructuredLogger::setUserData (const juce::String& text)
{
    const juce::ScopedLock sl (fileLock);
    // The writer adds user data when it formats, so entries already queued get the new text too.
    userData = text;
    // Saved for the constructor of the next run; if the write fails, this run still uses the new
    // text.
    [[maybe_unused]] const bool written = analyticsCacheFile.replaceWithText (text, false, false, "\r\n");
}

void SvStructuredLogger::setErrorCallback (std::function<void (const juce::String&)> callback)
{
    errorCallback = std::move (callback);
}

void SvStructuredLogger::log (const LogEntry& entry)
{
    // Only the first push since the last take returns true, so a burst of entries wakes the writer
    // once.
    if (queue->push (LogEntry (entry)))
        notify();
}

void SvStructuredLogger::createLogger()
{
    const juce::ScopedLock sl (fileLock);
    fileLogger.reset();
    fileLogger = std::make_unique<TFileLogger> (logFile, juce::String(), maxLogBytes);
}

// Runs on the writer thread, but also on threads that flush, rotate or destroy the logger.
// fileLock keeps these drains apart, as the queue allows one at a time, and keeps batches in
// order.
void SvStructuredLogger::writeLogEntries_thread (DrainMode mode)
{
    const juce::ScopedLock sl (fileLock);
    // Returns before anything is taken, so the entries stay queued for a later drain.
    if (fileLogger == nullptr)
        return;

    const auto user = userData;
    // Entries left by an interrupted drain are older than the queued ones and go first.
    std::vector<LogEntry> taken (std::make_move_iterator (leftovers.begin()),
                                 std::make_move_iterator (leftovers.end()));
    leftovers.clear();
    queue->takeAll (taken);

    juce::StringArray lines;
    lines.ensureStorageAllocated ((int) taken.size());
    size_t next = 0;
    for (; next < taken.size(); ++next)
    {
        if (mode == stopWhenAskedToExit && threadShouldExit())
            break;
        auto& entry = taken[next];
        // An entry with an empty message is dropped here without a line.
        if (entry.message.isNotEmpty())
        {
            entry.userData = user;
            // The time is that of writing, not of reporting, so times follow the order of the
            // lines in a batch.
            entry.timeStamp = Sv::formatLogTimeNow();
            lines.add (formatEntryText (entry));
        }
    }
    // Keeps what an exit request left unformatted; after a full pass `next` equals the size and
    // nothing is added.
    leftovers.insert (leftovers.end(), std::make_move_iterator (taken.begin() + (std::ptrdiff_t) next),
                      std::make_move_iterator (taken.end()));
    if (lines.isEmpty())
        return;
    // Entries lost while the disk was full are counted in the first write that goes in after them.
    const auto entries = lines.size();
    // `entries` was counted before the note is inserted, so a failed write adds only real entries:
    // 5 lost and then 3 more make 8, not 9.
    if (entriesLost > 0)
    {
        LogEntry note;
        note.sourceFile = __FILE__;
        note.line = __LINE__;
        note.criticality = warning;
        note.message = juce::String (entriesLost) + " log entries could not be written for lack of disk space";
        note.userData = user;
        note.timeStamp = Sv::formatLogTimeNow();
        lines.insert (0, formatEntryText (note));
    }
    // The count is cleared only once the note itself has been written. A failure for which the
    // file logger reports no lost lines leaves it unchanged.
    if (fileLogger->logMessages (lines))
        entriesLost = 0;
    else if (fileLogger->getLinesLost() > 0)
        entriesLost += entries;
}

void SvStructuredLogger::flushQueuedEntries()
{
    const SharedInstanceLock shared (instanceLock);
    // The shared lock is held through the whole write, so the logger cannot be destroyed under it.
    if (instance != nullptr)
        instance->writeLogEntries_thread (drainAll);
}

void SvStructuredLogger::run()
{
    while (! threadShouldExit())
    {
        writeLogEntries_thread (stopWhenAskedToExit);
        // Ends early on notify(); the 500 ms are only the upper limit.
        wait (500);
    }
}

void SvStructuredLogger::timerCallback()
{
    checkRotation();
}

// Works in stages: while the role is unknown it only retries, then it records the postponed system
// information once, and from there on only the core continues to the trim and the regular
// rotation.
void SvStructuredLogger::checkRotation()
{
    const auto type = Sv::processType.load();
    if (type == Sv::ProcessType::notYetKnown)
    {
        startTimer (roleUnknownRetryMs);
        return;
    }
    // The exchange clears the flag as it reads it, so later timer calls skip this block.
    if (std::exchange (systemInformationPending, false))
    {
        recordSystemInformationOutsideTheChild();
        // Written before the first trim below, as when the role was known at the start: the
        // trim then bounds the log with them in it.
        writeLogEntries_thread (drainAll);
    }
    if (type != Sv::ProcessType::core)
    {
        stopTimer();
        return;
    }
    // Starting a running timer again would restart its countdown, so this happens only when
    // changing from the retry interval or from a stopped timer.
    if (getTimerInterval() != rotationIntervalMs)
        startTimer (rotationIntervalMs);

    const juce::ScopedLock sl (fileLock);
    if (trimPending)
    {
        // The first check, put off until the role was known: what earlier runs left in the log
        // decides as it would have at the start, and only that moves; this run's lines so far
        // stay in the fresh log.
        trimPending = false;
        // Released before the file is moved or rewritten, and made again afterwards with the size
        // limit that applies to the core.
        fileLogger.reset();
        const auto earlier = std::exchange (bytesOfEarlierRuns, (juce::int64) 0);
        // 1024 bytes or fewer stay where they are. Above that they move if no working file is
        // waiting; if one is, only more than maxLogBytes moves.
        if (earlier > rotateAboveBytes && ! (workingFile.exists() && earlier <= maxLogBytes))
            moveEarlierRunsToWorkingFile (earlier);
        fileLogger = std::make_unique<TFileLogger> (logFile, juce::String(), maxLogBytes);
        return;
    }

    const auto size = logFile.getSize();
    // With no working file, 1024 bytes stay and 1025 move. While one is waiting, the log is left
    // alone up to and including maxLogBytes.
    if (size <= rotateAboveBytes || (workingFile.exists() && size <= maxLogBytes))
        return;

    // The uploader sends the working file and removes it; a working file still waiting
    // is replaced only once the log has filled up again.
    fileLogger.reset();
    workingFile.deleteFile();
    [[maybe_unused]] const bool moved = logFile.moveFileTo (workingFile); // retried at the next check
    // Made whether or not the move succeeded, because nothing is written while fileLogger is null.
    fileLogger = std::make_unique<TFileLogger> (logFile, juce::String(), maxLogBytes);
}

// Expects the caller to hold fileLock and to have released fileLogger, since it rewrites the log
// in place.
void SvStructuredLogger::moveEarlierRunsToWorkingFile (juce::int64 earlierBytes)
{
    juce::MemoryBlock log;
    if (! logFile.loadFileAsData (log))
        return; // retried at the next check
    // With 3000 earlier bytes in a file of 3400, the first 3000 go to the working file and the
    // last 400 stay. The minimum covers a file that has become shorter since it was measured.
    const auto split = (size_t) juce::jmin (earlierBytes, (juce::int64) log.getSize());
    const auto* bytes = static_cast<const char*> (log.getData());
    // The uploader sends the working file and removes it; one still waiting is replaced.
    if (! workingFile.replaceWithData (bytes, split))
        return;
    // Cut only after the working file has been stored, so a failure above leaves the log whole.
    [[maybe_unused]] const bool kept = logFile.replaceWithData (bytes + split, log.getSize() - split);
}

void SvStructuredLogger::flushAggregates()
{
    std::map<juce::String, AggregateEntry> taken;
    {
        const std::lock_guard<std::mutex> guard (aggregateLock);
        // Swapped out so that recording happens without aggregateLock and counting starts again
        // from nothing.
        taken.swap (aggregates);
    }
    for (const auto& [name, aggregate] : taken)
    {
        if (aggregate.count == 0)
            continue;
        juce::StringPairArray fields (true);
        fields.set ("count", juce::String (aggregate.count));
        if (! aggregate.examples.isEmpty())
            fields.set ("examples", aggregate.examples.joinIntoString ("; "));
        // Five calls with the examples "a" and "b" give "aggregate <name>;; count=5;; examples=a;
        // b". Goes straight to this object, not through the static record().
        recordEntry (__FILE__, 0, info, "aggregate " + name, fields);
    }
}

// Writes through a file logger of its own and without fileLock, which the stuck writer may still
// be holding.
void SvStructuredLogger::reportThreadStopFailure()
{
    // The logger cannot be destroyed while its thread runs, so the process ends here.
    TFileLogger (logFile, juce::String(), -1)
        .logMessage (makeLogLine (
            __FILE__, 0, error,
            "SvStructuredLogger thread failed to stop within " + juce::String (threadStopTimeoutMs) + "ms", {}, {}));
    // Ends the process without running destructors or exit handlers, which could touch the logger
    // while its thread still runs.
    std::_Exit (EXIT_FAILURE);
}

void SvStructuredLogger::recordEntry (const juce::String& sourceFile, int line, Criticality criticality,
                                      const juce::String& message, const juce::StringPairArray& additionalData)
{
    // Time and user data stay empty here, because the writer fills them in.
    LogEntry entry;
    entry.line = line;
    entry.sourceFile = sourceFile; // simplified by the writer, off the reporting thread
    entry.criticality = criticality;
    entry.message = joinFields (message, additionalData);
    log (entry);
}

void SvStructuredLogger::countAggregateEntry (const juce::String& name, const juce::String& example, int threshold)
{
    // Carries the count out of the locked block, so that the warning is recorded after
    // aggregateLock is released; zero means there is nothing to report.
    juce::int64 breachedAt = 0;
    {
        const std::lock_guard<std::mutex> guard (aggregateLock);
        auto& aggregate = aggregates[name];
        ++aggregate.count;
        // Keeps the first three examples that are not empty; later ones only raise the count.
        if (example.isNotEmpty() && aggregate.examples.size() < 3)
            aggregate.examples.add (example);
        // With a threshold of 10 the tenth call warns with count=10 and later calls stay silent,
        // because the flag remains set until the aggregate is flushed. Zero or less turns the
        // warning off.
        if (threshold > 0 && aggregate.count >= threshold && ! aggregate.thresholdReported)
        {
            aggregate.thresholdReported = true;
            breachedAt = aggregate.count;
        }
    }
    if (breachedAt > 0)
    {
        juce::StringPairArray fields (true);
        fields.set ("count", juce::String (breachedAt));
        recordEntry (__FILE__, 0, warning, "aggregate " + name + " breached threshold", fields);
    }
}

juce::String SvStructuredLogger::formatEntryText (const LogEntry& entry)
{
    juce::String line;
    // Reserves room for the message and the fixed parts, so that the appends below seldom have to
    // grow the string.
    line.preallocateBytes (160 + (size_t) entry.message.getNumBytesAsUTF8());
    line << "timestamp=" << entry.timeStamp << ";; criticality=" << criticalityToString (entry.criticality)
         << ";; userData=" << withoutLineBreaks (entry.userData) << ";; appVersion=" << Sv::appVersion
         << ";; message=" << withoutLineBreaks (entry.message);
    if (writesSourceLocation())
        line << ";; src=" << simplifyFileName (entry.sourceFile) << ":" << entry.line;
    return line;
}
