/*
 * Runs CorePidSync, and once PackFavouritesCache, against the development cloud, then reads the
 * resulting database, timestamp file, checksum file and bus topics. A full sync imports the
 * catalogue file, asks the product pages for later changes and announces the database; soon after
 * that a sync asks nothing, and a later one fetches the pages alone unless a resync was requested.
 * The time is passed in, so tests move it instead of waiting. A timestamp of 0 marks a catalogue
 * that did not arrive whole, and the checksum file tells which catalogue was imported last.
 */
#include "ServerQueue/Products/CorePidSync.h"

#include "PidSyncFakes.h"
#include "ServerQueue/InboundSyncTestFixture.h"
#include "ServerQueue/PackFavouritesCache.h"

#include "Databases/Products/ProductInformationDatabase.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
/** The sync and the favourites over real HTTP, against the development cloud. */
class CorePidSyncCloudTest : public InboundSyncTestFixture
{
protected:
    RecordingBus bus;
    // XDG_CACHE_HOME can move the user's cache folder on Linux; the override lasts as long as the
    // fixture, so the caller's own value does not apply to the test.
    ScopedEnvironmentVariable cacheHome{"XDG_CACHE_HOME", {}};
    // Passed as the stop check: no sync here is interrupted.
    std::function<bool()> never = [] { return false; };
};
} // namespace

TEST_F (CorePidSyncCloudTest, AFreshMachineImportsTheCatalogueAndASecondSyncSoonAfterAsksNothing)
{
    // A week after the fixture's time the product pages report no change, so the rows are the
    // catalogue file's.
    const juce::int64 now = devcloud::DevCloudCatalogue::fixtureTime + 604800 + 3600;
    CorePidSync sync (*api, bus);
    EXPECT_EQ (sync.getDatabaseFile().getFileName(), "pid_local.db");
    sync.sync (now, never);

    EXPECT_EQ (requestsTo ("/cloud/products.xml.gz").size(), 1u);
    EXPECT_EQ (requestsTo ("/cloud/products.xml.gz.md5").size(), 1u);
    const auto pages = requestsTo ("/api/cloud/products");
    ASSERT_FALSE (pages.empty());
    // On a first sync the pages are asked from one week before now. Here that is fixtureTime +
    // 3600, an hour after the fixture's own time, which is why they have nothing to add.
    EXPECT_EQ (pages.front().parameter ("since"), std::to_string (now - 604800));
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (now));
    EXPECT_EQ (sync.getHashFile().loadFileAsString().length(), 32);
    EXPECT_EQ (bus.getTopics(), juce::StringArray{"productDatabase"});

    ProductInformationDatabase reader (sync.getDatabaseFile());
    EXPECT_GE (reader.getNumProducts(), 3);
    ProductInformationDatabase::Record drums (reader, 101);
    EXPECT_EQ (drums.getField ("title"), "Dev Drum Kit");
    EXPECT_TRUE (drums.getField ("genres").startsWith ("<genres><genre>")) << drums.getField ("genres");
    EXPECT_EQ (drums.getIntField ("enabled"), 1);

    server.clearRecordedRequests();
    // 1000 seconds is too soon for another sync, so not even the checksum is asked.
    sync.sync (now + 1000, never);
    EXPECT_TRUE (server.getRecordedRequests().empty());

    // Once a resync is asked for, the same checksum is no reason to skip the download.
    sync.requestResync();
    // The resync request also lifts the waiting time, as this is just 1010 seconds after the first
    // sync. The count is 1 because the recorded requests were cleared.
    sync.sync (now + 1010, never);
    EXPECT_EQ (requestsTo ("/cloud/products.xml.gz").size(), 1u);
}

// The download goes ahead without a checksum. Were the error page stored, later checks would
// compare the server's checksum with HTML text.
TEST_F (CorePidSyncCloudTest, AnErrorPageForTheChecksumIsNeverStored)
{
    script ("/cloud/products.xml.gz.md5", answer (503, "<html>Service Unavailable</html>"));
    CorePidSync sync (*api, bus);
    sync.sync (devcloud::DevCloudCatalogue::fixtureTime + 3600, never);
    EXPECT_EQ (requestsTo ("/cloud/products.xml.gz").size(), 1u);
    EXPECT_FALSE (sync.getHashFile().exists());
    EXPECT_NE (sync.getTimestampFile().loadFileAsString(), "0") << "the import itself succeeded";
}

