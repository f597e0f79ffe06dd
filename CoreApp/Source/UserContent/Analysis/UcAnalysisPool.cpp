/*
 * Keeps a low-priority thread pool that analyses library items one job each, with an analyser
 * borrowed from a fixed set, and collects the results in a list for a later write-back. One lock
 * guards the free analysers, the ids being processed, the waiting results and the retry lists. At
 * startup, tracker files left by the last run name the items in flight when it ended; those go
 * first, one at a time, and an item in flight at two ends running is set aside.
 * performThreadedStartup() has to come before addTaggers() and any queueing, because it makes the
 * analysers.
 */
#include "UserContent/Analysis/UcAnalysisPool.h"

#include "AppOptions.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileLocations.h"
#include "Files/SvFileStatus.h"
#include "Files/SvPrivateFile.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "UserContent/UserContentUiEvents.h"
#include "Vectors/VectorEngineFactory.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace
{
/** A tracker's text up to its first zero byte, trimmed; empty when it cannot be read. */
juce::String trackerText (const juce::File& tracker)
{
    juce::MemoryBlock bytes;
    if (tracker.getSize() == 0 || ! tracker.loadFileAsData (bytes))
        return {};
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t length = 0;
    while (length < bytes.getSize() && data[length] != 0)
        ++length;
    // The length is passed because the bytes read from the file carry no terminator of their own.
    return juce::String::fromUTF8 (data, (int) length).trim();
}

/** The uuid a tracker names, as 32 hex digits; null for a cleared, empty or unreadable
    tracker. */
juce::Uuid uuidNamedByTracker (const juce::File& tracker)
{
    const auto text = trackerText (tracker);
    // juce::Uuid builds an id from whatever hex digits it finds, so other text could turn into an
    // id that names nothing. 31 digits, or 32 characters with one dash among them, give the null
    // uuid instead.
    if (text.length() != 32 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return juce::Uuid::null();
    return juce::Uuid (text);
}

/** One line each, or no file at all when there are none. */
void saveLines (const juce::File& file, const juce::StringArray& lines, SvLogger& logger, const juce::String& what)
{
    if (lines.isEmpty())
    {
        // A missing file reads back as an empty list at the next start, so a list that has run
        // empty leaves no stale entries.
        file.deleteFile();
        return;
    }
    // A failed write is only logged: the list in memory still steers this run, but the next start
    // would read what the file held before.
    if (const auto written = Sv::replaceFilePrivately (file, lines.joinIntoString ("\n") + "\n"); written.failed())
        logger.warn ("UcAnalysisPool: cannot record " + what + ": " + written.getErrorMessage());
}

// Passed to removeAllJobs() to choose the jobs that are still waiting, so that running ones are
// neither interrupted nor waited for.
struct NotRunning final : public juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return ! job->isRunning(); }
};
} // namespace

//==============================================================================
/** Names its pool thread and holds it for a moment, so that each thread takes one of these. */
class UcAnalysisPool::ThreadNamingJob final : public juce::ThreadPoolJob
{
public:
    explicit ThreadNamingJob (int index) : juce::ThreadPoolJob ("Analysis thread " + juce::String (index)) {}

    JobStatus runJob() override
    {
        juce::Thread::setCurrentThreadName (getJobName());
        // Without the pause one quick thread could take several of these jobs and leave other
        // threads unnamed.
        juce::Thread::sleep (50);
        return jobHasFinished;
    }
};

/** The analysis of one item: borrows an analyser, runs it, queues the result and gives the
    analyser back. The item's id is in the processing set for as long as the job exists. */
class UcAnalysisPool::UcAnalysisJob final : public juce::ThreadPoolJob
{
public:
    // The id enters the processing set here, before the pool has the job, so a second request for
    // the same item is refused from the moment the job exists.
    UcAnalysisJob (UcAnalysisPool& owner, SampleLoadControllerInterface& decoderToUse, CloudItem itemToAnalyse)
        : juce::ThreadPoolJob ("UcAnalysisJob"), pool (owner), decoder (decoderToUse), item (std::move (itemToAnalyse))
    {
        setJobName ("Analyse:" + item.getFileName());
        pool.setProcessing (item.getUuid(), true);
    }

