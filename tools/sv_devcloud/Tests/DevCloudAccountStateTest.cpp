// The account state's change times, removals, clock and vectors, through the routes'
// own functions (no HTTP): what the inbound sync's pages are made of.
#include "DevCloudServer.h"

#include <gtest/gtest.h>

namespace
{
using namespace devcloud;

// Gives each test its own server, with the account's clock held at a fixed time later than the
// fixture's changes. A change made by a test therefore carries a known stamp, and a since query
// can tell it from the fixture's own entries.
class DevCloudAccountStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a server that did not
        // start.
        ASSERT_TRUE (server.start (DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)).empty());
        account().setServerTime (clock);
    }

    DevCloudAccountState& account() { return server.getAccountState(); }

    // Builds the record a parsed HTTP request would give, so the routes can be called directly;
    // query values are given already decoded.
    static RecordedRequest request (const std::string& method, const std::string& path, Pairs query = {})
    {
        RecordedRequest r;
        r.port = Port::api;
        r.method = method;
        r.path = path;
        r.queryParameters = std::move (query);
        return r;
    }

    /** The library page's body since a time (one page of 5000). */
    std::string librarySince (long long since)
    {
        // 5000 is above the 1254 entries the fixture yields, so one page holds the whole answer
        // and the tests need no paging.
        const auto reply = server.getCatalogueRoutes().answer (
            request ("GET", "/api/cloud_items.xml", {{"since", std::to_string (since)}, {"per_page", "5000"}}), true,
            server.getBaseUrl (Port::web), server.getBaseUrl (Port::api), account());
        return reply ? reply->body : std::string();
    }

    // 1000 after the fixture's change time, which leaves room for since values between the two,
    // such as clock - 1.
    static constexpr long long clock = DevCloudAccountState::fixtureChangeTime + 1000;
    DevCloudServer server;
};
} // namespace

TEST_F (DevCloudAccountStateTest, aPageSinceATimeAnswersExactlyTheLaterChangesWithRemovals)
{
    const auto items = account().getItems();
    const auto kick = items[2].uuid, snare = items[3].uuid;

    // -1 lies before the fixture's change time, so nothing is filtered out. Asking since exactly
    // that time, below, gives 0 entries: the comparison is strictly later.
    const auto everything = librarySince (-1);
    EXPECT_EQ (xmlElements (everything, "cloud_item").size(), 1254u) << "every item and folder but the root";
    EXPECT_NE (everything.find ("<parent_uuid>" + account().getLibraryRootUuid() + "</parent_uuid>"),
               std::string::npos);
    EXPECT_EQ (xmlElements (librarySince (DevCloudAccountState::fixtureChangeTime), "cloud_item").size(), 0u);

    ASSERT_TRUE (account().touchItem (kick, "Kick renamed.wav"));
    // The rename is stamped clock and the removal clock + 5. Since clock - 1 therefore gives both,
    // while since clock gives the removal alone.
    account().setServerTime (clock + 5);
    ASSERT_TRUE (account().removeItem (snare));
    EXPECT_FALSE (account().removeItem (snare)) << "gone already";

    const auto changes = xmlElements (librarySince (clock - 1), "cloud_item");
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_EQ (xmlText (changes[0], "name"), "Kick renamed.wav");
    EXPECT_EQ (xmlText (changes[0], "updated_at"), std::to_string (clock));
    EXPECT_EQ (xmlText (changes[1], "uuid"), snare);
    EXPECT_EQ (xmlText (changes[1], "deleted"), "true");
    EXPECT_EQ (xmlText (changes[1], "name"), "Snare 01.wav") << "a removal keeps what a client needs to apply it";
    EXPECT_EQ (xmlElements (librarySince (clock), "cloud_item").size(), 1u);

    // The timestamp route has to report the clock that stamps the changes, here clock + 5, because
    // a client uses that value as its next since.
    const auto time =
        server.getCatalogueRoutes().answer (request ("GET", "/api/timestamp.xml"), true, "", "", account());
    ASSERT_TRUE (time.has_value());
    EXPECT_NE (time->body.find ("<timestamp>" + std::to_string (clock + 5) + "</timestamp>"), std::string::npos);
}

TEST_F (DevCloudAccountStateTest, restWritesStampTheirChangesAndADeletedCollectionIsReportedSinceThen)
{
    const auto collection = account().getCollections().front().uuid;
    const auto reply = account().handle (request ("DELETE", "/api/collections/" + collection), "");
    EXPECT_EQ (reply.status, 200);
    DevCloudAccountState::Collection after;
    // A deleted collection can still be found and carries its removal time, which is what lets a
    // later page report the removal.
    ASSERT_TRUE (account().findCollection (collection, after));
    EXPECT_EQ (after.updatedAt, clock);
    EXPECT_EQ (after.deletedAt, clock);

    // Adding a tag changes only the item's tag list, yet it has to stamp the item, or a since
    // query would miss it.
    auto tagAdd = request ("PATCH", "/api/cloud_items/" + account().getItems()[4].uuid + "/add_tag.xml");
    tagAdd.formParameters = {{"cloud_item[tag_uuids][]", "6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c05"}};
    EXPECT_EQ (account().handle (tagAdd, "").status, 200);
    EXPECT_EQ (account().getItems()[4].updatedAt, clock);
}

