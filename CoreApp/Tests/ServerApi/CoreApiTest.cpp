/*
 * Drives CoreApi against a scripted local server and checks what the caller gets back, what the
 * server recorded and what was logged. A test typically scripts an answer for a path, sends an
 * authenticated request, then compares status, sign-in result and body with the requests counted
 * by path. Web and API answers are scripted on separate ports, so sign-in and the request proper
 * can be made to fail independently. Signing in is left to the first request unless a test calls
 * authenticate itself, which matters wherever token requests are counted.
 */
#include "ServerApi/CoreApi.h"

#include "CloudApiTestFixture.h"
#include "Network/CurlLogger.h"
#include "SvBuildId.h"

#include <atomic>
#include <thread>

namespace
{
// GoogleTest builds a new fixture object for each test, so tokens held by one test's api do not
// carry over to the next.
class CoreApiTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before api is configured. Configuring sends no token request,
        // which is why the first test can expect exactly one after its first call.
        CloudApiTestFixture::SetUp();
        api.configure (userName, password, Sv::local);
    }

    // Drops the leading slash because getChildURL puts its own separator after the base:
    // "/api/me.xml" is passed on as "api/me.xml". The path must not be empty, or substr (1)
    // throws.
    SvURL apiUrl (const std::string& path) const { return api.getApiBase().getChildURL (path.substr (1)); }

    void scriptApi (const std::string& path, int status, const std::string& body)
    {
        server.setScriptedAnswer (devcloud::Port::api, path, answer (status, body));
    }

    // Reads the request log back from disk on each call, skips empty lines and cuts each line
    // after its first space, so the varying prefix does not get in the way of comparisons. Later
    // spaces stay, so an indented body line keeps its indent.
    static juce::StringArray requestLog()
    {
        juce::StringArray lines;
        for (const auto& line :
             juce::StringArray::fromLines (Sv::getLogsLocation().getChildFile ("coreServerApi.log").loadFileAsString()))
            if (line.isNotEmpty())
                lines.add (line.fromFirstOccurrenceOf (" ", false, false));
        return lines;
    }

    CoreApi api;
};
} // namespace

TEST_F (CoreApiTest, signsInLazilyAndSendsTheTokenHeader)
{
    // Both outputs start with values the call must replace, so the checks below cannot pass on
    // leftovers.
    int status = -5;
    CoreOAuthToken::Result authResult = CoreOAuthToken::credentialsWrong;
    const auto me = api.authenticatedXmlRequest (apiUrl ("/api/me.xml"), false, status, "GET", nullptr, 0, &authResult);
    ASSERT_NE (me, nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (authResult, CoreOAuthToken::success);

    const auto requests = requestsTo ("/api/me.xml");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].header ("Authorization"), "Token " + server.getIssuedTokens().back());
    EXPECT_EQ (requestsTo ("/oauth/token").size(), 1u);
    EXPECT_EQ (api.ensureAuthenticated(), CoreOAuthToken::success);
    EXPECT_EQ (requestsTo ("/oauth/token").size(), 1u) << "a held token is kept";
}

