// The client handshake on "/api/v1/auth" and the client-secret file behind it.
#include "3rdPartyApi/LocalApi.h"

#include "3rdPartyApi/LocalApiChallenge.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace svtest;

namespace
{
// A body that is not JSON becomes a discarded value instead of an exception, so the test fails at
// its own expectation.
nlohmann::json jsonOf (const HttpReply& reply)
{
    return nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
}

// Gives an empty string for a refusal or any body without a challenge, so that a length check
// reports 0.
juce::String challengeOf (const HttpReply& reply)
{
    const auto json = jsonOf (reply);
    return json.is_object() && json.contains ("randomString") ? juce::String (json["randomString"].get<std::string>())
                                                              : juce::String();
}

// The longest wait is about checks times 10 ms: 3 checks time out after some 30 ms, and 1000 leave
// about ten seconds.
PluginApiHarness::Setup quickBlocking (int checks)
{
    PluginApiHarness::Setup setup;
    setup.options.blockChecks = checks;
    setup.options.blockPauseMs = 10;
    return setup;
}
} // namespace

TEST (LocalApiHandshakeTest, answersEachKindOfHandshake)
{
    PluginApiHarness harness (findFreePort(), findFreePort(), quickBlocking (3));
    struct Case
    {
        const char* query;
        int status;
        const char* body; ///< empty: a challenge
    };
    // Both plug and instance must be present and not empty. Client ids are matched with their
    // case, but the value of block is not: "TRUE" waits, while "yes" counts as not blocking and is
    // answered at once. A NUL is refused with 400 even in the name of a parameter that the
    // handshake does not use.
    const Case cases[] = {
        {"plug=elektron&instance=1", 200, ""},
        {"instance=1", 403, "Credentials missing"},
        {"plug=&instance=1", 403, "Credentials missing"},
        {"plug=elektron", 403, "Credentials missing"},
        {"plug=elektron&instance=", 403, "Credentials missing"},
        {"plug=nobody&instance=1", 403, "Credentials not accepted"},
        {"plug=ELEKTRON&instance=1", 403, "Credentials not accepted"},
        {"plug=svTest&instance=1", 403, "Credentials not accepted"}, // only with --apitest
        // Routes are not ready in this harness: "true" in any case waits, and times out.
        {"plug=elektron&instance=1&block=true", 403, "Timeout waiting for routes to register"},
        {"plug=elektron&instance=1&block=TRUE", 403, "Timeout waiting for routes to register"},
        {"plug=elektron&instance=1&block=yes", 200, ""},
        // A NUL would end the text early: the client id would read as a known one.
        {"plug=elektron%00x&instance=1", 400, "Invalid request, a parameter holds a NUL character."},
        {"plug=elektron&instance=1&x%00=1", 400, "Invalid request, a parameter holds a NUL character."},
    };
    // Compared as a difference, so sessions that the harness already holds do not matter. Two rows
    // succeed, the first and the one with block=yes.
    const auto sessionsBefore = harness.api().getNumSessions();
    int successes = 0;
    for (const auto& c : cases)
    {
        const auto reply = harness.handshakeReply (c.query);
        EXPECT_EQ (reply.status, c.status) << c.query;
        if (juce::String (c.body).isNotEmpty())
            EXPECT_EQ (reply.body, juce::String (c.body) + "\r\n") << c.query;
        else
        {
            EXPECT_EQ (reply.header ("Content-Type"), "application/json") << c.query;
            EXPECT_EQ (challengeOf (reply).length(), 64) << c.query;
            ++successes;
        }
    }
    EXPECT_EQ (harness.api().getNumSessions(), sessionsBefore + successes) << "a failed handshake creates nothing";
}

TEST (LocalApiHandshakeTest, aBlockingHandshakeWaitsForTheRoutes)
{
    // The limit of about ten seconds is far above the 150 ms after which the flag is set. A 200
    // thus shows that the handshake looked at the flag again while waiting.
    PluginApiHarness harness (findFreePort(), findFreePort(), quickBlocking (1000));
    std::thread setter (
        [&]
        {
            juce::Thread::sleep (150);
            harness.api().routesReady = true;
        });
    const auto reply = harness.handshakeReply ("plug=elektron&instance=1&block=true");
    // The thread uses the harness by reference, so it must end before the harness does. Destroying
    // a std::thread that is still joinable would end the program.
    setter.join();
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (challengeOf (reply).length(), 64);
}

