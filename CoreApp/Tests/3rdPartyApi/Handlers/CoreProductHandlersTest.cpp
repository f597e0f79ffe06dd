// The product routes over a product database and the development cloud's prices.
#include "Databases/Products/ProductInformationDatabase.h"
#include "ItemDatabaseTestWorld.h"
#include "Fakes/FakeAccountInfo.h"
#include "Support/CloudRoutesTest.h"

#include <nlohmann/json.hpp>

using namespace svtest;

namespace
{
/** The product table as the product sync writes it, for the fixture products:
        id   enabled  title          free  contentTypes         demosong
        101  1        Dev Drum Kit   1     Loops, One Shots     -
        102  1        Dev Bass Pack  2     Loops                https://demo/102.mp3
        103  1        Dev Orchestra  NULL  -                    -
          7  1        Drums Pack     0     One Shots            -
          8  0        Disabled       0     Loops                -                       */
void fillProducts (ProductInformationDatabase& products)
{
    // The statements go through the product database's own handle, so the rows land in the same
    // file that the routes read. ASSERT_TRUE leaves only this function: SetUp still runs its
    // remaining lines, and GoogleTest then skips the test body because a fatal failure was
    // recorded.
    const auto& db = products.getDatabase();
    // The table has to exist before the insert runs. The insert names seven of the fourteen
    // columns and the others stay NULL, which is why the tests below expect an empty description
    // for these products.
    for (const char* sql :
         {"create table products (id INTEGER UNIQUE, enabled INTEGER, title TEXT, description TEXT, "
          "shortDescription TEXT, labelname TEXT, maingenre TEXT, releasedAt TEXT, techspec TEXT, "
          "coverImageUrl TEXT, bannerImageUrl TEXT, demosong TEXT, free INTEGER, contentTypes TEXT)",
          "insert into products (id, enabled, title, free, contentTypes, demosong, labelname) values "
          "(101, 1, 'Dev Drum Kit', 1, '<types><type>Loops</type><type>One Shots</type></types>', NULL, 'Dev Label'),"
          "(102, 1, 'Dev Bass Pack', 2, '<types><type>Loops</type></types>', 'https://demo/102.mp3', NULL),"
          "(103, 1, 'Dev Orchestra', NULL, NULL, NULL, NULL),"
          "(7, 1, 'Drums Pack', 0, '<types><type>One Shots</type></types>', NULL, NULL),"
          "(8, 0, 'Disabled', 0, '<types><type>Loops</type></types>', NULL, NULL)"})
        ASSERT_TRUE (ItemDatabaseTestWorld::run (db, sql)) << sql;
}

// Keeps the order of the reply, so comparing the result checks the sorting as well as the
// selection. An empty list gives an empty vector. Each element must carry productId, because
// operator[] on a const JSON object requires the key to exist.
std::vector<int> idsOf (const nlohmann::json& list)
{
    std::vector<int> ids;
    for (const auto& product : list)
        ids.push_back (product["productId"]);
    return ids;
}

class CoreProductHandlersTest : public CloudRoutesTest
{
protected:
    // The services are put into the context before startRoutes, so the routes begin with all of
    // them present; the 503 test takes them away again. The context gets the address of the
    // fixture's account, so the account has to outlive the routes' use of it.
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        signInAsFixtureAccount (api);
        harness->context.productInfo =
            std::make_unique<ProductInformationDatabase> (environment.getTemporaryFolder().getChildFile ("pid.db"));
        fillProducts (*harness->context.productInfo);
        // The 1,200 points decide recommendPointPurchase: product 102 costs 250 points and is
        // affordable, product 103 costs 5,000 and is not.
        account.setValues ({"Dev", 1200});
        harness->context.accountInfo = &account;
        harness->context.api = &api;
        startRoutes();
    }

