// The search route's store side against the development cloud, signed in as its fixture account.
#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "3rdPartyApi/Handlers/CoreSearchHandlers.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "ServerApi/CloudApiTestFixture.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "Support/FixtureLibrary.h"
#include "Support/PluginApiHarness.h"
#include "SvOptionKeys.h"

#include <nlohmann/json.hpp>

#include <future>
#include <set>

using namespace svtest;

namespace
{
// A search for "loop" finds one item more than this, because the fixture library already holds a
// matching file. Expected counts are therefore libraryLoops + 1.
constexpr int libraryLoops = 30;

// Runs the real search handler behind a local test server, with a signed-in cloud client and a
// library of known files. Tests fetch pages over HTTP and reduce each item to 'L' or 'S' by
// looking its uuid up in libraryUuids. The counter runs tells whether a request started a new
// search or reused the session's one.
class CoreSearchHandlerStoreTest : public CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
        library = std::make_unique<FixtureLibrary>();
        for (int i = 0; i < libraryLoops; ++i)
            library->library()->insertItem ("loop " + juce::String (i) + ".wav", 120,
                                            library->search.fixture.kicks, juce::Uuid(), false, 0x1);
        // Taken after the inserts, so the set covers the new loops as well as the fixture's own
        // files. An item missing here would be counted as a store item.
        for (const auto& item : library->search.allFiles())
            libraryUuids.insert (item.getUuid().toDashedString().toStdString());

        harness = std::make_unique<PluginApiHarness>();
        library->attachTo (harness->context);
        harness->context.productInfo = std::make_unique<ProductInformationDatabase> (
            library->search.fixture.fileNamed ("pid.db"));
        // The context keeps a plain pointer to the member api, so the harness has to go before api
        // does.
        harness->context.api = &api;

        CoreSearchRouteOptions options;
        // Only counts. Returning false leaves the handler to set up its own sources, where the
        // scripted tests return true after adding theirs.
        options.onNewSearch = [this] (CombinedCloudItemSearch&) {
            ++runs;
            return false;
        };
        // The flag is read at each call, so a test can still set it after SetUp has built the
        // handler.
        options.createStoreResults = [this] (std::unique_ptr<LocalSampleDatabase>& results) {
            if (failResultsDatabase)
                return juce::Result::fail ("no room left");
            return LocalSampleDatabase::create (results, juce::File(), false);
        };
        auto handler = std::make_shared<CoreSearchHandler> (harness->context, options);
        harness->addRoute ("/api/v1/search$", [handler] (const LocalApiRequest& request, LocalApiResponse& response,
                                                         LocalApiSession& session, SvLogger& logger) {
            handler->handleRequest (request, response, session, logger);
        });
        token = harness->handshake();
    }

    void TearDown() override
    {
        // The harness goes first because its context refers to the library and to api.
        harness.reset();
        library.reset();
        CloudApiTestFixture::TearDown();
    }

    nlohmann::json page (const juce::String& query, int number)
    {
        // The request runs on a helper thread because the search reports through the message loop,
        // which this thread has to keep running. A blocking call here would leave the search
        // waiting.
        auto reply = std::async (std::launch::async, [this, query, number] {
            return harness->get ("/api/v1/search?" + query + "&page=" + juce::String (number) + "&auth=" + token);
        });
        EXPECT_TRUE (pumpMessagesUntil (
            [&] { return reply.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }, 30000));
        const auto answer = reply.get();
        // With exceptions turned off, a body that is not JSON yields a discarded value. That is no
        // array, so the check below fails and prints status and body.
        const auto json = nlohmann::json::parse (answer.body.toStdString(), nullptr, false);
        EXPECT_TRUE (json.is_array()) << answer.status << " " << answer.body;
        return json.is_array() ? json : nlohmann::json::array();
    }

    /** 'L' for a library item, 'S' for a store item, page by page until the first empty one. */
    std::vector<std::string> sourcesOfPages (const juce::String& query)
    {
        std::vector<std::string> pages;
        // The cap ends the loop if an empty page never comes.
        for (int number = 0; number < 100; ++number)
        {
            const auto items = page (query, number);
            if (items.empty())
                break;
            std::string sources;
            // An item without a uuid reads as "" and counts as 'S'.
            for (const auto& item : items)
                sources += libraryUuids.count (item.value ("uuid", "")) > 0 ? 'L' : 'S';
            pages.push_back (sources);
        }
        return pages;
    }

    CoreApi api;
    std::unique_ptr<FixtureLibrary> library;
    std::unique_ptr<PluginApiHarness> harness;
    std::set<std::string> libraryUuids;
    juce::String token;
    std::atomic<int> runs{0};
    std::atomic<bool> failResultsDatabase{false};
};

/** After the first page, items alternate while both sources have some, then one source's rest. */
void expectAlternation (const std::vector<std::string>& pages)
{
    std::string rest;
    for (size_t i = 1; i < pages.size(); ++i)
        rest += pages[i];
    // The tail of equal letters is exempt, as one source has run out by then. For "LSLSSS" the
    // last letter other than 'S' is at index 2, so indices 1 and 2 are compared with their
    // predecessors. With one source only, or no items, the result is npos and nothing is compared.
    const auto lastChange = rest.find_last_not_of (rest.empty() ? ' ' : rest.back());
    for (size_t i = 1; lastChange != std::string::npos && i <= lastChange; ++i)
        EXPECT_NE (rest[i], rest[i - 1]) << "at " << i << " of " << rest;
}
} // namespace

TEST_F (CoreSearchHandlerStoreTest, storeAndLibraryItemsAlternateAfterTheFastStart)
{
    Sv::getAppOptions().setOption (Sv::optionNumberOfStoreResults, juce::var()); // absent: 50 per store page
    const auto pages = sourcesOfPages ("query=loop&target=both");
    ASSERT_GE (pages.size(), 2u);
    EXPECT_LE (pages[0].size(), 8u);
    std::string all;
    for (const auto& p : pages)
        all += p;
    EXPECT_EQ (std::count (all.begin(), all.end(), 'L'), libraryLoops + 1);
    EXPECT_EQ (std::count (all.begin(), all.end(), 'S'), 50) << "one store page of the default size";
    expectAlternation (pages);

    const auto storeOnly = sourcesOfPages ("query=loop&target=store");
    std::string store;
    for (const auto& p : storeOnly)
        store += p;
    EXPECT_EQ (store, std::string (50, 'S'));
    // One run for each target, however many pages were fetched from it.
    EXPECT_EQ (runs.load(), 2);

    // A store search ignores the library's revision.
    library->library()->incrementLocalApiDbRevision();
    page ("query=loop&target=store", 0);
    EXPECT_EQ (runs.load(), 2);
}

TEST_F (CoreSearchHandlerStoreTest, withoutAResultsDatabaseTheSearchRunsWithoutTheStore)
{
    failResultsDatabase = true;
    const auto both = sourcesOfPages ("query=loop&target=both");
    std::string all;
    for (const auto& p : both)
        all += p;
    // Comparing the whole string shows both that every library item came and that no store item
    // slipped in.
    EXPECT_EQ (all, std::string ((size_t) libraryLoops + 1, 'L'));

    // With the store as the only target nothing is left to search, yet page 0 and a later page
    // must both get an answer and not wait for items.
    EXPECT_TRUE (page ("query=loop&target=store", 0).empty());
    EXPECT_TRUE (page ("query=loop&target=store", 3).empty());

    const auto messages = harness->logMessages();
    EXPECT_TRUE (messages.joinIntoString ("\n").contains ("search results database cannot be created"))
        << messages.joinIntoString ("\n");
}