TEST (LocalApiHandshakeTest, challengesAreFreshAndEachTokenWorks)
{
    PluginApiHarness harness;
    harness.addRoute ("/api/v1/ok$", [] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&,
                                         SvLogger&) { response.sendSimpleResponse (200, {}, "ok"); });

    // One client with two instances: the second handshake must not replace the first session.
    const auto first = harness.handshakeReply ("plug=HLContentVerse&instance=1");
    const auto second = harness.handshakeReply ("plug=HLContentVerse&instance=2");
    const auto a = challengeOf (first), b = challengeOf (second);
    EXPECT_NE (a, b);
    for (const auto& challenge : {a, b})
    {
        EXPECT_EQ (challenge.length(), LocalApiChallenge::length);
        EXPECT_TRUE (challenge.containsOnly (LocalApiChallenge::alphabet)) << challenge;
        // The token is worked out on the client's side from the challenge and the secret. The
        // route accepts it only if the server arrived at the same one.
        const auto token = PluginApiHarness::tokenFor (challenge, PluginApiHarness::secretFor ("HLContentVerse"));
        EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + token).status, 200) << "both tokens stay valid";
    }
    EXPECT_EQ (jsonOf (first).size(), 1u) << "without --apitest only the challenge";
    // The secret itself must not travel; the client is expected to have it already.
    EXPECT_FALSE (first.body.contains (PluginApiHarness::secretFor ("HLContentVerse")));
}

TEST (LocalApiHandshakeTest, challengeUsesTheWholeAlphabetEvenly)
{
    // Counts how often a character appears over 400 challenges of 64 characters.
    std::map<juce::juce_wchar, int> counts;
    for (int i = 0; i < 400; ++i)
        for (auto c : LocalApiChallenge::make())
            ++counts[c];
    // Distinct characters equal to the alphabet's size means that none is left out.
    EXPECT_EQ ((int) counts.size(), LocalApiChallenge::alphabetSize);
    // 25,600 draws over 73 characters: about 351 each.
    for (const auto& [c, n] : counts)
        EXPECT_GT (n, 220) << (char) c;
}

TEST (LocalApiHandshakeTest, pluginConnectedIsReportedOncePerClient)
{
    PluginApiHarness harness;
    // Repeated handshakes of "elektron", both in a row and after another client, must add no
    // further line. The lines are expected in the order in which the clients first connected.
    for (const auto* client : {"elektron", "elektron", "HLContentKitbox", "elektron"})
        ASSERT_TRUE (harness.handshake (client).isNotEmpty());

    const auto lines = linesContaining (harness.environment.readCoreLog(), "message=plugin_connected");
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].contains ("additional_data=elektron"));
    EXPECT_TRUE (lines[1].contains ("additional_data=HLContentKitbox"));
}

TEST (LocalApiHandshakeTest, theTestModeAddsTheTokenAndTheTestPageInKeyOrder)
{
    PluginApiHarness::Setup setup;
    setup.options.apiTest = true;
    // Declared before the harness because the browser function holds a reference to it.
    juce::StringArray opened;
    setup.options.openBrowser = [&opened] (const juce::String& url)
    {
        opened.add (url);
        return juce::Result::ok();
    };
    // Chosen here and not inside the harness call, because the expected URLs contain it.
    const int primary = findFreePort();
    PluginApiHarness harness (primary, findFreePort(), setup);
    // The page is opened once, while the harness is being constructed; no handshake has been made
    // yet.
    EXPECT_EQ (opened, juce::StringArray ("http://127.0.0.1:" + juce::String (primary) +
                                          "/api/v1/auth?plug=svTest&instance=1"));

    const auto reply = harness.handshakeReply ("plug=svTest&instance=1");
    ASSERT_EQ (reply.status, 200);
    const auto challenge = challengeOf (reply);
    // Computed here independently, so that hiddenKey is checked against the real token and not
    // just for being present.
    const auto token = PluginApiHarness::tokenFor (challenge, PluginApiHarness::secretFor ("svTest"));
    const auto json = jsonOf (reply);
    EXPECT_EQ (json.size(), 3u);
    EXPECT_EQ (json["hiddenKey"], token.toStdString());
    EXPECT_EQ (json["examplePage"],
               ("http://127.0.0.1:" + juce::String (primary) + "/test?auth=" + token).toStdString());
    // Parsing loses the written order, so positions in the raw body are compared. Requiring the
    // first to be at least 0 makes the chain fail for any key that is not found.
    const auto examplePage = reply.body.indexOf ("\"examplePage\""), hiddenKey = reply.body.indexOf ("\"hiddenKey\""),
               randomString = reply.body.indexOf ("\"randomString\"");
    EXPECT_TRUE (examplePage >= 0 && examplePage < hiddenKey && hiddenKey < randomString) << reply.body;
}

