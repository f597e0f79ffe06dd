#pragma once

#include "Databases/Items/CloudItem.h"
#include "Network/ProductOrCollectionId.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

class SearchListener;

/** A search that runs in the background and hands its results over in batches to one
    listener on the message thread. The owner creates it, sets `listener` (and the seed),
    calls start() and destroys it; the search's own thread writes the counts. */
class BackgroundSearch
{
public:
    virtual ~BackgroundSearch() = default;

    /** The results handed over and not yet taken; the search forgets them. */
    virtual std::vector<CloudItem> getAndClearResults() = 0;
    /** Detaches the listener; no event is delivered afterwards. */
    virtual void shutdown() { listener = nullptr; }
    /** Fetches a further batch where the search pages. */
    virtual void continueSearch() = 0;
    virtual bool canContinueSearch() = 0;
    virtual int getTotalItemsAvailable() = 0;
    virtual void setRandomSeed (int seed) = 0;
    virtual int getRandomSeed() = 0;
    virtual void start() = 0;
    virtual bool isComplete() = 0;
    /** Products and collections related to the results. */
    virtual std::vector<ProductOrCollectionId> getAssociatedProducts() { return {}; }

    /** Whether the search's own worker thread still runs; false for a search without one.
        An owner that drops a search without waiting checks this before deleting it. */
    virtual bool isWorkerThreadRunning() const { return false; }
    /** Asks the search's own worker thread to end soon, without waiting for it. */
    virtual void signalWorkerThreadToExit() {}

    /** The seed a search keeps for a given one: |seed| + 1, computed in 64 bits and clamped,
        so that the most negative seed a request can send cannot overflow. */
    static int storedSeedFor (int seed) noexcept
    {
        const auto magnitude = seed < 0 ? -(juce::int64) seed : (juce::int64) seed;
        // std::min: juce::jmin with an explicit type also instantiates the dsp module's SIMD
        // overloads wherever that module is included, which have no 64-bit integer form.
        return (int) std::min<juce::int64> (magnitude + 1, std::numeric_limits<int>::max());
    }

    // Written by the search thread, read by anyone: relaxed atomics, since they are progress
    // figures that order nothing else.
    std::atomic<int> foundCount{0};
    std::atomic<int> searchedCount{0};

    /** Not owned. The owner sets it before start(); shutdown() clears it. */
    std::atomic<SearchListener*> listener{nullptr};
};

/** A background search that runs on a thread of its own, "sv search": the figures and the
    flag its thread writes, the seed, and the questions about the thread, which the library
    and the store searches answer alike. */
class ThreadedBackgroundSearch : protected juce::Thread, public BackgroundSearch
{
public:
    int getTotalItemsAvailable() override { return totalAvailable.load (std::memory_order_relaxed); }
    void setRandomSeed (int seed) override { randomSeed = storedSeedFor (seed); }
    int getRandomSeed() override { return randomSeed; }
    bool isComplete() override { return complete.load(); }
    bool isWorkerThreadRunning() const override { return isThreadRunning(); }
    void signalWorkerThreadToExit() override { signalThreadShouldExit(); }

protected:
    ThreadedBackgroundSearch() : juce::Thread ("sv search") {}

    std::atomic<int> randomSeed{1};
    std::atomic<bool> complete{false};
    std::atomic<int> totalAvailable{0};
};

/** Receives a search's events, always on the message thread. */
class SearchListener
{
public:
    virtual ~SearchListener() = default;

    /** Results were handed over: take them with search.getAndClearResults(). */
    virtual void onSearchResultsAvailable (BackgroundSearch& search) = 0;
    /** The search has finished and handed over everything. */
    virtual void onSearchComplete (BackgroundSearch& search) = 0;
    /** The search failed, with a message for the user. */
    virtual void onSearchFailed (BackgroundSearch& search, const juce::String& message)
    {
        juce::ignoreUnused (search, message);
    }
};
