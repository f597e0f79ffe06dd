// The cloud client's one-request operations against the development cloud: what each sends
// (read from the server's recorder), how replies are read, and round trips over the
// server's account state.
#include "ServerApi/CoreApi.h"

#include "CloudApiTestFixture.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "FastSHA256.h"
#include "Network/CurlLogger.h"
#include "Network/SvWebInputStream.h"
#include "SvAttribs.h"

#include <functional>

namespace
{
// A folder the development cloud already knows: the move test hands it over as the new parent
// without creating it first.
const juce::String rootUuid = "00000000-7001-0000-F17E-88123CBDB46B";

// Each test starts signed in, so a call under test can send its one request with a token ready.
// The server member plays the cloud and records what arrives, and api is the client under test.
class CoreApiRestOperationsTest : public svtest::CloudApiTestFixture
{
protected:
    // The base set-up has to run first, because the sign-in talks to the server it prepares.
    // Signing in here keeps that traffic out of the API requests the tests count.
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
    }

    /** The API requests since the last clear (the token requests left out). */
    std::vector<devcloud::RecordedRequest> apiRequests() const
    {
        // Filtering by port is what separates API calls from token calls. The matches are copied
        // in recorded order, so a later clear on the server does not change a list already taken.
        std::vector<devcloud::RecordedRequest> found;
        for (auto& request : server.getRecordedRequests())
            if (request.port == devcloud::Port::api)
                found.push_back (request);
        return found;
    }

    // The answer is keyed by port and path, not by method. A path that a test does not script gets
    // the development cloud's own behaviour, which several tests rely on for their second half.
    void scriptApi (const std::string& path, int status, const std::string& body)
    {
        server.setScriptedAnswer (devcloud::Port::api, path, answer (status, body));
    }

    static juce::String sha256Of (const juce::File& file) { return tkf::FastSHA256 (file).toHexString(); }

    // The whole log is read and split into lines. Tests join it again with a plain newline, so a
    // search that ends in a newline does not depend on how the file ends its lines.
    juce::StringArray requestLog() const
    {
        return juce::StringArray::fromLines (
            Sv::getLogsLocation().getChildFile ("coreServerApi.log").loadFileAsString());
    }

    // A fresh client for each test, since the test framework builds a new fixture object every
    // time.
    CoreApi api;
};

// Flattens the pairs into one string, so a single comparison covers names, values, order and
// repeats, and a failure prints readably. Two ids give "uuid[]=i1&uuid[]=i2&" and an empty list
// gives "". Nothing is escaped, so this is for comparing, not for sending.
std::string describe (const devcloud::Pairs& pairs)
{
    std::string text;
    for (const auto& [name, value] : pairs)
        text += name + "=" + value + "&";
    return text;
}
} // namespace

