// The item, product and collection picture routes over the fixture library, a product table
// and the development cloud, whose covers and pictures the tests script.
#include "Collections/CoreCollections.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/UserContentImageCache.h"
#include "ItemDatabaseTestWorld.h"
#include "ServerQueue/Products/PidSyncFakes.h"
#include "Support/BinaryGet.h"
#include "Support/CloudRoutesTest.h"
#include "SvAttribs.h"

#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

using namespace svtest;

namespace
{
// Checks how the picture routes find a picture and answer it, either as PNG bytes or as the path
// of the cached file. The fixture fills a product table with cover addresses on the cloud's web
// port, scripts the covers, builds the image caches on top and starts the routes last. Items reach
// a cover through their product or through a copy with the same hash, user content through its
// folder picture, and collections through a stored row or the server. The collection tests own
// their service as a local variable, so they remove the route table before it goes away.
const juce::Uuid favourites{"7d1e0b22-3a4c-4d5e-8f60-718293a4b501"};

std::string encoded (juce::ImageFileFormat& format, int size)
{
    juce::Image image (juce::Image::RGB, size, size, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    // Encoded pictures contain zero bytes, so the string is built from pointer and length; a plain
    // C string would end at the first zero.
    return out.toString().toStdString().empty() ? std::string()
                                                : std::string ((const char*) out.getData(), out.getDataSize());
}

std::string jpeg (int size = 64)
{
    juce::JPEGImageFormat format;
    return encoded (format, size);
}

class CoreImageHandlersTest : public CloudRoutesTest
{
protected:
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        signInAndConnectApi();
        auto& context = harness->context;
        context.productInfo =
            std::make_unique<ProductInformationDatabase> (environment.getTemporaryFolder().getChildFile ("pid.db"));
        // The table is made by hand with just these four columns, standing in for a downloaded
        // product database.
        ASSERT_TRUE (ItemDatabaseTestWorld::run (
            context.productInfo->getDatabase(),
            "create table products (id INTEGER UNIQUE, enabled INTEGER, title TEXT, coverImageUrl TEXT)"));
        // Naming std::pair in the first entry fixes the element type of the list, so the others
        // can be bare braces.
        for (const auto& [id, path] : {std::pair{7, "/covers/7.jpg"}, {101, "/covers/101.jpg"}, {102, "/covers/102.jpg"}})
            ASSERT_TRUE (ItemDatabaseTestWorld::run (context.productInfo->getDatabase(),
                                                     "insert into products values (" + juce::String (id) + ", 1, 'P', '" +
                                                         url (path) + "')"));
        context.userContentImageCache = std::make_unique<UserContentImageCache>();
        // Built from the product database, so it has to come after it.
        context.productImages = std::make_unique<ProductImageFileLookup> (*context.productInfo);
        server.setScriptedAnswer (devcloud::Port::web, "/covers/7.jpg", cover (jpeg()));
        // The 300 pixels differ from the default of 64, so the width of a decoded reply shows that
        // this cover was the source.
        server.setScriptedAnswer (devcloud::Port::web, "/covers/101.jpg", cover (jpeg (300)));
        // Sent as image/jpeg like the others but holding plain text, so the download succeeds and
        // the decoding fails.
        server.setScriptedAnswer (devcloud::Port::web, "/covers/102.jpg", cover ("no picture in here"));
        startRoutes();
    }

    static devcloud::ScriptedAnswer cover (const std::string& bytes)
    {
        devcloud::ScriptedAnswer a;
        a.headers = {{"Content-Type", "image/jpeg"}};
        a.body = bytes;
        return a;
    }

    // Fetches the body as raw bytes, since a PNG does not survive as text. The token is appended
    // as the query, so path must not bring one of its own.
    BinaryReply image (const juce::String& path)
    {
        return getBinary ("http://127.0.0.1:" + juce::String (harness->port()) + path + "?auth=" + token);
    }

    // Returns "?" when the reply is no object or has no filepath. That keeps a malformed reply
    // apart from an empty path, which is how the route says there is no picture.
    juce::String imagePath (const juce::String& path)
    {
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 200) << path << ": " << reply.body;
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        return json.is_object() ? juce::String (json.value ("filepath", "?")) : juce::String ("?");
    }

