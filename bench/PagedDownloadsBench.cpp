// The larger cloud reads: one product page of 1,500 items parsed into items, the collections
// index over 20 pages, and a 100 MB item download streamed to its file, all against the
// development cloud on loopback.
#include "PrivateBenchmarkHome.h"

#include "BenchDevCloudSignIn.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "Items/Item.h"
#include "Network/PagedDownloadKinds.h"
#include "Network/SvServerEndpoints.h"
#include "ServerApi/CoreApi.h"

#include <sys/resource.h>

namespace
{
// main passes this to runBenchmarksInPrivateHome; the big download is written below it.
juce::File home;

devcloud::DevCloudServer& getServer()
{
    return getBenchDevCloud();
}

// One client is shared by the benchmarks that make requests. The second static makes its
// configuration run once, on the first call and after the client has been constructed.
CoreApi& getApi()
{
    static CoreApi api;
    static const bool configured = []
    {
        configureForDevCloud (api);
        return true;
    }();
    juce::ignoreUnused (configured);
    return api;
}

devcloud::ScriptedAnswer ok (std::string body)
{
    devcloud::ScriptedAnswer answer;
    answer.body = std::move (body);
    return answer;
}

/** A page as the server sends a product's items: tags, attributes, audio attributes and a
    pending vector per item. */
std::string productPage (int count)
{
    // States a single page and puts the count in both totals, so the header agrees with the items
    // that follow.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_items><paging_meta><pages_count>1</"
                      "pages_count><total_count>" +
                      std::to_string (count) + "</total_count></paging_meta><total_items_on_page>" +
                      std::to_string (count) + "</total_items_on_page>";
    for (int i = 0; i < count; ++i)
    {
        char uuid[40];
        // Twelve padded digits complete a uuid of 36 characters, which fits the buffer with its
        // terminator: item 42 ends in 000000000042.
        std::snprintf (uuid, sizeof (uuid), "5e71e500-0000-4000-8000-%012d", i);
        xml += std::string ("<cloud_item><uuid>") + uuid + "</uuid><parent_uuid>" + uuid +
               "</parent_uuid><name>Bench Loop " + std::to_string (i) +
               " 120 BPM C minor.wav</name><flags>3</flags><bpm>120.0</bpm><description>A loop of the bench "
               "pack with a description long enough to be typical</description><cloud_data><fingerprint>" +
               std::string (64, 'a') + "</fingerprint></cloud_data><tags>";
        // The six tags differ in their last digit, 0 to 5, and are the same for every item.
        for (int t = 0; t < 6; ++t)
            xml += "<tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c0" + std::to_string (t) + "</uuid></tag>";
        xml += "</tags><attributes><attribute name=\"product_id\">777</attribute><attribute name=\"file_size\">"
               "1234567</attribute><attribute name=\"duration\">8.0</attribute><attribute name=\"sample_rate\">"
               "44100</attribute><attribute name=\"channels\">2</attribute></attributes><audio_attributes>";
        // Values vary by attribute and item: the first is 0.1000, and attribute 21 of item 1,499
        // is 0.3276 (1000 + 777 + 1499).
        for (int a = 0; a < 22; ++a)
            xml += "<attribute name=\"audio_" + std::to_string (a) + "\">0." + std::to_string (1000 + a * 37 + i) +
                   "</attribute>";
        // 64 floats of four bytes are 256 bytes, which base64 turns into 86 groups of four
        // characters, hence the 344 below.
        xml += "</audio_attributes><vectors><vector name=\"harmony\" status=\"ok\" digest=\"d\" "
               "encoding=\"f32le+base64\" dimension=\"64\">" +
               std::string (344, 'A') + "</vector></vectors></cloud_item>";
    }
    return xml + "</cloud_items>\n";
}

// Times the whole path from request to items. The product number 777 must match the scripted path,
// and the page is built once before the loop.
void BM_ProductPageOf1500Items (benchmark::State& state)
{
    const auto page = productPage (1500);
    getServer().setScriptedAnswer (devcloud::Port::api, "/api/products/777.xml", ok (page));
    auto& api = getApi();
    ProductSpecification product (777);
    for (auto _ : state)
    {
        int pages = 0, total = 0;
        std::vector<svsdk::Item> items;
        // The outcome alone isn't enough: a page that was accepted but yielded fewer items would
        // look fast, so the count is checked as well.
        if (api.requestDatabaseCopyXml (1, pages, total, items, product, nullptr) != ServerOutcome::completed ||
            items.size() != 1500)
            state.SkipWithError ("the page was not read");
    }
    state.counters["MB"] = (double) page.size() / 1.0e6;
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) page.size());
}
BENCHMARK (BM_ProductPageOf1500Items)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

