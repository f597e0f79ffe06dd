#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class DeepTaggerRules;

namespace svsdk
{
class TagManager;
}
namespace tkf
{
class AppOptions;
}

/** The analysis pool as the user-content worker drives it: items go in as batches, results are
    written back by the worker's thread in one transaction per call. Owned by the user-content
    facade; the worker calls everything from its own thread except where noted. The running
    core has UcAnalysisPool behind it; tests script a fake. */
class UcAnalysisPoolControl
{
public:
    enum Speed : int
    {
        slow = 0,
        full = 1
    };

    /** What the write-backs did since the previous call. */
    struct WriteBackStats
    {
        int finished = 0;  ///< jobs that returned their analyser
        int applied = 0;   ///< results written without a re-run
        int deferred = 0;  ///< items deferred because their file was missing
        int removed = 0;   ///< items gone before write-back, or removed as orphans
        int failed = 0;    ///< read errors and results without an archive
        /** Results kept for the next write-back because the library could not be written
            (busy past the waits, or a commit that failed - the disk is full, say). */
        int unwritten = 0;
        double throughput = 0.0; ///< analyses per second in the current window
    };

    /** An analysis stuck in an outside engine call, reported once. */
    struct StalledAnalysis
    {
        juce::String text;
        juce::int64 milliseconds = 0;
        int numStalled = 0;
        int numThreads = 0;
    };

    virtual ~UcAnalysisPoolControl() = default;

    virtual int getNumJobs() const = 0;
    virtual int getNumThreads() const = 0;
    /** @returns true when every job stopped within the time. */
    virtual bool removeAllJobs (bool interruptRunning, int timeoutMs) = 0;
    /** True while any job runs; read from the message thread too. */
    virtual bool isRunningJobs() const = 0;

    virtual void setAnalysisSpeed (Speed speed) = 0;
    /** Queues each id at normal priority; true when at least one job was queued. */
    virtual bool analyseAndHash (const std::vector<juce::Uuid>& items) = 0;
    /** Queues each id in turn at the front: the last id of the list runs first. */
    virtual void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) = 0;
    /** Stops every job, interrupting them. Message thread, at shutdown. */
    virtual void beginShutdown() = 0;
    virtual void performThreadedStartup() = 0;
    virtual void resetPerfCounter() = 0;
    virtual void addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules) = 0;
    virtual std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64 thresholdMs) = 0;
    /** With force false, waits while 50 or fewer results are pending and analysers are lent out. */
    virtual WriteBackStats writeBackToDB (bool force) = 0;

    /** Called on a pool thread, under the pool's lock, when a job finished and the pool holds
        fewer jobs than its limit. It must only signal its owner's thread (a notify), never call
        back into the pool. Set before the first batch and cleared only once no job runs. */
    std::function<void()> needMoreWork;
};
