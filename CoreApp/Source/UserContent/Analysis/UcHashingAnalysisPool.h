#pragma once

#include "UserContent/Analysis/UcAnalysisPool.h"

#include <atomic>
#include <memory>
#include <set>

class LocalSampleDatabase;
class ServerQueueWriter;

/** The pool of this build: it computes each file's content hash (SHA-256, stored as
    "fingerprint") and defers every other analysis request, marking the item's hash as
    deferred, until the full analysis replaces it. Hashing runs on the pool's threads; the
    results reach the library only in writeBackToDB, on the caller's thread. */
class UcHashingAnalysisPool final : public UcAnalysisPool
{
public:
    /** @param writer may be null */
    UcHashingAnalysisPool (LocalSampleDatabase& database, ServerQueueWriter* writer, int numThreads);
    ~UcHashingAnalysisPool() override;

    int getNumJobs() const override;
    int getNumThreads() const override;
    bool removeAllJobs (bool interruptRunning, int timeoutMs) override;
    bool isRunningJobs() const override;
    void setAnalysisSpeed (Speed speed) override;
    void analyseAndHash (const std::vector<juce::Uuid>& items) override;
    void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) override;
    void beginShutdown() override;
    void performThreadedStartup() override {}
    void resetPerfCounter() override;
    void addTaggers (svsdk::TagManager&, tkf::AppOptions&, DeepTaggerRules&) override {}
    std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64) override { return {}; }
    WriteBackSummary writeBackToDB (bool force) override;

    /** A finished hash waiting for the write-back; an empty hash means the file was unreadable. */
    struct Result
    {
        juce::Uuid item;
        juce::String sha256;
    };

private:
    class HashJob;
    void queueItems (const std::vector<juce::Uuid>& items, bool first);
    void jobFinished (const Result& result);

    LocalSampleDatabase& database;
    ServerQueueWriter* const writer;
    juce::ThreadPool pool;
    std::atomic<int> speed{full};

    juce::CriticalSection lock;
    std::set<juce::Uuid> queued;
    std::vector<Result> finished;
    juce::int64 windowStart = juce::Time::currentTimeMillis();
    int finishedInWindow = 0;
};