// A table test: each row makes one client call and names the exact request it must produce. To
// cover a new operation, add a row. The loop at the end holds all the checks.
TEST_F (CoreApiRestOperationsTest, eachOperationSendsItsMethodPathAndParametersInOrder)
{
    // Only the path is made, never the file. The update row passes it as its picture, and its
    // expected fields then hold no collection[user_image].
    const auto missingImage = environment.getTemporaryFolder().getChildFile ("none.jpg");
    struct Case
    {
        const char* name;
        std::function<void (CoreApi&)> call;
        std::string method, path;
        // Says where the parameters must be: true for the form body, false for the query string.
        // For a row with no parameters the choice makes no difference, as both sides must then be
        // empty.
        bool inBody;
        devcloud::Pairs parameters;
    };
    // Targets for the calls that return data through pointers or references. The lambdas capture
    // them by reference, so they have to outlive the loop below. Their contents are not checked
    // here.
    int orderId = 0;
    Sv::PackPriceInformation price;
    std::vector<std::pair<int, juce::int64>> favourites;
    std::vector<SvCollectionRow> rows;
    juce::String body;
    int status = 0;
    auto signIn = CoreOAuthToken::success;
    // The folder row expects pinned but not bpm, so this pair shows that an attribute given for a
    // folder is not sent just because it is in the set.
    juce::NamedValueSet folderAttributes;
    folderAttributes.set (SvAttribs::pinned, "1");
    folderAttributes.set (SvAttribs::bpm, "120");
    // Holds bpm alone. The file row still expects favourited_at and format, sent with empty
    // values, so a missing file attribute goes out as a blank field and is not dropped.
    juce::NamedValueSet fileAttributes;
    fileAttributes.set (SvAttribs::bpm, "98");

    // Some expected values differ from the arguments on purpose. Collection positions count from 0
    // in the client and from 1 on the wire, so 0 is sent as 1, 3 as 4 and 2 as 3. The values
    // 7000000000 and 5000000000 do not fit in 32 bits, so a narrowing anywhere on the way would
    // show. An empty description is left out when a collection is created, but sent blank for a
    // file.
    const std::vector<Case> cases{
        {"set tag",
         [] (CoreApi& a) { a.sendSetTag ("t1", "Kick", "p1", "FF0000"); },
         "POST",
         "/api/tags.xml",
         true,
         {{"tag[name]", "Kick"}, {"tag[uuid]", "t1"}, {"tag[colour]", "FF0000"}, {"tag[parent_tag_uuid]", "p1"}}},
        {"update tag",
         [] (CoreApi& a) { a.sendUpdateTag ("t1", "Kick", "p1", "00FF00"); },
         "PATCH",
         "/api/tags/t1.xml",
         true,
         {{"tag[name]", "Kick"}, {"tag[colour]", "00FF00"}, {"tag[parent_tag_uuid]", "p1"}}},
        {"delete tag", [] (CoreApi& a) { a.sendDeleteTag ("t1"); }, "DELETE", "/api/tags/t1.xml", true, {}},
        {"tags",
         [] (CoreApi& a)
         {
             // The caller owns the document handed back through the pointer. Starting from null
             // makes the delete harmless when no document is given.
             juce::XmlElement* d = nullptr;
             a.getTagsXml (&d);
             delete d;
         },
         "GET",
         "/api/tags.xml",
         false,
         {}},
        {"add tags to item",
         [] (CoreApi& a) {
             // Two tags still make one request: the field name is repeated once for each tag, in
             // the order given.
             a.sendAddTagsToCloudItem ("i1", {"a", "b"});
         },
         "PATCH",
         "/api/cloud_items/i1/add_tag.xml",
         true,
         {{"cloud_item[tag_uuids][]", "a"}, {"cloud_item[tag_uuids][]", "b"}}},
        {"remove tags from item",
         [] (CoreApi& a) { a.sendRemoveTagsFromCloudItem ("i1", {"a"}); },
         "PATCH",
         "/api/cloud_items/i1/remove_tag.xml",
         true,
         {{"cloud_item[tag_uuids][]", "a"}}},
        {"mass add",
         [] (CoreApi& a) {
             // The last argument picks the path, mass_add for true and mass_remove for false. The
             // tag goes into the path and the items into the body, the reverse of the two item
             // rows above.
             a.sendAddOrRemoveTagToCloudItems ({"i1", "i2"}, "t1", true);
         },
         "PATCH",
         "/api/tags/t1/mass_add.xml",
         true,
         {{"tag[cloud_item_uuids][]", "i1"}, {"tag[cloud_item_uuids][]", "i2"}}},
        {"mass remove",
         [] (CoreApi& a) { a.sendAddOrRemoveTagToCloudItems ({"i1"}, "t1", false); },
         "PATCH",
         "/api/tags/t1/mass_remove.xml",
         true,
         {{"tag[cloud_item_uuids][]", "i1"}}},
        {"create folder",
         [&] (CoreApi& a) { a.sendCreateCloudItem ("f1", "p1", "Drums", "fp", "d", true, folderAttributes); },
         "POST",
         "/api/cloud_items.xml",
         true,
         {{"cloud_item[uuid]", "f1"},
          {"cloud_item[directory]", "1"},
          {"cloud_item[name]", "Drums"},
          {"cloud_item[description]", "d"},
          {"cloud_item[parent_uuid]", "p1"},
          {"cloud_item[pinned]", "1"}}},
        {"create file",
         [&] (CoreApi& a) { a.sendCreateCloudItem ("i1", "", "Kick.wav", "fp", "", false, fileAttributes); },
         "POST",
         "/api/cloud_items.xml",
         true,
         {{"cloud_item[uuid]", "i1"},
          {"cloud_item[directory]", "0"},
          {"cloud_item[name]", "Kick.wav"},
          {"cloud_item[description]", ""},
          {"cloud_item[favourited_at]", ""},
          {"cloud_item[bpm]", "98"},
          {"cloud_item[format]", ""},
          {"cloud_item[cloud_data_fingerprint]", "fp"}}},
        {"set attribute",
         [] (CoreApi& a) { a.sendSetAttribute ("i1", "bpm", "120"); },
         "POST",
         "/api/cloud_items.xml",
         true,
         {{"cloud_item[bpm]", "120"}, {"cloud_item[uuid]", "i1"}}},
        {"move",
         [] (CoreApi& a) { a.sendMoveRenameCloudItem ("i1", "p2", "New"); },
         "POST",
         "/api/cloud_items.xml",
         true,
         {{"cloud_item[uuid]", "i1"}, {"cloud_item[parent_uuid]", "p2"}, {"cloud_item[name]", "New"}}},
        {"remove item",
         [] (CoreApi& a) { a.sendRemoveCloudItem ("i1"); },
         "DELETE",
         "/api/cloud_items/i1.xml",
         true,
         {}},
        {"vectors",
         [&] (CoreApi& a) {
             // The caller passes only the item ids. The features field in the expected body is
             // added by the client.
             a.requestVectors ({"i1", "i2"}, body, status);
         },
         "POST",
         "/api/cloud_items/vectors",
         true,
         {{"cloud_item[uuid][]", "i1"}, {"cloud_item[uuid][]", "i2"}, {"features", "harmony,rhythm"}}},
        {"create collection",
         [] (CoreApi& a) { a.createCollection ("c1", "Mine", 0, "", "private", true); },
         "POST",
         "/api/collections",
         true,
         {{"collection[uuid]", "c1"},
          {"collection[name]", "Mine"},
          {"collection[position]", "1"},
          {"collection[acl]", "private"},
          {"collection[user_favourites]", "true"}}},
        {"create collection, description",
         [] (CoreApi& a) { a.createCollection ("c1", "Mine", 3, "d", "public", false); },
         "POST",
         "/api/collections",
         true,
         {{"collection[uuid]", "c1"},
          {"collection[name]", "Mine"},
          {"collection[position]", "4"},
          {"collection[description]", "d"},
          {"collection[acl]", "public"}}},
        {"update deleted collection",
         [&] (CoreApi& a)
         { a.updateCollection ("c1", "Mine", 7000000000LL, "d", 2, "public", true, {"t"}, {"k"}, missingImage, true); },
         "PUT",
         "/api/collections/c1.xml",
         true,
         {{"collection[name]", "Mine"},
          {"collection[version]", "7000000000"},
          {"collection[description]", "d"},
          {"collection[position]", "3"},
          {"collection[acl]", "public"},
          {"collection[tags][]", "t"},
          {"collection[keywords][]", "k"}}},
        {"delete collection",
         [] (CoreApi& a) { a.deleteCollection ("c1"); },
         "DELETE",
         "/api/collections/c1.xml",
         false,
         {}},
        {"follow",
         [] (CoreApi& a) { a.followCollection ("c1"); },
         "POST",
         "/api/collections/c1/favourite.xml",
         true,
         {}},
        {"unfollow",
         [] (CoreApi& a) { a.unfollowCollection ("c1"); },
         "POST",
         "/api/collections/c1/unfavourite.xml",
         true,
         {}},
        {"add to collection",
         [] (CoreApi& a) {
             a.addItemsToCollection ("c1", {"i1", "i2"});
         },
         "POST",
         "/api/collections/c1/mass_add.xml",
         true,
         {{"uuid[]", "i1"}, {"uuid[]", "i2"}}},
        {"remove from collection",
         [] (CoreApi& a) { a.removeItemsFromCollection ("c1", {"i1"}); },
         "POST",
         "/api/collections/c1/mass_remove.xml",
         true,
         {{"uuid[]", "i1"}}},
        {"bulk show",
         [&] (CoreApi& a) {
             // This is a GET, so the repeated ids travel in the query string and the body stays
             // empty.
             a.getCollectionInformation ({"a-1", "b-2"}, &rows);
         },
         "GET",
         "/api/collections/bulk_show.xml",
         false,
         {{"ids[]", "a-1"}, {"ids[]", "b-2"}}},
        {"account", [&] (CoreApi& a) { a.requestAccountInfoXml (signIn); }, "GET", "/api/me.xml", false, {}},
        {"buy",
         [&] (CoreApi& a) { a.buyOrCompletePack (101, &orderId); },
         "POST",
         "/api/shop/buy.xml",
         true,
         {{"product_id", "101"}, {"skip_items", "true"}}},
        {"price",
         [&] (CoreApi& a) { a.getPackPrice (102, &price); },
         "GET",
         "/api/products/price.xml",
         false,
         {{"product_id", "102"}}},
        {"favourites",
         [&] (CoreApi& a) { a.getPackFavourites (&favourites); },
         "GET",
         "/api/products/favourites.xml",
         true,
         {}},
        {"presign",
         [] (CoreApi& a) { a.sendPresignCloudData ("fp", "a b.wav", "audio/wav", 5000000000LL); },
         "POST",
         "/api/cloud_data/presign.xml",
         true,
         {{"fingerprint", "fp"},
          {"original_filename", "a b.wav"},
          {"content_type", "audio/wav"},
          {"size", "5000000000"}}},
        {"complete",
         [] (CoreApi& a) { a.sendCompleteCloudData ("fp"); },
         "POST",
         "/api/cloud_data/fp/complete.xml",
         true,
         {}},
    };

    for (const auto& c : cases)
    {
        // Clearing before the call makes the count below belong to this row alone.
        server.clearRecordedRequests();
        c.call (api);
        const auto requests = apiRequests();
        // Has to be an ASSERT: front() on an empty list is undefined. It also catches an operation
        // that sends a second request, such as a retry.
        ASSERT_EQ (requests.size(), 1u) << c.name;
        const auto& request = requests.front();
        EXPECT_EQ (request.method, c.method) << c.name;
        EXPECT_EQ (request.path, c.path) << c.name;
        // Picks the side the row names. The other side is checked to be empty two lines below, so
        // a parameter sent in both places, or in the wrong one, fails.
        const auto& sent = c.inBody ? request.formParameters : request.queryParameters;
        EXPECT_EQ (describe (sent), describe (c.parameters)) << c.name;
        EXPECT_EQ (describe (c.inBody ? request.queryParameters : request.formParameters), "") << c.name;
        // The newest token is the one compared, so a client that kept using an earlier one after a
        // renewal would fail.
        EXPECT_EQ (request.header ("Authorization"), "Token " + server.getIssuedTokens().back()) << c.name;
    }
}