    // Runs for finished jobs and for those removed from the queue. In a removed one, analysed is
    // still false, so an item to be tried alone stays at the head of its list. A finished job has
    // put its result in pendingResults by now, so hasJobWithUuid() finds the item without a gap
    // when its id leaves the processing set.
    ~UcAnalysisJob() override
    {
        if (triedAlone)
            pool.retryAloneEnded (item, analysed);
        pool.setProcessing (item.getUuid(), false);
    }

    /** The item was in flight when the process last ended: this job runs alone. */
    bool triedAlone = false;

    JobStatus runJob() override
    {
        const auto file = UcAnalyser::getFileToRead (item);
        // Checked before an analyser is borrowed. A missing file counts as analysed, so an item
        // being tried alone leaves the retry list instead of blocking the others for good.
        if (! Sv::FileStatus::of (file).existsAsFile())
        {
            pool.queueResultForWriteBack (AnalysisJobResult::fileNotFound (item));
            analysed = true;
            return jobHasFinished;
        }

        // Null when every analyser is lent out, or when startup has not made them yet.
        auto analyser = pool.getPoolProcessor();
        if (analyser == nullptr)
            return jobHasFinished; // the item keeps its requests and can be queued again

        auto& progress = analyser->getProgress();
        progress.start (file);
        AnalysisJobResult result;
        try
        {
            result = analyser->analyseAndHash (item, decoder);
        }
        catch (const std::exception& e)
        {
            result = failure (*analyser, e.what());
        }
        catch (...)
        {
            result = failure (*analyser, "an exception not derived from std::exception");
        }
        // Comes after the catch blocks because failure() puts the progress description in its
        // report, and that is empty once finish() has run.
        progress.finish();

        // A cut-off analysis is no try: the item still waits, and is tried again alone.
        analysed = result.kind != AnalysisJobResult::Kind::cancelled && result.kind != AnalysisJobResult::Kind::invalid;
        // Held over both steps, so that no other thread sees the analyser free again before the
        // result is in the list. returnPoolProcessor() takes the same lock again, which a JUCE
        // critical section allows on one thread.
        const juce::ScopedLock sl (pool.lock);
        pool.pendingResults.push_back (std::move (result));
        pool.returnPoolProcessor (std::move (analyser));
        return jobHasFinished;
    }

private:
    AnalysisJobResult failure (const UcAnalyser& analyser, const juce::String& what) const
    {
        SvError ("User Content analysis threw: " + what, __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (analyser.getProgress().describe())
            .raise();
        return AnalysisJobResult::fileReadError (item, CloudItemArchive::nullItem);
    }

    UcAnalysisPool& pool;
    SampleLoadControllerInterface& decoder;
    CloudItem item;
    bool analysed = false;
};

//==============================================================================
UcAnalysisPool::UcAnalysisPool (LocalSampleDatabase& db, ArchiveDatabase& archiveDb, SvLogger& log,
                                user_content::PerfStats& perf, ServerQueueWriter* queueWriter,
                                VectorEngineFactory* engines, SampleLoadControllerInterface* decoderToUse,
                                int numThreads)
    : database (db), archive (archiveDb), logger (log), perfStats (perf), writer (queueWriter),
      vectorEngines (engines), decoder (decoderToUse != nullptr ? *decoderToUse : unavailableDecoder),
      windowStart (juce::Time::getMillisecondCounter()),
      pool (juce::jmax (1, numThreads), 0, juce::Thread::Priority::low)
{
    // One job per thread; the pool deletes each when it is done.
    for (int i = 0; i < pool.getNumThreads(); ++i)
        pool.addJob (new ThreadNamingJob (i), true);
}

UcAnalysisPool::~UcAnalysisPool()
{
    // Jobs keep a reference to this object and use its lock and lists, so they are told to stop,
    // and waited for up to the timeout, before the members are destroyed.
    pool.removeAllJobs (true, shutdownTimeoutMs);
}

// The number of jobs, queued and running, below which more work is asked for. At full speed 4
// threads give 8, so each thread has a next job ready; otherwise 12 CPUs give 3, and 2 CPUs give
// 0, raised to 1 so that work never stops entirely.
int UcAnalysisPool::getJobLimit (Speed speed, int numThreads, int cpus)
{
    return speed == full ? 2 * numThreads : juce::jmax (1, cpus / 4);
}

juce::File UcAnalysisPool::getTrackerFolder()
{
    return Sv::getSvFilesLocation().getChildFile ("analysis_decode_trackers");
}

// Has to be called before performThreadedStartup(), which hands the seams and the clock to each
// analyser as it is made.
void UcAnalysisPool::setAnalyserSeams (UcAnalyser::Seams seams, std::function<juce::uint32()> clock)
{
    analyserSeams = std::move (seams);
    analyserClock = std::move (clock);
}

//==============================================================================
void UcAnalysisPool::performThreadedStartup()
{
    // A second call does nothing: the analysers exist and their trackers may be in use.
    if (! allAnalysers.empty())
        return;
    auto folder = getTrackerFolder();
    // A plain file with the folder's name would prevent its creation, so it is moved aside under a
    // free name rather than deleted.
    if (folder.existsAsFile())
        folder.moveFileTo (folder.getNonexistentSibling());
    if (! folder.isDirectory())
        [[maybe_unused]] const auto created = Sv::createPrivateFolder (folder); // trackers name the user's files
    // The old trackers are read and deleted first, because the new analysers take the same file
    // names.
    recoverFromTrackers (folder);
    initialiseProcessors (folder);
}

juce::File UcAnalysisPool::getRetryAloneFile()
{
    // Kept beside the tracker folder, not in it: recoverFromTrackers() takes every file inside for
    // a tracker and deletes it.
    return getTrackerFolder().getSiblingFile ("analysis_retry_alone.txt");
}

// Sorts the items of the last run into those to try alone and those to set aside. Say a run ends
// with A and B in flight: both are listed for a try alone. If the next run ends while A is tried,
// A is in the list and in flight, so it is set aside, while B was not reached and stays listed.
void UcAnalysisPool::recoverFromTrackers (const juce::File& folder)
{
    // A file in flight when the process ended may have ended it, or may have been merely
    // beside the one that did: it is analysed again, alone, before anything else. One that is
    // in flight again when the process ends once more (it was alone then) is set aside.
    std::vector<juce::Uuid> triedBefore;
    for (const auto& line : juce::StringArray::fromLines (getRetryAloneFile().loadFileAsString()))
        if (const auto uuid = juce::Uuid (line.trim()); line.trim().length() == 32 && ! uuid.isNull())
            triedBefore.push_back (uuid);

    std::vector<juce::Uuid> inFlight;
    for (const auto& tracker : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        if (const auto uuid = uuidNamedByTracker (tracker); ! uuid.isNull())
            inFlight.push_back (uuid);
        // Deleted whether it named an item or not, so that the next start finds only what this run
        // leaves.
        tracker.deleteFile();
    }

    auto setAside = readSetAside();
    const auto contains = [] (const auto& list, const juce::Uuid& uuid)
    { return std::find (list.begin(), list.end(), uuid) != list.end(); };
    const auto entryOf = [&setAside] (const juce::Uuid& uuid)
    {
        return std::find_if (setAside.begin(), setAside.end(), [&uuid] (const SetAside& entry) { return entry.uuid == uuid; });
    };
    std::deque<juce::Uuid> toTry;
    for (const auto& uuid : triedBefore)
        if (! contains (inFlight, uuid))
            toTry.push_back (uuid); // not reached before the process ended again
    for (const auto& uuid : inFlight)
    {
        SqlScopedTransaction transaction (database.getDatabase());
        CloudItem item (&database, uuid);
        // An item that is no longer in the database drops out of both lists.
        if (! item.isValid())
            continue;
        if (contains (triedBefore, uuid))
        {
            const auto entry = entryOf (uuid);
            logger.warn ("UcAnalysisPool: the process ended twice in a row while analysing " + item.getLocalFile() +
                         (entry == setAside.end() ? "; set aside as not loadable until a later clean end"
                                                  : "; set aside as not loadable"));
            // The requests are stored before the flags are cleared below, so that a later try can
            // restore them. An item that already has an entry keeps it, with its tried mark, and
            // so gets no further try from here.
            if (entry == setAside.end())
                setAside.push_back ({uuid, item.getFlags().toUInt64() & UcAnalyser::pendingMask, false});
            item.clearAnalysisFlags (true);
        }
        else if (! contains (toTry, uuid))
        {
            logger.debug ("UcAnalysisPool: " + item.getLocalFile() +
                          " was being analysed when the process ended; it is analysed again, alone");
            toTry.push_back (uuid);
        }
    }

    // After an end with nothing in flight, each file set aside so gets one more try, alone: the
    // two ends may have come from outside (a kill, a power cut) while it was merely analysed.
    if (inFlight.empty())
    {
        for (auto entry = setAside.begin(); entry != setAside.end();)
        {
            SqlScopedTransaction transaction (database.getDatabase());
            CloudItem item (&database, entry->uuid);
            if (! item.isValid() || ! item.isFlagSet (CloudItemFlags::UNLOADABLE))
            {
                entry = setAside.erase (entry); // gone, or analysed since (its file changed)
                continue;
            }
            if (! entry->tried)
            {
                logger.debug ("UcAnalysisPool: " + item.getLocalFile() + " is analysed once more, alone");
                // Without any stored request the item would have nothing to be analysed for, so
                // the hash is asked for.
                const auto requests = entry->requests != 0 ? entry->requests : CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH);
                item.updateFlags (CloudItemFlags (requests), {});
                toTry.push_back (entry->uuid);
                // Marked now and saved below, before the try runs. If the process ends during the
                // try, the entry is still marked and the item is not tried again at each later
                // start.
                entry->tried = true;
            }
            ++entry;
        }
    }
    // New entries are added at the back, so the oldest go first; an item dropped here loses its
    // record and with it the later try.
    while (setAside.size() > maxSetAside)
        setAside.erase (setAside.begin());

