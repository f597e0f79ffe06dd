// Adding a 10,000-file outside folder (100 folders of 100 files) to Cloud Storage: rows per
// second of the engine's thread, from the drop to the last row.
#include "CloudStorage/CloudStorage.h"
#include "CloudStorage/StorageQuotaProvider.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ServerQueue/ServerQueueAction.h"
#include "ServerQueue/ServerQueueWriter.h"
#include "UserContent/UserContentUiEvents.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace
{
constexpr int folderCount = 100, filesPerFolder = 100;
juce::File benchHome;

// Stands in for the server queue: counts the actions and sends nothing.
struct CountingWriter final : public ServerQueueWriter
{
    void enqueue (ServerQueueAction* action) override
    {
        // Takes ownership of the raw pointer, so the action is destroyed when this returns.
        std::unique_ptr<ServerQueueAction> owned (action);
        ++actions;
    }
    // Atomic because the engine works while the benchmark's thread waits for it.
    std::atomic<int> actions{0};
};

// A limit of 2^50 bytes with nothing used, so these tiny files cannot reach the quota.
struct OpenQuota final : public StorageQuotaProvider
{
    juce::int64 getStorageLimit() const override { return juce::int64 (1) << 50; }
    juce::int64 getStorageUsed() const override { return 0; }
};

struct NoEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}
};

// Creates the tree only when its root is missing, so later calls reuse it. Each file holds just
// its number as text, "7" in "sample 7.wav", so a few bytes at most and no real audio. With the
// root and the 100 folders the tree has 10,101 entries.
juce::File buildTreeOnce()
{
    const auto root = benchHome.getChildFile ("Outside/Pack");
    if (! root.isDirectory())
        for (int folder = 0; folder < folderCount; ++folder)
        {
            const auto dir = root.getChildFile ("Folder " + juce::String (folder));
            dir.createDirectory();
            for (int file = 0; file < filesPerFolder; ++file)
                dir.getChildFile ("sample " + juce::String (file) + ".wav").replaceWithText (juce::String (file));
        }
    return root;
}

void BM_AddOutsideFolderToCloudStorage (benchmark::State& state)
{
    const auto tree = buildTreeOnce();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<LocalSampleDatabase> database;
        const auto file = benchHome.getChildFile ("local.db");
        // Removes the library of an earlier round, so each one starts from an empty database.
        file.deleteFile();
        if (LocalSampleDatabase::create (database, file, true).failed())
        {
            state.SkipWithError ("cannot create the library");
            return;
        }
        // The library must be ready before the storage folder is inserted and the rows are
        // counted.
        while (! database->isReady())
            juce::Thread::sleep (10);
        const juce::Uuid storage;
        {
            // The scope ends the transaction before the engine is made, so the engine does not
            // start while it is open.
            SqlScopedTransaction transaction (database->getDatabase());
            database->insertItem ("Cloud Storage", 0, LocalSampleDatabase::rootDirUuid, storage, true,
                                  CloudItemFlags (CloudItemFlags::newCloudStorageFolder).set (CloudItemFlags::SYNCED));
        }
        ArchiveDatabase archive (benchHome.getChildFile ("archive.db"));
        CountingWriter writer;
        OpenQuota quota;
        NoEvents events;
        auto engine =
            std::make_unique<CloudStorage> (*database, archive, quota, events, &writer, nullptr, nullptr, [] {});
        // Counted after the storage folder went in, so the difference below holds only what the
        // add itself brought.
        const auto rowsBefore = database->getItemCount();
        state.ResumeTiming();

        // The call only queues the work, so the round has to wait until the engine is idle. The 1
        // ms sleep between looks can add about that much to the time.
        engine->enqueueStorageAdd (CloudItem (database.get(), storage),
                                   {DraggedItem{juce::Uuid::null(), tree.getFullPathName(), true}},
                                   CloudStorageControl::keepBoth);
        while (! engine->isIdle())
            juce::Thread::sleep (1);

        state.PauseTiming();
        const auto rows = database->getItemCount() - rowsBefore;
        state.counters["rows"] = (double) rows;
        // kIsRate divides the row count by the measured time, which is wall time here because of
        // UseRealTime. CPU time would miss the work, as this thread mostly sleeps.
        state.counters["rows_per_s"] = benchmark::Counter ((double) rows, benchmark::Counter::kIsRate);
        state.counters["folder_creates_queued"] = (double) writer.actions.load();
        // The engine holds a reference to the database, so it must go first.
        engine.reset();
        database.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_AddOutsideFolderToCloudStorage)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    // The benchmarks run inside this call, after benchHome has been given its folder.
    return runBenchmarksInPrivateHome (argc, argv, "sv-cloud-storage-bench", benchHome);
}