TEST_F (CoreApiRestOperationsTest, anUpdateSendsThePictureOnlyForAnExistingFile)
{
    const auto picture = writeFile ("cover.jpg", "JPEGBYTES");
    // The collection must exist on the server before the update, which is answered from the
    // account state and not from a script. The clear that follows drops this request, so index 0
    // below is the update.
    EXPECT_EQ (api.createCollection ("c9", "Pics", 0, {}, "private", false), ServerOutcome::completed);
    server.clearRecordedRequests();

    EXPECT_EQ (api.updateCollection ("c9", "Pics", 1, "d", 0, "private", false, {}, {}, picture, true),
               ServerOutcome::completed);
    // at() throws when no request was recorded, which fails the test instead of reading past the
    // end.
    const auto request = apiRequests().at (0);
    // Two fields appear here that the table's update row lacks. collection[deleted] is sent as
    // false where that row passed true and sent nothing, and collection[user_image] goes with a
    // picture that exists.
    EXPECT_EQ (describe (request.formParameters), describe ({{"collection[name]", "Pics"},
                                                             {"collection[version]", "1"},
                                                             {"collection[description]", "d"},
                                                             {"collection[position]", "1"},
                                                             {"collection[acl]", "private"},
                                                             {"collection[deleted]", "false"},
                                                             {"collection[user_image]", "true"}}));
    // The picture travels as a file part beside the form fields, which is why it is missing from
    // the list above. The count is asserted before the part is indexed.
    ASSERT_EQ (request.fileParts.size(), 1u);
    EXPECT_EQ (request.fileParts[0].name, "collection[image]");
    EXPECT_EQ (request.fileParts[0].contentType, "image/jpeg");
    EXPECT_EQ (request.fileParts[0].bytes, "JPEGBYTES");

    // The picture is now the collection's, and its private address needs the token.
    std::vector<SvCollectionRow> rows;
    EXPECT_EQ (api.getCollectionInformation ({"c9"}, &rows), ServerOutcome::completed);
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].imageUrl,
               juce::String (server.getBaseUrl (devcloud::Port::api)) + "/storage/collection_images/c9.jpg");
    // Filling the row took a second request: the client asked the private address for the
    // picture's real location, and that is what imageUrl now holds.
    const auto fetches = requestsTo ("/api/collections/c9/private_image_url");
    ASSERT_EQ (fetches.size(), 1u);
    EXPECT_EQ (fetches[0].header ("Authorization"), "Token " + server.getIssuedTokens().back());
}