    // Taken only now, after the database work, for the lists that queueing and finishing jobs also
    // use.
    const juce::ScopedLock sl (lock);
    setAsideAfterTwoEnds = std::move (setAside);
    saveSetAside();
    retryAlone = std::move (toTry);
    saveRetryAlone();
}

juce::File UcAnalysisPool::getSetAsideFile()
{
    return getTrackerFolder().getSiblingFile ("analysis_set_aside.txt");
}

// Reads one entry per line: 32 hex digits, the requests in hex and the tried mark. An item with
// requests 0x2 that has not been tried ends in "2 0". Lines of another shape are skipped, and
// request bits outside the pending mask are dropped, so a damaged file cannot set other flags.
std::vector<UcAnalysisPool::SetAside> UcAnalysisPool::readSetAside()
{
    std::vector<SetAside> entries;
    for (const auto& line : juce::StringArray::fromLines (getSetAsideFile().loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        if (fields.size() != 3 || fields[0].length() != 32 || ! fields[0].containsOnly ("0123456789abcdefABCDEF"))
            continue;
        entries.push_back ({juce::Uuid (fields[0]), (juce::uint64) fields[1].getHexValue64() & UcAnalyser::pendingMask,
                            fields[2] == "1"});
    }
    return entries;
}

void UcAnalysisPool::saveSetAside() const
{
    juce::StringArray lines;
    for (const auto& entry : setAsideAfterTwoEnds)
        lines.add (entry.uuid.toString() + " " + juce::String::toHexString ((juce::int64) entry.requests) + " " +
                   (entry.tried ? "1" : "0"));
    saveLines (getSetAsideFile(), lines, logger, "the files set aside");
}

void UcAnalysisPool::saveRetryAlone() const
{
    juce::StringArray lines;
    for (const auto& uuid : retryAlone)
        lines.add (uuid.toString());
    saveLines (getRetryAloneFile(), lines, logger, "the files to analyse again alone");
}

// Queues the head of the retry list, if it can run now; the caller holds the lock. At most one
// such job exists at a time. The head stays in the list, and in its file, until retryAloneEnded()
// removes it, so that an end of the process during the try is recognised at the next start.
bool UcAnalysisPool::queueRetryAlone()
{
    while (! retryAlone.empty() && ! retryAloneQueued)
    {
        const auto next = retryAlone.front();
        if (hasJobWithUuid (next))
            return false; // its result waits for the write-back
        if (queueJob (next, true, true))
        {
            // Set after the job is in the pool, yet in time: the job's end needs the lock that the
            // caller still holds, so it cannot reset the flag first.
            retryAloneQueued = true;
            return true;
        }
        // A job for this item was ruled out above, so a refusal means that it cannot be analysed;
        // the loop goes on to the next one.
        retryAlone.pop_front(); // gone or not analysable: nothing to try
        saveRetryAlone();
    }
    return false;
}

// Called from the job's destructor. With A and B listed, an analysed A leaves the list and its
// file, and the next request for any item queues B. Had A been cut off, it would stay at the head
// and be queued again.
void UcAnalysisPool::retryAloneEnded (const CloudItem& item, bool analysed)
{
    const juce::ScopedLock sl (lock);
    retryAloneQueued = false;
    if (! analysed || retryAlone.empty() || retryAlone.front() != item.getUuid())
        return; // not run (removed from the queue): tried again at the next chance
    retryAlone.pop_front();
    saveRetryAlone();
    const auto size = setAsideAfterTwoEnds.size();
    // The item got through alone, so its set-aside entry goes too; the file is rewritten only if
    // there was one.
    setAsideAfterTwoEnds.erase (std::remove_if (setAsideAfterTwoEnds.begin(), setAsideAfterTwoEnds.end(),
                                                [&item] (const SetAside& entry) { return entry.uuid == item.getUuid(); }),
                                setAsideAfterTwoEnds.end());
    if (setAsideAfterTwoEnds.size() != size)
        saveSetAside();
    logger.debug ("UcAnalysisPool: analysed again alone without harm: " + item.getFileName());
}

// Makes one analyser per thread, each with its own tracker: 2 threads get analyser0tracker.txt and
// analyser1tracker.txt. Ownership moves between the free list and the jobs, while allAnalysers
// keeps plain pointers for reports and for counting.
void UcAnalysisPool::initialiseProcessors (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < pool.getNumThreads(); ++i)
    {
        auto tracker = folder.getChildFile ("analyser" + juce::String (i) + "tracker.txt");
        // The name is still taken if the old tracker could not be deleted; the analyser then
        // writes to a free sibling name.
        if (tracker.exists())
            tracker = tracker.getNonexistentSibling();
        auto analyser = std::make_unique<UcAnalyser> (
            archive, logger, tracker, analyserSeams, analyserClock,
            vectorEngines != nullptr ? vectorEngines->create (VectorEngineFactory::Engine::zezevaru) : nullptr);
        allAnalysers.push_back (analyser.get());
        freeAnalysers.push_back (std::move (analyser));
    }
}