TEST (LocalApiHandshakeTest, theSecretFileDecidesWhichClientsAreAccepted)
{
    struct Case
    {
        const char* name;
        juce::String text;
        int mode;
        bool kitboxAccepted;
        const char* warning;
    };
    const auto table = PluginApiHarness::testSecretTable();
    // Any read permission for the group or for others refuses the whole file, whatever it
    // contains. With mode 0600 the content decides: a bad entry is ignored by itself. The secret
    // with a symbol has twelve characters like the valid one for "elektron", so only its last
    // character can be the reason.
    const Case cases[] = {
        {"private file", table, 0600, true, nullptr},
        {"readable by the group", table, 0640, false, "plug-in client secrets refused"},
        {"readable by others", table, 0604, false, "plug-in client secrets refused"},
        {"not JSON", "{kitbox", 0600, false, "not valid JSON"},
        {"short secret", R"({"HLContentKitbox":"short1","elektron":"Elektron4Sec"})", 0600, false, "secret ignored"},
        {"secret with a symbol", R"({"HLContentKitbox":"Kitbox0Secr!"})", 0600, false, "secret ignored"},
    };
    for (const auto& c : cases)
    {
        PluginApiHarness::Setup setup;
        // Keeps the harness from writing its usual file, so the case's text and mode are the only
        // ones in play.
        setup.writeSecretFile = false;
        PluginApiHarness harness (findFreePort(), findFreePort(), setup);
        // Written after the harness has been constructed. That the first row is accepted shows
        // that a file arriving after the start is still read.
        PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), c.text, c.mode);

        // Two handshakes, so that a warning repeated at each attempt would be counted twice below.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (harness.handshake().isNotEmpty(), c.kitboxAccepted) << c.name;

        const auto log = harness.environment.readCoreLog();
        if (c.warning != nullptr)
        {
            const auto warnings = linesContaining (log, c.warning);
            EXPECT_EQ (warnings.size(), 1) << c.name << " warns once";
            // The warning has to report the problem without quoting the rejected secret.
            for (const auto& line : warnings)
                EXPECT_FALSE (line.contains ("short1") || line.contains ("Kitbox0Secr")) << c.name;
        }
        // The core log and the debug lines are searched together, in the accepted case as well as
        // in the refused ones.
        const auto wholeLog = log.joinIntoString ("\n") + harness.debugLines().joinIntoString ("\n");
        EXPECT_FALSE (wholeLog.contains (PluginApiHarness::clientSecret)) << c.name << ": no secret in a log";
    }
}

TEST (LocalApiHandshakeTest, withoutASecretFileNoClientIsAcceptedAndTheStartSaysWhere)
{
    PluginApiHarness::Setup setup;
    setup.writeSecretFile = false;
    PluginApiHarness harness (findFreePort(), findFreePort(), setup);
    // An absent file is not a start-up failure: the server runs and answers, but refuses the
    // client with 403.
    EXPECT_EQ (harness.handshakeReply ("plug=elektron&instance=1").status, 403);
    // The message names the full path, so that whoever sets up the machine knows where the file
    // belongs.
    EXPECT_TRUE (harness.logMessages().contains ("Local API: no plug-in client secrets configured (" +
                                                 PluginClientTable::getDefaultFile().getFullPathName() + ")"));
}

TEST (LocalApiHandshakeTest, aHandshakeFloodKeepsTheSessionTableBounded)
{
    PluginApiHarness::Setup setup;
    // The limits are small and differ, so that each is reached separately: one client can fill 4
    // places, and it takes a second client to reach 6.
    setup.options.maxSessionsPerClient = 4;
    setup.options.maxSessions = 6;
    PluginApiHarness harness (findFreePort(), findFreePort(), setup);
    harness.addRoute ("/api/v1/ok$", [] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&,
                                         SvLogger&) { response.sendSimpleResponse (200, {}, "ok"); });

    // tokens[i] belongs to the i-th handshake. After ten of them with a limit of 4, the sessions
    // of tokens 6 to 9 are left.
    juce::StringArray tokens;
    for (int i = 0; i < 10; ++i)
        tokens.add (harness.handshake ("elektron"));
    // Evicted sessions stop counting at once, although their objects are destroyed only by the
    // session pass at the end.
    EXPECT_EQ (harness.api().getNumSessions(), 4);
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + tokens[0]).status, 401) << "the least recently used went";
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + tokens[9]).status, 200);

    // Using the oldest survivor keeps it: the next eviction takes another.
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + tokens[6]).status, 200);
    // After the two requests above the order from least to most recently used is 7, 8, 9, 6. The
    // eleventh handshake therefore evicts 7, where eviction by age alone would have taken 6.
    tokens.add (harness.handshake ("elektron"));
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + tokens[6]).status, 200);
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + tokens[7]).status, 401);

    // Three sessions stay below this client's own limit of 4, but 4 + 3 = 7 exceeds the overall
    // limit of 6, so one more has to go.
    for (int i = 0; i < 3; ++i)
        harness.handshake ("HLContentKitbox");
    EXPECT_EQ (harness.api().getNumSessions(), 6);
    harness.api().runSessionPass(); // destroys the evicted sessions on this (the message) thread
}
