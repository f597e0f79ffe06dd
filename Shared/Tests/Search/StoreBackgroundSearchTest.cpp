/*
 * Drives a store search against a page server that answers from a script, and checks which pages
 * are requested, what reaches the listener and whether the search may continue afterwards. A test
 * fills the shared query, scripts the replies, builds a search with makeSearch and usually runs it
 * through the recording listener. The server and listener keep their records between searches, so
 * tests that loop over cases clear them before comparing. Tests with reference audio also put a
 * fake resolver in front of the first request. The last test is separate and checks how names,
 * setting positions and stored options map to match engines.
 */
#include "Search/StoreBackgroundSearch.h"

#include "ItemLibraryFixture.h"
#include "Network/CurlManager.h"
#include "RecordingSearchListener.h"
#include "ServerUpdates/ScriptedPageServer.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "Vectors/ZezevaruFileResolver.h"

#include <gtest/gtest.h>

namespace
{
using Reply = svtest::ScriptedPageServer::Reply;
using Ids = svsdk::SearchQuery::Ids;

// Returns the prepared answer whatever it is asked, and keeps the engine and number of each call
// so that a test can check what the search passed on.
struct FakeResolver : ZezevaruFileResolver
{
    Result resolve (const juce::File&, svsdk::SearchQuery::ZezevaruMode, Sv::HarmonicMatchEngine engine, double bpm,
                    const std::function<bool()>&) override
    {
        engines.push_back ((int) engine);
        numbers.push_back (bpm);
        return answer;
    }
    // Must be set before the search runs. The search receives the resolver as a raw pointer, so
    // the tests declare the resolver first and it outlives the searches that use it.
    Result answer;
    std::vector<int> engines;
    std::vector<double> numbers;
};

class StoreBackgroundSearchTest : public ::testing::Test
{
protected:
    // The application options are not part of the fixture, so values set by one test would still
    // be there for the next. Writing a void var removes the chosen match version and engine again.
    void TearDown() override
    {
        for (const auto& key : {Sv::optionIntelligentMatchVersion, Sv::optionHarmonicMatchEngine})
            Sv::getAppOptions().setOption (key, juce::var());
    }

    // The searches of one test share the query, tags, server and results, so what one leaves there
    // is seen by the next. The final 0.5 is the number that the reference audio test expects to
    // arrive in the resolver.
    std::unique_ptr<StoreBackgroundSearch> makeSearch (int maxResults, bool randomOrder = false,
                                                       ZezevaruFileResolver* resolver = nullptr)
    {
        return std::make_unique<StoreBackgroundSearch> (tags, nullptr, server, http, *results, query, maxResults,
                                                        randomOrder, false, resolver, 0.5);
    }

    void runToCompletion (StoreBackgroundSearch& search, bool continuing = false)
    {
        listener.runToCompletion (search, continuing);
    }

    // The order of these members matters: results is opened from fixture, tags refers to tagApi
    // and query refers to tags. Destruction runs the other way round, so nothing outlives what it
    // refers to.
    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> results = fixture.open (juce::File());
    svtest::OfflineTagManagerApi tagApi;
    svsdk::TagManager tags{tagApi, juce::File(), nullptr};
    svsdk::SearchQuery query{tags};
    svtest::ScriptedPageServer server;
    CurlManager http;
    svtest::RecordingSearchListener listener;
};
} // namespace

