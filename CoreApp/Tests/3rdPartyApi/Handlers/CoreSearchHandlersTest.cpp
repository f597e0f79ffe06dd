// The search routes over a real library search on a library of a few hundred files, and over
// scripted sources where a test needs to hold a search at a given point. Requests go out on a
// helper thread while the test thread runs the message loop the searches report on.
#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "3rdPartyApi/Handlers/CoreSearchHandlers.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Logging/SvLogger.h"
#include "Startup/CoreContext.h"
#include "Support/FixtureLibrary.h"
#include "Support/PluginApiHarness.h"
#include "Support/ScriptedSearchSource.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <set>

using namespace svtest;

namespace
{
/** Passes every line on and keeps the debug lines. Any thread. */
struct RecordingLogger : SvLogger
{
    // Holds references only. addRoute makes one on the stack for each request, while the lines and
    // their lock belong to the test and outlive it.
    explicit RecordingLogger (SvLogger& next, juce::StringArray& lines, juce::CriticalSection& lock)
        : next (next), lines (lines), lock (lock)
    {
    }
    void debug (const juce::String& text) override
    {
        {
            // The lock covers the append only and is released before the line is passed on, so the
            // next logger never runs under it.
            const juce::ScopedLock sl (lock);
            lines.add (text);
        }
        next.debug (text);
    }
    void warn (const juce::String& text) override { next.warn (text); }
    void error (const juce::String& text) override { next.error (text); }
    void log (const SvError& report) override { next.log (report); }

    SvLogger& next;
    juce::StringArray& lines;
    juce::CriticalSection& lock;
};

// Every third of these is user content, which makes 100 files for the user-content route and 300
// for the plain one.
constexpr int loopFiles = 300;

// Serves both search routes from one harness and session. Requests are sent with send() and
// collected with await(), which pumps messages meanwhile. By default the handlers search the real
// library; with scripted set, each run gets a ScriptedSearchSource that reports only when the test
// tells it to. Time comes from clockMs, so a deadline passes only when a test moves the clock.
class CoreSearchHandlersTest : public ::testing::Test
{
protected:
    CoreSearchHandlersTest()
    {
        auto& library = *fixture.library();
        // The flag value 0x101 contains 0x100, the 256 that the user-content route filters on with
        // flags:256. It goes to i = 0, 3, 6 and so on.
        for (int i = 0; i < loopFiles; ++i)
            library.insertItem ("loop " + juce::String (i) + ".wav", 120, fixture.search.fixture.kicks, juce::Uuid(),
                                false, i % 3 == 0 ? 0x101 : 0x1);
        fixture.attachTo (harness.context);
        harness.context.productInfo = std::make_unique<ProductInformationDatabase> (
            fixture.search.fixture.fileNamed ("pid.db"));

        CoreSearchRouteOptions options;
        // Called once for each new run. Returning true tells the handler that the sources are
        // already in place, false that it should add its own.
        options.onNewSearch = [this] (CombinedCloudItemSearch& search) {
            if (! scripted)
            {
                ++runs;
                return false;
            }
            // Each run hands out the library's files from another starting point, so that the
            // items of two runs can be told apart.
            auto pool = fixture.search.allFiles();
            // The offset is taken before the new source is recorded: the first run starts at file
            // 0, the second at file 100, and so on, wrapping at the pool's size.
            std::rotate (pool.begin(), pool.begin() + (std::ptrdiff_t) ((100 * sources.size()) % pool.size()), pool.end());
            auto source = std::make_unique<ScriptedSearchSource> ("X", &deletions, std::move (pool));
            // The plain pointer is kept before ownership moves to the search. It is valid only as
            // long as that run lives.
            sources.push_back (source.get());
            search.addSource (std::move (source));
            ++runs; // once the source is in: the test reads sources when it sees the run
            return true;
        };
        options.clockMs = [this] { return clockMs.load(); };
        // A short interval lets waiting requests notice a moved clock or a stopping server
        // quickly.
        options.pollIntervalMs = 5;
        addRoute ("/api/v1/search$", std::make_shared<CoreSearchHandler> (harness.context, options));
        addRoute ("/api/v1/searchSvSdkItem$", std::make_shared<CoreSearchSvSdkItemHandler> (harness.context, options));
        // Every request needs this token, which send() appends. It also ties all requests of a
        // test to the same session.
        token = harness.handshake();
    }
    // The server must stop before any member is destroyed. The members declared after harness,
    // such as debugLines and clockMs, would otherwise go first while a request could still use
    // them.
    ~CoreSearchHandlersTest() override { harness.destroyServer(); }