TEST_F (DevCloudAccountStateTest, vectorsAreMadeFromTheUuidPerFeatureState)
{
    const auto item = account().getItems()[2].uuid;
    ASSERT_TRUE (account().setItemVectorState (item, "harmony", "ok"));
    ASSERT_TRUE (account().setItemVectorState (item, "rhythm", "not_found"));
    // The false for an unknown uuid shows that setting a state does not create an item.
    EXPECT_FALSE (account().setItemVectorState ("unknown", "rhythm", "ok"));

    auto ask = request ("POST", "/api/cloud_items/vectors");
    // The uuid field is repeated, once per item, while the features share one comma-separated
    // field; the unknown uuid must not fail the whole request.
    ask.formParameters = {
        {"cloud_item[uuid][]", item}, {"cloud_item[uuid][]", "unknown"}, {"features", "harmony,rhythm"}};
    const auto reply = account().handle (ask, "");
    ASSERT_EQ (reply.status, 200);
    EXPECT_NE (reply.body.find ("\"rhythm\":{\"status\":\"not_found\"}"), std::string::npos)
        << reply.body.substr (0, 200);
    EXPECT_EQ (reply.body.find ("unknown"), std::string::npos) << "an item the account lacks is left out";
    EXPECT_NE (reply.body.find ("\"digest\":\"" + DevCloudAccountState::generatedDigest (item, "harmony") + "\""),
               std::string::npos);

    // The vector depends on the uuid and the feature alone, so a test can compute the expected
    // digest itself. Its length belongs to the feature: 192 values for harmony, 704 for rhythm.
    const auto harmony = DevCloudAccountState::generatedVector (item, "harmony");
    EXPECT_EQ (harmony.size(), 192u);
    EXPECT_EQ (DevCloudAccountState::generatedVector (item, "rhythm").size(), 704u);
    EXPECT_EQ (DevCloudAccountState::generatedVector (item, "harmony"), harmony) << "the same every time";
    EXPECT_NE (DevCloudAccountState::generatedVector (account().getItems()[3].uuid, "harmony"), harmony);
}

TEST_F (DevCloudAccountStateTest, aBuyChargesOnceAndAddsTheProductsItemsAsChangesOfTheLibrary)
{
    const auto buy = [this] (const char* productId)
    {
        auto r = request ("POST", "/api/shop/buy.xml");
        r.formParameters = {{"product_id", productId}, {"skip_items", "true"}};
        return account().handle (r, "");
    };
    const auto orderPage = [this] (const std::string& orderId)
    {
        const auto reply = server.getCatalogueRoutes().answer (
            request ("GET", "/api/shop/order.xml", {{"order_id", orderId}}), true, "", "", account());
        return reply ? reply->body : std::string();
    };

    // The catalogue file names the product's two content types and its demo song.
    std::string entry;
    // Entry stays empty when no product has the id 104, and then both checks below fail.
    for (const auto& e : server.getCatalogueRoutes().getCatalogue().catalogueEntries)
        entry = e.id == 104 ? e.inner : entry;
    EXPECT_NE (entry.find ("<content_types><content_type>Loops</content_type><content_type>One "
                           "Shots</content_type></content_types>"),
               std::string::npos)
        << entry;
    EXPECT_EQ (xmlText (entry, "demo_song"), "/cloud/demos/104.mp3");

    // The refused buy comes first, so the next checks show that it changed neither the library nor
    // the 1200 points. Product 104 then costs 800 and leaves 400.
    EXPECT_EQ (buy ("103").status, 422) << "5,000 points, 1,200 held";
    EXPECT_EQ (xmlElements (librarySince (clock - 1), "cloud_item").size(), 0u);

    const auto bought = buy ("104");
    ASSERT_EQ (bought.status, 200) << bought.body;
    EXPECT_EQ (account().getPointsBalance(), 400);
    const auto changes = xmlElements (librarySince (clock - 1), "cloud_item");
    ASSERT_EQ (changes.size(), 2u);
    for (const auto& item : changes)
    {
        EXPECT_EQ (xmlText (item, "updated_at"), std::to_string (clock));
        EXPECT_EQ (xmlText (item, "parent_uuid"), account().getLibraryRootUuid());
        EXPECT_NE (item.find ("<attribute name=\"product_id\">104</attribute>"), std::string::npos) << item;
    }

    // The order page is asked for by the id from the buy's reply and has to list the items that
    // the library reported as changed.
    const auto order = xmlElements (orderPage (xmlText (bought.body, "id")), "cloud_item");
    ASSERT_EQ (order.size(), 2u);
    EXPECT_EQ (xmlText (order[0], "uuid"), xmlText (changes[0], "uuid"));
    EXPECT_EQ (xmlText (order[0], "parent_uuid"), account().getLibraryRootUuid()) << "where the buy put it";

    // The clock moves on before the second buy. Had that buy stamped the held items again, they
    // would carry clock + 10 and show up in the query since clock.
    account().setServerTime (clock + 10);
    const auto again = buy ("104");
    EXPECT_EQ (again.status, 200);
    EXPECT_NE (xmlText (again.body, "id"), xmlText (bought.body, "id"));
    EXPECT_EQ (account().getPointsBalance(), 400) << "bought already: no second charge";
    EXPECT_EQ (xmlElements (librarySince (clock), "cloud_item").size(), 0u) << "held items are not changed again";
}
