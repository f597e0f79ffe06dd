// Uploads and item downloads against the development cloud on loopback: hashing and uploading
// a 1 GiB file (MB/s of the hash and of the PUT, resident-memory growth: the PUT streams from
// disk), downloading a 1 GiB item file to disk through the item downloader (MB/s and
// resident-memory growth: the body is held only a few MiB at a time), and a bulk download of
// 200 small items on 4 threads.
#include "PrivateBenchmarkHome.h"
#include "ResidentMemory.h"

#include "BenchDevCloudSignIn.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "FastSHA256.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreBulkDownloader.h"
#include "ServerApi/CoreCloudDataUploader.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "Databases/Items/CloudItem.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace
{
juce::File home;

void signIn (CoreApi& api)
{
    configureForDevCloud (api);
}

juce::File writeGiB()
{
    constexpr juce::int64 size = 1LL << 30;
    const auto file = home.getChildFile ("big.wav");
    juce::FileOutputStream out (file);
    juce::HeapBlock<char> block (1 << 20);
    for (int i = 0; i < (1 << 20); ++i)
        block[i] = (char) (i * 37 + 11);
    for (juce::int64 written = 0; written < size; written += 1 << 20)
        out.write (block, 1 << 20);
    return file;
}

void BM_EnsureUploadedOf1GiB (benchmark::State& state)
{
    const auto file = writeGiB();
    const auto size = (double) file.getSize();

    // The hash alone, as the uploader takes it (streamed in blocks).
    const auto hashStart = juce::Time::getMillisecondCounterHiRes();
    {
        juce::FileInputStream input (file);
        benchmark::DoNotOptimize (tkf::FastSHA256 (input, -1).toHexString());
    }
    const auto hashMs = juce::Time::getMillisecondCounterHiRes() - hashStart;

    CoreApi api;
    signIn (api);
    double totalMs = 0;
    long long peakGrowth = 0;
    int failures = 0;
    for (auto _ : state)
    {
        CoreCloudDataUploader::UploadResult result;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto growth =
            peakResidentGrowthDuring ([&] { result = CoreCloudDataUploader (api).ensureUploaded (file, {}); });
        totalMs = juce::Time::getMillisecondCounterHiRes() - start;
        failures += result.outcome == ServerOutcome::completed ? 0 : 1;
        peakGrowth = std::max (peakGrowth, growth);
    }
    const double mb = size / 1.0e6;
    state.counters["hash_MBps"] = mb / (hashMs / 1000.0);
    state.counters["put_MBps"] = mb / ((totalMs - hashMs) / 1000.0); // the rest is presign, PUT and complete
    state.counters["rss_growth_MiB"] = (double) peakGrowth / (1 << 20);
    state.counters["failures"] = failures;
    file.deleteFile();
}
BENCHMARK (BM_EnsureUploadedOf1GiB)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

/** A fresh library database of that name in the private home, the library folder named;
    null (and the benchmark skipped) when it does not open. */
std::unique_ptr<LocalSampleDatabase> openLibrary (benchmark::State& state, const juce::String& fileName)
{
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, home.getChildFile ("Library").getFullPathName());
    std::unique_ptr<LocalSampleDatabase> library;
    if (LocalSampleDatabase::create (library, home.getChildFile (fileName), true).failed())
    {
        state.SkipWithError ("library did not open");
        return nullptr;
    }
    return library;
}

/** The server links the item to a file of its own on the web port, answered as scripted. */
void linkItemToFile (const juce::Uuid& item, const devcloud::ScriptedAnswer& file)
{
    auto& server = getBenchDevCloud();
    const auto uuid = item.toDashedString().toStdString();
    const auto filePath = "/bench/items/" + uuid + ".wav";
    devcloud::ScriptedAnswer link;
    link.body = "<?xml version=\"1.0\"?><cloud_item><download>" + server.getBaseUrl (devcloud::Port::web) + filePath +
                "</download></cloud_item>";
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/" + uuid + ".xml", link);
    server.setScriptedAnswer (devcloud::Port::web, filePath, file);
}

void BM_ItemDownloadOf1GiB (benchmark::State& state)
{
    constexpr juce::int64 size = 1LL << 30;
    auto library = openLibrary (state, "big.db");
    if (library == nullptr)
        return;
    const juce::Uuid pack, item;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Big Pack", 0, LocalSampleDatabase::rootDirUuid, pack, true, 1);
        library->insertItem ("big.wav", 0, pack, item, false, 1);
    }
    devcloud::ScriptedAnswer file;
    file.generatedBytes = size;
    linkItemToFile (item, file);

    CoreApi api;
    signIn (api);
    CoreCloudItemDownloader downloader (api, true);
    long long peakGrowth = 0;
    int failures = 0;
    for (auto _ : state)
        peakGrowth = std::max (peakGrowth, peakResidentGrowthDuring (
                                               [&]
                                               {
                                                   const CloudItem target (library.get(), item);
                                                   failures += downloader.download (target) ? 0 : 1;
                                               }));
    state.SetBytesProcessed (state.iterations() * size);
    state.counters["rss_growth_MiB"] = (double) peakGrowth / (1 << 20);
    state.counters["failures"] = failures;
    library.reset();
    home.getChildFile ("Library").deleteRecursively();
}
BENCHMARK (BM_ItemDownloadOf1GiB)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_DownloadAllOf200ItemsOn4Threads (benchmark::State& state)
{
    auto library = openLibrary (state, "local.db");
    if (library == nullptr)
        return;

    // 200 items the server links to small files of their own.
    const juce::Uuid pack;
    std::vector<juce::Uuid> uuids (200);
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Pack", 0, LocalSampleDatabase::rootDirUuid, pack, true, 1);
        for (size_t i = 0; i < uuids.size(); ++i)
        {
            library->insertItem ("item " + juce::String ((int) i) + ".wav", 0, pack, uuids[i], false, 1);
            devcloud::ScriptedAnswer bytes;
            bytes.body = std::string (16384, (char) ('a' + i % 26));
            linkItemToFile (uuids[i], bytes);
        }
    }

    CoreApi api;
    signIn (api);
    CoreCloudItemDownloader downloader (api, true);
    int failures = 0;
    for (auto _ : state)
    {
        CoreBulkDownloader bulk (downloader, *library, 4);
        for (const auto& outcome : bulk.downloadAll (uuids))
            failures += outcome.outcome == ServerOutcome::completed ? 0 : 1;
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) uuids.size());
    state.counters["failures"] = failures;
    library.reset();
}
BENCHMARK (BM_DownloadAllOf200ItemsOn4Threads)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-cloud-data-transfers-bench", home,
                                       [] { getBenchDevCloud().stop(); });
}
