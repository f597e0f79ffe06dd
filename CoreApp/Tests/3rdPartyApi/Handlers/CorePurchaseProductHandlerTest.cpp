// Buying a product with points through the plug-in API, against the development cloud.
#include "Databases/Items/CloudItem.h"
#include "DevCloudCatalogue.h"
#include "Fakes/FakeAccountInfo.h"
#include "Support/CloudRoutesTest.h"

#include <thread>

using namespace svtest;

namespace
{
const std::string buyPath = "/api/shop/buy.xml";

class CorePurchaseProductHandlerTest : public CloudRoutesTest
{
protected:
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        signInAndConnectApi();
        harness->context.accountInfo = &account;
        startRoutes();
    }

    static devcloud::ScriptedAnswer xml (int status, const std::string& body, int delayMs = 0)
    {
        // Assigning the headers replaces whatever answer() had set, so the reply is declared as
        // XML. The delay is in milliseconds and is what makes a buy slow in the timing test.
        auto reply = answer (status, body);
        reply.headers = {{"Content-Type", "application/xml"}};
        reply.delayMs = delayMs;
        return reply;
    }

    int timingEntries() const
    {
        int count = 0;
        for (const auto& message : harness->logMessages())
            count += message.startsWith ("purchasingPack completed") ? 1 : 0;
        return count;
    }

    // Its loads member counts how often the account is fetched again: 0 after refusals, 1 once the
    // store has taken an order.
    FakeAccountInfo account;
};
} // namespace

TEST_F (CorePurchaseProductHandlerTest, storeRefusalsAnswerTheirStatusAndTheStoresMessage)
{
    const std::string withMessage = "<?xml version=\"1.0\"?><error><message>Not enough points</message></error>";
    // The store's status is translated, not passed on: 429 becomes 503 and drops the store's
    // message, while 422 becomes 403 and appends it. A 200 without a usable order id becomes 504,
    // and "abc" and 0 count as no id just like a missing one. A body that is not XML becomes 500.
    const struct
    {
        const char* name;
        devcloud::ScriptedAnswer answer;
        int status;
        juce::String body;
    } cases[] = {
        {"busy", xml (429, withMessage), 503, "The store is busy. Please try again in a few minutes."},
        {"no id", xml (200, "<order><product_id>102</product_id></order>"), 504,
         "Pack may have already been purchased (on a different computer?) "},
        {"id abc", xml (200, "<order><id>abc</id></order>"), 504,
         "Pack may have already been purchased (on a different computer?) "},
        {"id 0", xml (200, "<order><id>0</id></order>"), 504,
         "Pack may have already been purchased (on a different computer?) "},
        {"refused", xml (422, withMessage), 403, "Could not complete purchase. \n\nNot enough points"},
        {"not xml", answer (200, "ok"), 500, "Unknown error in purchase process. "},
    };
    for (const auto& c : cases)
    {
        server.setScriptedAnswer (devcloud::Port::api, buyPath, c.answer);
        const auto reply = get ("/api/v1/product/102/purchase");
        EXPECT_EQ (reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ (reply.body, c.body + "\r\n") << c.name;
    }
    EXPECT_EQ (account.loads, 0) << "a failed purchase refetches nothing";
    // The library still owns only product 7, so no refusal has written items.
    EXPECT_EQ (library->library()->getAllOwnedProductIds(), std::vector<int>{7});

    // Stopping the cloud has to come last, since no scripted answer can be served afterwards. A
    // store that cannot be reached gives 500 too, but with a different text from the unreadable
    // reply above.
    server.stop();
    const auto noAnswer = get ("/api/v1/product/102/purchase");
    EXPECT_EQ (noAnswer.status, 500);
    EXPECT_EQ (noAnswer.body, "Error when purchasing pack. \r\n");
}

TEST_F (CorePurchaseProductHandlerTest, onlyABuySlowerThanASecondIsLogged)
{
    // An order without an id ends the purchase right after the buy request, so the two runs differ
    // only in that request's delay. At 1,100 ms the second is just over the limit and adds the one
    // entry.
    server.setScriptedAnswer (devcloud::Port::api, buyPath, xml (200, "<order></order>"));
    get ("/api/v1/product/102/purchase");
    EXPECT_EQ (timingEntries(), 0);
    server.setScriptedAnswer (devcloud::Port::api, buyPath, xml (200, "<order></order>", 1100));
    get ("/api/v1/product/102/purchase");
    EXPECT_EQ (timingEntries(), 1);
}

TEST_F (CorePurchaseProductHandlerTest, aPurchaseWritesTheOrdersItemsAndRefetchesTheAccount)
{
    // Product 104 costs 800 of the fixture account's 1,200 points; the library lacks its items.
    const auto revision = library->library()->getLocalApiDbRevision();
    // The leading zero is dropped, so this buys product 104. The balance checked below is 1,200 -
    // 800 = 400. The revision had to be read before this request, so that the growth it causes can
    // be seen.
    const auto reply = get ("/api/v1/product/0104/purchase");
    EXPECT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (reply.body, "Purchase completed\r\n");
    EXPECT_EQ (account.loads, 1);
    EXPECT_EQ (server.getAccountState().getPointsBalance(), 400) << "the next account fetch shows the balance";

    const auto& catalogue = server.getCatalogueRoutes().getCatalogue();
    int bought = 0;
    // Takes the expected items from the catalogue and looks each one up in the library. The count
    // of 2 afterwards keeps the loop from passing without a match, and it equals the number of
    // changes in the debug line.
    for (const auto& item : catalogue.items)
        if (item.productId == 104)
        {
            ++bought;
            const CloudItem added (library->library(), juce::Uuid (juce::String (item.uuid)));
            EXPECT_TRUE (added.isValid()) << item.uuid;
            EXPECT_EQ (added.findProductId(), 104) << item.uuid;
        }
    EXPECT_EQ (bought, 2);
    EXPECT_GT (library->library()->getLocalApiDbRevision(), revision) << "dbinfo sees the change";
    const auto lines = harness->debugLines().joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("Total Changes from Sv::downloadPagesAndInsertIntoDatabase: 2 for orderId: 1000"))
        << lines;
}