    static juce::String itemRoute (const CloudItem& item, const char* kind)
    {
        return "/api/v1/item/" + item.getUuid().toDashedString() + "/" + kind;
    }

    // Adds an item under the library root, outside the packs, with a new uuid. The hash decides
    // what it is to the routes: one shared with a pack's item makes it a copy, an unused one
    // leaves it without a product. Row and attribute are written in one transaction.
    CloudItem addLoose (const juce::String& name, const juce::String& hash)
    {
        const juce::Uuid uuid;
        SqlScopedTransaction transaction (library->library()->getDatabase());
        library->library()->insertItem (name, 0, LocalSampleDatabase::rootDirUuid, uuid, false,
                                        CloudItemFlags::bit (CloudItemFlags::SYNCED));
        library->item (uuid).setAttribute (SvAttribs::sha256, hash);
        return library->item (uuid);
    }

    /** The route's own answer with every collection's public picture set to the address. */
    void setCollectionPictures (const std::string& path, const juce::String& address)
    {
        devcloud::ScriptedAnswer edited;
        // The address is captured as its own std::string, because the edit runs later, when the
        // cloud answers, and the argument may be gone by then.
        edited.editBody = [address = address.toStdString()] (std::string body)
        {
            const std::string empty = "<public_image_url></public_image_url>";
            // The search resumes where the replacement begins. It no longer matches there, because
            // the address now stands between the tags, so address must not be empty or the loop
            // would never end. Fields already filled are left alone.
            for (auto at = body.find (empty); at != std::string::npos; at = body.find (empty, at))
                body.replace (at, empty.size(), "<public_image_url>" + address + "</public_image_url>");
            return body;
        };
        server.setScriptedAnswer (devcloud::Port::api, path, edited);
    }

    RecordingBus bus;
};

} // namespace

TEST_F (CoreImageHandlersTest, productCoversAreAnsweredAsPngOrTheirPath)
{
    const auto png = image ("/api/v1/product/101/image");
    EXPECT_EQ (png.status, 200);
    EXPECT_EQ (png.contentType, "image/png");
    // The cover was scripted as a JPEG, so the PNG signature proves that the route converted it.
    EXPECT_TRUE (png.startsWith ("\x89PNG"));
    const auto decoded = juce::ImageFileFormat::loadFrom (png.body.getData(), png.body.getSize());
    // The width is still 300, so the conversion does not scale the cover.
    EXPECT_EQ (decoded.getWidth(), 300);

    // The leading zero is accepted and 0101 is read as 101, as the comparison with that product's
    // file shows.
    const juce::File path (imagePath ("/api/v1/product/0101/imgpath"));
    EXPECT_TRUE (path.existsAsFile());
    EXPECT_EQ (path, harness->context.productImages->getProductImageFile (101));

    // 2147483648 is 2^31, one more than a signed 32-bit integer holds. It must be refused like a
    // negative number or trailing letters, not wrapped or cut short.
    for (const char* id : {"abc", "-5", "2147483648", "1x"})
        for (const char* kind : {"image", "imgpath"})
        {
            const auto reply = get (juce::String ("/api/v1/product/") + id + "/" + kind);
            EXPECT_EQ (reply.status, 400) << id;
            EXPECT_EQ (reply.body, "Product ID invalid, should be an integer\r\n");
        }
    // An unknown product, and a cover that is no picture.
    for (const char* path : {"/api/v1/product/999/image", "/api/v1/product/999/imgpath", "/api/v1/product/102/image"})
    {
        // 999 has no row, while 102 has a row and a download whose bytes are no picture. Both end
        // in the same answer.
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 404) << path;
        EXPECT_EQ (reply.body, "No Image For product.\r\n") << path;
    }
}