// Each call lacks something it needs: a uuid, a name, a place to write the result, or a readable
// file. One check near the end, that the API saw no requests, covers all of them together, so no
// call that sends anything may be added before it.
TEST_F (CoreApiRestOperationsTest, badArgumentsAreRejectedWithoutARequest)
{
    EXPECT_EQ (api.createCollection ("", "Name", 0, {}, "private", false), ServerOutcome::rejected);
    EXPECT_EQ (api.createCollection ("c1", "", 0, {}, "private", false), ServerOutcome::rejected);
    EXPECT_EQ (api.updateCollection ("", "Name", 1, {}, 0, "private", false, {}, {}, {}, false),
               ServerOutcome::rejected);
    EXPECT_EQ (api.updateCollection ("c1", "", 1, {}, 0, "private", false, {}, {}, {}, false), ServerOutcome::rejected);
    EXPECT_EQ (api.getPackPrice (101, nullptr), ServerOutcome::rejected);
    EXPECT_EQ (api.getPackFavourites (nullptr), ServerOutcome::rejected);
    // The address points at the running server, so a PUT sent by mistake would be recorded. The
    // file is never created, which leaves reading it as the only step that can fail.
    const auto put =
        api.putFileToPresignedUrl (juce::String (server.getBaseUrl (devcloud::Port::api)) + "/storage/x",
                                   environment.getTemporaryFolder().getChildFile ("gone.wav"), "audio/wav");
    EXPECT_EQ (put.outcome, ServerOutcome::rejected);
    EXPECT_TRUE (
        coreLog.takeLines().contains ("WARN CoreApi: presigned PUT - could not read " +
                                      environment.getTemporaryFolder().getChildFile ("gone.wav").getFullPathName()));

    // The web shop's page is only an address: nothing is sent, and it carries the token.
    const auto shop = api.getBuyPackWithCashUrl (102);
    // toString (false) leaves the parameters out, so the ending can be compared without the token.
    // The parameters are then checked by position, user name first and token second.
    EXPECT_TRUE (shop.toString (false).endsWith ("/cloud/shop/product/102")) << shop.toString (true);
    EXPECT_EQ (shop.getParameterNames(), juce::StringArray ({"username", "token"}));
    EXPECT_EQ (shop.getParameterValues()[0], userName);
    EXPECT_EQ (shop.getParameterValues()[1], juce::String (server.getIssuedTokens().back()));
    // Holds for the whole test, sign-in included, because token requests do not go to the API
    // port.
    EXPECT_TRUE (apiRequests().empty());
    EXPECT_FALSE (requestLog().joinIntoString ("\n").contains ("shop/product"));
}

TEST_F (CoreApiRestOperationsTest, tagDownloadResultsFollowTheirOwnMapping)
{
    struct Case
    {
        int status;
        int expected;
    };
    // The body is a valid tag document for every status, so only the status can decide the result.
    // 200 gives 0 and a document, 404 and 429 give 2, and 500 and 503 give 1, all four without a
    // document.
    for (const auto& c : std::vector<Case>{{200, 0}, {429, 2}, {404, 2}, {500, 1}, {503, 1}})
    {
        scriptApi ("/api/tags.xml", c.status, "<tags><tag><uuid>x</uuid></tag></tags>");
        juce::XmlElement* document = nullptr;
        EXPECT_EQ (api.getTagsXml (&document), c.expected) << c.status;
        // Takes ownership straight away, so the document is freed at the end of each pass even
        // when a check fails.
        std::unique_ptr<juce::XmlElement> owned (document);
        EXPECT_EQ (owned != nullptr, c.status == 200) << c.status;
    }

    // This must come after the scripted cases, since nothing is answered from here on. A missing
    // reply has its own result, and the pointer stays null.
    server.stop();
    juce::XmlElement* document = nullptr;
    EXPECT_EQ (api.getTagsXml (&document), svsdk::TagManagerApiInterface::noResponse);
    EXPECT_EQ (document, nullptr);
    EXPECT_TRUE (api.isTagManagerApiEnabled());
}

