// Server records and library look-ups against a user library of 100,000 files: applying
// 10,000 server records in pages of 100 (half new files, half updates of known ones, each
// with tags, attributes and audio attributes; target at least 2,000 records/s on two cores),
// 100,000 path resolutions under one user-content root with and without a BasePathCache
// (time and SQL statements per call), and the two analysis selections over every file
// (target under 200 ms each).
#include "Databases/Lookups/BasePathCache.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileExtensions.h"
#include "Items/Item.h"
#include "Databases/SqlStatementCounter.h"
#include "SvAttribs.h"

#include "BenchFolderTree.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Builds one library of 100,000 file records on first use and lets every benchmark share it
// through library(). The read-only ones time path resolution and the two analysis selections; the
// last one applies server records and so makes the library grow. BenchLibrary keeps the ids and
// paths that were inserted, so that later calls can name known files by number. All paths derive
// from benchHome, which main passes to runBenchmarksInPrivateHome, so nothing may build the
// library before that call.
constexpr int files = 100000;
// Files inserted per transaction. It must divide files exactly, as the inner loop has no other
// bound: 100,500 files would become 101,000.
constexpr int batchSize = 1000;
// The page size must divide the run exactly, or the last page would reach past the end of the
// records. Here a run is 100 pages.
constexpr int recordsPerRun = 10000, recordsPerPage = 100;

juce::File benchHome;

juce::File libraryFile()
{
    return benchHome.getChildFile ("library").getChildFile ("local.db");
}

// Used as text, for the root's attribute and as the start of each file path.
juce::String samplesFolder()
{
    return benchHome.getChildFile ("Samples").getFullPathName();
}

/** The library once built: every file below one user-content root, half with a fingerprint. */
struct BenchLibrary
{
    std::unique_ptr<LocalSampleDatabase> database;
    // The leaf folders; file i lies in leaves[i % leaves.size()].
    std::vector<juce::Uuid> leaves;
    // Indexed by file number, as filePaths is: entry i of both describes "file i.wav".
    std::vector<juce::Uuid> fileUuids;
    std::vector<juce::String> filePaths;
    // Fifty random ids, as each default-constructed juce::Uuid is a new one.
    std::vector<juce::Uuid> tags{std::vector<juce::Uuid> (50)};
};

std::unique_ptr<BenchLibrary> buildLibrary()
{
    auto owned = std::make_unique<BenchLibrary>();
    auto& made = *owned;
    // Clears what an earlier library left, so the row count is exactly what this function inserts.
    libraryFile().getParentDirectory().deleteRecursively();
    if (LocalSampleDatabase::create (made.database, libraryFile(), true).failed())
        throw std::runtime_error ("cannot open the library");
    auto& database = *made.database;

    const juce::Uuid root;
    std::vector<juce::String> leafPaths;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        database.insertItem ("Samples", 0, LocalSampleDatabase::rootDirUuid, root, true,
                             CloudItemFlags::newUserContentFolder);
        // Ties the root item to the samples folder on disk, below which all the paths given to
        // localFileToUUID lie.
        CloudItem (&database, root).setAttribute (SvAttribs::localUserContentRoot, samplesFolder());
        auto tree = BenchFolderTree::make (database, root, 0x100);
        made.leaves = std::move (tree.leaves);
        // Kept in the order of made.leaves, because one index below picks both the parent id and
        // the path.
        for (const auto& path : tree.leafPaths)
            leafPaths.push_back (samplesFolder() + "/" + path);
    }

    for (int first = 0; first < files; first += batchSize)
    {
        // One transaction for each 1,000 files, which spares a commit per insert without holding
        // all 100,000 in a single one.
        SqlScopedTransaction transaction (database.getDatabase());
        for (int i = first; i < first + batchSize; ++i)
        {
            const auto leaf = (size_t) (i % (int) made.leaves.size());
            const auto name = "file " + juce::String (i) + ".wav";
            // Appends a new random id, which the insert then reads through back().
            made.fileUuids.emplace_back();
            const auto rowId = database.insertItem (name, 120, made.leaves[leaf], made.fileUuids.back(), false,
                                                    0x300);
            // Even-numbered files get a value, 50,000 in all. It is the number in hex, so file 10
            // gets "a", and no two files share one.
            if (i % 2 == 0)
                database.setAttribute (database.getDatabase(), rowId, SvAttribs::sha256,
                                       juce::String::toHexString (i));
            made.filePaths.push_back (leafPaths[leaf] + "/" + name);
        }
    }
    return owned;
}

std::unique_ptr<BenchLibrary> builtLibrary;

/** Built by the first benchmark that needs it and shared; the server records run last, as they
    add files. */
BenchLibrary& library()
{
    // Built without a lock, so it relies on the benchmarks running on one thread. Callers fetch it
    // before their timing loop, which keeps the build out of the results.
    if (builtLibrary == nullptr)
        builtLibrary = buildLibrary();
    return *builtLibrary;
}

