// The merge of the plug-in search: two sources of 50,000 items each, reporting in batches of
// 500 by turns, merged into one stream by the combined search (fast start, then strict
// alternation). Measures the whole merge, items taken by a listener as they come.
#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "Databases/Items/CloudItemSharedObject.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int itemsPerSource = 50000;
constexpr int batchSize = 500;

/** Hands over prepared items on demand, on the calling thread. */
struct PreparedSource : BackgroundSearch
{
    explicit PreparedSource (const std::vector<CloudItem>& itemsToHandOut) : items (itemsToHandOut) {}

    void reportNext()
    {
        const auto last = std::min (items.size(), next + (size_t) batchSize);
        pending.insert (pending.end(), items.begin() + (std::ptrdiff_t) next, items.begin() + (std::ptrdiff_t) last);
        next = last;
        if (auto* target = listener.load())
        {
            target->onSearchResultsAvailable (*this);
            if (next == items.size())
            {
                complete = true;
                target->onSearchComplete (*this);
            }
        }
    }
    bool done() const { return next == items.size(); }

    std::vector<CloudItem> getAndClearResults() override { return std::exchange (pending, {}); }
    void continueSearch() override {}
    bool canContinueSearch() override { return false; }
    int getTotalItemsAvailable() override { return (int) items.size(); }
    void setRandomSeed (int) override {}
    int getRandomSeed() override { return 0; }
    void start() override {}
    bool isComplete() override { return complete; }

    const std::vector<CloudItem>& items;
    std::vector<CloudItem> pending;
    size_t next = 0;
    bool complete = false;
};

struct CountingListener : SearchListener
{
    void onSearchResultsAvailable (BackgroundSearch& search) override { taken += search.getAndClearResults().size(); }
    void onSearchComplete (BackgroundSearch&) override { complete = true; }
    size_t taken = 0;
    bool complete = false;
};

std::vector<CloudItem> makeItems (const juce::String& prefix)
{
    std::vector<CloudItem> items;
    items.reserve (itemsPerSource);
    for (int i = 0; i < itemsPerSource; ++i)
    {
        auto record = std::make_shared<CloudItemSharedObject>();
        record->uuid = juce::Uuid();
        record->name = prefix + juce::String (i);
        items.emplace_back (record);
    }
    return items;
}

void BM_MergeTwoSourcesOf50000 (benchmark::State& state)
{
    const auto library = makeItems ("L");
    const auto store = makeItems ("S");
    for (auto _ : state)
    {
        CombinedCloudItemSearch search;
        auto first = std::make_unique<PreparedSource> (library);
        auto second = std::make_unique<PreparedSource> (store);
        auto* a = first.get();
        auto* b = second.get();
        search.addSource (std::move (first));
        search.addSource (std::move (second));
        CountingListener listener;
        search.listener = &listener;
        search.start();
        while (! a->done() || ! b->done())
        {
            a->reportNext();
            b->reportNext();
        }
        if (! listener.complete || listener.taken != 2 * (size_t) itemsPerSource)
            state.SkipWithError ("the merge lost items");
        search.shutdown();
    }
    state.SetItemsProcessed (state.iterations() * 2 * itemsPerSource);
}
BENCHMARK (BM_MergeTwoSourcesOf50000)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
