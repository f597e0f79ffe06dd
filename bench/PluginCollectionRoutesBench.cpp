// The plug-in collection and product item routes: one page far into a collection of 12,000
// items (the cost of the OFFSET), the download of a 5,000-item remote collection into an
// in-memory item database, and product item info on the 1,250-item series product, with its
// listing kept in the session and with the listing downloaded by the request.
#include "LoopbackRequest.h"
#include "PrivateBenchmarkHome.h"

#include "3rdPartyApi/Core3rdPartyApiHandlers.h"
#include "3rdPartyApi/Handlers/PluginItemListing.h"
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/LocalApiChallenge.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "BenchDevCloudSignIn.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Network/ProductOrCollectionId.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace
{
juce::File home;
const char* const clientId = "elektron";
const char* const secret = "Elektron4Sec";
const juce::String rootUuid = LocalSampleDatabase::rootDirUuid.toDashedString();

// One client serves the whole program and signs in on the first call only. The result is not
// reported here; a failed sign-in shows in the checks of the benchmarks that use the client.
CoreApi& getApi()
{
    static CoreApi api;
    static const bool signedIn = []
    {
        return configureForDevCloud (api).authenticate() == CoreOAuthToken::success;
    }();
    juce::ignoreUnused (signedIn);
    return api;
}

// Uses the factory of the plug-in's own item listings, so the benchmarks work on the same kind of
// database as the routes do. The error text is dropped.
std::unique_ptr<LocalSampleDatabase> inMemoryDatabase()
{
    juce::String error;
    return PluginItemListing::createDatabase (error);
}

// The prefix is written in hex and the number in decimal: (0xc011, 7) gives
// 0000c011-0000-4000-8000-000000000007. A separate prefix for each use keeps the ids of different
// sets apart.
juce::String numberedUuid (int prefix, int number)
{
    return juce::String::formatted ("%08x-0000-4000-8000-%012d", prefix, number);
}

void BM_CollectionPage400Of30Of12000Items (benchmark::State& state)
{
    auto database = inMemoryDatabase();
    {
        // The block ends the transaction before the timing starts, so the page is read from
        // finished data.
        SqlScopedTransaction transaction (database->getDatabase());
        for (int i = 0; i < 12000; ++i)
            database->insertItem ("Item " + juce::String (i) + ".wav", 120, LocalSampleDatabase::rootDirUuid,
                                  juce::Uuid (numberedUuid (0xc011, i)), false, 1);
    }
    for (auto _ : state)
    {
        // 399 pages of 30 put the offset at 11,970, which leaves exactly the 30 items of the last
        // page. Changing the item count or the page size means changing this line and the check
        // below.
        const auto page = database->loadItemUuidRange (399 * 30, 30, CloudItem::files);
        if (page.size() != 30)
            state.SkipWithError ("the last page is not full");
        benchmark::DoNotOptimize (page.data());
    }
}
BENCHMARK (BM_CollectionPage400Of30Of12000Items)->Unit (benchmark::kMicrosecond);

/** One page holding the whole collection, each item under the root as a collection lists it. */
std::string collectionItems (int count)
{
    // pages_count is 1 and both totals equal count, so the listing describes itself as complete in
    // this single page.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_items><paging_meta><pages_count>1</"
                      "pages_count><total_count>" +
                      std::to_string (count) + "</total_count></paging_meta><total_items_on_page>" +
                      std::to_string (count) + "</total_items_on_page>";
    // The items differ in uuid and name only; they all carry the same 64-digit fingerprint.
    for (int i = 0; i < count; ++i)
        xml += "<cloud_item><uuid>" + numberedUuid (0xb11c, i).toStdString() + "</uuid><parent_uuid>" +
               rootUuid.toStdString() + "</parent_uuid><name>Collected Loop " + std::to_string (i) +
               ".wav</name><flags>3</flags><bpm>120.0</bpm><cloud_data><fingerprint>" + std::string (64, 'b') +
               "</fingerprint></cloud_data></cloud_item>";
    return xml + "</cloud_items>\n";
}

void BM_DownloadRemoteCollectionOf5000Items (benchmark::State& state)
{
    auto& api = getApi();
    const juce::Uuid collection (numberedUuid (0xc0de, 5000));
    devcloud::ScriptedAnswer page;
    page.body = collectionItems (5000);
    // The path must contain the same dashed uuid that goes into id below, or the download would
    // not meet this answer. It is scripted once and serves every iteration.
    getBenchDevCloud().setScriptedAnswer (
        devcloud::Port::api, "/api/collections/" + collection.toDashedString().toStdString() + "/items.xml", page);
    ProductOrCollectionId id;
    id.collectionUuid = collection;
    for (auto _ : state)
    {
        // A new database for each iteration, so the count below starts from zero and cannot be met
        // by items of an earlier download. Creating it is part of the measured time.
        auto database = inMemoryDatabase();
        PluginItemListing::download (*database, api, id, [] { return false; });
        if (database->getCloudItemCountExcludingFolders() != 5000)
            state.SkipWithError ("the collection did not arrive whole");
    }
    state.SetItemsProcessed (state.iterations() * 5000);
}
BENCHMARK (BM_DownloadRemoteCollectionOf5000Items)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The route table over an empty library, the signed-in cloud client and a tag manager, on
    free loopback ports, with one session. */
struct RoutesUnderTest
{
    // Writes the client table before the API is built, fills the context before the handlers are,
    // and marks the routes ready before asking for a handshake. An answer that is not JSON leaves
    // the token empty, and ok() then shows the failure.
    RoutesUnderTest()
    {
        const auto file = PluginClientTable::getDefaultFile();
        file.replaceWithText (juce::String ("{\"") + clientId + "\":\"" + secret + "\"}");
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        server = std::make_unique<LocalApi> (port, freeLoopbackPort(), LocalApi::Options{});
        context.api = &getApi();
        context.database = std::shared_ptr<LocalSampleDatabase> (inMemoryDatabase());
        context.tagManager = std::make_unique<svsdk::TagManager> (tagApi, juce::File(), nullptr);
        routes = std::make_unique<Core3rdPartyApiHandlers> (*server, context);
        server->routesReady = true;

        const auto answer = requestOnLoopback (port, "/api/v1/auth?plug=" + std::string (clientId) + "&instance=1");
        const auto json = nlohmann::json::parse (answer.substr (answer.find ("\r\n\r\n") + 4), nullptr, false);
        if (json.is_object())
            token = LocalApiChallenge::tokenFor (juce::String (json["randomString"].get<std::string>()), secret)
                        .toStdString();
    }

    // Always appends "?auth=", so the path must not have a query of its own. Each call sends the
    // same token and so belongs to the same session, which the listing benchmarks depend on.
    bool ok (const std::string& path) const
    {
        return requestOnLoopback (port, path + "?auth=" + token).rfind ("HTTP/1.1 200", 0) == 0;
    }

    // The declaration order replaces a destructor: members go in reverse, so the handlers are
    // destroyed first, then the server, the context and last tagApi, on which the tag manager was
    // built.
    const int port = freeLoopbackPort();
    svtest::OfflineTagManagerApi tagApi;
    CoreContext context;
    std::unique_ptr<LocalApi> server;
    std::unique_ptr<Core3rdPartyApiHandlers> routes;
    std::string token;
};

// Both benchmarks ask for the same item, number 625, so their times differ by the listing and not
// by the item.
const std::string seriesItemInfo = "/api/v1/product/900/item/5e71e500-0000-4000-8000-000000000625/info";

void BM_ProductItemInfoWithTheListingInTheSession (benchmark::State& state)
{
    RoutesUnderTest routes;
    // This request, outside the loop, makes the session fetch the listing, so the loop measures
    // only answers from the kept one.
    if (! routes.ok (seriesItemInfo))
        state.SkipWithError ("the first request failed");
    for (auto _ : state)
        if (! routes.ok (seriesItemInfo))
            state.SkipWithError ("a request failed");
}
BENCHMARK (BM_ProductItemInfoWithTheListingInTheSession)->Unit (benchmark::kMicrosecond)->UseRealTime();

void BM_ProductItemInfoDownloadingTheListing (benchmark::State& state)
{
    RoutesUnderTest routes;
    for (auto _ : state)
    {
        // The request that pushes the series listing out of the session is left out of the time.
        // Without it, only the first iteration would download the listing and the rest would find
        // it in the session.
        state.PauseTiming();
        routes.ok ("/api/v1/product/101/items"); // another product's listing replaces the series'
        state.ResumeTiming();
        if (! routes.ok (seriesItemInfo))
            state.SkipWithError ("a request failed");
    }
}
BENCHMARK (BM_ProductItemInfoDownloadingTheListing)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    // The callback stops the development cloud explicitly instead of leaving it running until
    // static destruction.
    return runBenchmarksInPrivateHome (argc, argv, "sv-plugin-collection-routes-bench", home,
                                       [] { getBenchDevCloud().stop(); });
}