// The pages only list changes, so they are not asked while there is no catalogue to apply them to.
TEST_F (CorePidSyncCloudTest, AFailedCatalogueDownloadLeavesTheTimeAtZero)
{
    script ("/cloud/products.xml.gz", answer (500, "<html>oops</html>"));
    CorePidSync sync (*api, bus);
    sync.sync (devcloud::DevCloudCatalogue::fixtureTime + 3600, never);
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0");
    EXPECT_FALSE (sync.getHashFile().exists());
    EXPECT_TRUE (requestsTo ("/api/cloud/products").empty());
    EXPECT_TRUE (bus.getTopics().isEmpty());
}

TEST_F (CorePidSyncCloudTest, PackFavouritesOfTheAccountAreCachedInTheServersOrder)
{
    PackFavouritesCache cache (*api, bus);
    cache.syncPackFavourites();
    EXPECT_EQ (requestsTo ("/api/products/favourites.xml").size(), 1u);

    juce::FileInputStream input (PackFavouritesCache::getCacheFile());
    ASSERT_TRUE (input.openedOk());
    const auto tree = juce::ValueTree::readFromStream (input);
    ASSERT_TRUE (tree.hasType ("pack_favourites"));
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ ((int) tree.getChild (0)["packId"], 101);
    EXPECT_EQ ((juce::int64) tree.getChild (0)["favouriteAddedTime"], 1700000000);
    EXPECT_EQ ((int) tree.getChild (1)["packId"], 103);
    EXPECT_EQ (bus.getTopics(), juce::StringArray{"packFavourites"});
}

TEST_F (CorePidSyncCloudTest, FieldRulesOfACatalogueServedOverHttpThroughRedirects)
{
    const auto catalogue = gzip (catalogueXml ({
        productXml ({{"id", "1"}, {"title", "Genres"}, {"<genres><genre>Dub</genre></genres>", {}}, {"label_id", "9"}}),
        productXml ({{"id", "2"}, {"title", "Plain"}, {"cloud_shop", "TRUE"}}),
        productXml ({{"title", "No id"}}),
        productXml ({{"id", "3"}, {"title", "Gone"}, {"deleted", "true"}}),
    }));
    // The client only compares the checksum's text.
    const juce::String checksum = "5f0c2d3e4a1b6c7d8e9f00112233aabb";
    auto file = answer (200, std::string (static_cast<const char*> (catalogue.getData()), catalogue.getSize()));
    // The download has to follow two redirects before it gets the file's bytes.
    file.redirectHops = 2;
    script ("/cloud/products.xml.gz", file);
    script ("/cloud/products.xml.gz.md5", answer (200, checksum.toStdString()));

    const juce::int64 now = devcloud::DevCloudCatalogue::fixtureTime + 604800 + 3600;
    CorePidSync sync (*api, bus);
    sync.sync (now, never);
    EXPECT_EQ (sync.getHashFile().loadFileAsString(), checksum);

    ProductInformationDatabase reader (sync.getDatabaseFile());
    // Of four entries, the one without an id and the deleted one give no row. Product 1 has no
    // cloud_shop and so enabled 0; product 2 has neither genres nor label_id and gets "" and -1,
    // and its "TRUE" in capitals gives enabled 1.
    EXPECT_EQ (reader.getNumProducts(), 2);
    const ProductInformationDatabase::Record first (reader, 1), second (reader, 2);
    EXPECT_EQ (first.getField ("genres"), "<genres><genre>Dub</genre></genres>");
    EXPECT_EQ (first.getIntField ("labelid"), 9);
    EXPECT_EQ (first.getIntField ("enabled"), 0);
    EXPECT_EQ (second.getField ("genres"), "");
    EXPECT_EQ (second.getIntField ("labelid"), -1);
    EXPECT_EQ (second.getIntField ("enabled"), 1);
    EXPECT_FALSE (reader.hasProduct (3));
}

