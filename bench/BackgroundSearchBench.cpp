// The library and store searches: a name query over a library of 100,000 items and 20 tags
// (target: complete below 500 ms, the first batch after at most 32 examined rows), two tags
// with the tag prefilter (below 300 ms), filtering 10,000 candidate ids (below 100 ms), and
// writing one store result page of 50 items in one transaction (below 50 ms).
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "PrivateBenchmarkHome.h"
#include "Search/BackgroundSearchDatabase.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int libraryItems = 100000;
constexpr int tagsPerCategory = 10;

juce::File home;
svtest::OfflineTagManagerApi tagApi;

/** A user library of 100,000 files in 100 folders: every tenth a kick, each file with one
    instrument tag "Inst<n>" and one genre tag "Genre<n>" of ten each. Built once. */
struct BenchLibrary
{
    BenchLibrary()
    {
        const auto instruments = addTag ("Instruments", CommonTag::rootTagId);
        const auto genres = addTag ("Genres", CommonTag::rootTagId);
        for (int i = 0; i < tagsPerCategory; ++i)
        {
            instrumentTags.push_back (addTag ("Inst" + juce::String (i), instruments));
            genreTags.push_back (addTag ("Genre" + juce::String (i), genres));
        }

        if (LocalSampleDatabase::create (database, home.getChildFile ("local.db"), true).failed())
            throw std::runtime_error ("cannot open the library");
        SqlScopedTransaction transaction (database->getDatabase());
        std::vector<juce::Uuid> folders (100);
        for (size_t f = 0; f < folders.size(); ++f)
            database->insertItem ("Folder " + juce::String ((int) f), 0, LocalSampleDatabase::rootDirUuid, folders[f],
                                  true, 0x1);
        for (int i = 0; i < libraryItems; ++i)
        {
            const juce::Uuid uuid;
            const auto name = (i % 10 == 0 ? "Kick " : "Snare ") + juce::String (i) + ".wav";
            const auto rowId = database->insertItem (name, 120, folders[(size_t) (i % 100)], uuid, false, 0x201);
            database->assignTag (rowId, uuid, instrumentTags[(size_t) (i % tagsPerCategory)], false);
            database->assignTag (rowId, uuid, genreTags[(size_t) ((i / tagsPerCategory) % tagsPerCategory)], false);
        }
    }

    juce::Uuid addTag (const juce::String& name, const juce::Uuid& parent)
    {
        const juce::Uuid id;
        tags.addTagToMemoryCache ({id, parent, name, juce::Colours::orange, true}, false);
        return id;
    }

    std::unique_ptr<BackgroundSearchDatabase> makeSearch (const juce::String& query)
    {
        auto requirements = std::make_unique<SearchRequirements> (tags, nullptr);
        requirements->setQueryText (query);
        return std::make_unique<BackgroundSearchDatabase> (*database, std::move (requirements), false,
                                                           BackgroundSearchDatabase::HiddenLogic::excludeHidden, false);
    }

    svsdk::TagManager tags{tagApi, juce::File(), nullptr};
    std::vector<juce::Uuid> instrumentTags, genreTags;
    std::unique_ptr<LocalSampleDatabase> database;
};

std::unique_ptr<BenchLibrary> library;

BenchLibrary& getLibrary()
{
    if (library == nullptr)
        library = std::make_unique<BenchLibrary>();
    return *library;
}

/** Notes the size of the first batch and when the search completed. The search thread has
    examined more rows by the time the message thread runs, so the batch size tells when the
    hand-over happened: every examined row of the name query matches. */
struct TimingListener : SearchListener
{
    void onSearchResultsAvailable (BackgroundSearch& search) override
    {
        const auto batch = (int) search.getAndClearResults().size();
        if (firstBatch < 0)
            firstBatch = batch;
        found += batch;
    }
    void onSearchComplete (BackgroundSearch&) override { complete = true; }

    int firstBatch = -1;
    int found = 0;
    bool complete = false;
};

/** Runs the search to its end on the message loop; the listener that watched it. */
TimingListener runSearch (BackgroundSearchDatabase& search)
{
    TimingListener listener;
    search.listener = &listener;
    search.start();
    while (! listener.complete)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return listener;
}

void searchRun (benchmark::State& state, const juce::String& query, bool prefilter)
{
    auto& bench = getLibrary();
    Sv::getAppOptions().setOption (Sv::optionPrefilterSearch, prefilter);
    TimingListener last;
    for (auto _ : state)
    {
        auto search = bench.makeSearch (query);
        last = runSearch (*search);
    }
    state.counters["found"] = last.found;
    state.counters["firstBatch"] = last.firstBatch;
}

void nameQueryOver100000Items (benchmark::State& state)
{
    searchRun (state, "kick", false);
}

void twoTagsWithPrefilter (benchmark::State& state)
{
    searchRun (state, "tag:Inst1 AND tag:Genre2", true);
}

void filterTenThousandCandidates (benchmark::State& state)
{
    auto& bench = getLibrary();
    std::vector<juce::int64> candidates;
    for (juce::int64 rowId = 1000; rowId < 11000; ++rowId)
        candidates.push_back (rowId);
    auto search = bench.makeSearch ("kick");
    size_t found = 0;
    for (auto _ : state)
        found = search->filterCandidates (candidates).size();
    state.counters["found"] = (double) found;
}

void writeStorePageOf50Items (benchmark::State& state)
{
    std::unique_ptr<LocalSampleDatabase> results;
    if (LocalSampleDatabase::create (results, juce::File(), false).failed())
        throw std::runtime_error ("cannot open the result database");
    const juce::Uuid tag;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<svsdk::Item> page (50);
        for (size_t i = 0; i < page.size(); ++i)
        {
            page[i].uuid = juce::Uuid();
            page[i].parentUuid = LocalSampleDatabase::rootDirUuid;
            page[i].name = "Store Loop " + juce::String ((int) i) + " 120 BPM.wav";
            page[i].flags = 1;
            page[i].tags = {tag};
            page[i].attributes["product_id"] = 900;
            page[i].attributes["file_size"] = 1234567;
        }
        state.ResumeTiming();

        SqlScopedTransaction transaction (results->getDatabase());
        for (const auto& item : page)
            results->updateOrAddCloudItemFromServer (item, LocalSampleDatabase::UpdateBehaviour::mergeServerFlags);
    }
}
} // namespace

BENCHMARK (nameQueryOver100000Items)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (twoTagsWithPrefilter)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (filterTenThousandCandidates)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (writeStorePageOf50Items)->Unit (benchmark::kMillisecond)->Iterations (50);

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-background-search-bench", home,
                                       []
                                       {
                                           library.reset();
                                           UserLibrarySearchTagCache::deleteInstance();
                                       });
}