TEST_F (CoreApiTest, aRevokedTokenIsRenewedOnceAndTheRequestSentAgain)
{
    // Signing in up front and then clearing the recorded requests leaves only the renewal in the
    // counts: two sends of the request and one new token.
    ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
    server.revokeAllTokens();
    server.clearRecordedRequests();

    int status = 0;
    EXPECT_NE (api.authenticatedXmlRequest (apiUrl ("/api/tags.xml"), false, status, "GET"), nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (requestsTo ("/api/tags.xml").size(), 2u);
    EXPECT_EQ (requestsTo ("/oauth/token").size(), 1u);
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO CoreApi: got 401, re-authenticating"));

    const auto log = requestLog();
    // One call makes one pair of log lines even when the request goes out twice; the closing line
    // carries the final status, 200, not the 401. An index past the end of a StringArray yields an
    // empty string, so the lines below fail without crashing if the log is short.
    EXPECT_EQ (log.size(), 2) << log.joinIntoString ("\n");
    EXPECT_TRUE (log[0].startsWith (">> GET " + apiUrl ("/api/tags.xml").toString (true))) << log[0];
    EXPECT_TRUE (log[1].endsWith ("/api/tags.xml - 200")) << log[1];
}

TEST_F (CoreApiTest, aSecond401GoesBackToTheCallerWithoutAThirdAttempt)
{
    // The scripted answer stays 401 whatever token is sent. The call signs in, gets 401, signs in
    // again, gets 401 and stops, hence two requests and two token requests.
    scriptApi ("/api/locked.xml", 401, "<error><message>no</message></error>");
    int status = 0;
    juce::String errorBody;
    CoreOAuthToken::Result authResult = CoreOAuthToken::serverOrNetworkError;
    EXPECT_EQ (
        api.authenticatedXmlRequest (apiUrl ("/api/locked.xml"), false, status, "GET", &errorBody, 0, &authResult),
        nullptr);
    EXPECT_EQ (status, 401);
    EXPECT_EQ (Sv::serverOutcomeFromStatus (status), ServerOutcome::rejected);
    // The sign-in result is separate from the request's status: both sign-ins worked, so it is
    // success although the request ended in 401.
    EXPECT_EQ (authResult, CoreOAuthToken::success);
    EXPECT_EQ (errorBody, "<error><message>no</message></error>");
    EXPECT_EQ (requestsTo ("/api/locked.xml").size(), 2u);
    EXPECT_EQ (requestsTo ("/oauth/token").size(), 2u);
}

TEST_F (CoreApiTest, aFailedSignInSendsNothingAndReportsWhy)
{
    struct Case
    {
        int tokenStatus;
        CoreOAuthToken::Result expected;
    };
    // The same api object runs both cases. The second reports a different reason, so a failed
    // sign-in is not remembered and the next call tries again.
    for (const auto& c :
         std::vector<Case>{{401, CoreOAuthToken::credentialsWrong}, {503, CoreOAuthToken::serverOrNetworkError}})
    {
        server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (c.tokenStatus, "{}"));
        int status = -1;
        CoreOAuthToken::Result authResult = CoreOAuthToken::success;
        EXPECT_EQ (api.authenticatedXmlRequest (apiUrl ("/api/me.xml"), false, status, "GET", nullptr, 0, &authResult),
                   nullptr);
        // Status 0 means no HTTP answer was obtained for the request; the token endpoint's own 401
        // or 503 shows up only through authResult.
        EXPECT_EQ (status, 0);
        EXPECT_EQ (authResult, c.expected);
        EXPECT_EQ (api.authenticatedTextRequest (apiUrl ("/api/me.xml"), false, status, "GET"), "");
        EXPECT_EQ (status, 0);
    }
    EXPECT_TRUE (requestsTo ("/api/me.xml").empty());
    EXPECT_TRUE (requestLog().contains (juce::String ("<< GET ") + apiUrl ("/api/me.xml").toString (true) + " - 0"));
}

TEST_F (CoreApiTest, statusesMapToOutcomes)
{
    struct Case
    {
        int status;
        ServerOutcome expected;
    };
    // Among the 4xx codes here only 429 is postponed, along with the 5xx ones; of the 2xx codes
    // only 200 counts as completed. 401 is left out because it sets off a new sign-in and has its
    // own test.
    const std::vector<Case> cases{
        {200, ServerOutcome::completed}, {201, ServerOutcome::postponed}, {204, ServerOutcome::postponed},
        {400, ServerOutcome::rejected},  {404, ServerOutcome::rejected},  {429, ServerOutcome::postponed},
        {499, ServerOutcome::rejected},  {500, ServerOutcome::postponed}, {503, ServerOutcome::postponed}};
    for (const auto& c : cases)
    {
        const auto path = "/api/status" + std::to_string (c.status) + ".xml";
        auto script = answer (c.status, c.status == 204 ? "" : "<r/>");
        server.setScriptedAnswer (devcloud::Port::api, path, script);
        int status = 0;
        const auto element = api.authenticatedXmlRequest (apiUrl (path), false, status, "GET", nullptr, 0, nullptr);
        EXPECT_EQ (status, c.status);
        EXPECT_EQ (Sv::serverOutcomeFromStatus (status), c.expected) << c.status;
        // The parsed element does not follow the outcome: 201 is postponed but still returns its
        // XML, while 400 returns null although its body is the same valid "<r/>".
        EXPECT_EQ (element != nullptr, c.status == 200 || c.status == 201) << c.status;
    }
    // 998 is not an HTTP status but a value that maps to a cancelled transfer.
    EXPECT_EQ (Sv::serverOutcomeFromStatus (998), ServerOutcome::cancelled);
}