TEST_F (CoreImageHandlersTest, itemsTakeTheirPacksCoverOrThatOfAPackHoldingACopy)
{
    const auto inPack = library->file ("kick2.wav"); // in Drums, product 7
    // Asking for the file also fetches the cover, which the next line makes sure of before its
    // path serves as the expected value.
    const auto cover7 = harness->context.productImages->getProductImageFile (7);
    ASSERT_TRUE (cover7.existsAsFile());
    // Takes the same hash as an item of the Drums pack, so it should borrow that pack's cover.
    const auto loose = addLoose ("copy of kick1.wav", library->sharedHash); // kick1.wav lies in Drums
    // No other item has this hash, so neither a folder nor a copy leads to a product.
    const auto alone = addLoose ("alone.wav", FixtureLibrary::hashOf (0x11));

    // One item lies in the pack, the other merely matches by hash; both must give the very same
    // file.
    for (const auto& item : {inPack, loose})
    {
        EXPECT_EQ (juce::File (imagePath (itemRoute (item, "imgpath"))), cover7) << item.getFileName();
        const auto png = image (itemRoute (item, "image"));
        EXPECT_EQ (png.status, 200) << item.getFileName();
        EXPECT_EQ (png.contentType, "image/png");
    }

    // The two kinds of route differ when there is no picture: imgpath answers 200 with an empty
    // path, image answers 404 with the reason.
    EXPECT_EQ (imagePath (itemRoute (alone, "imgpath")), "");
    const auto none = get (itemRoute (alone, "image"));
    EXPECT_EQ (none.status, 404);
    EXPECT_EQ (none.body, "Item is not part of a product (pack), so it has no cover image.\r\n");

    // A product without a cover file: the path of nothing, and the product's id.
    server.setScriptedAnswer (devcloud::Port::web, "/covers/101.jpg", answer (404, "gone"));
    // This hash is unused as well, so the product id set below is what links the item to a
    // product.
    auto kit = addLoose ("kit.wav", FixtureLibrary::hashOf (0x12));
    {
        SqlScopedTransaction transaction (library->library()->getDatabase());
        kit.setAttribute (SvAttribs::productId, "101");
    }
    // The cover of 101 was set to 404 before this test first asks for it. The message then names
    // the product, unlike the one for an item with no product.
    EXPECT_EQ (imagePath (itemRoute (kit, "imgpath")), "");
    const auto missing = get (itemRoute (kit, "image"));
    EXPECT_EQ (missing.status, 404);
    EXPECT_EQ (missing.body, "Item is part of a product (pack). But there is no Image for product: 101\r\n");
}

TEST_F (CoreImageHandlersTest, userContentItemsTakeTheirFolderPicture)
{
    const auto loop = library->file ("loop.wav");
    ASSERT_TRUE (loop.isUserContent());
    // The expected path is asked from the cache itself, as where the picture lies depends on the
    // item's folder.
    const auto chosen = harness->context.userContentImageCache->getCustomImageFile (loop);
    EXPECT_EQ (imagePath (itemRoute (loop, "imgpath")), chosen.getFullPathName());
    // The path is answered whether or not the file exists, but the image route needs the file. The
    // 404 is therefore checked just when no picture is there.
    if (! chosen.existsAsFile())
    {
        const auto reply = get (itemRoute (loop, "image"));
        EXPECT_EQ (reply.status, 404);
        EXPECT_EQ (reply.body, "No Image For User content Item.\r\n");
    }
}

