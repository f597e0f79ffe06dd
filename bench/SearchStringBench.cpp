// The search language's hot paths: compiling a 20-term query (target below 1 ms), a million
// matches of a 3-term name query (target below 0.5 s), preloading a tag family that covers
// 100,000 rows (target below 100 ms), and a cache hit, which costs a copy of the set alone.
#include "Databases/Items/CloudItem.h"
#include "Databases/Items/CloudItemPreloadedData.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Search/TSearchString.h"
#include "Search/TSearchStringNodes.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include "Tags/OfflineTagManagerApi.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
// Times the stages of a TSearchString: setQueryText, then compileSearchString, then either
// matching items with the compiled expression or preloadAllTagNodes against a database. TagFamily
// supplies the tags in memory, and FamilyLibrary adds a database file whose rows refer to them.
// The two preload benchmarks share the UserLibrarySearchTagCache singleton, so one notifies it of
// a change before each timed preload and the other fills it once beforehand. Preparation is kept
// out of the timed spans.
constexpr int familyRows = 100000;

// At namespace scope, so it outlives every TagFamily that a benchmark function builds on it.
svtest::OfflineTagManagerApi api;

/** A tag family of a parent and four children. */
struct TagFamily
{
    // The body runs after all members are built, so top, parent and children already hold their
    // random ids although tags is declared before them.
    TagFamily()
    {
        tags.addTagToMemoryCache ({top, CommonTag::rootTagId, "Top", juce::Colours::orange, true}, false);
        // The queries below look this tag up as "tag:Drums", so its name and theirs must change
        // together.
        tags.addTagToMemoryCache ({parent, top, "Drums", juce::Colours::orange, true}, false);
        for (const auto& child : children)
            tags.addTagToMemoryCache (
                {child, parent, "Child " + child.toString().substring (0, 6), juce::Colours::orange, true}, false);
    }

    svsdk::TagManager tags{api, juce::File(), nullptr};
    const juce::Uuid top, parent;
    const std::vector<juce::Uuid> children{juce::Uuid(), juce::Uuid(), juce::Uuid(), juce::Uuid()};
};

// The text is set once and no database is involved, so an iteration is one compile of the same
// query.
void compileTwentyTerms (benchmark::State& state)
{
    TagFamily family;
    TSearchString search (family.tags, nullptr);
    search.setQueryText (
        "kick snare kit AND \"folder:drum fills\" AND bpm:90-130 AND (tag:Drums OR NOT extension:wav) AND "
        "downloaded:yes AND online:yes AND flags:1 AND recent:30 AND all:yes AND hat AND clap AND "
        "regex:.*loop.* AND (ride OR crash OR tom) AND NOT \"bass drum\" AND multipletags:Drums");
    for (auto _ : state)
        benchmark::DoNotOptimize (search.compileSearchString (nullptr, nullptr));
}

// One iteration is 1,000 rounds over 1,000 items, which makes the million matches.
void millionNameMatches (benchmark::State& state)
{
    TagFamily family;
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, juce::File(), false).failed())
        throw std::runtime_error ("cannot open the database");

    std::vector<CloudItem> items;
    for (int i = 0; i < 1000; ++i)
    {
        CloudItemPreloadedData row;
        // 334 of the 1,000 names hold all three words of the query and the other 666 hold none, so
        // both outcomes are timed.
        row.name = (i % 3 == 0 ? "Kick Snare Loop " : "Hat Ride ") + juce::String (i) + ".wav";
        row.uuid = juce::Uuid();
        row.rowId = i + 1;
        items.emplace_back (database.get(), row);
    }

    TSearchString search (family.tags, nullptr);
    search.setQueryText ("kick snare loop");
    search.compileSearchString (nullptr, nullptr);
    // Fetched after the compile; search must stay alive and unchanged while the loop uses the
    // pointer.
    auto* expression = search.getExpression();
    for (auto _ : state)
    {
        int matches = 0;
        for (int round = 0; round < 1000; ++round)
            for (const auto& item : items)
                matches += expression->matches (item) ? 1 : 0;
        // Makes the count observable, so the compiler cannot drop the matching as unused work.
        benchmark::DoNotOptimize (matches);
    }
}