TEST_F (CoreApiTest, aDroppedConnectionAndACancelledTransferHaveTheirOwnOutcomes)
{
    // Signing in first means the worker's call goes straight to the stalled path.
    ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);

    auto stalled = answer (200, "<r>0123456789</r>");
    stalled.stallAfterBytes = 0;
    server.setScriptedAnswer (devcloud::Port::api, "/api/stall.xml", stalled);
    // Written by the worker and read here while it still runs, so it must be atomic.
    // cancelledStatus can be a plain int because it is read only after join.
    std::atomic<juce::Thread::ThreadID> requester{nullptr};
    int cancelledStatus = 0;
    std::thread worker (
        [&]
        {
            requester = juce::Thread::getCurrentThreadId();
            api.authenticatedXmlRequest (apiUrl ("/api/stall.xml"), false, cancelledStatus, "GET");
        });
    // Waits up to 400 times 5 ms, about two seconds, for the server to record the request.
    // Cancelling before then could find no connection to remove.
    for (int i = 0; i < 400 && requestsTo ("/api/stall.xml").empty(); ++i)
        juce::Thread::sleep (5);
    juce::Thread::sleep (50);
    // Connections are removed by the thread that opened them, so the worker's id is needed, not
    // this thread's. This ends the blocked call and lets join return.
    api.getHttpManager().removeConnectionsForThread (requester.load());
    worker.join();
    server.releaseStalls();
    EXPECT_EQ (Sv::serverOutcomeFromStatus (cancelledStatus), ServerOutcome::cancelled) << cancelledStatus;

    // With the server gone the call ends with status 0, which maps to connectionError and so stays
    // distinct from the cancelled transfer above.
    server.stop();
    int status = -1;
    CoreOAuthToken::Result authResult = CoreOAuthToken::success;
    EXPECT_EQ (api.authenticatedXmlRequest (apiUrl ("/api/me.xml"), false, status, "GET", nullptr, 0, &authResult),
               nullptr);
    EXPECT_EQ (status, 0);
    EXPECT_EQ (authResult, CoreOAuthToken::serverOrNetworkError);
    EXPECT_EQ (Sv::serverOutcomeFromStatus (status), ServerOutcome::connectionError);
    EXPECT_TRUE (requestLog().contains (juce::String ("<< GET ") + apiUrl ("/api/me.xml").toString (true) + " - 0"));
}

TEST_F (CoreApiTest, configureUsesTheSelectionsBasesAndFallsBackToLive)
{
    coreLog.takeLines();
    // 7 stands for a selection with no bases of its own: the live addresses are used, yet the log
    // line still shows the number that was asked for.
    api.configure ("u", "p", 7);
    EXPECT_EQ (api.getApiBase().toString (true), Sv::liveApiUrl);
    EXPECT_EQ (api.getWebBase().toString (true), Sv::liveHarrowlightUrl);
    EXPECT_EQ (CoreApi::getAuthUrl (7).toString (true), Sv::liveAuthUrl);
    EXPECT_EQ (CoreApi::getAuthUrl (Sv::staging).toString (true), Sv::stagingAuthUrl);
    EXPECT_EQ (CoreApi::getHarrowlightUrl (Sv::development).toString (true), Sv::devHarrowlightUrl);
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO CoreApi configured for server: 7"));

    api.configure (userName, password, Sv::local);
    ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
    api.configure (userName, password, Sv::local);
    EXPECT_TRUE (api.getToken().hasToken()) << "configuring again with the same values keeps the token";
    // The order of the form fields is checked too, since they are looked up by position.
    EXPECT_EQ (requestsTo ("/oauth/token")[0].formParameters.at (3).first, "sv_client_app_id");
    EXPECT_EQ (requestsTo ("/oauth/token")[0].formParameters.at (5).second, Sv::appVersion.toStdString());
}

