// The product item routes over the development cloud, with a running preview agent.
#include "3rdPartyApi/Handlers/PluginItemListing.h"
#include "3rdPartyApi/LocalApi.h"
#include "Databases/Items/CloudItem.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "Previews/SvPreviewCachePaths.h"
#include "Support/CloudRoutesTest.h"
#include "SvAttribs.h"
#include "SvTestHelpers.h"

#include <nlohmann/json.hpp>

#include <thread>

using namespace svtest;

namespace
{
const juce::String kick{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01"};    // product 101
const juce::String strings{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01"}; // product 103, a store item
// Tests count the requests to this path to see whether a reply came from the stored listing or
// from a new download.
const std::string product101 = "/api/products/101.xml";

// A body that is not JSON fails the test with its status and text and comes back as null instead
// of discarded. Looking up a member by name in the returned temporary then gives null, where a
// discarded value would throw.
nlohmann::json parse (const HttpReply& reply)
{
    const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
    EXPECT_FALSE (json.is_discarded()) << reply.status << " " << reply.body;
    return json.is_discarded() ? nlohmann::json() : json;
}

class CoreProductItemHandlersTest : public CloudRoutesTest
{
protected:
    // The link cache is made before the preview agent because the agent is constructed with it.
    // Both are in the context before startRoutes, so the routes begin with a complete set of
    // services.
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        signInAndConnectApi();
        auto& context = harness->context;
        context.previewLinkCache = std::make_unique<PreviewDownloadLinkCache> (api);
        context.previewAgent = std::make_unique<PreviewDownloadAgent> (api, *context.previewLinkCache);
        server.getCatalogueRoutes().setMediaFolder (SV_DEVCLOUD_MEDIA); // the Ogg Vorbis previews
        startRoutes();
    }

    void TearDown() override
    {
        // The switch is static and would carry over into the next test. Resetting it here covers a
        // test that ends early on a failed ASSERT before its own reset.
        PluginItemListing::failDatabaseCreationForTesting (false);
        CloudRoutesTest::TearDown();
    }

    /** GET on another thread while this one runs the message loop, where the preview agent
        reports its downloads and the session destroys its items. */
    HttpReply fetch (const juce::String& path)
    {
        HttpReply reply;
        std::atomic<bool> done{false};
        std::thread client ([&] {
            reply = get (path);
            done = true;
        });
        // The flag is set after the reply is stored, so a finished wait means the reply is
        // complete. After 60 seconds the pumping stops, but join still waits for the request
        // itself, so the thread never outlives the local variables it writes to.
        pumpMessagesUntil ([&] { return done.load(); }, 60000);
        client.join();
        return reply;
    }

    static juce::String itemPath (int product, const juce::String& uuid, const juce::String& route)
    {
        return "/api/v1/product/" + juce::String (product) + "/item/" + uuid + "/" + route;
    }

    /** The fixture item's content hash, as the server lists it. */
    std::string hashOf (const juce::String& uuid)
    {
        // The item must be in the catalogue, because the result of findItem is dereferenced
        // directly.
        return server.getCatalogueRoutes().getCatalogue().findItem (uuid.toStdString())->fingerprint;
    }

    /** Puts the item into the library, with a file on disk; its local path. */
    juce::File holdInLibrary (const juce::String& uuid, const juce::String& name)
    {
        // The item goes in first, since its local path is then asked from the library. The checks
        // are EXPECT because ASSERT cannot be used in a function that returns a value. The file
        // holds plain text, which is enough for tests that look at the path, the quality and the
        // ownership.
        auto* database = library->library();
        EXPECT_GT (database->insertItem (name, 0, library->search.fixture.kicks, juce::Uuid (uuid), false, 0x201), 0);
        const juce::File file (CloudItem (database, juce::Uuid (uuid)).getLocalFile());
        EXPECT_TRUE (file.replaceWithText ("master audio"));
        return file;
    }

    bool logged (const juce::String& text) const { return harness->logMessages().joinIntoString ("\n").contains (text); }
};
} // namespace

TEST_F (CoreProductItemHandlersTest, productAndItemIdsAreCheckedBeforeAnythingIsServed)
{
    // The check is strict about form as well as range: signs, a leading space (the decoded "%20"),
    // a trailing letter and 2147483648, one more than a 32-bit signed integer holds, are all
    // refused.
    for (const char* id : {"+7", "-7", "%207", "7a", "2147483648"})
    {
        const auto reply = get (juce::String ("/api/v1/product/") + id + "/items");
        EXPECT_EQ (reply.status, 400) << id;
        EXPECT_EQ (reply.body, "Product ID invalid, should be an integer\r\n") << id;
    }
    EXPECT_EQ (get ("/api/v1/product/007/items").body.trim(), juce::String ("[]"));
    EXPECT_EQ (requestsTo ("/api/products/7.xml").size(), 1u) << "\"007\" is product 7";

    // The null UUID is well formed but still counts as invalid. A real item of another product is
    // a 404 under product 101, so the product in the path matters. A UUID without dashes is
    // accepted. An empty body in the table means that only the status is compared.
    const struct
    {
        juce::String uuid;
        int status;
        juce::String body;
    } items[] = {
        {juce::Uuid::null().toDashedString(), 400, "Invalid UUID\r\n"},
        {"xyz", 400, "Invalid UUID\r\n"},
        {strings, 404, "No such item in product specified.\r\n"}, // of another product
        {kick.removeCharacters ("-"), 200, {}},
    };
    for (const auto& c : items)
    {
        const auto reply = get (itemPath (101, c.uuid, "info"));
        EXPECT_EQ (reply.status, c.status) << c.uuid;
        if (c.body.isNotEmpty())
        {
            EXPECT_EQ (reply.body, c.body) << c.uuid;
        }
    }
    EXPECT_EQ (requestsTo (product101).size(), 1u) << "every item request of the session reads one download";
}

TEST_F (CoreProductItemHandlersTest, theListingIsEveryFileOfTheProductWithItsOwnership)
{
    // Only one of the product's two files goes into the library, so the list has to show both
    // ownership values, decided item by item.
    holdInLibrary (kick, "Kick 01.wav");
    const auto list = parse (get ("/api/v1/product/101/items?tags=true"));
    ASSERT_EQ (list.size(), 2u);
    for (const auto& item : list)
    {
        const bool held = item["uuid"] == kick.toStdString();
        EXPECT_EQ (item["ownership"], held ? "BoughtContent" : "NotOwned");
        EXPECT_EQ (item["isAudio"], true);
        EXPECT_EQ (item["tags"].size(), 3u) << "its format, content type and instrument\n" << item.dump();
    }
    // Tags are sent only on request. This reply still comes from the download made for the tagged
    // one, as the count below shows, so asking with or without tags does not split the stored
    // listing.
    EXPECT_FALSE (parse (get ("/api/v1/product/101/items"))[0].contains ("tags"));
    EXPECT_EQ (requestsTo (product101).size(), 1u);
    // One reply carries all 1,250 items. The request also pushes product 101 out of the session,
    // which is why asking for 101 again raises its download count from 1 to 2.
    EXPECT_EQ (parse (get ("/api/v1/product/900/items")).size(), 1250u) << "no paging";
    get ("/api/v1/product/101/items");
    EXPECT_EQ (requestsTo (product101).size(), 2u) << "product 900 in between replaced 101's listing";
}

TEST_F (CoreProductItemHandlersTest, infoReportsTheBestQualityOnDiskWithoutDownloading)
{
    const auto hash = juce::String (hashOf (strings));
    // The two cache files of one hash differ only in the flag. Dummy text is enough for them,
    // because the quality reported below follows from which file is there and not from its
    // content.
    const auto plain = Sv::getPreviewCachePathForHash (hash, false), noised = Sv::getPreviewCachePathForHash (hash, true);
    // Asks the route anew on each call, so the answers climb with the files on disk: nothing, then
    // the noised preview, then the plain one, which wins although the noised file is still there.
    // A file in the library gives "master" further down.
    const auto quality = [&] { return parse (get (itemPath (103, strings, "info")))["quality"]; };
    EXPECT_EQ (quality(), "none");
    ASSERT_TRUE (noised.replaceWithText ("noised"));
    EXPECT_EQ (quality(), "previewWithNoise");
    ASSERT_TRUE (plain.replaceWithText ("plain"));
    EXPECT_EQ (quality(), "preview");

    const auto info = parse (get (itemPath (103, strings, "info")));
    EXPECT_EQ (info["isAudio"], true);
    EXPECT_EQ (info["item"]["ownership"], "NotOwned");
    EXPECT_EQ (info["item"]["path"], "");
    EXPECT_EQ (info["item"]["name"], "Strings Swell C.wav");
    EXPECT_EQ (info["tags"].size(), 1u);
    // Even the first request, made with nothing on disk, has not caused a preview download.
    EXPECT_TRUE (requestsTo ("/cloud/previews/" + strings.toStdString() + "_noised.ogg").empty());

    const auto master = holdInLibrary (kick, "Kick 01.wav");
    const auto owned = parse (get (itemPath (101, kick, "info")));
    EXPECT_EQ (owned["quality"], "master");
    EXPECT_EQ (owned["item"]["path"], master.getFullPathName().toStdString());
    EXPECT_EQ (owned["item"]["ownership"], "BoughtContent");
    // Four info requests for product 103 were answered from a single download of its listing.
    EXPECT_EQ (requestsTo ("/api/products/103.xml").size(), 1u);
}

TEST_F (CoreProductItemHandlersTest, aMissingPreviewIsFetchedAndWaitedFor)
{
    const auto noised = Sv::getPreviewCachePathForHash (juce::String (hashOf (strings)), true);
    // The file must be absent at first, otherwise its presence after the request would prove
    // nothing about the download.
    ASSERT_FALSE (noised.exists());
    const auto reply = fetch (itemPath (103, strings, "content"));
    EXPECT_EQ (reply.status, 200);
    ASSERT_TRUE (noised.existsAsFile());
    // The length sent must be that of the cached file, and "OggS" is the marker that opens an Ogg
    // stream, so the client gets the stored preview unconverted.
    EXPECT_EQ (reply.header ("Content-Length"), juce::String (noised.getSize())) << "the server's noised preview";
    EXPECT_TRUE (reply.body.startsWith ("OggS"));
    EXPECT_EQ (requestsTo ("/cloud/previews/" + strings.toStdString() + "_noised.ogg").size(), 1u);

    const auto path = parse (fetch (itemPath (103, strings, "path")));
    EXPECT_EQ (path, (nlohmann::json{{"filepath", noised.getFullPathName().toStdString()}}));
    // A plain get is enough here: the refusal comes without the message loop running. The path
    // route can only name a file that exists on disk, whereas the content route below converts the
    // preview and sends WAV, recognised by its RIFF marker. "TRUE" shows that the parameter
    // ignores case.
    const auto refused = get (itemPath (103, strings, "path?wav=true"));
    EXPECT_EQ (refused.status, 400);
    EXPECT_EQ (refused.body, "Previews are not stored on disk in wav format\r\n");
    const auto wav = fetch (itemPath (103, strings, "content?wav=TRUE"));
    EXPECT_EQ (wav.status, 200);
    EXPECT_TRUE (wav.body.startsWith ("RIFF")) << wav.body.substring (0, 40);
}

TEST_F (CoreProductItemHandlersTest, anOwnedItemStillGetsItsPreviewAndAShortHashGetsNone)
{
    // holdInLibrary sets no content hash, so it is added here for the library's copy of the item.
    // The inner braces end the transaction before the request is made on another thread.
    holdInLibrary (kick, "Kick 01.wav");
    {
        SqlScopedTransaction transaction (library->library()->getDatabase());
        CloudItem (library->library(), juce::Uuid (kick)).setAttribute (SvAttribs::sha256, juce::String (hashOf (kick)));
    }
    const auto plain = Sv::getPreviewCachePathForHash (juce::String (hashOf (kick)), false);
    const auto reply = fetch (itemPath (101, kick, "content"));
    EXPECT_EQ (reply.status, 200);
    ASSERT_TRUE (plain.existsAsFile()) << "the owned item's plain preview was fetched";
    EXPECT_EQ (reply.header ("Content-Length"), juce::String (plain.getSize()));

    {
        SqlScopedTransaction transaction (library->library()->getDatabase());
        // Fourteen characters instead of the 64 hex digits of a SHA-256. The request for a preview
        // then fails with 502.
        CloudItem (library->library(), juce::Uuid (kick)).setAttribute (SvAttribs::sha256, "0123456789abcd");
    }
    const auto started = juce::Time::getMillisecondCounter();
    const auto none = fetch (itemPath (101, kick, "path"));
    EXPECT_EQ (none.status, 502);
    EXPECT_EQ (none.body, "Could not get preview\r\n");
    // The time limit tells an immediate refusal from a wait that ran out.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u) << "nothing to wait for";
}

TEST_F (CoreProductItemHandlersTest, theQueueWaitEndsWhenTheServerStops)
{
    // The preview link comes late, so the request stays at the head of the queue meanwhile.
    const auto link = std::string (server.getBaseUrl (devcloud::Port::web)) + "/cloud/previews/" +
                      strings.toStdString() + "_noised.ogg";
    devcloud::ScriptedAnswer slow;
    slow.headers = {{"Content-Type", "application/xml"}};
    slow.body = "<cloud_item><cloud_data><noised>" + link + "</noised></cloud_data></cloud_item>";
    // The stop comes about one second after the request starts, so some three seconds of this
    // delay are left. A reply within one second of the stop therefore cannot come from the
    // download finishing.
    slow.delayMs = 4000;
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/" + strings.toStdString() + "/preview.xml", slow);
    HttpReply reply;
    std::thread client ([&] { reply = get (itemPath (103, strings, "content")); });
    // Gives the client thread time to reach the wait. Stopping earlier would test a request that
    // had not yet queued its download.
    juce::Thread::sleep (1000);
    const auto stopped = juce::Time::getMillisecondCounter();
    harness->api().markStopping(); // as the core's shutdown does
    client.join();
    EXPECT_EQ (reply.status, 502);
    EXPECT_EQ (reply.body, "Could not get preview\r\n");
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopped, 1000u) << "the stalled download holds no server thread";
    // The entry still in the queue shows that the wait was cut short while the download itself
    // went on.
    EXPECT_FALSE (harness->context.previewAgent->requestQueue.isEmpty()) << "the download was still running";
}