// A maximum of 100 with 50 items a page is reached after pages 1 and 2. Continuing applies the
// same maximum to a new batch, which takes pages 3 and 4 and brings the total to 200.
TEST_F (StoreBackgroundSearchTest, aBatchStopsAtTheMaximumAndContinuingFetchesTheNextPages)
{
    query.set (Ids::string, "kick");
    // The reply gives the outcome, the page count, the items per page and the total available: 10
    // pages of 50 make 500. One scripted reply serves all four pages requested here.
    server.script ({{{}, 10, 50, 500}});
    auto search = makeSearch (100);
    runToCompletion (*search);

    EXPECT_EQ (server.getRequestedPages(), std::vector<int> ({1, 2}));
    EXPECT_EQ (listener.taken.size(), 100u);
    EXPECT_EQ (search->getTotalItemsAvailable(), 500);
    EXPECT_EQ (search->foundCount.load(), 100);
    EXPECT_TRUE (search->canContinueSearch());
    EXPECT_EQ (server.searchQueries[0], "kick");
    EXPECT_EQ (server.searchSeeds[0], "") << "no seed without random order";

    // The listener is not reset, so its 200 items are the 100 of the first batch plus the 100 of
    // the second.
    runToCompletion (*search, true);
    EXPECT_EQ (server.getRequestedPages(), std::vector<int> ({1, 2, 3, 4}));
    EXPECT_EQ (listener.taken.size(), 200u);
    EXPECT_EQ (results->countAllItems (CloudItem::FileType::files), 200) << "earlier results kept";
}

TEST_F (StoreBackgroundSearchTest, theServersPageCountOrAnEmptyPageEndsTheResults)
{
    // In the first case the page count of 3 ends the search after 3 x 2 = 6 items. In the second
    // the server claims 9 pages, but page 3 is empty, so the search stops with 2 + 2 + 0 = 4.
    for (const auto& replies : {std::vector<Reply>{{{}, 3, 2}},                          // page 4 is never asked
                                std::vector<Reply>{{{}, 9, 2}, {{}, 9, 2}, {{}, 9, 0}}}) // page 3 brings nothing
    {
        // The expected pages and item counts are those of a single run, so the records of the
        // previous case have to go first.
        server.requestedPages.clear();
        listener.reset();
        server.script (replies);
        auto search = makeSearch (100);
        runToCompletion (*search);
        EXPECT_EQ (server.getRequestedPages(), std::vector<int> ({1, 2, 3}));
        EXPECT_EQ (listener.taken.size(), 6u - (replies.size() == 3 ? 2u : 0u));
        EXPECT_FALSE (search->canContinueSearch());
        EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 1), "complete");
    }
}

TEST_F (StoreBackgroundSearchTest, aFailedPageIsReportedBeforeTheResultsAndCompletion)
{
    // The last value says whether the outcome also writes a warning to the log. A connection error
    // adds none and the other two add one each, so the log must hold 2 at the end.
    const std::vector<std::tuple<ServerOutcome, const char*, int>> cases{
        {ServerOutcome::connectionError, "Network unavailable for store search.", 0},
        {ServerOutcome::rejected, "Unsupported search in store.", 1},
        {ServerOutcome::postponed, "Unsupported search in store.", 1},
    };
    // Summed over the cases and compared once after the loop, because the log keeps the lines of
    // earlier cases.
    int warnings = 0;
    for (const auto& [outcome, message, warning] : cases)
    {
        listener.reset();
        // One good page, then the failure: the first page stays delivered.
        server.script ({{{}, 5, 3}, {outcome}});
        auto search = makeSearch (100);
        runToCompletion (*search);
        warnings += warning;

        // Counted from the end, because the order of the last three calls is what matters: the
        // failure, then the items of the good page, then completion.
        EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 3), juce::String ("failed: ") + message);
        EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 2), "results");
        EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 1), "complete");
        EXPECT_EQ (listener.taken.size(), 3u);
        // A failure still completes the search, so a caller waiting for completion is not left
        // hanging.
        EXPECT_TRUE (search->isComplete());
    }
    EXPECT_EQ (fixture.logLinesWith ("Error searching store").size(), warnings);
}

TEST_F (StoreBackgroundSearchTest, anInvalidItemIsReportedAndTheRestOfThePageKept)
{
    // One page of 4 items whose first is invalid leaves 3 for the listener and one line in the
    // log.
    Reply page{{}, 1, 4};
    page.firstItemInvalid = true;
    server.script ({page});
    auto search = makeSearch (100);
    runToCompletion (*search);
    EXPECT_EQ (listener.taken.size(), 3u);
    EXPECT_EQ (fixture.logLinesWith ("error: invalid record: Page 1 Item 0.wav").size(), 1);
}