void UcAnalysisPool::addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules)
{
    const juce::ScopedLock sl (lock);
    // Reaches only analysers that are not lent out, so it belongs between startup and the first
    // job.
    for (auto& analyser : freeAnalysers)
        analyser->addTaggers (tags, settings, rules);
}

//==============================================================================
int UcAnalysisPool::getNumJobs() const
{
    return pool.getNumJobs();
}

int UcAnalysisPool::getNumThreads() const
{
    return pool.getNumThreads();
}

bool UcAnalysisPool::removeAllJobs (bool interruptRunning, int timeoutMs)
{
    return pool.removeAllJobs (interruptRunning, timeoutMs);
}

bool UcAnalysisPool::isRunningJobs() const
{
    return pool.getNumJobs() > 0;
}

bool UcAnalysisPool::analyseAndHash (const std::vector<juce::Uuid>& items)
{
    bool queued = false;
    for (const auto& uuid : items)
        queued = analyseAndHash (uuid, false) || queued;
    return queued;
}

void UcAnalysisPool::analyseAndHashPriorityList (const std::vector<juce::Uuid>& items)
{
    // Each job is moved to the front as it is queued, so of those still waiting the last in the
    // list runs first.
    for (const auto& uuid : items)
        analyseAndHash (uuid, true);
}