TEST_F (CoreApiTest, summariseErrorBodyFoldsTheMessage)
{
    struct Case
    {
        juce::String body, expected;
    };
    // Runs of spaces, tabs and line breaks fold to one space, and the ends are trimmed. Text
    // inside nested tags is kept, a body without a message element is returned as it is, and 500
    // characters are cut to 200.
    const std::vector<Case> cases{
        {"<errors><message>Storage\n\tlimit  \r\n reached</message></errors>", "Storage limit reached"},
        {"<errors><Message>Upper case</Message></errors>", "Upper case"},
        {"<errors><message>a <b>nested</b> part</message><Message>x</Message></errors>", "a nested part"},
        {"<errors><code>7</code></errors>", "<errors><code>7</code></errors>"},
        {"  plain\ttext  with   gaps ", "plain text with gaps"},
        {juce::String::repeatedString ("x", 500), juce::String::repeatedString ("x", 200)},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (CoreApi::summariseErrorBody (c.body), c.expected) << c.body;
}

TEST_F (CoreApiTest, debugSettingAddsTheBodyLine)
{
    scriptApi ("/api/empty.xml", 200, "");
    scriptApi ("/api/empty.txt", 200, "");
    scriptApi ("/api/full.txt", 200, "hello");
    int status = 0;
    api.authenticatedXmlRequest (apiUrl ("/api/empty.xml"), false, status, "GET");
    EXPECT_EQ (requestLog().size(), 2) << "no body line with the setting off";

    Sv::getAppOptions().setOption (Sv::optionDebugLoggingApi, true);
    api.authenticatedXmlRequest (apiUrl ("/api/empty.xml"), false, status, "GET");
    EXPECT_EQ (api.authenticatedTextRequest (apiUrl ("/api/empty.txt"), false, status, "GET"), "");
    EXPECT_EQ (api.authenticatedTextRequest (apiUrl ("/api/full.txt"), true, status, "PATCH"), "hello");

    const auto log = requestLog();
    // Two lines come from the call with the setting off, three from the empty XML reply, two from
    // the empty text reply and three from the full one. An empty XML reply thus gets a body line,
    // at index 4, and an empty text reply does not.
    ASSERT_EQ (log.size(), 10) << log.joinIntoString ("\n");
    EXPECT_EQ (log[4], "   empty body");
    EXPECT_TRUE (log[6].endsWith ("/api/empty.txt - 200")) << "no body line for an empty text reply";
    EXPECT_TRUE (log[7].startsWith (">> PATCH "));
    EXPECT_EQ (log[9], "   hello");
    EXPECT_EQ (requestsTo ("/api/full.txt").at (0).method, "PATCH");
}

TEST_F (CoreApiTest, thePasswordNeverReachesALog)
{
    environment.startLogging(); // the structured log and the debug log take the core's lines
    Sv::getAppOptions().setOption (Sv::optionDebugLoggingApi, true);
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    CurlLogger::setNetworkDebug (true);
    int status = 0;
    api.authenticatedXmlRequest (apiUrl ("/api/me.xml"), false, status, "GET");
    // The first request signed in normally. From here the held token is refused and renewal fails
    // as well, so the failed sign-in path writes to the logs too.
    server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (401, "{}"));
    server.revokeAllTokens();
    api.authenticatedXmlRequest (apiUrl ("/api/me.xml"), true, status, "POST");
    // The switch is set through a static call rather than on api, so it is turned off again here.
    CurlLogger::setNetworkDebug (false);
    // The request itself was answered with 401 before renewal failed, so that status is kept,
    // unlike the 0 reported when the first sign-in fails.
    EXPECT_EQ (status, 401);

    int filesRead = 0;
    for (const auto& file : Sv::getLogsLocation().findChildFiles (juce::File::findFiles, true))
    {
        ++filesRead;
        const auto text = file.loadFileAsString();
        EXPECT_FALSE (text.contains (password)) << file.getFullPathName();
        EXPECT_FALSE (text.contains (server.getIssuedTokens().front())) << file.getFullPathName();
    }
    // Without a minimum count the loop would also pass on an empty log folder.
    EXPECT_GE (filesRead, 3);
    const auto structured = environment.readCoreLog();
    // Shows that the failed sign-in did reach the structured log, so the password check below runs
    // over the lines that matter.
    EXPECT_TRUE (structured.joinIntoString ("\n").contains ("OAuth: credentials wrong for dev@stemvault.test"));
    for (const auto& line : structured)
        EXPECT_FALSE (line.contains (password)) << line;
}