// Covers two ways to lose the second half: the connection ends early, or the transfer is complete
// but the gzip stream in it is not. The second looks fine at the HTTP level, so only unpacking can
// find it.
TEST_F (CorePidSyncCloudTest, ACatalogueCutOffInTransferOrInItsGzipIsNoUpdate)
{
    const auto catalogue = gzip (catalogueXml ({productXml ({{"id", "1"}}), productXml ({{"id", "2"}})}));
    const std::string bytes (static_cast<const char*> (catalogue.getData()), catalogue.getSize());
    auto cutInTransfer = answer (200, bytes);
    cutInTransfer.cutAfterBytes = (long long) bytes.size() / 2;
    const devcloud::ScriptedAnswer cases[] = {cutInTransfer, answer (200, bytes.substr (0, bytes.size() / 2))};
    for (const auto& c : cases)
    {
        script ("/cloud/products.xml.gz", c);
        CorePidSync sync (*api, bus);
        sync.sync (devcloud::DevCloudCatalogue::fixtureTime + 3600, never);
        EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0") << c.cutAfterBytes;
        EXPECT_FALSE (sync.getHashFile().exists()) << c.cutAfterBytes;
        EXPECT_TRUE (bus.getTopics().isEmpty()) << c.cutAfterBytes;
    }
}

TEST_F (CorePidSyncCloudTest, FieldRulesOfTheFixtureCatalogueServedByTheCloud)
{
    const juce::int64 now = devcloud::DevCloudCatalogue::fixtureTime + 604800 + 3600;
    CorePidSync sync (*api, bus);
    sync.sync (now, never);
    EXPECT_EQ (sync.getHashFile().loadFileAsString(),
               juce::String (server.getCatalogueRoutes().getCatalogueFile().second));

    // 101-104 and the series' 900 from the products, 201 and 202 from the file's own entries;
    // the entry without an id and the deleted 203 are no rows.
    ProductInformationDatabase reader (sync.getDatabaseFile());
    EXPECT_EQ (reader.getNumProducts(), 7);
    for (const auto id : {101, 102, 103, 104, 900, 201, 202})
        EXPECT_TRUE (reader.hasProduct (id)) << id;
    EXPECT_FALSE (reader.hasProduct (203));
    const ProductInformationDatabase::Record synth (reader, 104);
    EXPECT_EQ (synth.getStringListField ("contentTypes"), (juce::StringArray{"Loops", "One Shots"}));
    EXPECT_EQ (synth.getField ("demosong"), "/cloud/demos/104.mp3");

    const ProductInformationDatabase::Record noGenres (reader, 201), noLabel (reader, 202);
    EXPECT_EQ (noGenres.getField ("title"), "Dev Field Kit Without Genres");
    EXPECT_EQ (noGenres.getField ("genres"), "") << "no genres of the product before it";
    EXPECT_EQ (noGenres.getIntField ("labelid"), 12);
    EXPECT_EQ (noGenres.getIntField ("enabled"), 1) << "\"TRUE\" counts as true";
    EXPECT_EQ (noLabel.getField ("genres"), "<genres><genre>Dub</genre><genre>Ambient</genre></genres>");
    EXPECT_EQ (noLabel.getIntField ("labelid"), -1);
    EXPECT_EQ (noLabel.getIntField ("enabled"), 0);
    EXPECT_EQ (noLabel.getIntField ("free"), 1);
}