TEST_F (CoreProductItemHandlersTest, missingServicesAndAFailedDatabaseAnswerTheirTexts)
{
    // The database is needed before anything is fetched: with its creation failing, the route
    // answers 500, logs the reason and sends the cloud no request for the product.
    PluginItemListing::failDatabaseCreationForTesting (true);
    const auto failed = get ("/api/v1/product/101/items");
    EXPECT_EQ (failed.status, 500);
    EXPECT_EQ (failed.body, "Product item database unavailable\r\n");
    EXPECT_TRUE (logged ("product item database cannot be created"));
    EXPECT_TRUE (requestsTo (product101).empty());
    PluginItemListing::failDatabaseCreationForTesting (false);

    // The services are moved out one at a time and put back, so each text can be tied to one
    // missing service. The content route needs the agent, while the info and listing routes need
    // the tag manager.
    auto agent = std::move (harness->context.previewAgent);
    EXPECT_EQ (get (itemPath (101, kick, "content")).body, "API, database or preview agent not started yet\r\n");
    EXPECT_EQ (get (itemPath (101, kick, "info")).status, 200) << "info needs no agent";
    harness->context.previewAgent = std::move (agent);
    auto tags = std::move (harness->context.tagManager);
    for (const auto& route : {itemPath (101, kick, "info"), juce::String ("/api/v1/product/101/items")})
        EXPECT_EQ (get (route).body, "API, database or tag manager not started yet\r\n") << route;
    harness->context.tagManager = std::move (tags);
}