// The same page parsed straight from memory, without the request. Compared with the benchmark
// above, it shows how much of that time is parsing.
void BM_ParseProductPageOf1500Items (benchmark::State& state)
{
    const auto page = productPage (1500);
    for (auto _ : state)
    {
        std::vector<svsdk::Item> items;
        const auto root = juce::parseXML (juce::String::fromUTF8 (page.data(), (int) page.size()));
        for (const auto* child : root->getChildWithTagNameIterator ("cloud_item"))
            items.push_back (svsdk::Item::createFromXml (child));
        benchmark::DoNotOptimize (items.data());
    }
}
BENCHMARK (BM_ParseProductPageOf1500Items)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

// Reads 20 pages of 50 collections. Their numbers, p * 50 + c, run from 0 to 999 without repeats,
// so the complete index has 1,000 rows.
void BM_CollectionsIndexOf20Pages (benchmark::State& state)
{
    std::vector<devcloud::ScriptedAnswer> pages;
    for (int p = 0; p < 20; ++p)
    {
        std::string xml = "<collections><paging_meta><pages_count>20</pages_count></paging_meta>";
        for (int c = 0; c < 50; ++c)
        {
            char uuid[40];
            std::snprintf (uuid, sizeof (uuid), "7d1e0b22-0000-4000-8000-%012d", p * 50 + c);
            xml += std::string ("<collection><uuid>") + uuid + "</uuid><version>3</version><name>Collection " +
                   std::to_string (p * 50 + c) +
                   "</name><description>d</description><author>a</author>"
                   "<updated_at>1700000000</updated_at><tags><tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c01</uuid>"
                   "</tag></tags><position>1</position><acl>public</acl></collection>";
        }
        pages.push_back (ok (xml + "</collections>"));
    }
    auto& api = getApi();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Scripted anew with the clock paused, so that each iteration starts from the first of the
        // twenty answers.
        getServer().setScriptedSequence (devcloud::Port::api, "/api/collections.xml", pages);
        std::vector<SvCollectionRow> rows;
        state.ResumeTiming();
        if (api.getCollectionsIndex (rows, 0) != ServerOutcome::completed || rows.size() != 1000)
            state.SkipWithError ("the index was not read");
    }
}
BENCHMARK (BM_CollectionsIndexOf20Pages)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

// On Linux ru_maxrss is in kilobytes. It is the highest value since the process started and never
// falls.
long peakResidentKb()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_DownloadFileOf100MB (benchmark::State& state)
{
    // 100 times 2 to the 20th: 104,857,600 bytes.
    constexpr long long size = 100LL << 20;
    devcloud::ScriptedAnswer generated;
    // Only a size is given. A body string this long would lie in this process's own memory and
    // raise the peak that is being measured.
    generated.generatedBytes = size;
    getServer().setScriptedAnswer (devcloud::Port::web, "/big.bin", generated);
    const auto url = juce::String (getServer().getBaseUrl (devcloud::Port::web)) + "/big.bin";
    const auto target = home.getChildFile ("downloads/big.bin");
    auto& api = getApi();

    // Taken after the setup and before the first download. Because the peak never falls, the
    // growth shows only memory beyond what earlier benchmarks had already reached.
    const auto peakBefore = peakResidentKb();
    for (auto _ : state)
        if (api.downloadFileFromUrl (url, target) != ServerOutcome::completed || target.getSize() != size)
            state.SkipWithError ("the file was not downloaded");
    state.SetBytesProcessed ((int64_t) state.iterations() * size);
    // Kilobytes divided by 1,024 give megabytes. A growth far below 100 shows that the file didn't
    // pass through memory as a whole, provided the earlier peak was low.
    state.counters["peakRssMB"] = (double) peakResidentKb() / 1024.0;
    state.counters["peakRssGrowthMB"] = (double) (peakResidentKb() - peakBefore) / 1024.0;
    target.deleteFile();
}
BENCHMARK (BM_DownloadFileOf100MB)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-paged-downloads-bench", home, [] { getServer().stop(); });
}
