// The first library sync of 100,000 items (500 pages of 200) from the development cloud over
// loopback into a fresh local.db: items per second and the longest single write transaction.
#include "BenchDevCloudSignIn.h"
#include "ServerApi/CoreApi.h"
#include "ServerQueue/CoreLibrarySync.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Files/SvFileLocations.h"
#include "Network/SvServerEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "DevCloudServer.h"
#include "PrivateBenchmarkHome.h"
#include "SilentBus.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
// Written into series.txt as the series' count, so the size of the library that the server offers
// follows from this one number.
constexpr int seriesItems = 100000;

// main passes this to runBenchmarksInPrivateHome; the fixture copy and the numbered databases are
// both placed under it.
juce::File home;

/** The fixture with a series of 100,000 items, in the benchmark's home. */
juce::File makeLargeFixture()
{
    const auto folder = home.getChildFile ("fixture");
    juce::File (SV_DEVCLOUD_FIXTURE).copyDirectoryTo (folder);
    // Written after the copy, so that it replaces any series.txt the fixture brought along. Only
    // the copy in the benchmark's home changes.
    folder.getChildFile ("series.txt")
        .replaceWithText ("count = " + juce::String (seriesItems) +
                          "\nname = Series Loop %d.wav\nproduct_id = 900\nproduct_name = Dev Series Pack\n");
    return folder;
}

void firstLibrarySyncOf100000Items (benchmark::State& state)
{
    SignedInDevCloud cloud (makeLargeFixture().getFullPathName().toStdString());
    if (! cloud.getProblem().empty())
    {
        state.SkipWithError (cloud.getProblem().c_str());
        return;
    }
    auto& api = cloud.api;
    SilentBus bus;

    double longestHoldMs = 0.0;
    juce::int64 items = 0;
    int failures = 0, run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<LocalSampleDatabase> library;
        // Numbered per run (local1.db, local2.db), so that no run syncs into a database an earlier
        // one has filled.
        const auto file = home.getChildFile ("local" + juce::String (++run) + ".db");
        failures += LocalSampleDatabase::create (library, file, true).wasOk() ? 0 : 1;
        if (library == nullptr)
            break;
        // Keeps the maximum, not a sum: holds of 3, 12 and 7 ms leave 12.
        library->getDatabase().getConnection()->getLockTimings().setHoldCallback (
            [&longestHoldMs] (const SqlLockTimings::Hold& hold)
            { longestHoldMs = std::max (longestHoldMs, hold.heldMs); });
        // This file lies outside the numbered database, so a new database alone would leave the
        // previous run's copy in place.
        Sv::getUserFileLocation ("inbound_timestamp.dat", {}, true).deleteFile();
        CoreLibrarySync sync (api, bus, *library);
        state.ResumeTiming();

        // A result of 0 counts as success, and any other adds one failure. The first callback
        // never asks the sync to stop.
        failures += sync.sync (
                        1700000000, [] { return false; }, [] {}, {}) == 0
                        ? 0
                        : 1;

        state.PauseTiming();
        items += library->getItemCount() - 1;
        // Cleared before the library closes, so that a transaction made while closing can't enter
        // the figure.
        library->getDatabase().getConnection()->getLockTimings().setHoldCallback ({});
        library.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (items);
    state.counters["longest_transaction_ms"] = longestHoldMs;
    state.counters["failures"] = failures;
}
// Wall time is what counts here, because the sync also waits for answers over loopback.
BENCHMARK (firstLibrarySyncOf100000Items)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "library_sync_bench", home);
}
