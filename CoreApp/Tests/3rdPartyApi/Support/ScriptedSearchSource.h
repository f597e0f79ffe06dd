#pragma once

#include "Databases/Items/CloudItemSharedObject.h"
#include "Search/BackgroundSearch.h"

#include <atomic>
#include <vector>

namespace svtest
{
/** A search whose events the test sends by hand, reporting on the calling (message) thread as
    the real searches do. It hands out the given items in order, or makes up records named
    prefix + 1, 2, … when given none. "Thread running" is a flag the test sets. */
struct ScriptedSearchSource : BackgroundSearch
{
    explicit ScriptedSearchSource (juce::String prefixToUse, int* deletionsToCount = nullptr,
                                   std::vector<CloudItem> itemsToHandOut = {})
        : prefix (std::move (prefixToUse)), deletions (deletionsToCount), pool (std::move (itemsToHandOut))
    {
    }
    ~ScriptedSearchSource() override
    {
        if (deletions != nullptr)
            ++*deletions;
    }

    void report (int count)
    {
        for (int i = 0; i < count; ++i, ++reported)
        {
            if (reported < (int) pool.size())
            {
                pending.push_back (pool[(size_t) reported]);
                continue;
            }
            auto record = std::make_shared<CloudItemSharedObject>();
            record->uuid = juce::Uuid();
            record->name = prefix + juce::String (reported + 1);
            pending.emplace_back (record);
        }
        foundCount += count;
        searchedCount += 2 * count;
        if (auto* target = listener.load())
            target->onSearchResultsAvailable (*this);
    }
    void completeNow()
    {
        complete = true;
        if (auto* target = listener.load())
            target->onSearchComplete (*this);
    }
    void fail (const juce::String& message)
    {
        if (auto* target = listener.load())
            target->onSearchFailed (*this, message);
    }

    std::vector<CloudItem> getAndClearResults() override { return std::exchange (pending, {}); }
    void continueSearch() override
    {
        complete = false;
        ++continued;
    }
    bool canContinueSearch() override { return canContinue; }
    int getTotalItemsAvailable() override { return 100; }
    void setRandomSeed (int seed) override { randomSeed = seed; }
    int getRandomSeed() override { return randomSeed; }
    void start() override { ++started; }
    bool isComplete() override { return complete; }
    bool isWorkerThreadRunning() const override { return threadRunning.load(); }
    void signalWorkerThreadToExit() override { exitSignalled = true; }

    juce::String prefix;
    int* deletions;
    std::vector<CloudItem> pool;
    std::vector<CloudItem> pending;
    int reported = 0, continued = 0, randomSeed = 0;
    std::atomic<int> started{0}; ///< counted on the request thread that starts the search
    bool complete = false, canContinue = false;
    std::atomic<bool> threadRunning{false}, exitSignalled{false};
};
} // namespace svtest
