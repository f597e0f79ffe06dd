// The store search and the paged item downloads against the development cloud, through the
// real cloud client.
#include "CloudApiTestFixture.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Databases/ServerUpdates/ProductAndCollectionDownloader.h"
#include "Network/PagedDownloadKinds.h"
#include "Search/RecordingSearchListener.h"
#include "Search/StoreBackgroundSearch.h"
#include "SvAttribs.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

namespace
{
using devcloud::Port;
using devcloud::ScriptedAnswer;
using Ids = svsdk::SearchQuery::Ids;
const std::string searchPath = "/api/cloud_items/search.xml";

/** A page of items under the root with its own page count, related to product 900. The fixture's
    own item pages name no parent, which the item databases refuse, so the pages here are
    scripted. */
std::string storePage (int page, int pagesCount, int items)
{
    // The total is pages times items, so ten pages of 50 announce 500 however many of them are
    // fetched.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_items><paging_meta><pages_count>" +
                      std::to_string (pagesCount) + "</pages_count><total_count>" +
                      std::to_string (pagesCount * items) +
                      "</total_count><related><product id=\"900\"/></related></paging_meta>";
    for (int i = 0; i < items; ++i)
    {
        char uuid[64]; // room for any two ints, though page and i stay within six digits
        // Page and index fill the last twelve digits: page 2, item 3 ends in 000002000003. No two
        // items of one scripted set share a uuid, so the counts are not reduced by duplicates.
        std::snprintf (uuid, sizeof (uuid), "5ea2c400-0000-4000-8000-%06d%06d", page, i);
        xml += std::string ("<cloud_item><uuid>") + uuid +
               "</uuid><parent_uuid>00000000-7001-0000-f17e-88123cbdb46b</parent_uuid><name>Store " +
               std::to_string (page) + "-" + std::to_string (i) + ".wav</name><flags>1</flags></cloud_item>";
    }
    return xml + "</cloud_items>\n";
}

// Wires a search to the real client, an offline tag manager and a result database. Tests fill
// query first, then build the search with makeSearch and run it, reading the outcome from the
// listener, the search object and the recorded requests.
class StoreSearchAndPagedDownloadTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        // Needed by the test that reads the log back through readCoreLog.
        environment.startLogging();
        useFixtureAccount (api);
        ASSERT_TRUE (LocalSampleDatabase::create (results, juce::File(), false).wasOk());
    }

    std::unique_ptr<StoreBackgroundSearch> makeSearch (int maxResults, bool randomOrder)
    {
        return std::make_unique<StoreBackgroundSearch> (tags, nullptr, api, api.getHttpManager(), *results, query,
                                                        maxResults, randomOrder, false, nullptr, 0.0);
    }

    // With continuing set, the same search goes on from where it stopped. The listener is shared
    // by all runs of a test, so its taken items add up.
    void runToCompletion (StoreBackgroundSearch& search, bool continuing = false)
    {
        listener.runToCompletion (search, continuing);
    }

    std::vector<std::string> searchParameter (const std::string& name) const
    {
        return searchParameterOf (searchPath, name);
    }

    /** A parameter of each request to the path, from its query string or its form body. */
    std::vector<std::string> searchParameterOf (const std::string& path, const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& request : requestsTo (path))
        {
            // Tells a parameter that was not sent from one sent empty. There is one value per
            // request, so the result also shows how many requests were made.
            std::string value = "<absent>";
            for (const auto* pairs : {&request.queryParameters, &request.formParameters})
                for (const auto& [key, v] : *pairs)
                    if (key == name)
                        value = v;
            values.push_back (value);
        }
        return values;
    }

    /** Pages 1 to count of the path, each with the given number of items. */
    void scriptPages (const std::string& path, int count, int items)
    {
        // The answers are handed out in the order of the requests, whatever page is asked for.
        // That the client asks for the right page has to be checked through the page parameter.
        std::vector<ScriptedAnswer> pages;
        for (int page = 1; page <= count; ++page)
            pages.push_back (answer (200, storePage (page, count, items)));
        server.setScriptedSequence (Port::api, path, pages);
    }

    CoreApi api;
    std::unique_ptr<LocalSampleDatabase> results;
    // The order of these members matters: tags is built on tagApi and query on tags, and they are
    // destroyed in reverse.
    svtest::OfflineTagManagerApi tagApi;
    svsdk::TagManager tags{tagApi, juce::File(), nullptr};
    svsdk::SearchQuery query{tags};
    svtest::RecordingSearchListener listener;
};
} // namespace