TEST_F (CoreApiRestOperationsTest, buyRepliesGiveTheOrderOrAPostponement)
{
    struct Case
    {
        int status;
        std::string body;
        ServerOutcome outcome;
        // The value expected in the caller's variable, which starts at 7. A result of 7 means it
        // was left alone, and -1 means the reply was accepted but named no usable order.
        int orderId;
        bool missingOrderId;
        juce::String message;
    };
    // A 200 without a usable id is postponed, not completed, and sets missingOrderId. 4294967338
    // is 2^32 + 42, so cutting it to 32 bits would wrongly give 42; it must count as no id. Spaces
    // and leading zeros are allowed, so " 0042 " is 42, while a sign or trailing letters are not.
    const std::vector<Case> cases{
        {200, "<order><id>42</id></order>", ServerOutcome::completed, 42, false, {}},
        {200, "<order><id>-1</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order/>", ServerOutcome::postponed, -1, true, {}},
        // Only a positive decimal id names an order.
        {200, "<order><id>abc</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order><id>12abc</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order><id>0</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order><id>+5</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order><id>4294967338</id></order>", ServerOutcome::postponed, -1, true, {}},
        {200, "<order><id> 0042 </id></order>", ServerOutcome::completed, 42, false, {}},
        {422, "<error><message>Not enough points</message></error>", ServerOutcome::rejected, 7, false,
         "Not enough points"},
        {503, "down", ServerOutcome::postponed, 7, false, {}},
    };
    for (const auto& c : cases)
    {
        scriptApi ("/api/shop/buy.xml", c.status, c.body);
        // 7 is not an id in any reply, so finding it afterwards proves that nothing was written.
        int orderId = 7;
        const auto result = api.buyOrCompletePack (101, &orderId);
        EXPECT_EQ (result.outcome, c.outcome) << c.body;
        EXPECT_EQ (orderId, c.orderId) << c.body;
        EXPECT_EQ (result.details.missingOrderId, c.missingOrderId) << c.body;
        EXPECT_EQ (result.details.httpStatus, c.status);
        // The reply body is kept for failures only. For a 200 it stays empty, even when the order
        // id was missing.
        EXPECT_EQ (result.details.replyBody, c.status == 200 ? juce::String() : juce::String (c.body));
        // The message is parsed from the kept body. The 503 body "down" is not XML, so it gives an
        // empty message and no error of its own.
        EXPECT_EQ (result.details.getParsedXmlErrorMessage(), c.message) << c.body;
    }
}

TEST_F (CoreApiRestOperationsTest, priceAndFavouriteRepliesFillTheirRecords)
{
    // priceNowForUser is left out, one flag is in capitals, and the dollar price stands before the
    // pound price. Taking the first price in the list would give 6.5 and not 4.99.
    scriptApi ("/api/products/price.xml", 200,
               "<price><originalPrice>250</originalPrice><pointsSpentOnSeparateItems>10</pointsSpentOnSeparateItems>"
               "<priceIfItemsBoughtSeparately>300</priceIfItemsBoughtSeparately><isPartialPurchase>true"
               "</isPartialPurchase><isPurchasedAlready>TRUE</isPurchasedAlready><prices><price currency=\"usd\">"
               "6.5</price><price currency=\"gbp\">4.99</price></prices></price>");
    Sv::PackPriceInformation price;
    // A leftover value, set so that the check below can tell a reset to -1 from a field that was
    // never touched.
    price.priceNowForUser = 5;
    EXPECT_EQ (api.getPackPrice (102, &price), ServerOutcome::completed);
    EXPECT_EQ (price.originalPrice, 250);
    EXPECT_EQ (price.priceNowForUser, -1) << "missing: the default";
    EXPECT_EQ (price.pointsSpentOnSeparateItems, 10);
    EXPECT_EQ (price.priceIfItemsBoughtSeparately, 300);
    EXPECT_TRUE (price.isPartialPurchase);
    EXPECT_FALSE (price.isPurchasedAlready) << "only the exact text true";
    EXPECT_FLOAT_EQ (price.gbpPrice, 4.99f);
    // The incomplete reply is logged as invalid pricing, yet the call above still reports
    // completed. A caller has to look at the values as well as the outcome.
    EXPECT_TRUE (coreLog.takeLines().contains ("WARN CoreApi::getPackPrice: invalid pricing for product 102"));

    scriptApi ("/api/products/price.xml", 404, "<error/>");
    // The same record is passed again, still holding 250 and 4.99. A failed request must put the
    // defaults back, or one pack's price could be shown for another.
    EXPECT_EQ (api.getPackPrice (103, &price), ServerOutcome::rejected);
    EXPECT_EQ (price.originalPrice, -1);
    EXPECT_FLOAT_EQ (price.gbpPrice, -1.0f);
    EXPECT_TRUE (
        coreLog.takeLines().contains ("WARN CoreApi::getPackPrice: could not obtain pack price for product 103"));

    // The development cloud's own favourites, then a reply with a bad id and a missing date.
    std::vector<std::pair<int, juce::int64>> favourites;
    // This path is not scripted yet, so the server's own list answers. The order matters: the
    // scripts below replace that answer.
    EXPECT_EQ (api.getPackFavourites (&favourites), ServerOutcome::completed);
    EXPECT_EQ (favourites, (std::vector<std::pair<int, juce::int64>>{{101, 1700000000}, {103, 1700000500}}));
    // Three products, two results: id -3 is skipped, and id 6 is kept with a date of 0 because it
    // has none.
    scriptApi ("/api/products/favourites.xml", 200,
               "<products><product><id>5</id><favourited_at>77</favourited_at></product><product><id>-3</id>"
               "</product><product><id>6</id></product></products>");
    favourites.clear();
    EXPECT_EQ (api.getPackFavourites (&favourites), ServerOutcome::completed);
    EXPECT_EQ (favourites, (std::vector<std::pair<int, juce::int64>>{{5, 77}, {6, 0}}));
    // The body would parse to one favourite. The list must stay empty because the status is
    // checked before the content is used.
    scriptApi ("/api/products/favourites.xml", 500, "<products><product><id>5</id></product></products>");
    favourites.clear();
    EXPECT_EQ (api.getPackFavourites (&favourites), ServerOutcome::postponed);
    EXPECT_TRUE (favourites.empty());
}

