/*
 * Runs CoreOAuthToken's password sign-in against the fixture's development server. Each test
 * begins with the token address and account set but nothing fetched; updateToken sends the
 * request, and hasToken and getAuthHeader show what was kept. The server answers by itself until a
 * test scripts a reply for the token path. Results are then checked against the returned code, the
 * recorded requests and the log, which takeLines empties as it reads.
 */
#include "ServerApi/CoreOAuthToken.h"

#include "CloudApiTestFixture.h"

namespace
{
class CoreOAuthTokenTest : public svtest::CloudApiTestFixture
{
protected:
    // No sign-in happens here, so a test can still add fields or script an answer before its first
    // updateToken.
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        token.setUrl (SvURL (url ("/oauth/token")));
        token.setCredentials (userName, password);
    }

    CoreOAuthToken token;
};
} // namespace

TEST_F (CoreOAuthTokenTest, passwordGrantSendsTheFieldsInOrderAndStoresTheToken)
{
    // The version is added twice and the fields go in against the alphabet. The body below shows
    // the outcome: the later value replaces the earlier one, and the custom fields follow the
    // fixed ones sorted by name.
    token.addCustomParameter ("sv_client_app_version", "old");
    token.addCustomParameter ("sv_client_app_name", "box");
    token.addCustomParameter ("sv_client_app_id", "install-1");
    token.addCustomParameter ("sv_client_app_version", "8.0.13");

    // With no token the header line is still complete, with nothing between the space and the line
    // end.
    EXPECT_EQ (token.getAuthHeader(), "Authorization: Token \r\n");
    ASSERT_EQ (token.updateToken(), CoreOAuthToken::success);
    EXPECT_TRUE (token.hasToken());

    const auto requests = requestsTo ("/oauth/token");
    // This has to stop the test when it fails, because requests[0] is read next.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    // The @ of the user name must arrive as %40, since the body is form-encoded.
    EXPECT_EQ (requests[0].body, "grant_type=password&username=dev%40stemvault.test&password=local-dev-password"
                                 "&sv_client_app_id=install-1&sv_client_app_name=box&sv_client_app_version=8.0.13");
    EXPECT_EQ (token.getAuthHeader(),
               "Authorization: Token " + juce::String (server.getIssuedTokens().back()) + "\r\n");
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO OAuth: login success for dev@stemvault.test"));
}

TEST_F (CoreOAuthTokenTest, aRefusalClearsEvenAnEarlierToken)
{
    ASSERT_EQ (token.updateToken(), CoreOAuthToken::success);
    // Setting equal values is no change, so the token survives; this also proves that the loss
    // further down comes from the 401 alone.
    token.setCredentials (userName, password);
    EXPECT_TRUE (token.hasToken()) << "the same credentials keep the token";

    // A 401 says the account itself was refused, so the stored token goes too. Other failures keep
    // it, as aFailedRenewalKeepsTheOldToken shows.
    server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (401, "{}"));
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::credentialsWrong);
    EXPECT_FALSE (token.hasToken());
    EXPECT_TRUE (coreLog.takeLines().contains ("WARN OAuth: credentials wrong for dev@stemvault.test"));
}

TEST_F (CoreOAuthTokenTest, onlyA64CharacterTokenCountsWhateverTheStatus)
{
    struct Case
    {
        int status;
        std::string body;
        CoreOAuthToken::Result expected;
        const char* logLine; // empty: none about the token
    };
    // The token's length decides, not the status: 63 or 65 characters fail under 200, while 64
    // succeed even under 500. The 257 nested arrays are well-formed JSON and are still refused as
    // unusable. An error status with a body that holds no token, such as [1,2], fails without a
    // log line about the token.
    const std::vector<Case> cases{
        {200, tokenReply (63), CoreOAuthToken::serverOrNetworkError, "WARN OAuth: invalid access token for "},
        {200, tokenReply (65), CoreOAuthToken::serverOrNetworkError, "WARN OAuth: invalid access token for "},
        {200, "{\"token_type\":\"bearer\"}", CoreOAuthToken::serverOrNetworkError,
         "WARN OAuth: invalid access token for "},
        {200, "not json <html>", CoreOAuthToken::serverOrNetworkError, "WARN OAuth: unusable reply for "},
        {200, std::string (257, '[') + std::string (257, ']'), CoreOAuthToken::serverOrNetworkError,
         "WARN OAuth: unusable reply for "},
        {200, std::string (100000, '{'), CoreOAuthToken::serverOrNetworkError, "WARN OAuth: unusable reply for "},
        {500, "[1,2]", CoreOAuthToken::serverOrNetworkError, ""},
        {500, tokenReply (64), CoreOAuthToken::success, "INFO OAuth: login success for "},
        {201, tokenReply (64), CoreOAuthToken::success, "INFO OAuth: login success for "},
    };
    for (const auto& c : cases)
    {
        // Blank credentials in between count as a change and clear the token. Setting the same
        // account directly would keep it, and the 201 row could then pass on the token left by the
        // 500 row.
        token.setCredentials ({}, {});
        token.setCredentials (userName, password);
        server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (c.status, c.body));
        // Drops the lines of earlier rows, so that the check for an empty log concerns this row
        // only.
        coreLog.takeLines();

        EXPECT_EQ (token.updateToken(), c.expected) << c.status << " " << c.body;
        EXPECT_EQ (token.hasToken(), c.expected == CoreOAuthToken::success) << c.body;
        const auto lines = coreLog.takeLines();
        if (*c.logLine == 0)
            EXPECT_TRUE (lines.isEmpty()) << c.body << ": " << lines.joinIntoString ("\n");
        else
            EXPECT_TRUE (lines.contains (juce::String (c.logLine) + userName)) << lines.joinIntoString ("\n");
    }
}

