// Bringing a library of the old tag tables up to date: a 3.0 file with 50,000 items, 200,000
// APPLIEDTAGS rows and 100,000 APPLIEDATTRIBS rows, opened and migrated to 5.4 on the
// migration thread. The tag and attribute copies are single INSERT ... SELECT statements, so
// the time is dominated by SQLite, not by a loop over rows. The step to 4.0 pauses a fixed
// second before compacting; that second is part of every figure.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/LegacyItemDatabaseFile.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int items = 50000;
constexpr int distinctTags = 500;

juce::File benchHome;

juce::File templateFile()
{
    return benchHome.getChildFile ("template").getChildFile ("library-3.0.db");
}

// Writes the old-format file once. Every iteration then migrates a copy, so the template itself
// stays at the 3.0 layout.
void buildTemplateOnce()
{
    if (templateFile().existsAsFile())
        return;

    // The root's id as text that can be pasted into the SQL below, where it becomes the parent of
    // every item. The tree is therefore flat.
    const auto root = svtest::LegacyItemDatabaseFile::blob (LocalSampleDatabase::rootDirUuid);
    // The recursive query fills n with 1 to 50,000, and the later statements select from it in
    // place of a loop. Tag keys are i - 1, so they run from 0 to 499 and match the remainders in
    // the join. Row id 1 would get keys 7, 138, 269 and 400: the offsets 0, 131, 262 and 393 stay
    // below 500, so the four tags always differ. Each file also gets two attribute rows, 'bpm' and
    // 'key'.
    const juce::String content =
        "CREATE TEMP TABLE n(i INTEGER PRIMARY KEY);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        juce::String (items) +
        ") INSERT INTO n SELECT i FROM c;"
        "INSERT INTO CLOUDITEMS (name, bpm, parentuuid, itemuuid, isDirectory, syncFlag) "
        "SELECT 'item ' || i || '.wav', 120.0, " +
        root +
        ", randomblob(16), 0, 0 FROM n;"
        "CREATE TEMP TABLE tags(k INTEGER PRIMARY KEY, uuid BLOB);"
        "INSERT INTO tags SELECT i - 1, randomblob(16) FROM n WHERE i <= " +
        juce::String (distinctTags) +
        ";"
        // Four different tags per item.
        "INSERT INTO APPLIEDTAGS SELECT ci.itemuuid, t.uuid FROM CLOUDITEMS ci "
        "JOIN (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) s "
        "JOIN tags t ON t.k = (ci.rowid * 7 + s.j * 131) % " +
        juce::String (distinctTags) +
        " WHERE ci.isDirectory = 0;"
        "INSERT INTO APPLIEDATTRIBS SELECT itemuuid, 'bpm', 120 FROM CLOUDITEMS WHERE isDirectory = 0;"
        "INSERT INTO APPLIEDATTRIBS SELECT itemuuid, 'key', 'C min' FROM CLOUDITEMS WHERE isDirectory = 0;";

    const auto written =
        svtest::LegacyItemDatabaseFile::write (templateFile(), svtest::LegacyItemDatabaseFile::Layout::v3_0, content);
    if (written.failed())
        throw std::runtime_error (written.getErrorMessage().toStdString());
}

// Runs a count query and picks the number out of the text that the row callback receives.
juce::int64 count (LocalSampleDatabase& database, const juce::String& table)
{
    // Stays -1 if the callback is never called, so a failed query shows up in the counters as -1
    // and cannot be taken for an empty table.
    juce::int64 rows = -1;
    [[maybe_unused]] auto result =
        database.getDatabase().execOnMgmntConnection ("select count(*) from " + table,
                                                      [&rows] (int, char** values, char**)
                                                      {
                                                          rows = juce::String (values[0]).getLargeIntValue();
                                                          return true;
                                                      });
    return rows;
}

// Times the opening plus the wait for the migration thread. Copying the template, counting the
// results and closing are done with the clock paused.
void migrate3_0LibraryTo5_4 (benchmark::State& state)
{
    buildTemplateOnce();
    const auto runFolder = benchHome.getChildFile ("run");

    for (auto _ : state)
    {
        state.PauseTiming();
        // Removes the whole folder, so nothing the previous iteration left beside library.db can
        // affect this one. That database was closed at the end of its iteration.
        runFolder.deleteRecursively();
        runFolder.createDirectory();
        const auto file = runFolder.getChildFile ("library.db");
        if (! templateFile().copyFileTo (file))
            state.SkipWithError ("cannot copy the template");
        state.ResumeTiming();

        // A collection: the user library would also fill its folder aggregates.
        std::unique_ptr<LocalSampleDatabase> database;
        if (LocalSampleDatabase::create (database, file, false).failed())
        {
            state.SkipWithError ("the file did not open");
            break;
        }
        // create returns while the migration may still be running, so readiness is polled. The
        // sleeps add up to at most 600,000 ms, or ten minutes, and the 5 ms step makes the
        // measured end late by about that much at most.
        for (int waited = 0; ! database->isReady() && waited < 600000; waited += 5)
            juce::Thread::sleep (5);

        state.PauseTiming();
        // Reached without being ready when the wait ran out; the database's own status text then
        // becomes the error message.
        if (! database->isReady())
            state.SkipWithError (database->getStatus().toRawUTF8());
        // The template holds 200,000 tag rows and 100,000 attribute rows, so a row lost in the
        // migration shows up in these two counters.
        state.counters["tagAssignments"] = (double) count (*database, "AssignedTags");
        state.counters["attributeAssignments"] = (double) count (*database, "AssignedAttributes");
        // Closes the file before the next iteration deletes its folder, and keeps the closing out
        // of the figure.
        database.reset();
        state.ResumeTiming();
    }
}
} // namespace

// Real time is needed because the work is done on another thread: this one mostly sleeps, and its
// CPU time would be close to nothing.
BENCHMARK (migrate3_0LibraryTo5_4)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const PrivateBenchmarkHome home ("sv-item-database-migration-bench");
    benchHome = home.getFolder();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