TEST_F (CoreApiRestOperationsTest, presignRepliesFollowTheUploadRules)
{
    struct Case
    {
        int status;
        std::string body;
        ServerOutcome outcome;
        bool uploadRequired;
        juce::String url, method, contentType, message;
    };
    // An upload counts as required unless the text is false: " False " and a missing element both
    // give true. The address is trimmed. The method defaults to PUT and the content type to the
    // one asked for, unless the reply names others. Required without an address is rejected,
    // though the fields already read stay filled. A reply that is not XML, or a 422, leaves them
    // all empty.
    const std::vector<Case> cases{
        {200,
         "<p><upload_required> False </upload_required><upload_url> http://s/x </upload_url></p>",
         ServerOutcome::completed,
         true,
         "http://s/x",
         "PUT",
         "audio/wav",
         {}},
        {200,
         "<p><upload_required>false</upload_required></p>",
         ServerOutcome::completed,
         false,
         {},
         "PUT",
         "audio/wav",
         {}},
        {200,
         "<p><upload_url>http://s/y</upload_url><http_method>POST</http_method><header_content_type>a/b"
         "</header_content_type></p>",
         ServerOutcome::completed,
         true,
         "http://s/y",
         "POST",
         "a/b",
         {}},
        {200,
         "<p><upload_required>true</upload_required></p>",
         ServerOutcome::rejected,
         true,
         {},
         "PUT",
         "audio/wav",
         {}},
        {200, "not xml", ServerOutcome::rejected, false, {}, {}, {}, {}},
        {422, "<error><message>too\n\tbig</message></error>", ServerOutcome::rejected, false, {}, {}, {}, "too big"},
    };
    for (const auto& c : cases)
    {
        scriptApi ("/api/cloud_data/presign.xml", c.status, c.body);
        // 64 characters, the length of a SHA-256 in hex. The "audio/wav" passed here is the
        // default content type the cases expect.
        const auto result = api.sendPresignCloudData (std::string (64, 'a'), "a.wav", "audio/wav", 10);
        EXPECT_EQ (result.outcome, c.outcome) << c.body;
        EXPECT_EQ (result.uploadRequired, c.uploadRequired) << c.body;
        EXPECT_EQ (result.uploadUrl, c.url) << c.body;
        EXPECT_EQ (result.httpMethod, c.method) << c.body;
        EXPECT_EQ (result.headerContentType, c.contentType) << c.body;
        EXPECT_EQ (result.httpStatus, c.status) << c.body;
        // Line breaks and tabs in a server message come back as a single space, so "too\n\tbig"
        // reads "too big" and stays on one line.
        EXPECT_EQ (result.message, c.message) << c.body;
    }
    EXPECT_TRUE (
        coreLog.takeLines().contains ("WARN CoreApi: presign said upload_required but returned no upload_url"));
}

TEST_F (CoreApiRestOperationsTest, thePresignedPutGoesOutByteForByteAndTheLogKeepsNoSignature)
{
    const auto file = writeFile ("take.wav", "RIFFdata");
    const std::string path = "/storage/odd/take.wav";
    // Chosen to change if the client decodes and encodes it again: %7E could become a plain ~, and
    // the + could become %20 or %2B. A signature covers the exact text, so any such change would
    // make a real storage server refuse it.
    const std::string query = "X-Sig=a%2Fb%3D%3D&expires=17&z=%7Ea+b";
    // Scripted by path alone, without the query, so the answer is given whatever the client does
    // to the query. The recorded request then shows what was really sent.
    server.setScriptedAnswer (devcloud::Port::api, path, answer (204, ""));

    const auto url = juce::String (server.getBaseUrl (devcloud::Port::api)) + path + "?" + query;
    const auto result = api.putFileToPresignedUrl (url, file, "audio/x-wav");
    EXPECT_EQ (result.outcome, ServerOutcome::completed);
    EXPECT_EQ (result.httpStatus, 204);
    EXPECT_GE (result.elapsedMs, 0);

    const auto requests = requestsTo (path);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "PUT");
    // Compares the raw query text and not parsed pairs, which would hide a change of encoding.
    EXPECT_EQ (requests[0].query, query);
    EXPECT_EQ (requests[0].header ("Content-Type"), "audio/x-wav");
    // The address carries its own permission, so the account's token must not be sent along to
    // storage.
    EXPECT_EQ (requests[0].header ("Authorization"), "");

    const auto log = requestLog().joinIntoString ("\n");
    // The newline in the searched text pins the end of the log line right after the path, so
    // nothing of the query can follow it.
    EXPECT_TRUE (log.contains (">> PUT " + url.upToFirstOccurrenceOf ("?", false, false) + "\n")) << log;
    EXPECT_TRUE (log.contains ("<< PUT " + url.upToFirstOccurrenceOf ("?", false, false) + " - 204")) << log;
    EXPECT_FALSE (log.contains ("X-Sig")) << log;

    // Replaces the 204 for the same path. The storage style error spells its element Message with
    // a capital, and its text must still reach the caller.
    server.setScriptedAnswer (devcloud::Port::api, path, answer (403, "<Error><Message>Expired</Message></Error>"));
    const auto refused = api.putFileToPresignedUrl (url, file, "audio/x-wav");
    EXPECT_EQ (refused.outcome, ServerOutcome::rejected);
    EXPECT_EQ (refused.message, "Expired");
}

