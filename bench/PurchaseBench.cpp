// A points purchase's work and the account information beside it, against the development
// cloud on loopback:
//  - an order of 2,000 items, 10 pages of 200, fetched and written into a library of 100,000
//    items, as the purchase route does before it answers;
//  - the message thread's calls on the account information (triggerLoad and the getters)
//    while a fetch hangs on the server: they must never wait for it (max_us).
#include "BenchDevCloudSignIn.h"
#include "CoreAuthenticationEvents.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "Network/PagedDownloadKinds.h"
#include "PrivateBenchmarkHome.h"
#include "ServerApi/CoreApi.h"
#include "Ui/CoreAccountInfoFetcher.h"

namespace
{
// Their product, 10 * 200 = 2,000, is used in three places that must agree: the total_count
// written into each page, the number of changes the timed loop demands, and the item count behind
// the reported rate.
constexpr int libraryItems = 100000, orderPages = 10, orderPageSize = 200;

// Empty until runBenchmarksInPrivateHome assigns the temporary folder, which it does before any
// benchmark runs; getLibrary builds its path from it.
juce::File home;
// Kept across benchmark runs so that the slow filling happens once, and reset by main's callback.
std::unique_ptr<LocalSampleDatabase> library;
// A default-made juce::Uuid is random rather than null. This one is shared by the "Bought" folder
// row and the parent_uuid of the order's items, so the items land in a folder that exists.
const juce::Uuid orderFolder;

/** The user's library: 100,000 files in 100 folders, and the folder the orders go to. Made once. */
LocalSampleDatabase& getLibrary()
{
    if (library != nullptr)
        return *library;
    if (LocalSampleDatabase::create (library, home.getChildFile ("local.db"), true).failed())
        throw std::runtime_error ("cannot open the library");
    // One transaction spans all 1 + 100 + 100,000 inserts; without it SQLite would commit each one
    // separately, which is far slower.
    SqlScopedTransaction transaction (library->getDatabase());
    library->insertItem ("Bought", 0, LocalSampleDatabase::rootDirUuid, orderFolder, true, 0x1);
    // The sized constructor default-constructs each element, so these are 100 different random
    // ids, not copies of one.
    std::vector<juce::Uuid> folders (100);
    for (size_t f = 0; f < folders.size(); ++f)
        library->insertItem ("Pack " + juce::String ((int) f), 0, LocalSampleDatabase::rootDirUuid, folders[f], true,
                             0x1);
    // The remainder deals the files out evenly: files 0, 100, 200 and so on go to folder 0, which
    // makes 1,000 files in each folder.
    for (int i = 0; i < libraryItems; ++i)
        library->insertItem ("Loop " + juce::String (i) + ".wav", 120, folders[(size_t) (i % 100)], juce::Uuid(),
                             false, 0x3);
    return *library;
}

CoreApi& signedInApi (CoreApi& api)
{
    return configureForDevCloud (api);
}

/** One page of an order as the store sends it; the uuids name the round, so every round
    writes new rows. */
std::string orderPage (int round, int page)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_items><paging_meta><pages_count>" +
                      std::to_string (orderPages) + "</pages_count><total_count>" +
                      std::to_string (orderPages * orderPageSize) + "</total_count></paging_meta><total_items_on_page>" +
                      std::to_string (orderPageSize) + "</total_items_on_page>";
    const auto parent = orderFolder.toDashedString().toStdString();
    for (int i = 0; i < orderPageSize; ++i)
    {
        char uuid[64];
        // Round and running index fill two fields of the uuid: round 1, page 2, item 5 gives
        // 0bde4000-0001-4000-8000-000000000405, as 2 * 200 + 5 = 405. Within a round the index
        // runs from 0 to 1,999, so no two pages share an id.
        std::snprintf (uuid, sizeof (uuid), "0bde4000-%04d-4000-8000-%012d", round, page * orderPageSize + i);
        // Names restart at 0 on each page, so only the uuid tells item 5 of one page from item 5
        // of another.
        xml += std::string ("<cloud_item><uuid>") + uuid + "</uuid><name>Bought Loop " + std::to_string (i) +
               ".wav</name><flags>3</flags><directory>false</directory><updated_at>1700000000</updated_at>"
               "<parent_uuid>" +
               parent + "</parent_uuid><cloud_data><fingerprint>" + std::string (64, 'b') +
               "</fingerprint></cloud_data><tags><tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02</uuid></tag>"
               "</tags><attributes><attribute name=\"product_id\">104</attribute><attribute name=\"file_size\">"
               "88244</attribute></attributes></cloud_item>";
    }
    return xml + "</cloud_items>\n";
}