TEST_F (CoreImageHandlersTest, aCollectionKnownOnlyToTheServerIsAnsweredAfterTheRoundTrip)
{
    // No sync is run on this service, so it has no row for the collection and the routes have to
    // ask the server.
    CoreCollections collections (api, library->tags(), bus);
    harness->context.collections = &collections;
    server.setScriptedAnswer (devcloud::Port::web, "/pictures/collection-teal.jpg", cover (jpeg (80)));
    // bulk_show.xml is the request that looks up single collections, so the picture address is put
    // into that answer.
    setCollectionPictures ("/api/collections/bulk_show.xml", url ("/pictures/collection-teal.jpg"));

    const auto png = image ("/api/v1/collection/" + favourites.toDashedString() + "/image");
    EXPECT_EQ (png.status, 200);
    EXPECT_EQ (png.contentType, "image/png");
    // Uses the form without dashes, which must lead to the same collection as the dashed one
    // above.
    const juce::File path (imagePath ("/api/v1/collection/" + favourites.toString() + "/imgpath"));
    EXPECT_TRUE (path.existsAsFile());
    // A picture found through the server is kept with the other remote images; one that a sync
    // stored has its own folder, as the next test shows.
    EXPECT_TRUE (path.isAChildOf (harness->context.productImages->getRemoteImageCache().getFolder()));

    for (const char* kind : {"image", "imgpath"})
    {
        const auto unknown = get ("/api/v1/collection/" + juce::Uuid().toDashedString() + "/" + kind);
        EXPECT_EQ (unknown.status, 404);
        EXPECT_EQ (unknown.body, "No collection found in local list or on server.\r\n");
    }
    // The context still points to the local service, which is destroyed at the end of this test,
    // before TearDown. The routes have to go first.
    harness->removeRouteTable();
}

TEST_F (CoreImageHandlersTest, aStoredCollectionWhosePictureFieldIsNoHashHasNoPicture)
{
    CoreCollections collections (api, library->tags(), bus);
    harness->context.collections = &collections;
    const auto imgpath = "/api/v1/collection/" + favourites.toDashedString() + "/imgpath";
    const auto imageRoute = "/api/v1/collection/" + favourites.toDashedString() + "/image";

    // Fields the sync cannot turn into a cached picture stay as the server sent them.
    juce::int64 time = 1700000000;
    // The first is a well-formed address with no picture scripted behind it, the second a relative
    // path that is no address at all. Neither may come back as a file path.
    for (const auto& field : {url ("/pictures/missing.jpg"), juce::String ("../x")})
    {
        setCollectionPictures ("/api/collections.xml", field);
        collections.requestResync();
        // The time moves on by 100 for each sync, from 1700000100 to 1700000300 for the last one,
        // so that no round repeats an earlier time.
        ASSERT_EQ (collections.sync (time += 100, [] { return false; }, [] {}), 0);
        const auto row = collections.getCollectionRow (favourites);
        ASSERT_NE (row, nullptr);
        // Makes sure the row holds the raw field, for otherwise the empty path below would prove
        // nothing about it.
        ASSERT_EQ (row->imageUrl, field);

        // Drops the requests of the sync, so that the check at the end of the round sees those of
        // the two routes alone.
        server.clearRecordedRequests();
        EXPECT_EQ (imagePath (imgpath), "") << field;
        const auto reply = get (imageRoute);
        EXPECT_EQ (reply.status, 404) << field;
        EXPECT_EQ (reply.body, "No Image For product.\r\n");
        EXPECT_TRUE (server.getRecordedRequests().empty()) << "a stored row is not asked for again";
    }

    // A picture the sync did cache is answered from the collection picture folder.
    server.setScriptedAnswer (devcloud::Port::web, "/pictures/collection-teal.jpg", cover (jpeg (80)));
    // This time the address goes into collections.xml, which the sync reads, so the sync itself
    // fetches the picture and the routes find it stored.
    setCollectionPictures ("/api/collections.xml", url ("/pictures/collection-teal.jpg"));
    collections.requestResync();
    ASSERT_EQ (collections.sync (time += 100, [] { return false; }, [] {}), 0);
    const juce::File cached (imagePath (imgpath));
    EXPECT_TRUE (cached.existsAsFile()) << cached.getFullPathName();
    // The file does not keep the server's name collection-teal but has one of 64 characters.
    EXPECT_EQ (cached.getFileNameWithoutExtension().length(), 64);
    EXPECT_EQ (image (imageRoute).contentType, "image/png");
    // As in the test before, the routes must be gone before the local service is.
    harness->removeRouteTable();
}