    nlohmann::json json (const juce::String& path)
    {
        // A wrong status fails the test but does not stop it, and parsing runs with exceptions
        // off, so a body that is not JSON comes back as a discarded value instead of throwing.
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 200) << path << ": " << reply.body;
        return nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
    }

    FakeAccountInfo account;
};
} // namespace

TEST_F (CoreProductHandlersTest, productInfoCarriesTheUsersPricesOrNoneWhenThePriceRequestFails)
{
    const auto info = json ("/api/v1/product/102/info");
    EXPECT_EQ (info["productId"], 102);
    EXPECT_EQ (info["productName"], "Dev Bass Pack");
    EXPECT_EQ (info["demoSongUrl"], "https://demo/102.mp3");
    EXPECT_EQ (info["originalPrice"], 250);
    EXPECT_EQ (info["priceNowForUser"], 250);
    // 4.99 has no exact binary form, so the price in pounds is compared with a tolerance, while
    // the point prices above are whole numbers and must match exactly.
    EXPECT_NEAR (info["priceNowForUserInPounds"].get<double>(), 4.99, 1e-5);
    EXPECT_EQ (info["recommendPointPurchase"], true);
    EXPECT_EQ (info["isPurchasedAlready"], false);
    EXPECT_EQ (info["isPartialPurchase"], false);

    EXPECT_EQ (json ("/api/v1/product/103/info")["recommendPointPurchase"], false) << "5,000 points, 1,200 held";

    // From here the price request fails. The route must still answer 200, which json() checks,
    // with the database's part of the object; the price members are left out altogether rather
    // than sent as zero or null.
    server.setScriptedAnswer (devcloud::Port::api, "/api/products/price.xml", answer (500, "broken"));
    const auto unpriced = json ("/api/v1/product/102/info");
    EXPECT_EQ (unpriced["productName"], "Dev Bass Pack");
    for (const char* member : {"originalPrice", "priceNowForUser", "priceNowForUserInPounds", "recommendPointPurchase",
                               "isPurchasedAlready", "isPartialPurchase"})
        EXPECT_FALSE (unpriced.contains (member)) << member;
    // The exact count catches a price member that the list above does not name. A new member in
    // the product object means raising this number.
    EXPECT_EQ (unpriced.size(), 12u);

    // A price answer without prices keeps -1, and -1 recommends points for any balance.
    server.setScriptedAnswer (devcloud::Port::api, "/api/products/price.xml", answer (200, "<price></price>"));
    const auto noPrice = json ("/api/v1/product/102/info");
    EXPECT_EQ (noPrice["priceNowForUser"], -1);
    EXPECT_EQ (noPrice["recommendPointPurchase"], true);
}

TEST_F (CoreProductHandlersTest, productObjectsReadTheDatabaseAndFreeOnlyFor1)
{
    // Leading zeros are dropped, so "0000101" is product 101. Product 555 has no row, yet it
    // answers 200 with its own id and empty texts. The free member is a string, not a JSON
    // boolean, and only a stored 1 gives "true": the 2 of product 102 and the NULL of product 103
    // both give "false".
    const struct
    {
        const char* id;
        int productId;
        const char* title;
        const char* free;
    } cases[] = {
        {"101", 101, "Dev Drum Kit", "true"}, {"102", 102, "Dev Bass Pack", "false"},
        {"103", 103, "Dev Orchestra", "false"}, {"0000101", 101, "Dev Drum Kit", "true"},
        {"555", 555, "", "false"},
    };
    // With the price request failing, the values compared below cannot depend on what the cloud
    // says about a product, not even for 555.
    server.setScriptedAnswer (devcloud::Port::api, "/api/products/price.xml", answer (500, "broken"));
    for (const auto& c : cases)
    {
        const auto info = json (juce::String ("/api/v1/product/") + c.id + "/info");
        EXPECT_EQ (info["productId"], c.productId) << c.id;
        EXPECT_EQ (info["productName"], c.title) << c.id;
        EXPECT_EQ (info["free"], c.free) << c.id;
        EXPECT_EQ (info["description"], "") << c.id;
    }
    // Comparing the whole object shows that demoSongUrl is its only member. An unknown product
    // gets an empty address here, not a 404.
    EXPECT_EQ (json ("/api/v1/product/102/demoSong"), (nlohmann::json{{"demoSongUrl", "https://demo/102.mp3"}}));
    EXPECT_EQ (json ("/api/v1/product/555/demoSong"), (nlohmann::json{{"demoSongUrl", ""}}));

    // Each path breaks the id rule in its own way: a trailing letter, a value one above the
    // largest 32-bit signed integer (2147483647), a minus sign, and a number far out of range.
    // They are spread over three routes, which all have to give the same refusal.
    for (const char* path : {"/api/v1/product/12a/info", "/api/v1/product/2147483648/demoSong",
                             "/api/v1/product/-1/purchaseWithCash", "/api/v1/product/99999999999/info"})
    {
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 400) << path;
        EXPECT_EQ (reply.body, "Product ID invalid, should be an integer\r\n") << path;
    }
}

