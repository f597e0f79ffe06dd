// The user and library state routes, and the product-id reader every product route shares.
#include "Support/PluginRoutesTest.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Fakes/FakeAccountInfo.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

using namespace svtest;


// Drives the routes through the harness with the library fixture attached. The account info and
// the sync processor are left out of the context, so a test sets the ones it needs and can also
// observe the state before they start.
class CoreUserAndDbInfoHandlersTest : public PluginRoutesTest
{
protected:
    void SetUp() override { fixture.attachTo (harness.context); }

    /** A 200 answer holding exactly the object, its keys written in ascending order. */
    void expectObject (const HttpReply& reply, const nlohmann::json& expected)
    {
        // Parsed objects compare equal whatever their key order, so the order is checked
        // separately in the raw text. nlohmann::json iterates keys in ascending order, and the
        // position of one key must lie beyond that of the key before. A key that is not found
        // gives -1, which fails too, even for the first key because last starts at -1.
        EXPECT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (parse (reply), expected) << reply.body;
        int last = -1;
        for (const auto& [key, value] : expected.items())
        {
            const int at = reply.body.indexOf ("\"" + juce::String (key) + "\"");
            EXPECT_GT (at, last) << key << " out of order in " << reply.body;
            last = at;
        }
    }
};

TEST_F (CoreUserAndDbInfoHandlersTest, eachRouteAnswers503UntilItsServicesStart)
{
    EXPECT_EQ (get ("/api/v1/userinfo").status, 503);
    EXPECT_EQ (get ("/api/v1/userinfo").body, "Account info not started yet\r\n");
    const auto noSync = get ("/api/v1/dbinfo");
    EXPECT_EQ (noSync.status, 503);
    EXPECT_EQ (noSync.body, "Database or sync processor not started yet\r\n");

    // Now the sync processor exists and the database is gone. The same body as before shows that
    // the route needs both and does not tell which one it lacks.
    harness.context.syncProcessor = std::make_shared<CountingSyncControl>();
    harness.context.database.reset();
    EXPECT_EQ (get ("/api/v1/dbinfo").body, noSync.body);
}

TEST_F (CoreUserAndDbInfoHandlersTest, userinfoAnswersPointsAndUserNameWithSortedKeys)
{
    FakeAccountInfo account;
    harness.context.accountInfo = &account;
    Sv::getAppOptions().setOption (Sv::optionUsername, "dev@stemvault.test");

    // No points balance has been set yet, and the answer is 0 rather than an error or an absent
    // key.
    expectObject (get ("/api/v1/userinfo"), {{"pointsLeft", 0}, {"userEmail", "dev@stemvault.test"}});

    // The balance is text and is read up to the first non-digit: "12abc" gives 12, and an empty
    // text gives 0.
    const struct
    {
        const char* points;
        int expected;
    } cases[] = {{"1200", 1200}, {"12abc", 12}, {"", 0}};
    for (const auto& c : cases)
    {
        account.fields.set ("points_balance", c.points);
        EXPECT_EQ (parse (get ("/api/v1/userinfo"))["pointsLeft"], c.expected) << c.points;
    }
}

TEST_F (CoreUserAndDbInfoHandlersTest, dbinfoAnswersTheRevisionAndTheSyncStatus)
{
    auto sync = std::make_shared<CountingSyncControl>();
    // The status text at the end must not appear in the answer: expectObject compares the whole
    // object, so an extra key would fail.
    sync->status = {true, 0.25, 1700000000123, "Syncing library"};
    harness.context.syncProcessor = sync;

    const auto first = get ("/api/v1/dbinfo");
    // Read from the library instead of written as a literal, because the fixture's own set-up may
    // already have moved the revision.
    const auto revision = fixture.library()->getLocalApiDbRevision();
    expectObject (first, {{"completedFirstSync", true},
                          {"dbVersion", revision},
                          {"latestInboundSyncTimestamp", 1700000000123},
                          {"percentageSyncCompleted", 0.25}});
    EXPECT_EQ (get ("/api/v1/dbinfo").body, first.body) << "no change, same answer";

    // A library change, as the user-content scanner and the library sync make it.
    fixture.library()->insertItem ("new.wav", 0, fixture.search.fixture.kicks, juce::Uuid(), false, 0x201);
    // The insert alone does not move the revision; whoever changes the library has to raise it. If
    // both did, the next line would see revision + 2.
    fixture.library()->incrementLocalApiDbRevision();
    EXPECT_EQ (parse (get ("/api/v1/dbinfo"))["dbVersion"], revision + 1);
}

TEST_F (CoreUserAndDbInfoHandlersTest, productIdsAreDecimalDigitsWithinTheIntRange)
{
    // A route that exists only for this test puts the shared reader behind a real wildcard path.
    // When the reader returns false the lambda sends nothing, so the 400 and its text come from
    // the reader itself.
    harness.addRoute ("/test/product/*/id$", [] (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession&, SvLogger&) {
        int id = -1;
        if (CoreItemServiceHelpers::extractProductId (request, response, id))
            response.sendSimpleJson ({{"id", id}}, 200, false);
    });
    // The limit is on the value, not on the number of digits: fifteen digits with leading zeros
    // still give 2147483647, while 2147483648 is one too many. 4294967338 is 2^32 + 42 and would
    // turn into 42 if it were cut to 32 bits. "%205" decodes to a space and a 5, which a lenient
    // number parser would accept.
    const struct
    {
        const char* text;
        int status;
        int id;
    } cases[] = {
        {"42", 200, 42},          {"00042", 200, 42},     {"2147483647", 200, 2147483647},
        {"000002147483647", 200, 2147483647},             {"2147483648", 400, 0},
        {"4294967338", 400, 0},   {"99999999999999999999", 400, 0},
        {"123abc", 400, 0},       {"-5", 400, 0},         {"+5", 400, 0},
        {"%205", 400, 0},         {"4.0", 400, 0},
    };
    for (const auto& c : cases)
    {
        const auto reply = get (juce::String ("/test/product/") + c.text + "/id");
        EXPECT_EQ (reply.status, c.status) << c.text;
        // The id column counts only for accepted rows; the zeros in the refused rows are filler.
        if (c.status == 200)
            EXPECT_EQ (parse (reply)["id"], c.id) << c.text;
        else
            EXPECT_EQ (reply.body, "Product ID invalid, should be an integer\r\n") << c.text;
    }
}
