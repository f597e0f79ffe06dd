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
    facade; the worker calls everything from its own thread except where noted.

    The running core has a hashing-only pool until the full analysis arrives; tests script a
    fake. */
class UcAnalysisPool
{
public:
    enum Speed : int
    {
        slow = 0,
        full = 1
    };

    /** What a write-back did since the previous one. */
    struct WriteBackSummary
    {
        int analysesFinished = 0;
        int itemsDeferred = 0;
        int itemsRemovedFromLibrary = 0;
        double analysisRate = 0.0;
    };

    /** An analysis stuck in an outside engine call, reported once. */
    struct StalledAnalysis
    {
        juce::String text;
        juce::int64 milliseconds = 0;
        int numStalled = 0;
        int numThreads = 0;
    };

    virtual ~UcAnalysisPool() = default;

    virtual int getNumJobs() const = 0;
    virtual int getNumThreads() const = 0;
    /** @returns true when every job stopped within the time. */
    virtual bool removeAllJobs (bool interruptRunning, int timeoutMs) = 0;
    /** True while any job runs; read from the message thread too. */
    virtual bool isRunningJobs() const = 0;

    virtual void setAnalysisSpeed (Speed speed) = 0;
    virtual void analyseAndHash (const std::vector<juce::Uuid>& items) = 0;
    virtual void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) = 0;
    /** Stops every job, interrupting them. Message thread, at shutdown. */
    virtual void beginShutdown() = 0;
    virtual void performThreadedStartup() = 0;
    virtual void resetPerfCounter() = 0;
    virtual void addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules) = 0;
    virtual std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64 thresholdMs) = 0;
    /** With force false, waits while 50 or fewer results are pending. */
    virtual WriteBackSummary writeBackToDB (bool force) = 0;

    /** Called on a pool thread when a job finished and fewer jobs than the refill threshold
        remain. Set before the first batch. */
    std::function<void()> onRoomAvailable;
};