TEST_F (StoreBackgroundSearchTest, theSeedIsSentOnlyForRandomOrderWithoutPreferredProducts)
{
    query.set (Ids::string, "kick");
    // A seed goes out only in the second case, where -5 reaches the server as 6. In the third case
    // the preferred products are appended to the query text and the seed stays empty although
    // random order is on.
    const std::vector<std::tuple<bool, std::vector<int>, const char*, const char*>> cases{
        {false, {}, "kick", ""},
        {true, {}, "kick", "6"},
        {true, {12, 34}, "kick AND preferred_products:12,34", ""},
    };
    for (const auto& [random, preferred, expectedQuery, expectedSeed] : cases)
    {
        // The query is shared by the cases, so the interpretation is set or cleared explicitly for
        // each one.
        if (preferred.empty())
            query.clearAiInterpretation();
        else
            query.setAiInterpretation ({"", "", std::vector<juce::int32> (preferred.begin(), preferred.end())});
        server.searchQueries.clear();
        server.searchSeeds.clear();
        server.script ({{{}, 1, 1}});
        auto search = makeSearch (10, random);
        search->setRandomSeed (-5);
        runToCompletion (*search);
        ASSERT_EQ (server.searchQueries.size(), 1);
        // Only the end of the query is compared, so other text in front of it is accepted.
        EXPECT_TRUE (server.searchQueries[0].endsWith (expectedQuery)) << server.searchQueries[0];
        EXPECT_EQ (server.searchSeeds[0], expectedSeed);
    }
}

TEST_F (StoreBackgroundSearchTest, aShutdownBeforeTheFirstRequestSendsNothing)
{
    server.script ({{{}, 1, 1}});
    auto search = makeSearch (10);
    // Attached by hand, since this test does not go through runToCompletion: the search has to be
    // stopped straight after its start.
    search->listener = &listener;
    search->start();
    search->shutdown();
    search.reset();
    // Gives messages posted before the shutdown time to arrive. Without this wait a late callback
    // would go unnoticed and the checks below would prove little.
    svtest::pumpMessagesFor (50);
    EXPECT_TRUE (server.getRequestedPages().empty());
    EXPECT_TRUE (listener.calls.isEmpty());
}

// Three searches use the same query: one without a resolver, one whose resolver fails and one
// whose resolver succeeds. The first two must report a failure without requesting a page.
TEST_F (StoreBackgroundSearchTest, referenceAudioIsResolvedBeforeAnyRequest)
{
    query.set (Ids::zezevaruMode, 1);
    query.set (Ids::zezevaruFile, fixture.fileNamed ("reference.wav").getFullPathName());
    server.script ({{{}, 1, 1}});

    // No resolver: nothing is requested.
    auto unresolved = makeSearch (10);
    runToCompletion (*unresolved);
    EXPECT_EQ (listener.calls[0], "failed: This search's reference audio cannot be matched here.");
    EXPECT_TRUE (server.getRequestedPages().empty());

    FakeResolver resolver;
    // The leading false marks the failure, and the last field is the text that the listener
    // receives after "failed: ".
    resolver.answer = {false, {}, {}, {}, {}, "The reference could not be read."};
    listener.reset();
    auto failing = makeSearch (10, false, &resolver);
    runToCompletion (*failing);
    EXPECT_EQ (listener.calls[0], "failed: The reference could not be read.");
    EXPECT_TRUE (server.getRequestedPages().empty());

    // Setting position 2 stands for engine 0, as the table in the last test of this file shows, so
    // the resolver must be handed 0 and not 2.
    Sv::getAppOptions().setOption (Sv::optionIntelligentMatchVersion, 1);
    Sv::getAppOptions().setOption (Sv::optionHarmonicMatchEngine, "2");
    // On success the second field is the hash that the search sends to the server as its
    // reference.
    resolver.answer = {true, "feedface", "features", {}, {}, {}};
    listener.reset();
    auto resolved = makeSearch (10, false, &resolver);
    runToCompletion (*resolved);
    EXPECT_EQ (server.referenceHashes, juce::StringArray ("feedface"));
    EXPECT_EQ (resolver.engines.back(), 0) << "setting position 2";
    EXPECT_EQ (resolver.numbers.back(), 0.5);
    // A page's results may be handed over before the completion or together with it.
    EXPECT_EQ (listener.calls.getReference (0), "results");
    EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 1), "complete");
    EXPECT_FALSE (listener.calls.joinIntoString ("\n").contains ("failed")) << listener.calls.joinIntoString (", ");
    EXPECT_EQ (listener.taken.size(), 1u);
}