TEST_F (CoreProductHandlersTest, listsFilterByExactContentTypeAndOwnedOnesComeFromTheLibrary)
{
    // Product 8 is absent because it is disabled, and the ids come in descending order. An empty
    // contentType counts as no filter. Product 101 has two types and so shows up under both Loops
    // and One Shots; the escaped space is decoded before the comparison, and lower-case "loops"
    // matches nothing.
    EXPECT_EQ (idsOf (json ("/api/v1/products")), (std::vector<int>{103, 102, 101, 7}));
    EXPECT_EQ (idsOf (json ("/api/v1/products?contentType=")), (std::vector<int>{103, 102, 101, 7}));
    EXPECT_EQ (idsOf (json ("/api/v1/products?contentType=Loops")), (std::vector<int>{102, 101}));
    EXPECT_EQ (idsOf (json ("/api/v1/products?contentType=One%20Shots")), (std::vector<int>{101, 7}));
    EXPECT_EQ (idsOf (json ("/api/v1/products?contentType=loops")), std::vector<int>{});

    // The fixture library's Drums folder carries product 7.
    const auto owned = json ("/api/v1/products/owned");
    EXPECT_EQ (idsOf (owned), std::vector<int>{7});
    EXPECT_EQ (owned[0]["productName"], "Drums Pack");
    // Product 7 has only the type One Shots, so the same filter that works on the full list
    // empties the owned one.
    EXPECT_EQ (idsOf (json ("/api/v1/products/owned?contentType=Loops")), std::vector<int>{});
}

TEST_F (CoreProductHandlersTest, itemProductInfoNeedsAnItemWithAProduct)
{
    const auto drums = library->search.fixture.drums;
    const auto info = json ("/api/v1/item/" + drums.toDashedString() + "/productInfo");
    EXPECT_EQ (info["productId"], 7);
    EXPECT_EQ (info["productName"], "Drums Pack");
    // This route gives the product without prices even though the account and the cloud are both
    // available.
    EXPECT_FALSE (info.contains ("priceNowForUser"));

    // An item that exists but has no product gets a different text from an id that is in no
    // library, which the random UUID below stands for.
    const auto userContent = get ("/api/v1/item/" + library->file ("offline.wav").getUuid().toDashedString()
                                  + "/productInfo");
    EXPECT_EQ (userContent.status, 404);
    EXPECT_EQ (userContent.body, "Item does not have a product ID. Perhaps it is user content?\r\n");
    EXPECT_EQ (get ("/api/v1/item/" + juce::Uuid().toDashedString() + "/productInfo").body, "No such item\r\n");
}