/** A library whose AssignedTags give the family 100,000 rows, spread over its five tags. */
struct FamilyLibrary
{
    // getNonexistentChildFile picks a name not yet taken, so a second library in the same run
    // starts from a file of its own.
    FamilyLibrary()
    {
        if (LocalSampleDatabase::create (database,
                                         juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                             .getNonexistentChildFile ("search-bench", ".db"),
                                         true)
                .failed())
            throw std::runtime_error ("cannot open the library");

        // Lasts until the constructor returns. Without it SQLite would commit each of the 100,000
        // inserts separately.
        SqlScopedTransaction transaction (database->getDatabase());
        std::vector<juce::int64> ids;
        // The parent takes index 0 and the children 1 to 4, the order the row loop relies on.
        ids.push_back (database->getTagIdMap().getOrCreateId (family.parent, true));
        for (const auto& child : family.children)
            ids.push_back (database->getTagIdMap().getOrCreateId (child, true));
        for (int row = 1; row <= familyRows; ++row)
        {
            SqlScopedStatement insert (database->getDatabase(),
                                       "INSERT INTO AssignedTags (itemrowid, tagid) VALUES (?, ?)");
            insert->bind (1, (juce::int64) row);
            // Row 1 goes to the first child, row 4 to the last and row 5 to the parent, so each of
            // the five tags gets 20,000 rows.
            insert->bind (2, ids[(size_t) row % ids.size()]);
            insert->step();
        }
    }

    TagFamily family;
    std::unique_ptr<LocalSampleDatabase> database;
};

void preloadFamilyOf100000Rows (benchmark::State& state)
{
    FamilyLibrary library;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Without this notice, an iteration after the first could be answered from the set the one
        // before left in the cache.
        UserLibrarySearchTagCache::getInstance()->cloudItemDataChanged (library.database->getNotifier(), 1);
        TSearchString search (library.family.tags, nullptr);
        search.setQueryText ("tag:Drums");
        search.compileSearchString (nullptr, nullptr);
        state.ResumeTiming();

        search.preloadAllTagNodes (*library.database);
    }
    state.counters["rows"] = familyRows;
}

void cacheHitOf100000Rows (benchmark::State& state)
{
    // The warming search lives in its own block and is gone before the loop, so only the shared
    // cache can carry its result over.
    FamilyLibrary library;
    {
        TSearchString warm (library.family.tags, nullptr);
        warm.setQueryText ("tag:Drums");
        warm.compileSearchString (nullptr, nullptr);
        warm.preloadAllTagNodes (*library.database);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new search for each iteration, so that no preloaded nodes are left over from the last
        // one.
        TSearchString search (library.family.tags, nullptr);
        search.setQueryText ("tag:Drums");
        search.compileSearchString (nullptr, nullptr);
        state.ResumeTiming();

        search.preloadAllTagNodes (*library.database);
    }
}
} // namespace

BENCHMARK (compileTwentyTerms)->Unit (benchmark::kMicrosecond);
BENCHMARK (millionNameMatches)->Unit (benchmark::kMillisecond)->Iterations (3);
// With a fixed count the function runs once, so the library is built once; otherwise the framework
// would call it repeatedly to find a suitable count.
BENCHMARK (preloadFamilyOf100000Rows)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (cacheHitOf100000Rows)->Unit (benchmark::kMillisecond)->Iterations (10);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Must exist before a benchmark runs, as FamilyLibrary puts its file in the user's home
    // directory.
    const PrivateBenchmarkHome home ("sv-search-string-bench");
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Deleted here while JUCE is still initialised, since the initialiser above goes only when
    // main returns.
    UserLibrarySearchTagCache::deleteInstance();
    benchmark::Shutdown();
    return 0;
}
