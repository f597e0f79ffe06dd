// The sync thread working a queue of 10,000 level-8 changes against the development cloud
// on loopback: entries per second.
#include "BenchDevCloudSignIn.h"
#include "BenchLibrary.h"
#include "PrivateBenchmarkHome.h"
#include "SilentBus.h"

#include "DevCloudServer.h"
#include "Databases/LocalSampleDatabase.h"
#include "Network/SvServerEndpoints.h"
#include "ServerApi/CoreApi.h"
#include "ServerQueue/CoreDiskQueueReader.h"
#include "ServerQueue/CoreSyncProcessor.h"
#include "ServerQueue/ServerQueueFile.h"
#include "ServerQueue/SyncInboundPasses.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <sqlite3.h>

namespace
{
// main passes this to runBenchmarksInPrivateHome; the library, the numbered queue files and the
// upload report are kept under it.
juce::File home;

/** Inbound passes with nothing to do, so only the queue is measured. */
class NoInboundPasses : public SyncInboundPasses
{
public:
    bool hasCompletedLibrarySyncBefore() override { return true; }
    void syncProducts (juce::int64, const ShouldStop&) override {}
    int syncLibrary (juce::int64, const ShouldStop&, const Pause&, const ReportProgress&) override { return 0; }
    double getLibraryProgress() override { return 1.0; }
    int syncCollections (juce::int64, const ShouldStop&, const Pause&) override { return 0; }
    double getCollectionsProgress() override { return 1.0; }
    void syncPackFavourites() override {}
    void fetchVectors (const ShouldStop&, const Pause&) override {}
    bool maintainVectorIndex (const ShouldStop&) override { return false; }
    void requestFullResync (bool) override {}
    void requestCollectionsResync() override {}
    void requestPidResync() override {}
    bool requestPidResyncForMissingProducts (int) override { return false; }
};

// Writes the queue file directly through SQLite and closes it again, so the rows are committed
// before the processor is built.
void fillQueue (const juce::File& file, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open (file.getFullPathName().toRawUTF8(), &db);
    sqlite3_exec (db, ServerQueueFile::schema, nullptr, nullptr, nullptr);
    // One transaction around all the inserts means one commit to disk instead of 10,000.
    sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Only the change text varies. The fixed priority of 8 is the level whose size the benchmark
    // polls.
    sqlite3_prepare_v2 (db, "INSERT INTO priorityqueue (type, change, priority) VALUES (2, ?, 8)", -1, &insert,
                        nullptr);
    for (int i = 0; i < rows; ++i)
    {
        // Each row gets a new uuid and a numbered name, such as Tag 7 for i = 7, so that no two
        // changes concern the same uuid.
        const auto xml = "<n uuid='" + juce::Uuid().toDashedString() + "' name='Tag " + juce::String (i) +
                         "' parentId='' colour='255'/>";
        // SQLITE_TRANSIENT has SQLite copy the text at once; the pointer comes from a string that
        // lives only for this pass of the loop.
        sqlite3_bind_text (insert, 1, xml.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_step (insert);
        // A statement that has been stepped must be reset before it can take the next binding.
        sqlite3_reset (insert);
    }
    // sqlite3_close refuses to close a connection that still has an open statement, so finalizing
    // comes first.
    sqlite3_finalize (insert);
    sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close (db);
}

void drainTenThousandLevel8Entries (benchmark::State& state)
{
    constexpr int rows = 10000;
    SignedInDevCloud cloud (SV_DEVCLOUD_FIXTURE);
    if (! cloud.getProblem().empty())
    {
        state.SkipWithError (cloud.getProblem().c_str());
        return;
    }
    auto& api = cloud.api;
    SilentBus bus;
    std::unique_ptr<LocalSampleDatabase> library;
    openBenchLibrary (library, home.getChildFile ("local.db"));

    int run = 0, left = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto queueFile = home.getChildFile ("queue" + juce::String (++run) + ".db");
        fillQueue (queueFile, rows);
        CoreSyncProcessor::Options options;
        options.inbound = std::make_unique<NoInboundPasses>();
        options.queueFile = queueFile;
        options.rejectedUploadsReport = home.getChildFile ("report.txt");
        CoreSyncProcessor processor (api, nullptr, bus, *library, std::move (options));
        // Told before start and with the clock paused, so the measured span begins with a
        // processor that already counts as signed in.
        processor.authStateChanged (AuthState::loggedIn);
        // A second view of the same file: the benchmark follows the processor's progress through
        // what is left in the queue, without asking the processor itself.
        CoreDiskQueueReader reader;
        reader.open (queueFile);
        state.ResumeTiming();

        processor.start();
        // Ends only when level 8 is empty, with no time limit. Polling every 5 ms can add about
        // that much to the result.
        while (reader.getSize (8) > 0)
            juce::Thread::sleep (5);

        state.PauseTiming();
        processor.stop();
        // Read once more after the processor has stopped, so rowsLeft describes the queue's final
        // state.
        left += reader.getSize (8);
        state.ResumeTiming();
    }
    // Items are queue rows: 10,000 drained in 20 seconds would show as 500 per second.
    state.SetItemsProcessed ((juce::int64) state.iterations() * rows);
    state.counters["rowsLeft"] = left;
}
BENCHMARK (drainTenThousandLevel8Entries)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "outbound_drain_bench", home);
}
