// The account information over the real cloud client and the development cloud: what each
// fetch reports, what it keeps, and how it stops.
#include "Ui/CoreAccountInfoFetcher.h"

#include "CoreAuthenticationEvents.h"
#include "ServerApi/CloudApiTestFixture.h"
#include "ServerApi/CoreApi.h"
#include "SvTestHelpers.h"

#include <mutex>

namespace
{
/** Records the sign-in results it is handed, from any thread. */
class RecordingAuthEvents final : public CoreAuthenticationEvents
{
public:
    AuthState getAuthState() const override { return state; }
    void handleAuthenticationComplete (CoreOAuthToken::Result result) override
    {
        // Results may be added on another thread while a test polls for them, so writer and reader
        // take the same lock.
        const std::lock_guard<std::mutex> guard (lock);
        results.push_back (result);
    }
    // Hands out a copy made under the lock, so a test can index or compare it while later results
    // still arrive.
    std::vector<CoreOAuthToken::Result> getResults() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return results;
    }

    // Not guarded by the lock: a test changes it before it constructs the fetcher concerned, never
    // while one is alive.
    AuthState state = notAuthenticated;

private:
    mutable std::mutex lock;
    std::vector<CoreOAuthToken::Result> results;
};

// Dispatches messages while it waits, so that whatever is posted to the message thread can run; a
// plain sleep would hold that back.
bool waitUntil (const std::function<bool()>& condition)
{
    return svtest::pumpMessagesUntil (condition, 10000);
}

class CoreAccountInfoFetcherTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        useFixtureAccount (api);
    }

    juce::File cache() const { return CoreAccountInfoFetcher::getCachedDataFile(); }

    CoreApi api;
    RecordingAuthEvents events;
};
} // namespace

TEST_F (CoreAccountInfoFetcherTest, aFetchReportsSuccessKeepsTheFieldsAndCachesTheDocument)
{
    CoreAccountInfoFetcher info (api, events);
    EXPECT_TRUE (requestsTo ("/api/me.xml").empty()) << "no fetch before the first trigger";
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return cache().existsAsFile(); }));
    ASSERT_TRUE (waitUntil ([&] { return info.getProperty ("user_name").toString() == "Dev User"; }));
    EXPECT_EQ (events.getResults(), std::vector<CoreOAuthToken::Result>{CoreOAuthToken::success});
    EXPECT_EQ ((int) info.getProperty ("points_balance"), 1200);
    EXPECT_EQ (info.getProperty ("subscription").toString(), "studio");
    const auto cached = juce::parseXML (cache());
    ASSERT_NE (cached, nullptr);
    // 3221225472 is 3 * 2^30 and does not fit in 32 bits; comparing text shows that the cache
    // keeps the digits unchanged.
    EXPECT_EQ (cached->getChildElementAllSubText ("storage_limit", {}), "3221225472");

    info.clearValues();
    EXPECT_TRUE (info.getProperty ("user_name").isVoid());
}

TEST_F (CoreAccountInfoFetcherTest, refusedAndUnansweredFetchesKeepTheCacheAndReportWhy)
{
    // The seeded name differs from the Dev User that the cloud serves, so reading Cached proves
    // the value came from this file.
    ASSERT_TRUE (cache().replaceWithText ("<user><user_name>Cached</user_name></user>"));
    // Set before construction, because the cached name is expected as soon as the constructor
    // returns, with no trigger.
    events.state = loggedInOffline;

    api.configure (userName, "wrong password", Sv::local);
    {
        CoreAccountInfoFetcher info (api, events);
        EXPECT_EQ (info.getProperty ("user_name").toString(), "Cached") << "an offline start reads the cache";
        info.triggerLoad();
        ASSERT_TRUE (waitUntil ([&] { return events.getResults().size() == 1; }));
        EXPECT_EQ (events.getResults()[0], CoreOAuthToken::credentialsWrong);
        EXPECT_EQ (info.getProperty ("user_name").toString(), "Cached");
    }
    // With the right password restored below, the stopped server is the one remaining cause, so
    // the second result must be the network error and not the credentials one.
    server.stop();
    api.configure (userName, password, Sv::local);
    {
        CoreAccountInfoFetcher info (api, events);
        info.triggerLoad();
        ASSERT_TRUE (waitUntil ([&] { return events.getResults().size() == 2; }));
        EXPECT_EQ (events.getResults()[1], CoreOAuthToken::serverOrNetworkError);
    }
    // The seeded text has no XML declaration, so finding it unchanged shows that neither failure
    // rewrote the file.
    EXPECT_EQ (cache().loadFileAsString(), "<user><user_name>Cached</user_name></user>");
    EXPECT_TRUE (
        coreLog.takeLines().contains ("WARN CoreAccountInfo: authentication failed, skipping account info fetch"));
}