// Runs the three upload steps against the server's own storage with nothing scripted: presign,
// PUT, complete. The order is fixed, as each step needs what the one before it produced.
TEST_F (CoreApiRestOperationsTest, aCloudDataUploadRoundTripsThroughTheDevelopmentCloud)
{
    const auto file = writeFile ("loop.wav", juce::String::repeatedString ("loop", 5000));
    // The fingerprint is the hash of the file's bytes. The server checks it against what was
    // uploaded, so the file must not change after this point.
    const auto fingerprint = sha256Of (file);

    const auto presign = api.sendPresignCloudData (fingerprint, "loop.wav", "audio/wav", file.getSize());
    ASSERT_EQ (presign.outcome, ServerOutcome::completed);
    ASSERT_TRUE (presign.uploadRequired);
    EXPECT_EQ (presign.httpMethod, "PUT");
    EXPECT_TRUE (presign.uploadUrl.contains ("signature=")) << presign.uploadUrl;

    // A changed content type breaks the signature; the signed one is accepted.
    EXPECT_EQ (api.putFileToPresignedUrl (presign.uploadUrl, file, "audio/other").outcome, ServerOutcome::rejected);
    // Uses the content type from the presign reply and not a literal, as a caller must, because
    // the signature was made for that type. The refused attempt above does not use the address up.
    const auto put = api.putFileToPresignedUrl (presign.uploadUrl, file, presign.headerContentType);
    EXPECT_EQ (put.outcome, ServerOutcome::completed) << put.message;
    EXPECT_EQ (api.sendCompleteCloudData (fingerprint).outcome, ServerOutcome::completed);
    EXPECT_TRUE (server.getStorage().holds (fingerprint.toStdString()));

    // Once the server holds the bytes, the same fingerprint needs no upload, so a caller can skip
    // the PUT for content that is already stored.
    const auto again = api.sendPresignCloudData (fingerprint, "loop.wav", "audio/wav", file.getSize());
    EXPECT_EQ (again.outcome, ServerOutcome::completed);
    EXPECT_FALSE (again.uploadRequired);

    // Bytes that are not what the fingerprint says are refused at completion.
    const auto other = writeFile ("other.wav", "other bytes");
    // Well formed, but not the hash of the file. The PUT still completes, because storage checks
    // the signature and not the content; the mismatch shows when completion compares the two.
    const auto wrong = juce::String (std::string (64, 'b'));
    const auto presignWrong = api.sendPresignCloudData (wrong, "other.wav", "audio/wav", other.getSize());
    ASSERT_TRUE (presignWrong.uploadRequired);
    EXPECT_EQ (api.putFileToPresignedUrl (presignWrong.uploadUrl, other, "audio/wav").outcome,
               ServerOutcome::completed);
    const auto complete = api.sendCompleteCloudData (wrong);
    EXPECT_EQ (complete.outcome, ServerOutcome::rejected);
    EXPECT_EQ (complete.httpStatus, 422);
    EXPECT_EQ (complete.message, "the uploaded bytes do not match the fingerprint");
}

