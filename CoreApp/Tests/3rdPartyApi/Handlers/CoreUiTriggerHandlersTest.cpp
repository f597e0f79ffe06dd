// The plug-in routes that open a search or an item in the user-interface application, with a
// URL receiver whose forward function records.
#include "3rdPartyApi/Handlers/CoreUiTriggerHandlers.h"

#include "Support/PluginApiHarness.h"
#include "UrlReceiver/CoreUrlReceiver.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace svtest;

namespace
{
/** Forwards arrive on the server's request threads. */
struct RecordingForwards
{
    // Copies and empties the list under one lock hold, so a check sees just the forwards since the
    // previous take and one case cannot leak into the next.
    juce::StringArray take()
    {
        const std::lock_guard<std::mutex> hold (lock);
        auto taken = texts;
        texts.clear();
        return taken;
    }

    // Guards texts, which request threads write and the test thread reads. The receiver is
    // declared last because its lambda captures this: members are destroyed in reverse order, so
    // it goes while the lock and the list still exist.
    std::mutex lock;
    juce::StringArray texts;
    CoreUrlReceiver receiver{[this] (const juce::String& text)
                             {
                                 const std::lock_guard<std::mutex> hold (lock);
                                 texts.add (text);
                                 return false; // never reported back: the answer is 202 all the same
                             }};
};

class CoreUiTriggerHandlersTest : public ::testing::Test
{
protected:
    // The handshake's token is kept for the whole test. The context receives a plain pointer to
    // the receiver, which this fixture goes on owning.
    CoreUiTriggerHandlersTest()
    {
        harness.addRouteTable();
        token = harness.handshake();
        harness.context.urlReceiver = &forwards.receiver;
    }

    // forwards is declared after harness and so destroyed before it. Clearing the pointer keeps
    // the context from pointing at a destroyed receiver while the harness shuts down.
    ~CoreUiTriggerHandlersTest() override { harness.context.urlReceiver = nullptr; }

    // Puts the token last and adds the "&" only after a non-empty query: "uuid=1" becomes
    // "?uuid=1&auth=...", an empty query just "?auth=...".
    HttpReply get (const juce::String& route, const juce::String& query)
    {
        return harness.get (route + "?" + (query.isEmpty() ? juce::String() : query + "&") + "auth=" + token);
    }

    PluginApiHarness harness;
    RecordingForwards forwards;
    juce::String token;
};

TEST_F (CoreUiTriggerHandlersTest, searchBuildsTheUrlWithEveryValuePercentEncoded)
{
    // The URL is built from decoded values, not copied from the query. Text comes first even when
    // the query names it last, and tags keep their order. An encoded "&tag=" stays inside its
    // value, so it cannot become a second parameter. A plus is a literal plus, hence "%2B" and not
    // a space, while "-", "_", "." and "~" stay as they are.
    const struct
    {
        juce::String query, url;
    } cases[] = {
        {"text=kick", "stemvault://search?text=kick"},
        {"text=kick&tag=A&tag=B", "stemvault://search?text=kick&tag=A&tag=B"},
        {"tag=A&tag=B", "stemvault://search?tag=A&tag=B"},
        {"tag=Hi-Hat&tag=808&text=Snare-2", "stemvault://search?text=Snare-2&tag=Hi-Hat&tag=808"},
        {"text=kick%26tag%3Devil", "stemvault://search?text=kick%26tag%3Devil"},
        {"text=a%23b%3Fc%2Fd%20e", "stemvault://search?text=a%23b%3Fc%2Fd%20e"},
        {"text=a+b", "stemvault://search?text=a%2Bb"},
        {"tag=K%C3%BCche", "stemvault://search?tag=K%C3%BCche"},
        {"text=%24%28touch%20x%29", "stemvault://search?text=%24%28touch%20x%29"},
        {"text=under_score.dot~tilde", "stemvault://search?text=under_score.dot~tilde"},
    };
    for (const auto& c : cases)
    {
        const auto reply = get ("/api/v1/ui/search", c.query);
        EXPECT_EQ (reply.status, 202) << c.query;
        EXPECT_EQ (reply.body, "") << c.query;
        // Comparing with a one-element array also proves that the request forwarded once. Taking
        // directly after the reply relies on the forward having run before the answer was sent.
        EXPECT_EQ (forwards.take(), juce::StringArray (c.url)) << c.query;
    }

    // With neither text nor tag there is nothing to search for: the request is refused and nothing
    // is forwarded.
    const auto missing = get ("/api/v1/ui/search", "other=1");
    EXPECT_EQ (missing.status, 400);
    EXPECT_EQ (missing.body, "Missing Text and Tags parameter\r\n");
    EXPECT_TRUE (forwards.take().isEmpty());
}

TEST_F (CoreUiTriggerHandlersTest, showOpensTheItemOrJustTheLibraryWithoutCheckingTheUuid)
{
    // The uuid is passed on as given but encoded again. In the third row its slashes, "?" and "#"
    // stay escaped, so the value remains one path segment and cannot start a query or fragment. An
    // empty query still answers 202 and opens the library; only the body tells the caller what was
    // absent.
    const struct
    {
        juce::String query, url, body;
    } cases[] = {
        {"uuid=1234", "stemvault://library/1234", ""},
        {"uuid=6f1c2e4a-0b6d-4c1e-9a57-2f1a3d9b7c10", "stemvault://library/6f1c2e4a-0b6d-4c1e-9a57-2f1a3d9b7c10", ""},
        {"uuid=..%2F..%2Fetc%3Fx%23y", "stemvault://library/..%2F..%2Fetc%3Fx%23y", ""},
        {"", "stemvault://library", "Missing uuid parameter so just showing library\r\n"},
    };
    for (const auto& c : cases)
    {
        const auto reply = get ("/api/v1/ui/show", c.query);
        EXPECT_EQ (reply.status, 202) << c.query;
        EXPECT_EQ (reply.body, c.body) << c.query;
        EXPECT_EQ (forwards.take(), juce::StringArray (c.url)) << c.query;
    }
}

TEST_F (CoreUiTriggerHandlersTest, bothRoutesAnswer503BeforeTheReceiverExists)
{
    // The query carries parameters for both routes, so the 503 can only come from the null
    // receiver and not from a parameter check.
    harness.context.urlReceiver = nullptr;
    for (const auto* route : {"/api/v1/ui/search", "/api/v1/ui/show"})
    {
        const auto reply = get (route, "text=kick&uuid=1");
        EXPECT_EQ (reply.status, 503) << route;
        EXPECT_EQ (reply.body, "URL receiver not started yet\r\n") << route;
    }
    EXPECT_TRUE (forwards.take().isEmpty());
}
} // namespace