TEST_F (CorePurchaseProductHandlerTest, badIdsAndMissingServicesAnswerBeforeTheStoreIsAsked)
{
    for (const char* id : {"12a", "-1", "2147483648"})
        EXPECT_EQ (get (juce::String ("/api/v1/product/") + id + "/purchase").status, 400) << id;
    // The ids above were refused with every service in place. This id is valid, so now the missing
    // account alone causes the refusal.
    harness->context.accountInfo = nullptr;
    const auto reply = get ("/api/v1/product/102/purchase");
    EXPECT_EQ (reply.status, 503);
    EXPECT_EQ (reply.body, "API, database or account info not started yet\r\n");
    // Other requests, such as those of the sign-in, may be on record, so each one is compared with
    // the buy path instead of expecting an empty list.
    for (const auto& request : server.getRecordedRequests())
        EXPECT_NE (request.path, buyPath);
}

TEST_F (CorePurchaseProductHandlerTest, aFailingOrderDownloadGivesUpWhenTheServerStops)
{
    // Only the download of the order fails; the buy itself goes through. The purchase is thus paid
    // for but its items are missing when the server stops.
    server.setScriptedAnswer (devcloud::Port::api, "/api/shop/order.xml", answer (500, "broken"));
    const auto orderRequests = [this] {
        int count = 0;
        for (const auto& request : server.getRecordedRequests())
            count += request.path == "/api/shop/order.xml" ? 1 : 0;
        return count;
    };
    HttpReply reply;
    std::thread buyer ([&] { reply = get ("/api/v1/product/102/purchase"); });
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Waits up to five seconds for the first order request, so the stop falls after the purchase
    // has begun its download and not before the store was asked.
    while (orderRequests() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    ASSERT_EQ (orderRequests(), 1);
    // The stop mark comes before the server is destroyed, so the purchase can give up its
    // attempts. The buyer is joined before the counts are read, which makes them final.
    harness->api().markStopping(); // as the core's shutdown does before the routes go
    harness->destroyServer();
    buyer.join();
    EXPECT_EQ (orderRequests(), 1) << "no retry once the server stops";
    EXPECT_EQ (account.loads, 1) << "the store took the order: the account is fetched again";
}