// While items wait to be tried alone, the uuid given is not queued and keeps its requests; the
// result then tells whether a retry was queued. The lock covers the check and the queueing, so two
// threads cannot queue the same item.
bool UcAnalysisPool::analyseAndHash (const juce::Uuid& uuid, bool priority)
{
    const juce::ScopedLock sl (lock);
    if (! retryAlone.empty())
        return queueRetryAlone(); // nothing else runs until those are done
    return queueJob (uuid, priority, false);
}

// The caller holds the lock. True only when a new job was added; an item that cannot be loaded or
// is not accepted gives false.
bool UcAnalysisPool::queueJob (const juce::Uuid& uuid, bool priority, bool triedAlone)
{
    if (hasJobWithUuid (uuid))
        return false;

    CloudItem item (&database, uuid);
    if (! item.isValid())
    {
        // Counted per uuid: the first failure may be an item just deleted and is only logged, the
        // second clears the flags on its row, and from the third on nothing more is done.
        const auto failures = ++lookupFailures[uuid];
        if (failures == 1)
            logger.debug ("UcAnalysisPool::analyseAndHash: item removed before it could be analysed, uuid = " +
                          uuid.toDashedString());
        else if (failures == 2)
            unstickUnloadableItem (uuid);
        return false;
    }

    const bool accepted = item.isUserContent() || (bool) Sv::getAppOptions()[Sv::optionCanReanalyseStoreContent] ||
                          (item.isCloudStoredItem() && item.isFlagSet (CloudItemFlags::AWAITING_UPLOAD));
    if (! accepted)
    {
        SqlScopedTransaction transaction (database.getDatabase());
        logger.warn ("Invalid item found with hash flag set that is not user content nor cloud storage waiting "
                     "storage.  " +
                     item.getFileName());
        // Clearing the requests keeps the item from being offered for analysis again and again.
        item.clearAnalysisFlags (true);
        return false;
    }

    auto* job = new UcAnalysisJob (*this, decoder, item);
    // Set before addJob(), because a thread may start the job at once.
    job->triedAlone = triedAlone;
    pool.addJob (job, true);
    if (priority)
        pool.moveJobToFront (job);
    return true;
}