TEST_F (StoreBackgroundSearchTest, whetherASearchCanContinue)
{
    struct Case
    {
        int pages; // the server's page count; 1 leaves nothing more
        const char* similarityOrigin;
        int mode;
        // True gives the query a file to resolve and no hash. False gives it the hash "known" and
        // no file.
        bool resolved;
        int matchVersion;
        bool expected;
    };
    // The first two cases differ only in whether pages remain. A similarity origin rules out
    // continuing even with pages left. In mode 1 a query that has just a hash can continue under
    // match version 2 but not under 1, while one whose file was resolved can continue under
    // version 1.
    const std::vector<Case> cases{
        {9, "", 0, false, 1, true},
        {1, "", 0, false, 1, false},
        {9, "<SimilaritySearchPosition/>", 0, false, 2, false},
        {9, "", 1, false, 1, false},
        {9, "", 1, true, 1, true},
        {9, "", 1, false, 2, true},
    };
    FakeResolver resolver;
    for (const auto& c : cases)
    {
        query.set (Ids::similarityOrigin, juce::String (c.similarityOrigin));
        query.set (Ids::zezevaruMode, c.mode);
        query.set (Ids::zezevaruFile, c.resolved ? fixture.fileNamed ("ref.wav").getFullPathName() : juce::String());
        query.set (Ids::zezevaruSha, c.resolved ? juce::String() : juce::String ("known"));
        resolver.answer = {true, "hash", "features", {}, {}, {}};
        Sv::getAppOptions().setOption (Sv::optionIntelligentMatchVersion, c.matchVersion);
        server.script ({{{}, c.pages, 1}});
        // One result per page: a maximum of 1 stops with more to come, 10 runs past the last page.
        auto search = makeSearch (c.pages == 1 ? 10 : 1, false, &resolver);
        runToCompletion (*search);
        EXPECT_EQ (search->canContinueSearch(), c.expected)
            << c.pages << " '" << c.similarityOrigin << "' mode " << c.mode << " resolved " << c.resolved << " version "
            << c.matchVersion;
    }
}

TEST (HarmonicMatchEngineTest, namesAndSettingPositionsGiveEngines)
{
    // Unknown and empty names fall back to engine 0.
    const std::vector<std::pair<const char*, int>> names{
        {"sound-match", 1},      {"tstems-standard", 2}, {"tstems-sound-match", 3},
        {"tstems-selective", 4}, {"other", 0},           {"", 0}};
    for (const auto& [name, engine] : names)
        EXPECT_EQ ((int) SvHarmonicMatchEngine::fromName (name), engine) << name;

    // The positions are not in engine order: position 0 gives engine 3 and position 5 gives engine
    // 4. Positions 2 and 4 both give 0, so a position cannot be recovered from its engine.
    const std::vector<int> engines{3, 1, 0, 2, 0, 4};
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ ((int) SvHarmonicMatchEngine::fromSettingPosition (position), engines[(size_t) position]);

    // Text and numbers are both accepted. Values beyond the last position, such as "6", and values
    // that are no number become position 0.
    const std::vector<std::pair<juce::var, int>> settings{{"1", 1}, {5, 5},           {"6", 0},
                                                          {"x", 0}, {juce::var(), 0}, {"0", 0}};
    for (const auto& [value, position] : settings)
        EXPECT_EQ (Sv::harmonicMatchSettingFromOption (value), position) << value.toString();
}