TEST_F (CoreOAuthTokenTest, retryAfterIsWaitedOutBeforeTheSameRequestGoesAgain)
{
    auto slowDown = answer (429, "{}");
    // The first request gets this 429 with a wait of one second; the second passes through to the
    // server's own handling and succeeds.
    slowDown.headers = {{"Retry-After", "1"}};
    devcloud::ScriptedAnswer normal;
    normal.passThrough = true;
    server.setScriptedSequence (devcloud::Port::web, "/oauth/token", {slowDown, normal});

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::success);
    // The bound is 50 ms under the full second to allow for timer granularity. The counter is
    // unsigned, so the difference stays right even if it wraps in between.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 950u);
    const auto requests = requestsTo ("/oauth/token");
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].body, requests[1].body);
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO OAuth: the server answered 429; signing in again in 1 s"));

    // Without Retry-After, or once the waits are used up, the refusal is the answer.
    server.clearRecordedRequests();
    server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (429, "{}"));
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::serverOrNetworkError);
    EXPECT_EQ (requestsTo ("/oauth/token").size(), 1u);

    server.clearRecordedRequests();
    // A wait of zero seconds keeps this quick. The same 429 answers each request, so the first one
    // plus maxRetryAfterWaits repeats are sent before the refusal is returned.
    slowDown.headers = {{"Retry-After", "0"}};
    server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", slowDown);
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::serverOrNetworkError);
    EXPECT_EQ (requestsTo ("/oauth/token").size(), (size_t) CoreOAuthToken::maxRetryAfterWaits + 1);
}

TEST_F (CoreOAuthTokenTest, aFailedRenewalKeepsTheOldToken)
{
    ASSERT_EQ (token.updateToken(), CoreOAuthToken::success);
    const auto header = token.getAuthHeader();

    // The reply is a 200, but its token is one character short, so the renewal fails and the old
    // token has to stay in use.
    server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", answer (200, tokenReply (63)));
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::serverOrNetworkError);
    EXPECT_EQ (token.getAuthHeader(), header);

    // Now there is no reply at all, which must leave the token alone just as a bad reply does.
    server.stop();
    coreLog.takeLines();
    EXPECT_EQ (token.updateToken(), CoreOAuthToken::serverOrNetworkError);
    EXPECT_EQ (token.getAuthHeader(), header);
    EXPECT_TRUE (coreLog.takeLines().contains ("WARN OAuth: server or network error for dev@stemvault.test"));
}

TEST_F (CoreOAuthTokenTest, changedCredentialsOrEndpointClearTheToken)
{
    ASSERT_EQ (token.updateToken(), CoreOAuthToken::success);
    token.addCustomParameter ("sv_client_app_id", "other");
    EXPECT_TRUE (token.hasToken()) << "custom fields leave the token";

    // A new password under the same user name is enough to drop the token.
    token.setCredentials (userName, "changed");
    EXPECT_FALSE (token.hasToken());

    token.setCredentials (userName, password);
    ASSERT_EQ (token.updateToken(), CoreOAuthToken::success);
    // Only a different address clears the token; setting the equal one again is harmless, as with
    // the credentials.
    token.setUrl (SvURL (url ("/oauth/token")));
    EXPECT_TRUE (token.hasToken());
    token.setUrl (SvURL (url ("/oauth/token2")));
    EXPECT_FALSE (token.hasToken());
    EXPECT_EQ (token.getAuthHeader(), "Authorization: Token \r\n");
}