TEST_F (CoreProductHandlersTest, eachRouteAnswers503UntilItsServicesStart)
{
    // Moving the database out leaves a null pointer in the context but keeps the object and its
    // rows alive, so it can be put back further down without filling it again.
    auto products = std::move (harness->context.productInfo);
    harness->context.api = nullptr;
    const auto item = library->search.fixture.drums.toDashedString();
    // Each text names the services its own route needs, so the routes differ although the same two
    // are missing for all of them. The purchase route names the API alone.
    const std::pair<juce::String, juce::String> cases[] = {
        {"/api/v1/item/" + item + "/productInfo", "Database or PID not started yet"},
        {"/api/v1/product/102/info", "PID / account info / API not started yet"},
        {"/api/v1/product/102/demoSong", "PID not started yet"},
        {"/api/v1/products", "PID not started yet"},
        {"/api/v1/products/owned", "Database or PID not started yet"},
        {"/api/v1/product/102/purchaseWithCash", "Core API not started yet"},
    };
    for (const auto& [path, text] : cases)
    {
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 503) << path;
        EXPECT_EQ (reply.body, text + "\r\n") << path;
    }
    harness->context.productInfo = std::move (products);
    harness->context.api = &api;
    harness->context.accountInfo = nullptr;
    // With the database and API back, only the account is missing. That still blocks the info
    // route, cases[1], while the product list, cases[3], works without an account.
    EXPECT_EQ (get (cases[1].first).body, cases[1].second + "\r\n");
    EXPECT_EQ (get (cases[3].first).status, 200);
}

TEST_F (CoreProductHandlersTest, purchaseWithCashOpensTheShopPageInTheBrowserAndNeverLogsIt)
{
    // A recording browser launcher first on PATH.
    const auto bin = environment.getTemporaryFolder().getChildFile ("bin");
    const auto calls = environment.getTemporaryFolder().getChildFile ("xdg-open.calls");
    ASSERT_TRUE (bin.createDirectory());
    const auto xdgOpen = bin.getChildFile ("xdg-open");
    // The script appends the number of its arguments and the first of them as "count|address", so
    // a leading "1|" proves the address arrived as one unsplit argument. The explicit "\n"
    // matters: JUCE writes "\r\n" by default, and the carriage return would become part of the
    // interpreter's name in the first line.
    ASSERT_TRUE (xdgOpen.replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + calls.getFullPathName()
                                              + "'\n",
                                          false, false, "\n"));
    ASSERT_TRUE (xdgOpen.setExecutePermission (true));
    // The old PATH is kept behind the new folder so that other programs are still found. It is put
    // back as soon as the reply is in, before any check that could leave the test early.
    const juce::String oldPath (std::getenv ("PATH"));
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const auto reply = get ("/api/v1/product/00102/purchaseWithCash");
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "Purchase URL opened\r\n");

    // The launcher's shell creates the file before it writes the line: wait for the whole line.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Polls every 20 ms for at most five seconds. When the time runs out the loop just ends, and
    // the checks below fail on whatever the file holds.
    while (! calls.loadFileAsString().endsWith ("\n") && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);
    const auto opened = calls.loadFileAsString().trim();
    const auto address = opened.fromFirstOccurrenceOf ("|", false, false);
    EXPECT_TRUE (opened.startsWith ("1|")) << opened;
    EXPECT_EQ (address, api.getBuyPackWithCashUrl (102).toString (true));
    EXPECT_TRUE (address.startsWith (juce::String (server.getBaseUrl (devcloud::Port::web)) + "/cloud/shop/product/102?"))
        << address;
    EXPECT_TRUE (address.contains ("username=") && address.contains ("token=")) << address;

    // The token runs up to the next "&" or to the end of the address. It must not be empty,
    // because every string contains the empty string and the log checks below would then say
    // nothing about the token.
    const auto token = address.fromFirstOccurrenceOf ("token=", false, false).upToFirstOccurrenceOf ("&", false, false);
    ASSERT_TRUE (token.isNotEmpty());
    for (const auto& line : harness->logMessages())
        EXPECT_FALSE (line.contains (token)) << line;
    for (const auto& line : harness->debugLines())
        EXPECT_FALSE (line.contains (token)) << line;
}