TEST_F (CoreProductItemHandlersTest, parallelFirstRequestsLeaveOneItemAndDestroyEveryOneOnTheMessageThread)
{
    std::vector<std::thread> clients;
    std::atomic<int> answered{0}, complete{0};
    for (int i = 0; i < 20; ++i)
        clients.emplace_back ([&] {
            // Parsing must not throw here, because an exception leaving a thread ends the whole
            // program. The complete count is raised before the answered one, so once 20 answers
            // are in, both counts are final.
            const auto list = nlohmann::json::parse (get ("/api/v1/product/101/items").body.toStdString(), nullptr, false);
            complete += list.is_array() && list.size() == 2 ? 1 : 0;
            ++answered;
        });
    pumpMessagesUntil ([&] { return answered.load() == 20; }, 60000);
    for (auto& client : clients)
        client.join();
    EXPECT_EQ (complete.load(), 20);
    // Requests that arrive before the first listing is stored may each download it, so the count
    // is only known to be at least one. What has to hold is that a later request adds none.
    const auto downloads = requestsTo (product101).size();
    EXPECT_GE (downloads, 1u);
    get ("/api/v1/product/101/items");
    EXPECT_EQ (requestsTo (product101).size(), downloads) << "the stored item serves later requests";

    // The condition never becomes true, so this simply runs the message loop for 2.5 seconds. The
    // server is then destroyed on this same thread, and no item may have logged a destruction
    // elsewhere.
    pumpMessagesUntil ([] { return false; }, 2500); // a session pass releases the replaced items
    harness->destroyServer();
    EXPECT_FALSE (logged ("not called on message thread"));
}

TEST_F (CoreProductItemHandlersTest, anItemDestroyedOffTheMessageThreadIsReported)
{
    // The listing has to succeed first, so that the session holds an item to destroy. Destroying
    // the server on another thread then has to trigger the message that the test above forbids.
    ASSERT_EQ (get ("/api/v1/product/101/items").status, 200);
    std::thread ([this] { harness->destroyServer(); }).join();
    EXPECT_TRUE (logged ("~CoreProductSessionItem not called on message thread during shutdown."));
}