    void addRoute (const juce::String& pattern, std::shared_ptr<LocalApiUrlHandler> handler)
    {
        // The route's lambda shares ownership of the handler, which keeps it alive as long as the
        // route is registered.
        harness.addRoute (pattern, [this, handler] (const LocalApiRequest& request, LocalApiResponse& response,
                                                    LocalApiSession& session, SvLogger& logger) {
            RecordingLogger recorder (logger, debugLines, debugLock);
            handler->handleRequest (request, response, session, recorder);
        });
    }

    /** Sends the request on a helper thread; the answer arrives while the test pumps messages. */
    std::future<HttpReply> send (const juce::String& pathAndQuery)
    {
        // The path is completed on the test thread and captured by value, so the helper thread
        // does not touch token.
        const auto path = pathAndQuery + (pathAndQuery.containsChar ('?') ? "&auth=" : "?auth=") + token;
        return std::async (std::launch::async, [this, path] { return harness.get (path); });
    }
    HttpReply await (std::future<HttpReply>& reply)
    {
        // Pumping is what lets the search report at all. The expectation only records a timeout;
        // get() below then goes on waiting for the reply.
        EXPECT_TRUE (pumpMessagesUntil (
            [&] { return reply.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }, 30000));
        return reply.get();
    }
    HttpReply get (const juce::String& pathAndQuery)
    {
        auto reply = send (pathAndQuery);
        return await (reply);
    }
    static nlohmann::json parse (const HttpReply& reply)
    {
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        EXPECT_TRUE (json.is_array()) << reply.status << " " << reply.body;
        return json.is_array() ? json : nlohmann::json::array();
    }
    static std::vector<std::string> uuidsOf (const nlohmann::json& page)
    {
        std::vector<std::string> uuids;
        for (auto& item : page)
            uuids.push_back (item.value ("uuid", ""));
        return uuids;
    }
    /** Every page from 0 until the first empty one. */
    std::vector<std::vector<std::string>> allPages (const juce::String& query)
    {
        std::vector<std::vector<std::string>> pages;
        // The cap keeps a route that never returns an empty page from looping for ever.
        for (int page = 0; page < 400; ++page)
        {
            auto uuids = uuidsOf (parse (get (query + "&page=" + juce::String (page))));
            if (uuids.empty())
                break;
            pages.push_back (std::move (uuids));
        }
        return pages;
    }
    juce::StringArray searchLogLines()
    {
        // Request threads add lines at the same time, so the matches are copied out under the
        // lock.
        const juce::ScopedLock sl (debugLock);
        juce::StringArray found;
        for (auto& line : debugLines)
            if (line.startsWith ("Search for Page"))
                found.add (line);
        return found;
    }
    /** Until the count-th run has started: a scripted source reports only once its search
        listens, which the request thread arranges after the run is made. */
    bool pumpUntilRuns (int count)
    {
        // The order of the conditions matters: sources[count - 1] may be read only after runs has
        // reached count, because the hook stores the source before it raises the counter.
        return pumpMessagesUntil (
            [&] { return runs.load() >= count && (! scripted || sources[(size_t) count - 1]->started.load() > 0); },
            10000);
    }

    FixtureLibrary fixture;
    PluginApiHarness harness;
    std::atomic<int> runs{0};
    std::atomic<juce::int64> clockMs{1000};
    // A plain bool, so it has to be set before the first request goes out.
    bool scripted = false;
    std::vector<ScriptedSearchSource*> sources; // deleted with their runs
    int deletions = 0;                          // of scripted sources, on the message thread
    juce::CriticalSection debugLock;
    juce::StringArray debugLines;
    juce::String token;
};
} // namespace