// True from queueing until the result has been taken for write-back. Without the second check an
// analysed item, whose requests are still set in the database, could be analysed again.
bool UcAnalysisPool::hasJobWithUuid (const juce::Uuid& uuid) const
{
    const juce::ScopedLock sl (lock);
    if (processing.count (uuid) > 0)
        return true;
    for (const auto& result : pendingResults)
        if (result.item.getUuid() == uuid)
            return true;
    return false;
}

void UcAnalysisPool::setProcessing (const juce::Uuid& uuid, bool isProcessing)
{
    const juce::ScopedLock sl (lock);
    if (isProcessing)
        processing.insert (uuid);
    else
        processing.erase (uuid);
}

// Works on the row through the database, since no CloudItem can be loaded for this uuid.
void UcAnalysisPool::unstickUnloadableItem (const juce::Uuid& uuid)
{
    SqlScopedTransaction transaction (database.getDatabase());
    const auto description = database.clearAnalysisFlagsOnUnloadableItem (uuid);
    logger.warn ("UcAnalysisPool::analyseAndHash: item flagged for analysis can't be loaded by its uuid, analysis "
                 "flags cleared. uuid = " +
                 uuid.toDashedString() + ", " + (description.isNotEmpty() ? description : "no row matches its bytes"));
}

void UcAnalysisPool::queueResultForWriteBack (AnalysisJobResult result)
{
    const juce::ScopedLock sl (lock);
    pendingResults.push_back (std::move (result));
}

//==============================================================================
std::unique_ptr<UcAnalyser> UcAnalysisPool::getPoolProcessor()
{
    const juce::ScopedLock sl (lock);
    if (freeAnalysers.empty())
        return nullptr;
    auto analyser = std::move (freeAnalysers.back());
    freeAnalysers.pop_back();
    busy = true;
    return analyser;
}

// Called by a job at its end, with the lock held from the hand-in of its result. The byte counters
// restart as they are taken, so each byte is added to the totals once.
void UcAnalysisPool::returnPoolProcessor (std::unique_ptr<UcAnalyser> analyser)
{
    const juce::ScopedLock sl (lock);
    ++counters.finished;
    perfStats.bytesHashed += analyser->takeBytesHashed();
    perfStats.bytesDeepTagged += analyser->takeBytesDeepTagged();
    freeAnalysers.push_back (std::move (analyser));

    const auto elapsed = (juce::int64) (juce::Time::getMillisecondCounter() - windowStart);
    // True when the last lent analyser comes back, so overlapping analyses are counted as one
    // stretch of time, not once per thread.
    if (busy && freeAnalysers.size() == allAnalysers.size())
    {
        busy = false;
        perfStats.millisSpentAnalysing += elapsed;
    }
    ++returnedInWindow;
    // Two analysers may come back within the window's first millisecond.
    throughput = returnedInWindow * 1000.0 / (double) juce::jmax ((juce::int64) 1, elapsed);

    // The callback runs on the analysis thread with the lock held; it can queue work from there,
    // as the lock is re-entrant on that thread. The calling job still counts as one: with 4
    // threads at full speed, more is asked for at 7 jobs or fewer.
    if (needMoreWork && pool.getNumJobs() < getJobLimit (speed, pool.getNumThreads(), numCpus))
        needMoreWork();
}

