// The product sync's writes: a stream import of 50,000 products (about 150 MB of XML after
// decompression) with the resident-memory growth it causes (target below 50 MB, one product
// parsed at a time), and an incremental update of 5,000 changed products in one transaction.
#include "ServerApi/CoreApi.h"
#include "ServerQueue/Products/CorePidSync.h"

#include "PrivateBenchmarkHome.h"
#include "ResidentMemory.h"
#include "SilentBus.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{
constexpr int streamedProducts = 50000;
constexpr int changedProducts = 5000;

// Set up through runBenchmarksInPrivateHome, which main hands it to. catalogueFile reads it on its
// first call, inside a benchmark, not during static initialisation.
juce::File home;

/** About 3 KB of product XML, as the catalogue file carries it. */
juce::String productXml (int id)
{
    // The repeated sentence has 47 characters, so 55 copies give 2,585 bytes, the bulk of each
    // record. The label name and label id both come from id % 300, so products share 300 labels: 1
    // and 301 both get label 1.
    return "<product><id>" + juce::String (id) + "</id><title>Pack " + juce::String (id) +
           "</title><techspec>24-bit WAV</techspec><description>" +
           juce::String::repeatedString ("A long description of the pack and its sounds. ", 55) +
           "</description><short_description>Short</short_description><label_name>Label " + juce::String (id % 300) +
           "</label_name><label_id>" + juce::String (id % 300) +
           "</label_id><main_genre>House</main_genre><genres><genre>House</genre><genre>Techno</genre></genres>"
           "<content_types><content_type>Loops</content_type></content_types><cloud_shop>true</cloud_shop>"
           "<free>false</free><released_at>2021-03-04T05:06:07Z</released_at></product>\n";
}

/** Changed products answered in one page; nothing else is asked. */
class ChangedProductsApi : public CoreApi
{
public:
    ServerOutcome getPagedProductInformation (juce::int64, const PagedElementCallback& callback) override
    {
        // The time argument is ignored, so each call delivers the same ids 1 to 5,000. Each
        // element is parsed just before its callback and freed right after it, and a callback
        // returning false ends the page as cancelled.
        for (int id = 1; id <= changedProducts; ++id)
            if (const auto element = juce::parseXML (productXml (id)); element == nullptr || ! callback (*element))
                return ServerOutcome::cancelled;
        return ServerOutcome::completed;
    }
};

/** The compressed catalogue, written once, product by product. */
juce::File catalogueFile()
{
    static const auto file = []
    {
        const auto gz = home.getChildFile ("products.xml.gz");
        juce::FileOutputStream out (gz);
        // Level 1 is the fastest compression. The gzip window bits write the header that
        // gzipFormat expects on reading. zip is destroyed before out, so the compressed tail is
        // flushed before the file closes.
        juce::GZIPCompressorOutputStream zip (out, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        zip << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
        for (int id = 1; id <= streamedProducts; ++id)
            zip << productXml (id);
        zip << "</products>\n";
        return gz;
    }();
    return file;
}

void BM_StreamImportOf50000Products (benchmark::State& state)
{
    const auto file = catalogueFile();
    ChangedProductsApi api;
    SilentBus bus;
    CorePidSync sync (api, bus);
    long long growth = 0;
    for (auto _ : state)
    {
        // Read before the streams are opened, so their buffers count towards the growth.
        const auto before = residentBytes();
        juce::FileInputStream input (file);
        // false leaves ownership with the stack object input. Both streams are made anew in each
        // iteration, because an import consumes them.
        juce::GZIPDecompressorInputStream gzip (&input, false, juce::GZIPDecompressorInputStream::gzipFormat);
        if (! sync.updateDatabaseFromZipStream (gzip))
            state.SkipWithError ("the import failed");
        // Keeps the largest growth of the iterations: 30 MB and then 2 MB report 30 MB. As growth
        // starts at 0, a shrinking process reports 0.
        growth = std::max (growth, residentBytes() - before);
    }
    // kIsRate divides by the elapsed time, which UseRealTime makes wall-clock time: two iterations
    // count 100,000 products.
    state.counters["products/s"] =
        benchmark::Counter ((double) streamedProducts * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["rss_growth_MB"] = (double) growth / (1024.0 * 1024.0);
}
BENCHMARK (BM_StreamImportOf50000Products)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void BM_IncrementalUpdateOf5000Products (benchmark::State& state)
{
    ChangedProductsApi api;
    SilentBus bus;
    CorePidSync sync (api, bus);
    for (auto _ : state)
        if (! sync.incrementalUpdate (0, [] { return false; }))
            state.SkipWithError ("the update failed");
    state.counters["products/s"] =
        benchmark::Counter ((double) changedProducts * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_IncrementalUpdateOf5000Products)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    ::setenv ("XDG_CACHE_HOME", "", 1);
    return runBenchmarksInPrivateHome (argc, argv, "sv-pid-sync-bench", home);
}