TEST_F (CoreSearchHandlersTest, pagesFollowTheBatchesAndFollowUpsReuseTheRun)
{
    const auto pages = allPages ("/api/v1/search?query=loop");
    ASSERT_FALSE (pages.empty());
    EXPECT_GE (pages.size(), 2u);
    EXPECT_LE (pages[0].size(), 8u) << "page 0 is the fast start";
    std::set<std::string> seen;
    size_t total = 0;
    for (auto& page : pages)
    {
        total += page.size();
        seen.insert (page.begin(), page.end());
    }
    EXPECT_EQ (total, seen.size()) << "no item on two pages";
    EXPECT_EQ ((int) seen.size(), loopFiles + 1) << "every loop file, and the fixture's loop.wav";
    // All the page requests above were answered from a single search.
    EXPECT_EQ (runs.load(), 1);

    // Other letter case and tags on: the same run, the same items, now with tags.
    const auto withTags = parse (get ("/api/v1/search?query=LOOP&page=1&tags=TRUE"));
    EXPECT_EQ (uuidsOf (withTags), pages[1]);
    ASSERT_FALSE (withTags.empty());
    EXPECT_TRUE (withTags[0].contains ("tags"));
    // Tags are decided for each answer and are not part of what identifies a run, so the same page
    // can be had with and without them.
    EXPECT_FALSE (parse (get ("/api/v1/search?query=loop&page=1"))[0].contains ("tags"));
    EXPECT_EQ (runs.load(), 1);

    // A page far past the end of the complete search, up to the end of int range (past it the
    // page is refused, see badInputIsAnsweredWithoutTouchingTheSessionsSearch).
    EXPECT_EQ (get ("/api/v1/search?query=loop&page=2147483647").body.trim(), "[]");
    // A page past the end is answered from the finished search and does not start another.
    EXPECT_EQ (runs.load(), 1);
}

TEST_F (CoreSearchHandlersTest, whatStartsANewRun)
{
    struct Case
    {
        const char* first;
        const char* second;
        // True if the second request is to be answered from the run of the first.
        bool reuses;
    };
    // The pairs show which values count as equal. An unknown or empty target means the default, as
    // does an unknown hidden value. A seed that is no number reads like 0, and -1 is the same as
    // no seed. Letter case and tags do not matter, while another query, seed or hidden mode does.
    const Case cases[] = {
        {"query=kick", "query=KICK&tags=true", true},
        {"query=kick&target=nonsense", "query=kick", true},
        {"query=kick", "query=kick&target=", true},
        {"query=kick&randomSeed=abc", "query=kick&randomSeed=0", true},
        {"query=kick&randomSeed=-5", "query=kick&randomSeed=-5", true},
        {"query=kick&randomSeed=-5", "query=kick&randomSeed=-6", false},
        {"query=kick", "query=kick&randomSeed=-1", true},
        {"query=kick&hidden=include", "query=kick&hidden=only", false},
        {"query=kick", "query=kick&hidden=whatever", true},
        {"query=kick", "query=snare", false},
    };
    int caseNumber = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " then " + c.second);
        // Each filler query has its own number and replaces the session's search, so the first
        // request of the case has to start a run. The expected difference is then 1 with reuse and
        // 2 without.
        get ("/api/v1/search?query=other" + juce::String (++caseNumber)); // no run of the case to reuse
        const auto before = runs.load();
        EXPECT_EQ (get (juce::String ("/api/v1/search?") + c.first).status, 200);
        EXPECT_EQ (get (juce::String ("/api/v1/search?") + c.second).status, 200);
        EXPECT_EQ (runs.load() - before, c.reuses ? 1 : 2);
    }

    // A new library revision starts a new run.
    const auto before = runs.load();
    get ("/api/v1/search?query=kick");
    // The second request is identical to the first, so only the raised revision can cause the
    // second run.
    fixture.library()->incrementLocalApiDbRevision();
    get ("/api/v1/search?query=kick");
    EXPECT_EQ (runs.load() - before, 2);
}

TEST_F (CoreSearchHandlersTest, badInputIsAnsweredWithoutTouchingTheSessionsSearch)
{
    EXPECT_EQ (parse (get ("/api/v1/search?query=loop")).size() <= 8, true);
    EXPECT_EQ (runs.load(), 1);

    // Pages no client can mean are bad requests, on both routes; none starts or replaces a run.
    const std::pair<const char*, const char*> badPages[] = {
        {"-1", "Page must be 0 or greater\r\n"},
        {"-99999999999999999999999", "Page must be 0 or greater\r\n"},
        {"2147483648", "Page must be 2147483647 or less\r\n"},
        {"99999999999999999999999", "Page must be 2147483647 or less\r\n"},
    };
    // The two very long numbers do not fit into 64 bits either. They must be refused by their sign
    // and size and not wrap round to a valid page.
    for (const auto& [page, message] : badPages)
        for (const juce::String route : {"/api/v1/search?query=loop&page=", "/api/v1/searchSvSdkItem?q=loop&page="})
        {
            SCOPED_TRACE (route + page);
            const auto refused = get (route + page);
            EXPECT_EQ (refused.status, 400);
            EXPECT_EQ (refused.body, message);
        }

    // A missing query is no error: the answer is an empty list, whatever page is asked for.
    const auto empty = get ("/api/v1/search?page=3");
    EXPECT_EQ (empty.status, 200);
    EXPECT_EQ (empty.body.trim(), "[]");

    // The session's run is still the one of "loop".
    get ("/api/v1/search?query=loop&page=1");
    // Still the first run, so neither the refused pages nor the request without a query replaced
    // the search.
    EXPECT_EQ (runs.load(), 1);

    // Queries the search syntax cannot make sense of must still give 200. The last one becomes
    // "((" after two rounds of decoding, the same text as the first.
    for (auto broken : {"((", "\"", "tag:", "AND+OR+NOT", "bpm:>>>", "%2528%2528"})
    {
        SCOPED_TRACE (broken);
        EXPECT_EQ (get (juce::String ("/api/v1/search?query=") + broken).status, 200);
    }
}