//==============================================================================
void UcAnalysisPool::setAnalysisSpeed (Speed newSpeed)
{
    {
        const juce::ScopedLock sl (lock);
        if (speed == newSpeed)
            return;
        speed = newSpeed;
        // Otherwise the jobs queued under the larger limit would still run before the lower one
        // had any effect.
        if (newSpeed == slow)
            removeQueuedJobs();
    }
    // A rate measured at the old speed says nothing about the new one.
    resetPerfCounter();
}

void UcAnalysisPool::cancelUnstartedJobs()
{
    const juce::ScopedLock sl (lock);
    removeQueuedJobs();
}

void UcAnalysisPool::removeQueuedJobs()
{
    // Only jobs that have not started: waiting here for running ones would hold the pool lock
    // that they need to hand their results in.
    NotRunning notRunning;
    // The removed jobs' destructors take the pool's lock again on this thread, and an item waiting
    // to be tried alone stays in its list.
    pool.removeAllJobs (false, 0, &notRunning);
}

void UcAnalysisPool::resetPerfCounter()
{
    const juce::ScopedLock sl (lock);
    windowStart = juce::Time::getMillisecondCounter();
    returnedInWindow = 0;
    throughput = 0.0;
}

juce::StringArray UcAnalysisPool::describeRunningWork() const
{
    juce::StringArray running;
    for (const auto* analyser : allAnalysers)
    {
        const auto text = analyser->getProgress().describe();
        if (text.isNotEmpty())
            running.add (text);
    }
    return running;
}

// Returns the vector engine calls that have lasted longer than the threshold and that
// markStallReported() accepts. All stalled calls are gathered first, so that each report carries
// their full number: with two stalled and one reported before, one entry comes back with a count
// of 2.
std::vector<UcAnalysisPoolControl::StalledAnalysis> UcAnalysisPool::takeNewlyStalledAnalyses (juce::int64 thresholdMs)
{
    std::vector<std::pair<UcAnalyser*, juce::int64>> stalled;
    for (auto* analyser : allAnalysers)
        if (const auto ms = analyser->getVectorAnalyser().millisecondsInEngineCall(); ms > thresholdMs)
            stalled.emplace_back (analyser, ms);

    std::vector<StalledAnalysis> reported;
    for (const auto& [analyser, ms] : stalled)
        if (analyser->getVectorAnalyser().markStallReported())
            reported.push_back ({trackerText (analyser->getTrackerFile()), ms, (int) stalled.size(), pool.getNumThreads()});
    return reported;
}

// Names the files only if every running job is inside an engine call. With 3 jobs running and 2 of
// them in the engine the list is empty, because the third is held up elsewhere; it is also empty
// when nothing runs.
juce::StringArray UcAnalysisPool::filesOnlyInsideVectorEngineCalls() const
{
    const int running = pool.getNamesOfAllJobs (true).size(); // read under the thread pool's own lock

    juce::StringArray files;
    for (auto* analyser : allAnalysers)
        if (analyser->getVectorAnalyser().millisecondsInEngineCall() > 0)
            files.add (trackerText (analyser->getTrackerFile()));
    if (files.size() < running || running == 0)
        return {};
    return files;
}

// Returns only if all jobs end within the wait. Otherwise it reports what is stuck and ends the
// process, since a job still running would go on using objects that a normal teardown destroys.
void UcAnalysisPool::beginShutdown()
{
    if (pool.removeAllJobs (true, shutdownWaitMs))
        return;
    if (const auto stuck = filesOnlyInsideVectorEngineCalls(); ! stuck.isEmpty())
    {
        // Every job left is inside the vector engine, which cannot be interrupted.
        SvError ("Quitting with a vector analysis still running in the library", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withAdditionalData (stuck.joinIntoString ("; "))
            .raise();
        // Does not return, so the more serious report below is kept for jobs stuck outside the
        // engine.
        quitWithoutTeardown();
    }
    SvError ("Serious problem: failed to clean out the UC analysis threads. Please restart stemvault.", __FILE__,
             __LINE__, SvStructuredLogger::info)
        .withAdditionalData (describeRunningWork().joinIntoString ("; "))
        .raise();
    quitWithoutTeardown();
}

void UcAnalysisPool::quitWithoutTeardown()
{
    // std::_Exit() runs no destructors or exit handlers, so entries still queued, such as the
    // report just raised, have to be written out first.
    SvStructuredLogger::flushQueuedEntries();
    // A stuck analysis is a failure: the exit status says so, as the analysis child's does.
    std::_Exit (1);
}