TEST_F (CoreAccountInfoFetcherTest, wakeUpsDuringAFetchCountAsOne)
{
    // Six triggers give two fetches: the first one runs, and the five that arrive during its 300
    // ms delay merge into a single follow-up.
    devcloud::ScriptedAnswer slow;
    slow.delayMs = 300;
    slow.body = "<user><user_name>Slow</user_name></user>";
    server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", slow);

    CoreAccountInfoFetcher info (api, events);
    info.triggerLoad();
    // Once the server has seen the request, the first fetch is under way; triggers sent earlier
    // could merge into it and leave just one fetch.
    ASSERT_TRUE (waitUntil ([&] { return requestsTo ("/api/me.xml").size() == 1; }));
    for (int i = 0; i < 5; ++i)
        info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return events.getResults().size() == 2; }));
    // Longer than the 300 ms answer delay, so a surplus third fetch would have time to show in
    // both counts.
    juce::Thread::sleep (400);
    EXPECT_EQ (requestsTo ("/api/me.xml").size(), 2u);
    EXPECT_EQ (events.getResults().size(), 2u);
}

TEST_F (CoreAccountInfoFetcherTest, destroyingDuringAStalledFetchEndsTheTransfer)
{
    devcloud::ScriptedAnswer stalled;
    stalled.stallAfterBytes = 0;
    stalled.body = "<user/>";
    server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", stalled);
    {
        CoreAccountInfoFetcher info (api, events);
        info.triggerLoad();
        // Without this wait the fetcher could be destroyed before a transfer had begun, and the
        // test would prove nothing.
        ASSERT_TRUE (waitUntil ([&] { return requestsTo ("/api/me.xml").size() == 1; }));
    }
    EXPECT_TRUE (events.getResults().empty()) << "a cancelled fetch says nothing about the account";
    // Released only after the fetcher is gone, so its destructor had to return without the answer.
    server.releaseStalls();
}

TEST_F (CoreAccountInfoFetcherTest, theRefreshTimerFetchesOnlyWhileAUserIsSignedIn)
{
    // The states that must not fetch come first: a fetch cut short when its fetcher is destroyed
    // can still reach the server's record later, and must not land in a window that counts none.
    const struct
    {
        AuthState state;
        bool fetches;
    } cases[] = {{loggedOut, false},
                 {authenticationFailed, false},
                 {loggedIn, true},
                 {loggedInOffline, true},
                 {notAuthenticated, true}};
    for (const auto& c : cases)
    {
        server.clearRecordedRequests();
        events.state = c.state;
        {
            // There is no triggerLoad here, so a request can come only from the timer. At a period
            // of 100 ms, 450 ms of pumping leaves room for about four ticks; two requests are
            // enough, which allows for slow fetches.
            CoreAccountInfoFetcher info (api, events, 100);
            svtest::pumpMessagesFor (450);
        }
        const auto fetches = requestsTo ("/api/me.xml").size();
        if (c.fetches)
            EXPECT_GE (fetches, 2u) << "state " << (int) c.state;
        else
            EXPECT_EQ (fetches, 0u) << "state " << (int) c.state;
        if (c.state == authenticationFailed)
        {
            // A signed-in state would fetch on a short period, so an empty record shows that the
            // default one is longer than 300 ms. This follows a state that sent no requests, so
            // nothing old is in the record.
            events.state = loggedIn;
            CoreAccountInfoFetcher info (api, events);
            svtest::pumpMessagesFor (300);
            EXPECT_TRUE (requestsTo ("/api/me.xml").empty()) << "the default period is five minutes";
        }
    }
}

