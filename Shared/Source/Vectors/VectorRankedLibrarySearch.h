#pragma once

#include "Network/CurlManager.h"
#include "Search/BackgroundSearchDatabase.h"
#include "Search/SearchQuery.h"
#include "Vectors/ReferenceAudioSource.h"
#include "Vectors/SvHarmonicMatchEngine.h"
#include "Vectors/VectorSearch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class LocalSampleDatabase;
class SearchRequirements;

/** Where the query vector of a ranked search came from. */
struct QueryEngineInfo
{
    juce::String engine, engineVersion;
    /** "stored" for an item's stored vector, empty for analysed audio. */
    juce::String origin;
    /** The reference audio's mark; false for a stored vector. */
    bool mark = false;
};

/** A library search whose pages come in order of vector distance to a reference sound: an
    item's stored vector, or a reference file analysed by the core's own vectors routes. Each
    page takes up to eight slabs of 250 ranked rows until one of them leaves items after the
    ordinary library filter (query text, folders, tags, attributes, hidden mode).

    Runs once per page on its own thread "sv vector ranked search", with that thread's own
    connection; the listener hears failed (when the search failed), results and complete, in
    that order, on the message thread after every run. Failed is final; the seed has no
    effect on the order. Destroying the search ends a pending reference analysis at once. */
class VectorRankedLibrarySearch : private juce::Thread, private juce::AsyncUpdater, public BackgroundSearch
{
public:
    struct Reference
    {
        /** A library item whose stored vector may serve as the query; 0 or less for none. */
        juce::int64 rowId = 0;
        /** Reference audio; the default file for none. */
        juce::File file;
        /** Its tempo, 0 or less when unknown. */
        double bpm = 0.0;
        /** Asked only when the audio is to be analysed; may be null. */
        std::shared_ptr<ReferenceAudioSource> audioSource;
        /** 2 ranks by rhythm, any other value by harmony. */
        svsdk::SearchQuery::ZezevaruMode mode{};
        Sv::HarmonicMatchEngine engine = Sv::HarmonicMatchEngine::standard;
    };

    /** Nothing runs until start(). @param requirements handed to the embedded filter */
    VectorRankedLibrarySearch (LocalSampleDatabase& library,
                               std::unique_ptr<SearchRequirements> requirements,
                               BackgroundSearchDatabase::HiddenLogic hiddenLogic, const Reference& reference);
    ~VectorRankedLibrarySearch() override;

    // BackgroundSearch
    void start() override;
    std::vector<CloudItem> getAndClearResults() override;
    bool isComplete() override { return complete.load(); }
    /** Waits up to continueWaitMs for the current run, then runs again for the next page. */
    void continueSearch() override;
    bool canContinueSearch() override;
    /** The items delivered so far. */
    int getTotalItemsAvailable() override { return foundCount.load (std::memory_order_relaxed); }
    void setRandomSeed (int seed) override { randomSeed = storedSeedFor (seed); }
    int getRandomSeed() override { return randomSeed; }
    bool isWorkerThreadRunning() const override { return isThreadRunning(); }
    void signalWorkerThreadToExit() override { signalThreadShouldExit(); }

    /** Any thread. */
    QueryEngineInfo queryEngine() const;
    /** The distance of a delivered item; any thread. */
    std::optional<float> distanceForRow (juce::int64 rowId) const;

    /** Nearest, fifth, median (upper) distance x 10 rounded half to even, and the count, as
        "vector_search_..._int" keys; no keys for no distances. */
    static juce::StringPairArray summariseDistances (std::vector<float> distances);
    /** Moves the seventh and later items of one product behind all others, orders kept. */
    static void demoteRepeatedProducts (std::vector<CloudItem>& items);

    static constexpr int slabRows = 250;
    static constexpr int maxSlabsPerPage = 8;
    static constexpr int continueWaitMs = 2500;
    static constexpr int analysisTimeLimitMs = 30000;
    static constexpr int clientTimeoutMs = 2000;
    static constexpr int minClusters = 32;

private:
    void run() override;
    void handleAsyncUpdate() override;
    std::optional<std::vector<float>> resolveQueryVector (juce::String& message);
    bool openRanking (const std::vector<float>& query, juce::String& message);
    void produceSlab();
    void fail (const juce::String& stage, const juce::String& detail, const juce::String& message);
    VectorFeature feature() const;
    void setQueryEngine (QueryEngineInfo info);

    // Set once at construction.
    LocalSampleDatabase& library;
    const Reference reference;
    BackgroundSearchDatabase filter;
    /** Keeps the HTTP worker alive, and lets the destructor end the thread's requests. */
    CurlManager httpManager;

    // Search thread only.
    std::unique_ptr<VectorSearch> vectorSearch;
    std::unique_ptr<VectorSearch::Ranking> ranking;
    bool firstPage = true;
    int pagesProduced = 0;
    int itemsDelivered = 0;

    mutable juce::CriticalSection lock;
    std::vector<CloudItem> pending;                    // guarded by lock
    std::unordered_map<juce::int64, float> distances; // guarded by lock
    QueryEngineInfo engineInfo;                       // guarded by lock

    std::atomic<bool> complete{false};
    std::atomic<bool> exhausted{false};
    std::atomic<bool> failed{false};
    // Written on the search thread before the update is triggered, read on the message thread.
    juce::String failureMessage;

    std::atomic<int> randomSeed{1};

    JUCE_DECLARE_NON_COPYABLE (VectorRankedLibrarySearch)
};