svsdk::Item makeRecord (const juce::Uuid& uuid, const juce::Uuid& parent, const juce::String& name, int number,
                        const BenchLibrary& built)
{
    svsdk::Item record;
    record.uuid = uuid;
    record.parentUuid = parent;
    record.name = name;
    record.bpm = "124";
    record.flags = 0x1124;
    // Number 10 gets tags 10 and 23. The two never coincide: their indices differ by 6 * number +
    // 3, which is odd and so no multiple of 50.
    record.tags = {built.tags[(size_t) (number % 50)], built.tags[(size_t) ((number * 7 + 3) % 50)]};
    record.attributes = {{"product_id", number % 300}, {"file_size", 100000 + number}, {"added_date", "2024"}};
    record.audioAttributes = {{"analysis_version", 3}, {"sample_rate", 44100}, {"file_duration", 1.5},
                              {"num_channels", 2},     {"peak_level", -0.5}};
    return record;
}

void applyServerRecordsInPagesOfAHundred (benchmark::State& state)
{
    auto& built = library();
    auto& database = *built.database;
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Half new files, half updates of files the library has, whose tags change each run.
        std::vector<svsdk::Item> records;
        for (int i = 0; i < recordsPerRun; ++i)
        {
            // Only odd i use this. i = 1 updates file 9 in run 0 and file 10 in run 1. Within a
            // run no file comes up twice, as i * 9 stays below 100,000.
            const auto known = (size_t) ((i * 9 + run) % files);
            // A new file has a fresh id, so each run adds 5,000 rows. An update repeats the name
            // and parent from buildLibrary, so it neither renames nor moves the file.
            records.push_back (i % 2 == 0 ? makeRecord (juce::Uuid(), built.leaves[(size_t) i % built.leaves.size()],
                                                        "server " + juce::String (i) + ".wav", i + run, built)
                                          : makeRecord (built.fileUuids[known],
                                                        built.leaves[known % built.leaves.size()],
                                                        "file " + juce::String ((int) known) + ".wav", i + run, built));
        }
        ++run;
        state.ResumeTiming();

        // Handed to all 100 pages without a reset; the check after them expects the total of
        // 10,000.
        int updated = 0;
        bool pinnedSeen = false;
        for (size_t first = 0; first < records.size(); first += recordsPerPage)
        {
            const std::vector<svsdk::Item> page (records.begin() + (long) first,
                                                 records.begin() + (long) (first + recordsPerPage));
            if (! database.updateCloudItemsFromServer (page, updated, pinnedSeen))
                state.SkipWithError ("a page was not applied");
        }
        if (updated != recordsPerRun)
            state.SkipWithError ("not every record was applied");
    }
    // The framework multiplies the value by the iterations and divides by the time, which is wall
    // time here because of UseRealTime.
    state.counters["records_per_s"] =
        benchmark::Counter ((double) recordsPerRun, benchmark::Counter::kIsIterationInvariantRate);
}

void resolveLocalFiles (benchmark::State& state)
{
    auto& built = library();
    auto& database = *built.database;
    const bool withCache = state.range (0) != 0;
    constexpr int calls = 100000;

    // Created after library(), so the statements that built the library are not counted.
    svtest::SqlStatementCounter statements (*database.getDatabase().getConnection());
    int missing = 0;
    double elapsedMs = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // A new cache for each iteration, so the cost of filling it is part of every measurement.
        LocalSampleDatabase::BasePathCache cache;
        // 13 shares no factor with 100,000, so i * 13 % files visits every file once, in steps of
        // 13 rather than in insertion order.
        for (int i = 0; i < calls; ++i)
            if (database.localFileToUUID (built.filePaths[(size_t) (i * 13 % files)], withCache ? &cache : nullptr)
                    .isNull())
                ++missing;
        elapsedMs += juce::Time::getMillisecondCounterHiRes() - start;
    }
    if (missing != 0)
        state.SkipWithError ("a file did not resolve");
    // The statement count and the elapsed time both run over all iterations, so both are divided
    // by the calls of all of them.
    const double allCalls = (double) calls * (double) state.iterations();
    state.counters["us_per_call"] = elapsedMs * 1000.0 / allCalls;
    state.counters["queries_per_call"] = (double) statements.getCount() / allCalls;
}

void itemsNeedingReanalysis (benchmark::State& state)
{
    auto& database = *library().database;
    size_t found = 0;
    for (auto _ : state)
        found = database.getItemsNeedingReanalysis (2.0, Sv::getAudioFileExtensions (false), -1, nullptr).size();
    // The size from the last iteration; reporting it shows how many files the selection returned.
    state.counters["found"] = (double) found;
}

void itemsNeedingHash (benchmark::State& state)
{
    auto& database = *library().database;
    size_t found = 0;
    for (auto _ : state)
        found = database.getItemsNeedingHash (nullptr).size();
    state.counters["found"] = (double) found;
}
} // namespace

BENCHMARK (itemsNeedingReanalysis)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (itemsNeedingHash)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (resolveLocalFiles)->ArgName ("basePathCache")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (2);
// Benchmarks run in the order they are registered, so this one must stay last for the others to
// see exactly 100,000 files.
BENCHMARK (applyServerRecordsInPagesOfAHundred)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    // The lambda releases the shared library, so its database need not wait for static destruction
    // after main.
    return runBenchmarksInPrivateHome (argc, argv, "sv-server-items-bench", benchHome,
                                       [] { builtLibrary.reset(); });
}