TEST_F (CoreAccountInfoFetcherTest, eachGoodDocumentReplacesTheFieldsAndTheCacheIsWrittenWithCrLf)
{
    const auto serve = [this] (const std::string& body)
    { server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", answer (200, body)); };
    CoreAccountInfoFetcher info (api, events);
    // The plan joins studio and 2 into studio2, and of the points text only the leading 12 counts.
    serve ("<user><user_name>Dev</user_name><plan><name>studio</name><seats>2</seats></plan>"
            "<points_balance>12abc</points_balance></user>");
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return info.isReady(); }));
    EXPECT_EQ (info.getProperty ("plan").toString(), "studio2") << "nested elements give their joined text";
    EXPECT_EQ (info.getPoints(), 12);
    // The values are taken before the cache is written.
    ASSERT_TRUE (waitUntil ([&] { return cache().loadFileAsString().contains ("12abc"); }));
    const auto text = cache().loadFileAsString();
    // The served body has neither a declaration nor a line break, so finding both shows that the
    // cache is written from the parsed document.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\"")) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CRLF";

    serve ("<user><user_name>Dev</user_name><points_balance></points_balance></user>");
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return info.getProperty ("plan").isVoid(); }));
    EXPECT_EQ (info.getPoints(), 0);
    EXPECT_TRUE (waitUntil ([&] { return ! cache().loadFileAsString().contains ("studio"); }));
}

TEST_F (CoreAccountInfoFetcherTest, unusableDocumentsKeepTheLastValuesAndALargeOneIsTakenWhole)
{
    CoreAccountInfoFetcher info (api, events);
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return cache().loadFileAsString().contains ("Dev User"); }));
    const auto cached = cache().loadFileAsString();
    for (const char* body : {"this is not XML", "", "<?xml version=\"1.0\"?>"})
    {
        server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", answer (200, body));
        const auto fetches = events.getResults().size();
        info.triggerLoad();
        ASSERT_TRUE (waitUntil ([&] { return events.getResults().size() == fetches + 1; })) << body;
        // The wait above covers only the sign-in result, so this gives an unwanted update time to
        // show.
        svtest::pumpMessagesFor (50);
        EXPECT_EQ (info.getProperty ("user_name").toString(), "Dev User") << body;
        EXPECT_EQ (cache().loadFileAsString(), cached) << body;
    }

    std::string large = "<user>";
    // The 10000 fields make a document of about 266 KB; finding both the last and the first field
    // shows that it was not cut short.
    for (int i = 0; i < 10000; ++i)
        large += "<field" + std::to_string (i) + ">" + std::to_string (i) + "</field" + std::to_string (i) + ">";
    server.setScriptedAnswer (devcloud::Port::api, "/api/me.xml", answer (200, large + "</user>"));
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return info.getProperty ("field9999").toString() == "9999"; }));
    EXPECT_EQ (info.getProperty ("field0").toString(), "0");
    EXPECT_TRUE (info.getProperty ("user_name").isVoid()) << "a good document replaces every field";
}

TEST_F (CoreAccountInfoFetcherTest, clearValuesLeavesNothingReadyAndTellsTheListenersOnce)
{
    struct Counter : CoreAccountInfo::Listener
    {
        void accountInfoChanged() override { ++calls; }
        int calls = 0;
    } counter;
    CoreAccountInfoFetcher info (api, events);
    info.triggerLoad();
    ASSERT_TRUE (waitUntil ([&] { return info.isReady(); }));
    // Lets the change message from the load itself go out before the counter is added, so that it
    // counts clearValues alone.
    svtest::pumpMessagesFor (100);
    static_cast<CoreAccountInfo&> (info).addListener (&counter);
    info.clearValues();
    EXPECT_FALSE (info.isReady());
    svtest::pumpMessagesFor (200);
    EXPECT_EQ (counter.calls, 1);
    static_cast<CoreAccountInfo&> (info).removeListener (&counter);
}
