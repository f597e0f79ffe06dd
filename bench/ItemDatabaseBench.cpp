// The item database's start-up and its id maps: opening an existing library of 100,000 items
// that needs no migration (the start-up agent waits for this; target under 1 s), and a million
// tag-id look-ups that all hit memory, with the statements SQLite starts counted to show that
// a hit runs no SQL.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/SqlStatementCounter.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int libraryItems = 100000;
constexpr int tagsPerItem = 3;
constexpr int distinctTags = 1000;
constexpr int distinctAttributes = 40;

// Set once in main, before any benchmark runs, because libraryFile() builds its path on it each
// time it is called.
juce::File benchHome;

juce::File libraryFile()
{
    return benchHome.getChildFile ("library").getChildFile ("local.db");
}

/** A library of folders of 100 files each, with tags and attributes assigned. */
void buildLibraryOnce()
{
    // The file itself is the mark that the library was built, so a later call in the same run
    // returns here at once and reuses it.
    if (libraryFile().existsAsFile())
        return;

    // Declared before the transaction, so on leaving the function the transaction ends first,
    // while the database is still open.
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, libraryFile(), true).failed())
        throw std::runtime_error ("cannot create the library");

    auto& sql = database->getDatabase();
    // One transaction covers about 400,000 inserts (100,000 items and 300,000 tag rows). Without
    // it SQLite would commit after each statement, and the set-up would be far slower.
    SqlScopedTransaction transaction (sql);
    std::vector<juce::int64> tagIds;
    for (int i = 0; i < distinctTags; ++i)
        tagIds.push_back (database->getTagIdMap().getOrCreateId (juce::Uuid(), true));
    for (int i = 0; i < distinctAttributes; ++i)
        database->getAttributeIdMap().getOrCreateId ("attribute" + juce::String (i), true);

    // The random value made here is never used as a parent: item 0 is a folder, so the loop
    // replaces it before the first file is inserted.
    juce::Uuid folder;
    for (int i = 0; i < libraryItems; ++i)
    {
        // Items 0, 100, 200 and so on are folders under the root, and the 99 items after each are
        // its files. Items 101 to 199, for example, have item 100 as their parent.
        const bool isFolder = i % 100 == 0;
        const juce::Uuid item;
        SqlScopedStatement insert (sql, "INSERT INTO CLOUDITEMS (name, bpm, parentuuid, itemuuid, isDirectory, "
                                        "syncFlag) VALUES (?, ?, ?, ?, ?, ?)");
        insert->bind (1, "item " + juce::String (i) + ".wav");
        insert->bind (2, 120.0);
        insert->bind (3, isFolder ? LocalSampleDatabase::rootDirUuid : folder);
        insert->bind (4, item);
        insert->bind (5, isFolder ? 1 : 0);
        insert->bind (6, (juce::int64) 0x300);
        insert->step();
        if (isFolder)
            folder = item;

        // Read before the tag rows go in, because further inserts on the same connection can
        // change the last insert's row id.
        const auto rowId = sql.getRowIdOfLastInsert();
        for (int t = 0; t < tagsPerItem; ++t)
        {
            SqlScopedStatement assign (sql, "INSERT INTO AssignedTags (tagId, itemrowId) VALUES (?, ?)");
            // The step of 13 gives an item three different tags, and the remainder keeps the index
            // inside tagIds. Item 142, for example, gets 994, 7 and 20.
            assign->bind (1, tagIds[(size_t) ((i * 7 + t * 13) % distinctTags)]);
            assign->bind (2, rowId);
            assign->step();
        }
    }
}

// Only create and the ready check are timed. The library is built before the loop, and counting
// and closing happen while the clock is paused.
void openExisting100kLibrary (benchmark::State& state)
{
    buildLibraryOnce();
    for (auto _ : state)
    {
        std::unique_ptr<LocalSampleDatabase> database;
        const auto result = LocalSampleDatabase::create (database, libraryFile(), true);
        // A database that is not ready straight after create still has opening work to do, so the
        // time would not cover the whole start-up.
        if (result.failed() || ! database->isReady())
            state.SkipWithError ("the library did not open ready");

        state.PauseTiming();
        state.counters["items"] = (double) database->getItemCount();
        // Closed explicitly while timing is paused. Left to the end of the scope, the destructor
        // would run after ResumeTiming and be counted.
        database.reset();
        state.ResumeTiming();
    }
}

void millionTagIdHits (benchmark::State& state)
{
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, juce::File(), false).failed())
        throw std::runtime_error ("cannot create the database");

    auto& tags = database->getTagIdMap();
    // The default constructor of juce::Uuid makes a random id, so these are 1,000 different tags.
    std::vector<juce::Uuid> uuids (distinctTags);
    {
        // The inner block ends the transaction before the statement counter is set up, so neither
        // the inserts nor the commit are in the count.
        SqlScopedTransaction transaction (database->getDatabase());
        for (const auto& uuid : uuids)
            tags.getOrCreateId (uuid, true);
    }

    svtest::SqlStatementCounter statements (*database->getDatabase().getConnection());
    juce::int64 sum = 0;
    for (auto _ : state)
        for (int i = 0; i < 1000000; ++i)
            sum += tags.getOrCreateId (uuids[(size_t) (i % distinctTags)], false);

    // Makes the sum count as used, so the compiler cannot drop the look-ups.
    benchmark::DoNotOptimize (sum);
    state.counters["statements"] = statements.getCount();
    // Checked over the whole run: with five iterations, five million look-ups must leave the count
    // at zero.
    if (statements.getCount() != 0)
        state.SkipWithError ("a hit ran SQL");
}
} // namespace

BENCHMARK (openExisting100kLibrary)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (millionTagIdHits)->Unit (benchmark::kMillisecond)->Iterations (5);

int main (int argc, char** argv)
{
    // The databases read the settings: give them a home of their own, not the user's.
    juce::ScopedJuceInitialiser_GUI juce;
    const PrivateBenchmarkHome home ("sv-item-database-bench");
    benchHome = home.getFolder();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