void orderOf2000ItemsInto100000ItemLibrary (benchmark::State& state)
{
    auto& database = getLibrary();
    CoreApi client;
    auto& api = signedInApi (client);
    int round = 0;
    for (auto _ : state)
    {
        // Building and scripting ten pages of XML is the bench's own work, so it stays off the
        // clock.
        state.PauseTiming();
        std::vector<devcloud::ScriptedAnswer> pages (orderPages);
        for (int p = 0; p < orderPages; ++p)
            pages[(size_t) p].body = orderPage (round, p);
        ++round;
        getBenchDevCloud().setScriptedSequence (devcloud::Port::api, "/api/shop/order.xml", pages);
        state.ResumeTiming();

        int changes = 0;
        const auto result = Sv::downloadPagesAndInsertIntoDatabase (
            changes, OrderSpecification (1000), [] { return false; }, [] {}, api, database,
            [] (double, const std::vector<svsdk::Item>&) { return true; }, [] {});
        // A short or failed order would look fast, so anything but result 0 with all 2,000 changes
        // is reported as an error.
        if (result != 0 || changes != orderPages * orderPageSize)
            state.SkipWithError ("the order was not written whole");
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * orderPages * orderPageSize);
}
// Five fixed iterations use rounds 0 to 4 and add 10,000 rows, which keeps the library close to
// its nominal size. Real time is used because CPU time would leave out waiting for the server.
BENCHMARK (orderOf2000ItemsInto100000ItemLibrary)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

/** A signed-in user, whatever the fetch reports. */
class SignedIn final : public CoreAuthenticationEvents
{
public:
    AuthState getAuthState() const override { return loggedIn; }
    void handleAuthenticationComplete (CoreOAuthToken::Result) override {}
};

/** Arg 0: triggerLoad; 1: getPoints; 2: isReady; 3: getProperty. */
void accountInfoCallsWhileAFetchHangs (benchmark::State& state)
{
    auto& server = getBenchDevCloud();
    devcloud::ScriptedAnswer hanging;
    hanging.body = "<?xml version=\"1.0\"?><user><user_name>Dev</user_name><points_balance>1200</points_balance></user>";
    hanging.stallAfterBytes = 0;
    server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", hanging);
    // The function runs more than once, so a request recorded by an earlier run would otherwise
    // make fetching() true too soon.
    server.clearRecordedRequests();

    CoreApi client;
    // Declared outside the inner block, as the client is, so that both outlive the fetcher that is
    // given them.
    SignedIn events;
    {
        CoreAccountInfoFetcher info (signedInApi (client), events);
        info.triggerLoad();
        const auto fetching = [&server]
        {
            for (const auto& request : server.getRecordedRequests())
                if (request.path == "/api/me.xml")
                    return true;
            return false;
        };
        // Looks every 5 ms for at most 5 seconds, and stops as soon as the server has recorded the
        // request. The timed calls then start with the fetch already under way.
        for (int waited = 0; ! fetching() && waited < 5000; waited += 5)
            juce::Thread::sleep (5);
        if (! fetching())
            state.SkipWithError ("the fetch did not start");

        // The mean over many quick calls would hide a single one that blocked, so the worst is
        // kept as well.
        double slowest = 0.0;
        for (auto _ : state)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            switch (state.range (0))
            {
                case 0:
                    info.triggerLoad();
                    break;
                case 1:
                    benchmark::DoNotOptimize (info.getPoints());
                    break;
                case 2:
                    benchmark::DoNotOptimize (info.isReady());
                    break;
                default:
                    benchmark::DoNotOptimize (info.getProperty ("user_name"));
                    break;
            }
            // Both clock reads lie inside the timed loop, so the reported time per call includes
            // them.
            slowest = std::max (slowest, juce::Time::getMillisecondCounterHiRes() - start);
        }
        state.counters["max_us"] = slowest * 1000.0;
        // The destructor ends the hanging transfer.
    }
    // Called after the block, so the fetcher is destroyed while its answer is still held back, not
    // after it has arrived.
    server.releaseStalls();
}
BENCHMARK (accountInfoCallsWhileAFetchHangs)->DenseRange (0, 3)->Unit (benchmark::kNanosecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-purchase-bench", home,
                                       []
                                       {
                                           // The database file lies in the private home, so it is
                                           // closed here, before the folder is deleted.
                                           library.reset();
                                           getBenchDevCloud().stop();
                                       });
}