// Goes through a first sync, a change on the server, an incremental sync and a forced full sync
// with one object, and expects both routes to give the same products.
TEST_F (CorePidSyncCloudTest, AnIncrementalPageWithADeletedProductRemovesItsRowAndTheChecksumFollows)
{
    const juce::int64 first = devcloud::DevCloudCatalogue::fixtureTime + 604800 + 3600;
    CorePidSync sync (*api, bus);
    sync.sync (first, never);
    EXPECT_FALSE (sync.isUpdateRequired().first);

    // The server withdraws 102 and renames 201 after the first sync.
    auto& catalogue = server.getCatalogueRoutes();
    const auto before = catalogue.getCatalogueFile().second;
    // Both change times lie after first, which the next sync sends as since, so its pages include
    // them.
    catalogue.setCatalogueProduct ("<id>102</id><deleted>true</deleted>", first + 60);
    catalogue.setCatalogueProduct ("<id>201</id><title>Dev Field Kit Renamed</title><cloud_shop>true</cloud_shop>",
                                   first + 120);
    EXPECT_NE (catalogue.getCatalogueFile().second, before);

    server.clearRecordedRequests();
    // Two hours is long enough for the next sync to ask, unlike the 1000 seconds in the first
    // test.
    const auto second = first + 7200;
    sync.sync (second, never);
    EXPECT_TRUE (requestsTo ("/cloud/products.xml.gz").empty()) << "an incremental sync only";
    const auto pages = requestsTo ("/api/cloud/products");
    ASSERT_FALSE (pages.empty());
    // Now since is the stored time of the last sync, not a week back as on the first one.
    EXPECT_EQ (pages.front().parameter ("since"), std::to_string (first));
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (second));
    EXPECT_EQ (bus.getTopics(), juce::StringArray ({"productDatabase", "productDatabase"}));
    {
        // The block closes this reader before the later sync writes to the same database file.
        ProductInformationDatabase reader (sync.getDatabaseFile());
        EXPECT_FALSE (reader.hasProduct (102));
        EXPECT_EQ (ProductInformationDatabase::Record (reader, 201).getField ("title"), "Dev Field Kit Renamed");
        EXPECT_TRUE (reader.hasProduct (101));
    }

    // The changed file's checksum asks for the download; the full update agrees with the pages.
    const auto required = sync.isUpdateRequired();
    EXPECT_TRUE (required.first);
    EXPECT_EQ (required.second, juce::String (catalogue.getCatalogueFile().second));
    sync.requestResync();
    sync.sync (second + 10, never);
    EXPECT_EQ (requestsTo ("/cloud/products.xml.gz").size(), 1u);
    EXPECT_EQ (sync.getHashFile().loadFileAsString(), juce::String (catalogue.getCatalogueFile().second));
    ProductInformationDatabase reader (sync.getDatabaseFile());
    EXPECT_FALSE (reader.hasProduct (102));
    // Seven products after the first sync, less the withdrawn 102; the renamed 201 keeps its row.
    EXPECT_EQ (reader.getNumProducts(), 6);
}

TEST_F (CorePidSyncCloudTest, AScriptedCatalogueFileIsServedWithItsOwnChecksum)
{
    // Scripts only the catalogue path. The cloud works out the checksum reply from the scripted
    // bytes, and the lambda returns the same value computed here for comparison.
    const auto served = [this] (const juce::MemoryBlock& file)
    {
        const std::string bytes (static_cast<const char*> (file.getData()), file.getSize());
        script ("/cloud/products.xml.gz", answer (200, bytes));
        return juce::String (devcloud::DevCloudCatalogue::md5Text (bytes));
    };
    const auto firstMd5 = served (gzip (catalogueXml ({productXml ({{"id", "1"}, {"title", "One"}})})));

    CorePidSync sync (*api, bus);
    // The sync has to come before the second file is scripted, since it stores the checksum that
    // isUpdateRequired compares with.
    sync.sync (devcloud::DevCloudCatalogue::fixtureTime + 3600, never);
    EXPECT_EQ (sync.getHashFile().loadFileAsString(), firstMd5);
    EXPECT_FALSE (sync.isUpdateRequired().first);

    const auto secondMd5 =
        served (gzip (catalogueXml ({productXml ({{"id", "1"}}), productXml ({{"id", "2"}, {"title", "Two"}})})));
    // Asks without syncing: the stored checksum is still that of the first file, so the answer is
    // yes, with the second file's checksum.
    const auto required = sync.isUpdateRequired();
    EXPECT_TRUE (required.first);
    EXPECT_EQ (required.second, secondMd5);
    EXPECT_NE (firstMd5, secondMd5);
}
