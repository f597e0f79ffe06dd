#pragma once

#include "AnalyseProcess/sampleLoading/SampleLoadControllerInterface.h"
#include "UserContent/Analysis/AnalysisJobResult.h"
#include "UserContent/Analysis/UcAnalyser.h"
#include "UserContent/Analysis/UcAnalysisPoolControl.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

class ArchiveDatabase;
class LocalSampleDatabase;
class ServerQueueWriter;
class SvLogger;
class VectorEngineFactory;

namespace user_content
{
struct PerfStats;
}

/** Runs the analysis of user-content items on one thread per CPU core and writes the results
    back to the library in one transaction per call. It owns one UcAnalyser per thread and
    lends them to the jobs, never queues an item twice, analyses a file that was in flight when
    the process ended again alone at the next start (and marks one in flight at two ends in a
    row as not loadable, to be tried once more, alone, after a later end with nothing in
    flight), and shuts down in bounded time.

    Owned by the user-content facade; its worker thread queues items and calls the start-up
    and the write-back; the pool's threads run the jobs. The pool lock guards everything listed
    under it below; it is never held while results are written. */
class UcAnalysisPool final : public UcAnalysisPoolControl
{
public:
    /** @param writer, vectorEngines, decoder may be null; without a decoder every audio file
               ends analysed untagged (see UnavailableDecoder)
        @param numThreads the pool's threads; the machine's CPU count unless a test says otherwise */
    UcAnalysisPool (LocalSampleDatabase& database, ArchiveDatabase& archive, SvLogger& logger,
                    user_content::PerfStats& perfStats, ServerQueueWriter* writer, VectorEngineFactory* vectorEngines,
                    SampleLoadControllerInterface* decoder, int numThreads = juce::SystemStats::getNumCpus());
    ~UcAnalysisPool() override;

    /** The decoder of a core without an analysis child: nothing is ever decoded. */
    class UnavailableDecoder final : public SampleLoadControllerInterface
    {
    public:
        SampleLoadState requestSample (const juce::File&) override { return SampleLoadState::kNoDecoder; }
        SampleLoadOutcome requestSampleAndGetData (const juce::File&) override
        {
            SampleLoadOutcome outcome;
            outcome.status = SampleLoadState::kNoDecoder;
            return outcome;
        }
    };

    // UcAnalysisPoolControl
    int getNumJobs() const override;
    int getNumThreads() const override;
    bool removeAllJobs (bool interruptRunning, int timeoutMs) override;
    bool isRunningJobs() const override;
    void setAnalysisSpeed (Speed speed) override;
    bool analyseAndHash (const std::vector<juce::Uuid>& items) override;
    void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) override;
    void beginShutdown() override;
    void performThreadedStartup() override;
    void resetPerfCounter() override;
    void addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules) override;
    /** The analysers whose current vector-engine call has lasted longer than the threshold and
        that were not reported before; each analyser is reported once in its life. */
    std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64 thresholdMs) override;
    WriteBackStats writeBackToDB (bool force) override;

    /** Queues one item; false when it has a job or result already, or is not analysable. */
    bool analyseAndHash (const juce::Uuid& uuid, bool priority);
    /** The id has a queued or running job, or a result waiting for write-back. */
    bool hasJobWithUuid (const juce::Uuid& uuid) const;
    void setProcessing (const juce::Uuid& uuid, bool processing);
    /** Clears the analysis requests of a row whose item cannot be loaded, marking it unloadable. */
    void unstickUnloadableItem (const juce::Uuid& uuid);
    void cancelUnstartedJobs();
    void queueResultForWriteBack (AnalysisJobResult result);

    /** A free analyser, the last returned first, or null when all are lent out. */
    std::unique_ptr<UcAnalyser> getPoolProcessor();
    void returnPoolProcessor (std::unique_ptr<UcAnalyser> analyser);

    /** The tracker texts of the analysers inside a vector-engine call, when every running job
        is inside one; empty when some job does other work. Any thread, without the pool lock. */
    juce::StringArray filesOnlyInsideVectorEngineCalls() const;

    /** Stores the result's vectors as local vectors of the sound-signature engine; whether any
        row received a vector. Inside the write-back's transaction. */
    bool writeVectors (const CloudItem& item, const AnalysisJobResult& result) const;

    /** The progress text of every analyser that is working on a file, in creation order. */
    juce::StringArray describeRunningWork() const;

    /** Drains the structured log on the calling thread, then ends the process at once with
        status 1, running no destructors: a thread stuck in analysis may still use anything. */
    [[noreturn]] static void quitWithoutTeardown();

    /** The job limit above which needMoreWork is not called. */
    static int getJobLimit (Speed speed, int numThreads, int numCpus);

    /** The tracker folder in the product's files folder. */
    static juce::File getTrackerFolder();

    //==============================================================================
    // For tests: the analysers' seams, and the shutdown's wait.
    void setAnalyserSeams (UcAnalyser::Seams seams, std::function<juce::uint32()> clock = {});
    void setShutdownWaitMs (int milliseconds) { shutdownWaitMs = milliseconds; }
    void setNumCpus (int cpus) { numCpus = juce::jmax (1, cpus); }
    /** Every analyser, free or lent, in creation order. */
    const std::vector<UcAnalyser*>& getAllAnalysers() const noexcept { return allAnalysers; }

    static constexpr int writeBackThreshold = 50;
    static constexpr int shutdownTimeoutMs = 20000;