TEST_F (StoreSearchAndPagedDownloadTest, aStoreSearchPagesUpToItsMaximumAndContinues)
{
    // 500 items are on offer and the maximum is 100, so the search must stop after two pages of
    // 50.
    scriptPages (searchPath, 10, 50);
    query.set (Ids::string, "series");
    auto search = makeSearch (100, false);
    runToCompletion (*search);

    EXPECT_EQ (searchParameter ("page"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ (searchParameter ("per_page"), (std::vector<std::string>{"50", "50"}));
    EXPECT_EQ (searchParameter ("seed"), (std::vector<std::string>{"<absent>", "<absent>"}));
    EXPECT_EQ (listener.taken.size(), 100u);
    // Taken from the total the server announces, not from the 100 items received.
    EXPECT_EQ (search->getTotalItemsAvailable(), 500);
    EXPECT_TRUE (search->canContinueSearch());
    const auto related = search->getAssociatedProducts();
    ASSERT_FALSE (related.empty());
    EXPECT_EQ (related.front().productId, 900);

    // Continuing raises the limit by another 100: pages 3 and 4 are fetched, and pages 1 and 2 are
    // not asked for again.
    runToCompletion (*search, true);
    EXPECT_EQ (searchParameter ("page"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ (listener.taken.size(), 200u);
}

TEST_F (StoreSearchAndPagedDownloadTest, theServersPageCountEndsTheSearch)
{
    // Three pages of two items give six, far below the maximum of 100. Only the announced page
    // count can end this search, and nothing is left to continue.
    scriptPages (searchPath, 3, 2);
    query.set (Ids::string, "anything");
    auto search = makeSearch (100, false);
    runToCompletion (*search);
    EXPECT_EQ (searchParameter ("page"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ (listener.taken.size(), 6u);
    EXPECT_FALSE (search->canContinueSearch());
}

TEST_F (StoreSearchAndPagedDownloadTest, preferredProductsEndTheQueryAndSuppressTheSeed)
{
    query.set (Ids::string, "series");
    // The product numbers 12 and 34 are to appear at the end of the query text.
    query.setAiInterpretation ({"", "", {12, 34}});
    // Random order is requested, yet no seed may be sent while preferred products are set.
    auto preferred = makeSearch (10, true);
    runToCompletion (*preferred);
    const auto q = searchParameter ("q");
    ASSERT_EQ (q.size(), 1u);
    EXPECT_TRUE (juce::String (q[0]).endsWith (" AND preferred_products:12,34")) << q[0];
    EXPECT_EQ (searchParameter ("seed"), std::vector<std::string> ({"<absent>"}));

    server.clearRecordedRequests();
    // Without the interpretation the same kind of search does send a seed.
    query.clearAiInterpretation();
    auto seeded = makeSearch (10, true);
    // The value sent is one above the value set: 5 goes out as 6.
    seeded->setRandomSeed (5);
    runToCompletion (*seeded);
    EXPECT_EQ (searchParameter ("seed"), std::vector<std::string> ({"6"}));
}

TEST_F (StoreSearchAndPagedDownloadTest, aRejectedSearchIsReportedAsUnsupported)
{
    server.setScriptedAnswer (Port::api, searchPath, answer (400, "<error><message>bad</message></error>"));
    query.set (Ids::string, "series");
    auto search = makeSearch (10, false);
    runToCompletion (*search);
    // The failure comes first, but the results and complete calls still follow, so a listener that
    // waits for the end gets it after a refusal too.
    EXPECT_EQ (listener.calls, juce::StringArray ({"failed: Unsupported search in store.", "results", "complete"}))
        << listener.calls.joinIntoString (" | ");
    EXPECT_EQ (svtest::linesContaining (environment.readCoreLog(), "Error searching store").size(), 1);
}

TEST_F (StoreSearchAndPagedDownloadTest, shuttingDownCancelsAPageInProgress)
{
    ScriptedAnswer slow = answer (200, storePage (1, 1, 1));
    // Longer than the ten seconds allowed below, so the page can only end in time by being
    // cancelled, not by its answer arriving.
    slow.delayMs = 15000;
    server.setScriptedAnswer (Port::api, searchPath, slow);
    query.set (Ids::string, "series");
    auto search = makeSearch (10, false);
    // Started by hand, because the test has to act while the search is still running.
    search->listener = &listener;
    search->start();
    // Shutting down before the request has reached the server would not test a page in progress.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! requestsTo (searchPath).empty(); }, 10000));

    search->shutdown();
    // The cancelled page reports 998. Waiting for it shows that the request really ended before
    // the search is destroyed.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return search->getLastPageStatus() == 998; }, 10000));
    search.reset();
    // Lets messages that were already queued run, so a late call to the listener would show up in
    // the next check.
    svtest::pumpMessagesFor (20);
    EXPECT_TRUE (listener.calls.isEmpty());
    EXPECT_EQ (results->countAllItems (CloudItem::FileType::files), 0) << "nothing written after the shutdown";
}

//==============================================================================
TEST_F (StoreSearchAndPagedDownloadTest, theLibraryAndAProductDownloadAllTheirPages)
{
    // Seven pages of 200 make the 1400 updates expected below. The progress callback runs once per
    // page and ends at exactly 1.0.
    scriptPages ("/api/cloud_items.xml", 7, 200);
    int updated = 0, failures = 0;
    std::vector<double> fractions;
    EXPECT_EQ (Sv::downloadPagesAndInsertIntoDatabase (
                   updated, UserLocalSampleDatabaseSpecification (0), [] { return false; }, [&] { ++failures; }, api,
                   *results,
                   [&] (double fraction, const std::vector<svsdk::Item>&)
                   {
                       fractions.push_back (fraction);
                       return true;
                   }),
               0);
    EXPECT_EQ (updated, 1400);
    EXPECT_EQ (fractions.size(), 7u);
    EXPECT_EQ (fractions.back(), 1.0);
    EXPECT_EQ (failures, 0);

    std::unique_ptr<LocalSampleDatabase> product;
    ASSERT_TRUE (LocalSampleDatabase::create (product, juce::File(), false).wasOk());
    // One page of 300 is enough here, as the product download asks for up to 1500 items per page.
    scriptPages ("/api/products/900.xml", 1, 300);
    ProductAndCollectionDownloader downloader (
        *product, [] { return false; }, [] {}, api, {});
    EXPECT_EQ (downloader.syncProductContent (900), 0);
    EXPECT_EQ (product->countAllItems (CloudItem::FileType::files), 300);
    // The product's number is kept as text on the root record of its database.
    EXPECT_EQ (product->getRootRecord().getAttribute (SvAttribs::productId), "900");
    EXPECT_EQ (product->getLocalApiDbRevision(), 1);
    EXPECT_EQ (searchParameterOf ("/api/products/900.xml", "per_page"), std::vector<std::string> ({"1500"}));
}