// Nothing is scripted here, so every outcome comes from the server's account state and each step
// builds on the earlier ones. Moving a step can change the results after it.
TEST_F (CoreApiRestOperationsTest, tagAndItemChangesShowInLaterReads)
{
    EXPECT_EQ (api.sendSetTag ("5b0e6a1c-0000-4000-8000-000000000001", "Risers", {}, "123456"),
               ServerOutcome::completed);
    juce::XmlElement* received = nullptr;
    ASSERT_EQ (api.getTagsXml (&received), svsdk::TagManagerApiInterface::ok);
    std::unique_ptr<juce::XmlElement> tags (received);
    ASSERT_NE (tags, nullptr);
    EXPECT_TRUE (tags->toString().contains ("<name>Risers</name>"));

    const auto storage = juce::String (server.getAccountState().getCloudStorageFolderUuid());
    EXPECT_EQ (api.sendCreateCloudItem ("it-1", storage, "Riser.wav", "fp", {}, false, {}), ServerOutcome::completed);
    // A parent must exist and must be a folder. This one does not exist, and the next names it-1,
    // which exists but was created as a file.
    EXPECT_EQ (api.sendCreateCloudItem ("it-2", "not-a-folder", "X.wav", "fp", {}, false, {}), ServerOutcome::rejected);
    EXPECT_EQ (api.sendCreateCloudItem ("it-3", "it-1", "Y.wav", "fp", {}, false, {}), ServerOutcome::rejected)
        << "a file is no parent";
    EXPECT_EQ (api.sendSetAttribute ("it-1", "bpm", "128"), ServerOutcome::completed);
    EXPECT_EQ (api.sendMoveRenameCloudItem ("it-1", rootUuid, "Riser 2.wav"), ServerOutcome::completed);
    EXPECT_EQ (api.sendAddTagsToCloudItem ("it-1", {"5b0e6a1c-0000-4000-8000-000000000001"}), ServerOutcome::completed);

    // Read from the server's state and not through the client, so a mistake in the client's own
    // reading cannot hide one in its sending.
    devcloud::DevCloudAccountState::Item item;
    ASSERT_TRUE (server.getAccountState().findItem ("it-1", item));
    EXPECT_EQ (item.name, "Riser 2.wav");
    EXPECT_EQ (item.parentUuid, rootUuid.toStdString());
    EXPECT_EQ (item.attributes["bpm"], "128");
    EXPECT_EQ (item.tagUuids, std::vector<std::string>{"5b0e6a1c-0000-4000-8000-000000000001"});

    juce::String body;
    int status = 0;
    EXPECT_EQ (api.requestVectors ({"it-1"}, body, status), ServerOutcome::completed);
    // The item has no analysis yet, so both features are answered as pending, and the call still
    // counts as completed.
    EXPECT_EQ (body, "{\"items\":[{\"uuid\":\"it-1\",\"harmony\":{\"status\":\"pending\"},\"rhythm\":{\"status\":"
                     "\"pending\"}}]}");

    EXPECT_EQ (api.sendRemoveCloudItem ("it-1"), ServerOutcome::completed);
    // Removing the same item twice is not treated as success: the first call took it out, so the
    // second finds nothing.
    EXPECT_EQ (api.sendRemoveCloudItem ("it-1"), ServerOutcome::rejected);
    EXPECT_EQ (api.sendDeleteTag ("5b0e6a1c-0000-4000-8000-000000000001"), ServerOutcome::completed);
}

TEST_F (CoreApiRestOperationsTest, buyingSpendsPointsUntilTheyRunOut)
{
    int orderId = 0;
    const auto bought = api.buyOrCompletePack (102, &orderId);
    EXPECT_EQ (bought.outcome, ServerOutcome::completed);
    EXPECT_GT (orderId, 0);
    // The account starts with 1200 points and pack 102 costs 250, which leaves 950.
    EXPECT_EQ (server.getAccountState().getPointsBalance(), 1200 - 250);

    Sv::PackPriceInformation price;
    // The price is asked for after the purchase, so the same pack now reports that it is already
    // owned.
    EXPECT_EQ (api.getPackPrice (102, &price), ServerOutcome::completed);
    EXPECT_TRUE (price.isPurchasedAlready);
    EXPECT_FLOAT_EQ (price.gbpPrice, 4.99f);

    // Depends on the purchase above: pack 103 is refused with the 950 points that are left. The
    // server's own words reach the caller through the parsed reply.
    const auto refused = api.buyOrCompletePack (103, &orderId);
    EXPECT_EQ (refused.outcome, ServerOutcome::rejected);
    EXPECT_EQ (refused.details.getParsedXmlErrorMessage(), "Not enough points to buy Dev Orchestra");
}

TEST_F (CoreApiRestOperationsTest, theNetworkLogKeepsNeitherTheShopTokenNorAStorageSignature)
{
    // The setting belongs to the class and not to one client, so it would carry over to later
    // tests. It is switched off again once both addresses have been used.
    CurlLogger::setNetworkDebug (true);
    const auto file = writeFile ("take.wav", "RIFFdata");
    // The size is 8, the length of "RIFFdata".
    const auto presign = api.sendPresignCloudData (tkf::FastSHA256 (file).toHexString(), "take.wav", "audio/wav", 8);
    ASSERT_TRUE (presign.uploadRequired);
    const auto signature = presign.uploadUrl.fromFirstOccurrenceOf ("signature=", false, false);
    // The signature is searched for in the log at the end. Were it empty, that search would say
    // nothing about a leak.
    ASSERT_TRUE (signature.isNotEmpty());
    // The content type is wrong on purpose, so the server refuses with 403 and a request with a
    // signed address has been made for the log to describe.
    EXPECT_EQ (api.putFileToPresignedUrl (presign.uploadUrl, file, "audio/other").httpStatus, 403);

    // As if a browser opened it: the address answers 404, which the network log records.
    const auto shop = api.getBuyPackWithCashUrl (102);
    int status = 0;
    // The returned stream is dropped at once, as only the status is wanted. The call is made for
    // the log entry it leaves.
    shop.createInputStream (false, nullptr, nullptr, {}, 5000, nullptr, &status);
    CurlLogger::setNetworkDebug (false);
    EXPECT_EQ (status, 404);

    const auto networkLog = readNetworkLog().joinIntoString ("\n");
    // Both halves are needed. Finding the masked text proves that the addresses were logged at
    // all; without it, the two checks for missing secrets below would also pass on an empty log.
    EXPECT_TRUE (networkLog.contains ("signature=***")) << networkLog;
    EXPECT_TRUE (networkLog.contains ("token=***")) << networkLog;
    EXPECT_FALSE (networkLog.contains (signature)) << networkLog;
    EXPECT_FALSE (networkLog.contains (server.getIssuedTokens().back())) << networkLog;
}