private:
    class UcAnalysisJob;
    class ThreadNamingJob;

    void recoverFromTrackers (const juce::File& folder);
    /** Where the files to analyse again alone are kept across runs: one uuid a line. */
    static juce::File getRetryAloneFile();
    /** Under the lock. */
    void saveRetryAlone() const;

    /** A file set aside as not loadable because the process ended twice in a row while it was
        analysed: its analysis requests then, and whether its one later try was made. */
    struct SetAside
    {
        juce::Uuid uuid;
        juce::uint64 requests = 0;
        bool tried = false;
    };
    /** One file a line: the uuid, the requests in hex, 1 once tried again. */
    static juce::File getSetAsideFile();
    static std::vector<SetAside> readSetAside();
    /** Under the lock. */
    void saveSetAside() const;
    static constexpr size_t maxSetAside = 1000;
    /** Under the lock: queues the next file to analyse again alone unless one is queued or
        running; whether a job was queued. */
    bool queueRetryAlone();
    void retryAloneEnded (const CloudItem& item, bool analysed);
    /** Under the lock: queues one item; false when it has a job or result already, or is not
        analysable. A job triedAlone ends the retry of a file in flight at the last end. */
    bool queueJob (const juce::Uuid& uuid, bool priority, bool triedAlone);
    void initialiseProcessors (const juce::File& folder);
    void removeQueuedJobs();

    // Write-back (UcAnalysisPoolWriteBack.cpp), on the caller's thread.
    void writeResults (const std::vector<AnalysisJobResult>& results);
    /** Whether the result's vectors were written. */
    bool handleAnalysisResult (CloudItem& item, const AnalysisJobResult& result);
    void handleMissingFile (CloudItem& item);
    /** Applies the analysis and adds the tags it gave to the item's record of them. */
    void applyAnalysis (CloudItem& item, const CloudItemArchive& archive) const;
    /** Takes off what the stored analysis of an older content put on the item. */
    void forgetAnalysis (CloudItem& item) const;
    static std::set<juce::Uuid> analysisTagsOf (const CloudItem& item);
    void updateCloudItemHash (CloudItem& item, const juce::String& hash, bool ownTransaction, const juce::File& file,
                              bool clearHashFlag) const;

    // Set at construction.
    LocalSampleDatabase& database;
    ArchiveDatabase& archive;
    SvLogger& logger;
    user_content::PerfStats& perfStats;
    ServerQueueWriter* const writer;
    VectorEngineFactory* const vectorEngines;
    UnavailableDecoder unavailableDecoder;
    SampleLoadControllerInterface& decoder;
    UcAnalyser::Seams analyserSeams;
    std::function<juce::uint32()> analyserClock;
    int shutdownWaitMs = shutdownTimeoutMs;
    int numCpus = juce::SystemStats::getNumCpus();

    // Guarded by lock.
    mutable juce::CriticalSection lock;
    std::set<juce::Uuid> processing;
    std::vector<AnalysisJobResult> pendingResults;
    Speed speed = full;
    bool busy = false;
    juce::uint32 windowStart = 0;
    int returnedInWindow = 0;
    double throughput = 0.0;
    WriteBackStats counters;
    /** What the write-back in progress counts; added to counters only once its transaction is
        committed, so that results written again after a failed commit count once. */
    WriteBackStats writing;
    std::map<juce::Uuid, int> lookupFailures;
    /** Files in flight when the process last ended, to analyse again one at a time before
        anything else; the first one's job is queued or running when retryAloneQueued. */
    std::deque<juce::Uuid> retryAlone;
    bool retryAloneQueued = false;
    std::vector<SetAside> setAsideAfterTwoEnds;
    std::vector<std::unique_ptr<UcAnalyser>> freeAnalysers;
    std::vector<UcAnalyser*> allAnalysers; // set by the start-up, before any job

    // Last, so that its threads stop before anything above goes.
    juce::ThreadPool pool;

    JUCE_DECLARE_NON_COPYABLE (UcAnalysisPool)
};