TEST_F (CoreSearchHandlersTest, theQueryIsDecodedTwice)
{
    get ("/api/v1/search?query=kick+snare");
    // The first round gives "a%2Bb%25" and the second "a+b%". The plus that appears in the second
    // round stays a plus, while the literal one in the request before becomes a space.
    get ("/api/v1/search?query=a%252Bb%2525");
    get ("/api/v1/searchSvSdkItem?q=loop&page=0");
    // The log shows the page parameter as it was sent, so a request without one leaves two spaces.
    // The last line also shows how the user-content route wraps the query in brackets before
    // adding its flag filter.
    EXPECT_EQ (searchLogLines(), juce::StringArray ({"Search for Page  of: kick snare", "Search for Page  of: a+b%",
                                                     "Search for Page 0 of: (loop) AND flags:256"}));
}

TEST_F (CoreSearchHandlersTest, aPageNotBuiltYetWaitsUntilItExistsOrTheSearchCompletes)
{
    scripted = true;
    auto page2 = send ("/api/v1/search?query=anything&page=2");
    // The run has to exist and its source has to be listening before sources[0] may be used.
    ASSERT_TRUE (pumpUntilRuns (1));
    auto page5 = send ("/api/v1/search?query=anything&page=5");
    // Two log lines mean that the second request has reached the handler too, so both are under
    // way before the first report.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return searchLogLines().size() == 2; }, 10000));
    auto& source = *sources[0];
    source.report (8); // page 0
    source.report (3); // page 1
    // Runs the message loop for 50 ms, so the first two reports are dealt with while page 2 still
    // does not exist.
    pumpMessagesUntil ([] { return false; }, 50);
    source.report (2); // page 2
    source.completeNow();
    EXPECT_EQ (parse (await (page2)).size(), 2u);
    // Page 5 never comes into being. Its request ends only because the search completes.
    EXPECT_EQ (await (page5).body.trim(), "[]");
    EXPECT_EQ (runs.load(), 1);
}

TEST_F (CoreSearchHandlersTest, aRequestLingersUntilTheSearchCompletesThenAnswersItsPage)
{
    scripted = true;
    auto page1 = send ("/api/v1/search?query=anything&page=1");
    ASSERT_TRUE (pumpUntilRuns (1));
    auto& source = *sources[0];
    // Page 0 takes 8 of these 10 items. The 2 left over and the 2 of the next report make up page
    // 1, hence the 4 expected below.
    source.report (10);
    source.report (2);
    pumpMessagesUntil ([] { return false; }, 50);
    // Page 1 already exists here, but the request is held back while the search could still add to
    // it.
    EXPECT_EQ (page1.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout) << "still lingering";
    source.completeNow();
    EXPECT_EQ (parse (await (page1)).size(), 4u) << "page 1 is the batch of the second report";

    // The search is complete, so a page past its end is answered without any further report.
    auto past = send ("/api/v1/search?query=anything&page=5");
    EXPECT_EQ (await (past).body.trim(), "[]");
    EXPECT_EQ (runs.load(), 1);
}

TEST_F (CoreSearchHandlersTest, aStalledSearchHoldsARequestOnlyUntilTheDeadline)
{
    scripted = true;
    auto stalled = send ("/api/v1/search?query=anything&page=0");
    ASSERT_TRUE (pumpUntilRuns (1));
    pumpMessagesUntil ([] { return false; }, 50);
    // The clock has not moved, so the deadline cannot have passed, however long the test really
    // takes.
    EXPECT_EQ (stalled.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);
    // Moves past the deadline in one step. The request then ends with an empty page, while the
    // search itself stays in the session.
    clockMs += 60000;
    EXPECT_EQ (await (stalled).body.trim(), "[]");

    // The search ran on in the session: a later request is answered from it.
    sources[0]->report (5);
    auto later = send ("/api/v1/search?query=anything&page=0");
    // Wait for the request to reach the handler before moving the clock. A jump made earlier would
    // not count towards its deadline.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return searchLogLines().size() == 2; }, 10000));
    clockMs += 60000;
    // The search never completes in this test. At the deadline the request hands over the 5 items
    // that page 0 has by then.
    EXPECT_EQ (parse (await (later)).size(), 5u);
    EXPECT_EQ (runs.load(), 1);
}

