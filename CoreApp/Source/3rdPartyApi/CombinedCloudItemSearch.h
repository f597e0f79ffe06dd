#pragma once

#include "3rdPartyApi/ThreadCleanupQueue.h"
#include "Search/BackgroundSearch.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Runs several searches ("sources", e.g. the library and the store) at once and merges their
    results into one stream. The first 8 items come from whichever source has results first;
    after that the merge takes one item from each live source in turn, so that the sources
    strictly alternate. A live source with nothing buffered holds the merge until it reports
    more or completes; a finished source is skipped.

    Sources report on the message thread, and so does this search. Every call takes one
    re-entrant lock, which the merge holds while it calls the listener. */
class CombinedCloudItemSearch : public BackgroundSearch, private SearchListener
{
public:
    static constexpr int fastLimit = 8;

    explicit CombinedCloudItemSearch (int cleanupIntervalMs = ThreadCleanupQueue::defaultIntervalMs);
    ~CombinedCloudItemSearch() override;

    /** Takes the search, hands it the current seed and becomes its listener. Before start(). */
    void addSource (std::unique_ptr<BackgroundSearch> search);
    int getNumSources() const;
    /** Dropped sources whose threads still run; for tests. */
    int getNumWaitingForCleanup() const { return cleanupQueue.size(); }

    // BackgroundSearch
    std::vector<CloudItem> getAndClearResults() override;
    /** Detaches every source without waiting for it: a source whose thread still runs is told
        to end and deleted by the cleanup queue once it has; any other is deleted at once. */
    void shutdown() override;
    void continueSearch() override;
    bool canContinueSearch() override;
    int getTotalItemsAvailable() override;
    void setRandomSeed (int seed) override;
    int getRandomSeed() override;
    void start() override;
    bool isComplete() override;
    std::vector<ProductOrCollectionId> getAssociatedProducts() override;

private:
    struct Source
    {
        std::unique_ptr<BackgroundSearch> search;
        std::vector<CloudItem> results; // everything reported, in the source's order
        int next = 0;                   // how many of results the merge has taken
        bool complete = false;

        bool hasBuffered() const noexcept { return next < (int) results.size(); }
        bool isFinished() const noexcept { return complete && ! hasBuffered(); }
    };

    /** What a merge step did. */
    enum class Step
    {
        took,
        waiting,     // nothing buffered, but a source is still running
        allFinished,
        noSources
    };

    // SearchListener
    void onSearchResultsAvailable (BackgroundSearch& source) override;
    void onSearchComplete (BackgroundSearch& source) override;
    void onSearchFailed (BackgroundSearch& source, const juce::String& message) override;

    void refresh();
    Step popFast();
    Step popNextItem();
    void takeFrom (Source& source);
    bool allFinished() const;
    Step idleStatus() const { return allFinished() ? Step::allFinished : Step::waiting; }

    int randomSeed = 1;
    int takenFromCurrent = 0;
    std::vector<Source> sources;
    ThreadCleanupQueue cleanupQueue;
    std::vector<CloudItem> results;
    juce::CriticalSection lock;
    int fastCount = 0;
    int currentSource = 0;
};
