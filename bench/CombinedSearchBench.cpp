// The plug-in search: the merge of two sources of 50,000 items each, reporting in batches of
// 500 by turns, into one stream by the combined search (fast start, then strict alternation),
// items taken by a listener as they come; and the route "/api/v1/search" over a library of
// 100,000 files, a client on its own thread while the benchmark runs the message loop: a new
// search's first page (the array's end arriving) and its completion (the connection closing,
// as the request lingers until then; both wait on the route's 100 ms poll), for 10,000 and
// 90,000 matches, and a follow-up page of a complete search, answered from the session's run.
#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "3rdPartyApi/Handlers/CoreSearchHandlers.h"
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/LocalApiChallenge.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "Databases/Items/CloudItemSharedObject.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Network/RawHttpClient.h"
#include "Startup/CoreContext.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

#include "BenchSupport.h"
#include "LoopbackRequest.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace
{
juce::File home;
constexpr int itemsPerSource = 50000;
constexpr int batchSize = 500;

/** Hands over prepared items on demand, on the calling thread. */
struct PreparedSource : BackgroundSearch
{
    explicit PreparedSource (const std::vector<CloudItem>& itemsToHandOut) : items (itemsToHandOut) {}

    void reportNext()
    {
        const auto last = std::min (items.size(), next + (size_t) batchSize);
        pending.insert (pending.end(), items.begin() + (std::ptrdiff_t) next, items.begin() + (std::ptrdiff_t) last);
        next = last;
        if (auto* target = listener.load())
        {
            target->onSearchResultsAvailable (*this);
            if (next == items.size())
            {
                complete = true;
                target->onSearchComplete (*this);
            }
        }
    }
    bool done() const { return next == items.size(); }

    std::vector<CloudItem> getAndClearResults() override { return std::exchange (pending, {}); }
    void continueSearch() override {}
    bool canContinueSearch() override { return false; }
    int getTotalItemsAvailable() override { return (int) items.size(); }
    void setRandomSeed (int) override {}
    int getRandomSeed() override { return 0; }
    void start() override {}
    bool isComplete() override { return complete; }

    const std::vector<CloudItem>& items;
    std::vector<CloudItem> pending;
    size_t next = 0;
    bool complete = false;
};

struct CountingListener : SearchListener
{
    void onSearchResultsAvailable (BackgroundSearch& search) override { taken += search.getAndClearResults().size(); }
    void onSearchComplete (BackgroundSearch&) override { complete = true; }
    size_t taken = 0;
    bool complete = false;
};

std::vector<CloudItem> makeItems (const juce::String& prefix)
{
    std::vector<CloudItem> items;
    items.reserve (itemsPerSource);
    for (int i = 0; i < itemsPerSource; ++i)
    {
        auto record = std::make_shared<CloudItemSharedObject>();
        record->uuid = juce::Uuid();
        record->name = prefix + juce::String (i);
        items.emplace_back (record);
    }
    return items;
}

void BM_MergeTwoSourcesOf50000 (benchmark::State& state)
{
    const auto library = makeItems ("L");
    const auto store = makeItems ("S");
    for (auto _ : state)
    {
        CombinedCloudItemSearch search;
        auto first = std::make_unique<PreparedSource> (library);
        auto second = std::make_unique<PreparedSource> (store);
        auto* a = first.get();
        auto* b = second.get();
        search.addSource (std::move (first));
        search.addSource (std::move (second));
        CountingListener listener;
        search.listener = &listener;
        search.start();
        while (! a->done() || ! b->done())
        {
            a->reportNext();
            b->reportNext();
        }
        if (! listener.complete || listener.taken != 2 * (size_t) itemsPerSource)
            state.SkipWithError ("the merge lost items");
        search.shutdown();
    }
    state.SetItemsProcessed (state.iterations() * 2 * itemsPerSource);
}
BENCHMARK (BM_MergeTwoSourcesOf50000)->Unit (benchmark::kMillisecond);

/** When a search request's page had fully arrived and when its connection closed, in ms from
    sending, and how many items the page held; negative times when that never happened. */
struct RouteTiming
{
    double pageMs = -1.0, closedMs = -1.0;
    int items = 0;
};

RouteTiming timedRequest (int port, const std::string& pathAndQuery)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto since = [&] { return std::chrono::duration<double, std::milli> (Clock::now() - started).count(); };
    RouteTiming timing;
    const auto answer = requestOnLoopback (port, pathAndQuery,
                                           [&] (const std::string& soFar)
                                           {
                                               // Without tags an item holds no array, so the
                                               // answer's last "]" ends the page.
                                               const auto body = soFar.find ("\r\n\r\n");
                                               const auto last = soFar.find_last_not_of (" \r\n");
                                               if (timing.pageMs < 0.0 && body != std::string::npos
                                                   && last != std::string::npos && last > body && soFar[last] == ']')
                                                   timing.pageMs = since();
                                           });
    if (answer.empty())
        return timing;
    timing.closedMs = since();
    if (const auto body = answer.find ("\r\n\r\n"); body != std::string::npos)
        if (const auto page = nlohmann::json::parse (answer.substr (body + 4), nullptr, false); page.is_array())
            timing.items = (int) page.size();
    return timing;
}

/** The search routes over a library of 100,000 files in 100 folders, every tenth a kick and
    the rest snares, on a server of free ports with a handshaken client. Built once. */