// Two runs overlap here: the first request still waits on its search when a second query replaces
// it. The reports of both sources are then mixed, to show that each item stays with the run it
// belongs to.
TEST_F (CoreSearchHandlersTest, aReplacedSearchsLingeringRequestNeitherHoldsUpNorLeaksIntoTheNewSearch)
{
    scripted = true;
    auto old = send ("/api/v1/search?query=first&page=0");
    ASSERT_TRUE (pumpUntilRuns (1));
    auto& oldSource = *sources[0];
    oldSource.threadRunning = true; // its worker goes on after the plug-in has moved on
    // These 3 items are all that the old request will return, as they are the only ones reported
    // before the replacement.
    oldSource.report (3);
    pumpMessagesUntil ([] { return false; }, 50);
    ASSERT_EQ (old.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout) << "lingering";

    auto fresh = send ("/api/v1/search?query=second&page=0");
    ASSERT_TRUE (pumpUntilRuns (2));
    auto& newSource = *sources[1];
    // The reports are interleaved on purpose, with old ones both before and after the new ones.
    oldSource.report (5); // late answers of the old worker
    newSource.report (8);
    newSource.report (4);
    oldSource.report (2);
    // Only the new source completes. The old one never does, so the old request must not depend on
    // that to end.
    newSource.completeNow();

    // The new search answers at once; the old request, which followed it, ends with it.
    const auto oldPage = uuidsOf (parse (await (old)));
    const auto newPage0 = uuidsOf (parse (await (fresh)));
    const auto newPage1 = uuidsOf (parse (get ("/api/v1/search?query=second&page=1")));
    EXPECT_EQ (oldPage.size(), 3u);
    EXPECT_EQ (newPage0.size(), 8u);
    EXPECT_EQ (newPage1.size(), 4u);
    EXPECT_EQ (get ("/api/v1/search?query=second&page=2").body.trim(), "[]");
    std::set<std::string> newItems (newPage0.begin(), newPage0.end());
    newItems.insert (newPage1.begin(), newPage1.end());
    // 8 and 4 distinct items: nothing is repeated between the new search's two pages.
    EXPECT_EQ (newItems.size(), 12u);
    const auto files = fixture.search.allFiles();
    // The old source handed out 3 + 5 + 2 = 10 items from the start of the pool. The new one
    // started at file 100, so any of the first ten among its items would have leaked from the old
    // run.
    for (size_t i = 0; i < 10; ++i) // every item the old source handed out
    {
        EXPECT_EQ (newItems.count (files[i].getUuid().toDashedString().toStdString()), 0u)
            << "an answer of the old search on a page of the new one";
    }
    EXPECT_EQ (runs.load(), 2);

    // Released by the session on the message thread once no request holds it, with its source.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return deletions == 1; }, 10000));
    EXPECT_FALSE (harness.logMessages().joinIntoString ("\n").contains ("not called on message thread"));
}

TEST_F (CoreSearchHandlersTest, aStoppingServerEndsTheWaits)
{
    scripted = true;
    auto stalled = send ("/api/v1/search?query=anything&page=0");
    ASSERT_TRUE (pumpUntilRuns (1));
    harness.api().markStopping();
    // Neither a report nor a clock step was made, so only the stopping server can have ended this
    // wait.
    EXPECT_EQ (await (stalled).body.trim(), "[]");
}

