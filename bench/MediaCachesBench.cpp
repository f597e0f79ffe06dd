// The media caches: cover cache hits and parallel refreshes, the user-content picture memo,
// a thousand preview downloads on loopback and the preview queue's operations.
#include "BenchDevCloud.h"
#include "Databases/CloudItemLite.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/RemoteImageCache.h"
#include "ImageHandling/UserContentImageCache.h"
#include "Logging/SvDebugLogger.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvWebInputStream.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
// main passes this to runBenchmarksInPrivateHome; the cover benchmark's product database and the
// picture of the memo benchmark are looked for under it.
juce::File home;

std::string webPath (const std::string& path)
{
    return getBenchDevCloud().getBaseUrl (devcloud::Port::web) + path;
}

// The body is one letter repeated, not a real picture or sound, so the benchmarks that use it can
// check that a transfer arrived but not decode it. The path is the one webPath turns into a full
// address on the same port.
void serve (const std::string& path, size_t bytes)
{
    devcloud::ScriptedAnswer answer;
    answer.body = std::string (bytes, 'i');
    getBenchDevCloud().setScriptedAnswer (devcloud::Port::web, path, answer);
}

// The product row leads from id 1 to the cover's address. One lookup before the loop downloads the
// file, so the loop times lookups of a cover that is already on disk.
void BM_CoverCacheHit (benchmark::State& state)
{
    serve ("/covers/hit.png", 40000);
    ProductInformationDatabase products (home.getChildFile ("pid-hit.db"));
    SqlScopedStatement (products.getDatabase(), "create table products (id INTEGER UNIQUE, coverImageUrl TEXT)")
        ->step();
    SqlScopedStatement (products.getDatabase(),
                        "insert into products values (1, '" + juce::String (webPath ("/covers/hit.png")) + "')")
        ->step();
    ProductImageFileLookup lookup (products);
    // This call warms the cache as well as checking it. After SkipWithError the loop below runs no
    // iterations, so a failed download yields no timing.
    if (! lookup.getProductImageFile (1).existsAsFile())
        state.SkipWithError ("the cover did not download");
    for (auto _ : state)
        benchmark::DoNotOptimize (lookup.getProductImageFile (1));
}
BENCHMARK (BM_CoverCacheHit)->Unit (benchmark::kMicrosecond);

void BM_EightParallelCoverDownloads (benchmark::State& state)
{
    const juce::SharedResourcePointer<RemoteImageCache> cache;
    std::vector<SvURL> urls;
    for (int i = 0; i < 8; ++i)
    {
        const auto path = "/covers/parallel" + std::to_string (i) + ".png";
        serve (path, 200000);
        urls.emplace_back (juce::String (webPath (path)));
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // Without this, the files of the previous iteration would still be there when the next
        // refreshes start. It happens with the clock paused, so deleting isn't measured.
        for (const auto& url : urls)
            cache->getCacheFileForUrl (url).deleteFile();
        state.ResumeTiming();
        // A default juce::Time is the epoch, 1 January 1970.
        for (const auto& url : urls)
            cache->refreshInBackground (cache->getCacheFileForUrl (url), url, juce::Time());
        // The refreshes run in the background, so the iteration ends only when the count in flight
        // is back to zero. The sleep can add about a millisecond to the measured time.
        while (cache->getNumRefreshesInFlight() > 0)
            juce::Thread::sleep (1);
    }
    // Eight covers of 200,000 bytes make 1.6 MB per iteration.
    state.SetBytesProcessed (state.iterations() * 8 * 200000);
}
BENCHMARK (BM_EightParallelCoverDownloads)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_UserContentPictureMemoHit (benchmark::State& state)
{
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, {}, true).failed())
        return state.SkipWithError ("no database");
    // A default juce::Uuid is a new random one. The same value names the database row and the
    // cache entry, which is how the item built below finds the picture.
    const juce::Uuid folder;
    database->insertItem ("Folder", 0, LocalSampleDatabase::rootDirUuid, folder, true,
                          CloudItemFlags::newUserContentFolder);
    UserContentImageCache cache;
    cache.addToCache (folder, home.getChildFile ("stemvault.png"));
    const CloudItem item (database.get(), folder);
    for (auto _ : state)
        benchmark::DoNotOptimize (cache.getFromOrAddToCache (item));
}
BENCHMARK (BM_UserContentPictureMemoHit)->Unit (benchmark::kMicrosecond);

/** One 200 KB transfer as the preview agent makes it: what each queued preview costs at least. */
void BM_OnePreviewSizedTransfer (benchmark::State& state)
{
    serve ("/previews/single.ogg", 200 * 1024);
    const SvURL url (juce::String (webPath ("/previews/single.ogg")));
    for (auto _ : state)
    {
        int status = 0;
        // The stream is opened and its whole body copied to memory within the timed part, so each
        // iteration pays for a complete transfer of 204,800 bytes.
        auto transfer = url.createInputStream (false, nullptr, nullptr, {}, 6000, nullptr, &status, 5);
        juce::MemoryOutputStream body;
        if (transfer == nullptr || Sv::copyTransferBody (*transfer, body) != Sv::TransferCopyResult::complete)
            return state.SkipWithError ("transfer failed");
    }
}
BENCHMARK (BM_OnePreviewSizedTransfer)->Unit (benchmark::kMillisecond)->UseRealTime();