struct SearchRouteUnderTest
{
    static constexpr int files = 100000;
    static constexpr const char* clientId = "elektron";
    static constexpr const char* secret = "Elektron4Sec";

    SearchRouteUnderTest()
    {
        std::unique_ptr<LocalSampleDatabase> database;
        if (LocalSampleDatabase::create (database, home.getChildFile ("search-route.db"), true).failed())
            throw std::runtime_error ("cannot open the library");
        {
            SqlScopedTransaction transaction (database->getDatabase());
            std::vector<juce::Uuid> folders (100);
            for (size_t f = 0; f < folders.size(); ++f)
                database->insertItem ("Folder " + juce::String ((int) f), 0, LocalSampleDatabase::rootDirUuid,
                                      folders[f], true, 0x1);
            for (int i = 0; i < files; ++i)
                database->insertItem ((i % 10 == 0 ? "Kick " : "Snare ") + juce::String (i) + ".wav", 120,
                                      folders[(size_t) (i % 100)], juce::Uuid(), false, 0x201);
        }
        context.database = std::move (database);
        context.tagManager = std::make_unique<svsdk::TagManager> (tagApi, juce::File(), nullptr);
        context.productInfo = std::make_unique<ProductInformationDatabase> (home.getChildFile ("pid.db"));

        const auto table = PluginClientTable::getDefaultFile();
        table.replaceWithText (juce::String ("{\"") + clientId + "\":\"" + secret + "\"}");
        ::chmod (table.getFullPathName().toRawUTF8(), 0600);
        api = std::make_unique<LocalApi> (port, svtest::findFreePort());
        api->addRouteHandler ("/api/v1/search$", std::make_unique<CoreSearchHandler> (context));
        api->routesReady = true;
        const auto reply = svtest::sendRawHttp (
            port, "GET /api/v1/auth?plug=" + juce::String (clientId) + "&instance=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        if (! json.is_object() || ! json.contains ("randomString"))
            throw std::runtime_error ("no handshake");
        token = LocalApiChallenge::tokenFor (juce::String (json["randomString"].get<std::string>()), secret).toStdString();
    }

    ~SearchRouteUnderTest() { api.reset(); }

    /** The request answered on a client thread while this thread runs the message loop. */
    RouteTiming request (const std::string& query)
    {
        RouteTiming timing;
        std::atomic<bool> done{false};
        std::thread client ([&] {
            timing = timedRequest (port, "/api/v1/search?" + query + "&auth=" + token);
            done = true;
        });
        benchsupport::pumpUntil ([&] { return done.load(); }, 120000);
        client.join();
        return timing;
    }

    static SearchRouteUnderTest& instance()
    {
        if (shared == nullptr)
            shared = std::make_unique<SearchRouteUnderTest>();
        return *shared;
    }
    inline static std::unique_ptr<SearchRouteUnderTest> shared;

    svtest::OfflineTagManagerApi tagApi;
    CoreContext context;
    const int port = svtest::findFreePort();
    std::unique_ptr<LocalApi> api;
    std::string token;
};

/** A new search each time (another negative seed: no seeded order, but no reuse either). */
void BM_SearchRouteNewSearch (benchmark::State& state, const char* query)
{
    auto& route = SearchRouteUnderTest::instance();
    double pageMs = 0.0;
    int seed = -2, failed = 0;
    for (auto _ : state)
    {
        const auto timing = route.request ("query=" + std::string (query) + "&page=0&randomSeed=" + std::to_string (seed--));
        if (timing.pageMs < 0.0 || timing.items == 0)
            ++failed;
        pageMs += std::max (0.0, timing.pageMs);
        state.SetIterationTime (timing.closedMs / 1000.0);
    }
    state.counters["firstPage_ms"] = benchmark::Counter (pageMs, benchmark::Counter::kAvgIterations);
    state.counters["failed"] = failed;
}
BENCHMARK_CAPTURE (BM_SearchRouteNewSearch, tenThousandMatches, "kick")
    ->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_SearchRouteNewSearch, ninetyThousandMatches, "snare")
    ->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

/** One later page of a complete search, over and over: no new search, only the session's
    page answered. Pages are the merge's batches, whose sizes depend on when the message
    thread took the library search's results (from hundreds to tens of thousands of items),
    so the cost per item is given beside the time. */
void BM_SearchRouteFollowUpPage (benchmark::State& state)
{
    auto& route = SearchRouteUnderTest::instance();
    const auto query = "query=snare&randomSeed=-1&page=" + std::to_string (state.range (0));
    route.request (query);
    int failed = 0;
    double items = 0.0, ms = 0.0;
    for (auto _ : state)
    {
        const auto timing = route.request (query);
        if (timing.closedMs < 0.0 || timing.items == 0)
            ++failed;
        items += timing.items;
        ms += timing.closedMs;
        state.SetIterationTime (timing.closedMs / 1000.0);
    }
    state.counters["itemsPerPage"] = benchmark::Counter (items, benchmark::Counter::kAvgIterations);
    state.counters["us_per_item"] = items > 0.0 ? 1000.0 * ms / items : 0.0;
    state.counters["failed"] = failed;
}
BENCHMARK (BM_SearchRouteFollowUpPage)->Arg (1)->Iterations (50)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchRouteFollowUpPage)->Arg (2)->Iterations (20)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchRouteFollowUpPage)->Arg (3)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-combined-search-bench", home,
                                       [] { SearchRouteUnderTest::shared.reset(); });
}