TEST_F (CoreSearchHandlersTest, theUserContentRouteAnswersSdkItemsInPagesOf50)
{
    const auto pages = allPages ("/api/v1/searchSvSdkItem?q=loop");
    // There are 101 matching items. Page 0 holds at most 8 and each later page at most 50, so two
    // pages could carry 58 at most and a third is needed.
    ASSERT_GE (pages.size(), 3u);
    EXPECT_LE (pages[0].size(), 8u);
    size_t total = 0;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        total += pages[i].size();
        if (i > 0)
        {
            EXPECT_LE (pages[i].size(), 50u);
        }
    }
    EXPECT_EQ ((int) total, loopFiles / 3 + 1) << "only the user-content loop files, and loop.wav";

    const auto first = parse (get ("/api/v1/searchSvSdkItem?q=loop&page=0"));
    ASSERT_FALSE (first.empty());
    EXPECT_TRUE (first[0].contains ("path")) << first[0].dump();
    // Page 0 was fetched again just above and still came from the same run.
    EXPECT_EQ (runs.load(), 1);

    // Each route replaces the other's search.
    get ("/api/v1/search?query=loop");
    get ("/api/v1/searchSvSdkItem?q=loop&page=1");
    get ("/api/v1/search?query=loop&page=1");
    // One run from the paging above and one for each change of route, although all the requests
    // search for "loop". A session keeps one search for both routes.
    EXPECT_EQ (runs.load(), 4);
}

TEST_F (CoreSearchHandlersTest, twentyParallelSearchesOfOneSessionReplaceEachOther)
{
    scripted = true;
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 20; ++i)
        replies.push_back (send ("/api/v1/search?query=q" + juce::String (i)));
    // Requests queued behind busy workers start later, so the clock moves on until all are answered.
    const auto allAnswered = [&] {
        // Only looks at the futures without taking their results, so await() can still collect
        // every reply afterwards.
        for (auto& reply : replies)
            if (reply.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
                return false;
        return true;
    };
    // One large jump at the start would not do, since a request that starts later measures its
    // deadline from the later time. Each round gives the workers up to 50 ms and then moves the
    // clock by a minute.
    for (int round = 0; round < 100 && ! allAnswered(); ++round)
    {
        pumpMessagesUntil (allAnswered, 50);
        clockMs += 60000;
    }
    for (auto& reply : replies)
        EXPECT_EQ (await (reply).status, 200);
    // The twenty queries all differ, so each starts its own run, even if it is replaced straight
    // away.
    EXPECT_EQ (runs.load(), 20);
}

TEST_F (CoreSearchHandlersTest, servicesAreCheckedFirst)
{
    // Keeps the library alive while the context has none, so that it can be put back.
    auto library = std::atomic_load (&harness.context.database);
    struct Case
    {
        const char* what;
        std::function<void()> remove, restore;
        const char* path;
    };
    // Holds the product database between remove and restore.
    std::unique_ptr<ProductInformationDatabase> products;
    // The first two paths carry page=-1, which would normally be refused with 400. Getting 503
    // shows that the services are checked before the page. The last two remove nothing, because
    // this fixture never gives the context a cloud client, and "BOTH" shows that the letter case
    // of the target does not matter.
    const Case cases[] = {
        {"no library", [&] { std::atomic_store (&harness.context.database, {}); },
         [&] { std::atomic_store (&harness.context.database, library); }, "/api/v1/search?page=-1"},
        {"no product database", [&] { products = std::move (harness.context.productInfo); },
         [&] { harness.context.productInfo = std::move (products); }, "/api/v1/searchSvSdkItem?page=-1"},
        {"no cloud client for the store", [] {}, [] {}, "/api/v1/search?query=kick&target=store"},
        {"no cloud client for both", [] {}, [] {}, "/api/v1/search?query=kick&target=BOTH"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.remove();
        const auto reply = get (c.path);
        EXPECT_EQ (reply.status, 503);
        EXPECT_EQ (reply.body, "Database, tag manager, PID or API not started yet\r\n");
        c.restore();
    }
    // A request refused for a missing service must not have started a search.
    EXPECT_EQ (runs.load(), 0);
}

TEST_F (CoreSearchHandlersTest, aSearchReleasedOffTheMessageThreadSaysSo)
{
    scripted = true;
    auto reply = send ("/api/v1/search?query=anything");
    ASSERT_TRUE (pumpUntilRuns (1));
    sources[0]->report (2);
    sources[0]->completeNow();
    EXPECT_EQ (parse (await (reply)).size(), 2u);

    // The server goes with its sessions, and their search items, on another thread.
    auto destroyed = std::async (std::launch::async, [this] { harness.destroyServer(); });
    EXPECT_TRUE (pumpMessagesUntil (
        [&] { return destroyed.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }, 20000));
    // The log line is the only sign the test has that the session's item was released on the wrong
    // thread.
    EXPECT_TRUE (harness.logMessages().contains ("~CoreSearchSessionItem not called on message thread during shutdown."))
        << harness.logMessages().joinIntoString ("\n");
}