/** Every item's link is the one scripted preview. */
class OneLinkApi : public PreviewApiInterface
{
public:
    // Fills in the link before returning and ignores the uuid, so asking for a link costs no
    // request to the server and the downloads themselves dominate.
    ServerOutcome requestPreviewLink (const juce::String&, SvURL* link, bool* noised) override
    {
        *link = SvURL (juce::String (webPath ("/previews/bench.ogg")));
        *noised = false;
        return ServerOutcome::completed;
    }
    // Only single links are on offer; a request for a batch is always turned down.
    ServerOutcome requestPreviewLinks (const juce::StringArray&, std::vector<PreviewLinkResponse>&) override
    {
        return ServerOutcome::rejected;
    }
};

// Checks the order of the downloads as the notices arrive. expectedHashes must be filled in
// request order before the first request, with an entry for each notice to come.
class CountingListener : public PreviewDownloadAgent::Listener
{
public:
    void previewDownloadFolderUpdated (const juce::File&, const juce::String& hash, bool,
                                       PreviewDownloadAgent::DownloadResult result) override
    {
        // heard is still the index of this notice, so the comparison must come before the
        // increment: the third notice is checked against expectedHashes[2]. Once inOrder is false
        // it stays false until the listener is reset.
        inOrder = inOrder && hash == expectedHashes[(size_t) heard];
        failed += result != PreviewDownloadAgent::DownloadResult::downloaded ? 1 : 0;
        ++heard;
    }
    std::vector<juce::String> expectedHashes;
    int heard = 0, failed = 0;
    bool inOrder = true;
};

// Queues a thousand previews at once and waits until the listener has heard of each. All share one
// link, but every request has its own uuid and hash.
void BM_ThousandQueuedPreviews (benchmark::State& state)
{
    serve ("/previews/bench.ogg", 200 * 1024);
    OneLinkApi api;
    std::unique_ptr<LocalSampleDatabase> library;
    if (LocalSampleDatabase::create (library, {}, true).failed())
        return state.SkipWithError ("no database");
    PreviewDownloadLinkCache links (api);
    PreviewDownloadAgent agent (api, links);
    CountingListener listener;
    agent.addListener (&listener);
    for (auto _ : state)
    {
        state.PauseTiming();
        // An emptied folder means that no preview of the previous iteration can stand in for a
        // download.
        agent.getCacheFolder().deleteRecursively();
        agent.getCacheFolder().createDirectory();
        // Assigned in place, so the pointer the agent holds stays valid while the counts go back
        // to 0, inOrder to true and the expected hashes to none.
        listener = {};
        std::vector<juce::Uuid> uuids (1000);
        // Pads the index to 64 hex digits to give distinct hashes: 255 becomes 62 zeros followed
        // by ff.
        for (int i = 0; i < 1000; ++i)
            listener.expectedHashes.push_back (juce::String::toHexString (i).paddedLeft ('0', 64));
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            agent.requestQueue.requestPreviewFile (uuids[(size_t) i], listener.expectedHashes[(size_t) i], false);
        // Failed downloads count as heard too, so the wait ends at the thousandth notice whatever
        // the results. Running the message loop in slices of 5 ms lets messages posted to this
        // thread be handled meanwhile.
        while (listener.heard < 1000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    if (! listener.inOrder || listener.failed > 0)
        state.SkipWithError ("previews out of order or failed");
    state.SetBytesProcessed (state.iterations() * 1000 * 200 * 1024);
    // The listener is declared after the agent and so is destroyed first; the agent must not keep
    // a pointer to it.
    agent.removeListener (&listener);
}
BENCHMARK (BM_ThousandQueuedPreviews)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

// Stands in where the queue's constructor wants a thread. The benchmark never starts it.
class IdleThread : public juce::Thread
{
public:
    IdleThread() : juce::Thread ("idle") {}
    void run() override {}
};

// Fills a queue with 10,000 entries that differ only in their uuid, looks up 100 of them (0, 100,
// 200 and so on), cancels their 100 neighbours (1, 101, 201) and completes the remaining 9,900
// from the front. Building and destroying the queue is part of the time.
void BM_QueueOperationsOnTenThousandEntries (benchmark::State& state)
{
    IdleThread thread;
    SvDebugLogger log ("PreviewQueueBench");
    std::vector<juce::Uuid> uuids (10000);
    for (auto _ : state)
    {
        PreviewDownloadAgentQueue queue (thread, log);
        for (const auto& uuid : uuids)
            queue.requestPreviewFile (uuid, "0123456789abcdef0123", false);
        for (size_t i = 0; i < uuids.size(); i += 100)
            benchmark::DoNotOptimize (queue.contains (uuids[i]));
        for (size_t i = 1; i < uuids.size(); i += 100)
            queue.cancelRequestFor (uuids[i]);
        while (! queue.isEmpty())
            queue.markFirstComplete (queue.peekFirst().uuid);
    }
}
BENCHMARK (BM_QueueOperationsOnTenThousandEntries)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "media_caches_bench", home, [] { getBenchDevCloud().stop(); });
}
