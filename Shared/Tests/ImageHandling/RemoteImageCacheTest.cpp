/*
 * Tests the disk cache of product covers against a local server that records each request. Lookups
 * go from a product's id to its cover URL, from the URL to a hashed file name, and from there to
 * the disk or the server. The age of a cached file decides between serving it as it is and also
 * refreshing it in the background. Most tests therefore set a file's date back, clear the record
 * and count the requests that follow. Refreshes run on their own, so a test must wait for the
 * number in flight to reach zero before it looks at their results.
 */
#include "ImageHandling/RemoteImageCache.h"

#include "Databases/Products/ProductInformationDatabase.h"
#include "DevCloudServer.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/UserContentImageCache.h"
#include "ItemLibraryFixture.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
/** A private home, the development cloud serving its covers, and a catalogue whose products
    name them: 101 and 102 exist on the server, 104 does not, 105 has no cover. */
class RemoteImageCacheTest : public ItemLibraryTest
{
protected:
    void SetUp() override
    {
        auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
        options.pictureFolder = SV_DEVCLOUD_PICTURES;
        // start() returns a problem text that is empty on success. The server must be up before
        // the table is filled, since the cover URLs contain the address it serves from.
        const auto problem = server.start (options);
        ASSERT_TRUE (problem.empty()) << problem;
        ASSERT_TRUE (ItemDatabaseTestWorld::run (products.getDatabase(),
                                                 "create table products (id INTEGER UNIQUE, title TEXT, "
                                                 "coverImageUrl TEXT, enabled INTEGER)"));
        for (const auto& [id, cover] : std::vector<std::pair<int, juce::String>>{
                 {101, coverUrl ("101.png")}, {102, coverUrl ("102.png")}, {104, coverUrl ("104.png")}, {105, ""}})
            ASSERT_TRUE (ItemDatabaseTestWorld::run (products.getDatabase(), "insert into products values (" +
                                                                                 juce::String (id) + ", 'p', '" +
                                                                                 cover + "', 1)"));
    }

    void TearDown() override { server.stop(); }

    juce::String coverUrl (const juce::String& name) const
    {
        return juce::String (server.getBaseUrl (devcloud::Port::web)) + "/cloud/covers/" + name;
    }

    // rfind with position 0 is a starts-with test. It keeps requests for other paths out of the
    // counts.
    std::vector<devcloud::RecordedRequest> coverRequests() const
    {
        std::vector<devcloud::RecordedRequest> found;
        for (const auto& request : server.getRecordedRequests())
            if (request.path.rfind ("/cloud/covers/", 0) == 0)
                found.push_back (request);
        return found;
    }

    // The closing ";;" ends the message field, so a longer message that merely begins with the
    // same words is not counted.
    juce::StringArray warnings (const juce::String& message) const
    {
        return linesContaining (fixture.logLinesWith ("criticality=WARNING"), "message=" + message + ";;");
    }

    // Sets the file's modification time back, as the cache measures age by it. A failed assertion
    // leaves only this helper; the calling test runs on.
    static void age (const juce::File& file, double days)
    {
        ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)));
    }

    devcloud::DevCloudServer server;
    // The fixture belongs to the base class, so it is already built when this initialiser asks it
    // for a file.
    ProductInformationDatabase products{fixture.fileNamed ("pid.db")};
    UserContentImageCache userContentImages;
};
} // namespace

TEST_F (RemoteImageCacheTest, fileNamesAreTheSignedTextHashOfTheWholeUrl)
{
    const juce::SharedResourcePointer<RemoteImageCache> cache;
    const auto name = [&] (const char* url) { return cache->getCacheFileForUrl (SvURL (url)).getFileName(); };
    // hash = hash * 101 + code point, wrapping in 64 bits.
    EXPECT_EQ (name ("a"), "97");
    // "a" is 97, so "ab" gives 97 * 101 + 98 = 9895.
    EXPECT_EQ (name ("ab"), juce::String (97 * 101 + 98));
    const juce::String longUrl ("https://images.example/covers/1234567890/cover_big.png");
    juce::int64 expected = 0;
    // Multiplies unsigned, where wrapping is defined, and casts back to signed. Long URLs can thus
    // give negative numbers and file names that begin with a minus sign.
    for (auto c : longUrl)
        expected = (juce::int64) ((juce::uint64) expected * 101u + (juce::uint64) c);
    EXPECT_EQ (name ("https://images.example/covers/1234567890/cover_big.png"), juce::String (expected));
    EXPECT_TRUE (juce::String (expected).startsWith ("-") || juce::String (expected).containsOnly ("0123456789"));
    EXPECT_EQ (name ("https://x.example/c.png?v=1"), name ("https://x.example/c.png?v=1"));
    // The query is part of the hash, so a new version number in the URL leads to a new file.
    EXPECT_NE (name ("https://x.example/c.png?v=1"), name ("https://x.example/c.png?v=2"));
    EXPECT_EQ (cache->getFolder(), fixture.environment.getFilesFolder().getChildFile ("image_cache"));
}

TEST_F (RemoteImageCacheTest, aFreshCoverIsServedFromDiskAndAStaleOneIsRevalidatedInTheBackground)
{
    ProductImageFileLookup lookup (products);
    // With nothing cached yet, the lookup downloads before it returns, which is why the file can
    // be checked right away.
    const auto file = lookup.getProductImageFile (101);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory().getFileName(), "image_cache");
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    juce::MemoryBlock served;
    ASSERT_TRUE (juce::File (SV_DEVCLOUD_PICTURES).getChildFile ("101.png").loadFileAsData (served));
    EXPECT_EQ (original, served);
    EXPECT_EQ (lookup.getProductImage (userContentImages, item (fixture.kickFiles[0])).getPixelAt (5, 5).getAlpha(), 0)
        << "the kick has no product: a transparent picture";

    // Drops the request of the first download, so that the counts below cover only what the ageing
    // causes.
    server.clearRecordedRequests();
    age (file, 4);
    EXPECT_EQ (lookup.getProductImageFile (101), file);
    // A refresh would run in the background. The pause gives one that was wrongly started time to
    // reach the server before the record is checked.
    juce::Thread::sleep (50);
    EXPECT_TRUE (coverRequests().empty()) << "4 days old is fresh";

    age (file, 6);
    // Must be read before the lookup: the refresh moves the file's date, and the request header is
    // compared with the old one.
    const auto staleTime = file.getLastModificationTime();
    EXPECT_EQ (lookup.getProductImageFile (101), file) << "returned at once";
    // The refresh adds to the request record and changes the file's date, so both are read only
    // once it has ended.
    ASSERT_TRUE (
        pumpMessagesUntil ([&] { return lookup.getRemoteImageCache().getNumRefreshesInFlight() == 0; }, 10000));
    const auto requests = coverRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].header ("If-Modified-Since"),
               RemoteImageCache::DownloadJob::formatHttpDate (staleTime).toStdString());
    EXPECT_FALSE (RemoteImageCache::hasImageExpired (file, 1)) << "a 304 re-dates the copy";
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, original) << "and keeps its content";
}

TEST_F (RemoteImageCacheTest, manyLookupsOfOneStaleCoverQueueOneRefresh)
{
    ProductImageFileLookup lookup (products);
    const auto file = lookup.getProductImageFile (102);
    ASSERT_TRUE (file.existsAsFile());
    age (file, 6);
    // The delayed answer keeps the first refresh in flight while the lookups below run. A quick
    // 304 would make the file fresh again, and later lookups would then prove nothing.
    devcloud::ScriptedAnswer slow;
    slow.status = 304;
    slow.delayMs = 300;
    server.setScriptedAnswer (devcloud::Port::web, "/cloud/covers/102.png", slow);
    server.clearRecordedRequests();

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (lookup.getProductImageFile (102), file);
    // Checked before any waiting, while the one refresh is still pending: the other 49 lookups
    // joined it instead of adding their own.
    EXPECT_EQ (lookup.getRemoteImageCache().getNumRefreshesInFlight(), 1);
    ASSERT_TRUE (
        pumpMessagesUntil ([&] { return lookup.getRemoteImageCache().getNumRefreshesInFlight() == 0; }, 10000));
    EXPECT_EQ (coverRequests().size(), 1u);
}

TEST_F (RemoteImageCacheTest, failedDownloadsLeaveNoFileAndKeepAnEarlierCopy)
{
    ProductImageFileLookup lookup (products);
    EXPECT_EQ (lookup.getProductImageFile (105), juce::File()) << "no cover named";
    EXPECT_TRUE (coverRequests().empty());

    EXPECT_EQ (lookup.getProductImageFile (104), juce::File());
    // One failed lookup logs two warnings, one that the image was not found and one with the HTTP
    // status.
    EXPECT_EQ (warnings ("image not found").size(), 1);
    EXPECT_EQ (warnings ("downloading error").size(), 1);
    EXPECT_TRUE (linesContaining (warnings ("downloading error"), "http_error_code=404").size() == 1);

    const auto folder = lookup.getRemoteImageCache().getFolder();
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);

    // A body cut off mid-transfer never replaces the copy in use.
    const SvURL url (coverUrl ("101.png"));
    const auto target = lookup.getRemoteImageCache().getCacheFileForUrl (url);
    ASSERT_TRUE (target.replaceWithText ("earlier copy"));
    devcloud::ScriptedAnswer cut;
    // The transfer stops after 10000 of 40000 bytes, so the job fails with part of the picture
    // already received. The target keeps its old text because that part is not written over it.
    cut.body = std::string (40000, 'x');
    cut.cutAfterBytes = 10000;
    server.setScriptedAnswer (devcloud::Port::web, "/cloud/covers/101.png", cut);
    // Runs the job directly on this thread, so its outcome is a return value and needs no waiting.
    RemoteImageCache::DownloadJob job (target, url, juce::Time());
    EXPECT_FALSE (job.performSynchronousDownload());
    EXPECT_EQ (target.loadFileAsString(), "earlier copy");
    // Hidden files are not excluded here, so a hidden leftover would raise the count above the
    // target itself.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file left";
}

TEST_F (RemoteImageCacheTest, anEmptyCacheFileCountsAsMissingAndTheBlockingCallReportsFailure)
{
    // Product 103 is not in the catalogue table; the blocking call needs only the URL.
    const SvURL url (coverUrl ("103.png"));
    juce::File file;
    {
        // The inner scope gives up this hold on the shared cache, while the empty file stays on
        // disk for the call below to find.
        const juce::SharedResourcePointer<RemoteImageCache> cache;
        ASSERT_TRUE (cache->getCacheFileForUrl (url).create().wasOk());
    }
    const auto result = RemoteImageCache::getCacheFileBlocking (url, file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The file existed before the call, so only its size shows that it was downloaded again.
    EXPECT_GT (file.getSize(), 0);

    // The variable still holds the path from the successful call. Finding it empty afterwards
    // shows that a failure resets it.
    const auto missing = RemoteImageCache::getCacheFileBlocking (SvURL (coverUrl ("999.png")), file);
    EXPECT_EQ (missing.getErrorMessage(), "download failed");
    EXPECT_EQ (file, juce::File());
}

TEST_F (RemoteImageCacheTest, settingUpTheFolderDeletesFilesOlderThanFortyFiveDays)
{
    const auto folder = fixture.environment.getFilesFolder().getChildFile ("image_cache");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto old = folder.getChildFile ("-123");
    const auto kept = folder.getChildFile ("456");
    ASSERT_TRUE (old.replaceWithText ("old"));
    ASSERT_TRUE (kept.replaceWithText ("kept"));
    // 46 and 44 days lie on either side of the limit of 45.
    age (old, 46);
    age (kept, 44);
    // The clean-up happens while the cache is set up here, so both files have to be in place and
    // aged before this line.
    const juce::SharedResourcePointer<RemoteImageCache> cache;
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (kept.exists());
}

TEST_F (RemoteImageCacheTest, disabledImagesGiveNoFileAndATransparentPicture)
{
    Sv::getAppOptions().setOption (Sv::optionDisableImages, true);
    ProductImageFileLookup lookup (products);
    // The option is off again before the first lookup, yet images stay disabled: the lookup takes
    // the setting when it is constructed, and a later change does not reach it.
    Sv::getAppOptions().setOption (Sv::optionDisableImages, false);
    for (const auto& uuid : {fixture.kickFiles[0], fixture.loopFile})
    {
        EXPECT_EQ (lookup.getProductImageFile (userContentImages, item (uuid)), juce::File());
        // Callers get a valid blank picture of 200 by 200 pixels, not a null image, so they can
        // draw it without a check.
        const auto picture = lookup.getProductImage (userContentImages, item (uuid));
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), 200);
        EXPECT_EQ (picture.getHeight(), 200);
        EXPECT_TRUE (picture.hasAlphaChannel());
        EXPECT_EQ (picture.getPixelAt (100, 100).getAlpha(), 0);
    }
    EXPECT_TRUE (coverRequests().empty());
}

TEST (RemoteImageDownloadJobTest, httpDatesAreImfFixdateInUtc)
{
    // The input is in milliseconds and the text in whole seconds. 784111777 seconds leave 31777
    // after the full days, which is 8 hours, 49 minutes and 37 seconds. Days below ten keep their
    // leading zero, as in "01 Jan".
    const std::pair<juce::int64, const char*> cases[] = {
        {784111777000, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1798675200000, "Thu, 31 Dec 2026 00:00:00 GMT"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ (RemoteImageCache::DownloadJob::formatHttpDate (juce::Time (ms)), juce::String (text));
}

TEST_F (RemoteImageCacheTest, aUserContentItemGetsItsFolderPictureAndACatalogueItemItsProductCover)
{
    const auto picture = fixture.samplesFolder().getChildFile ("Loops/stemvault.jpg");
    // Plain text is enough here, since this picture is only compared as a path and is not decoded.
    ASSERT_TRUE (picture.replaceWithText ("a picture"));
    {
        // The scope ends the transaction before any lookup reads the new product id.
        SqlScopedTransaction transaction (library->getDatabase());
        item (fixture.kickFiles[1]).setAttribute (SvAttribs::productId, "102");
    }
    ProductImageFileLookup lookup (products);
    EXPECT_EQ (lookup.getProductImageFile (userContentImages, item (fixture.loopFile)), picture);
    // The folder picture is already on disk, so finding it must not touch the server.
    EXPECT_TRUE (coverRequests().empty());

    const auto cover = lookup.getProductImageFile (userContentImages, item (fixture.kickFiles[1]));
    // The cover is stored under the hash of its URL, so the path follows from the product's row
    // alone.
    EXPECT_EQ (cover, lookup.getRemoteImageCache().getCacheFileForUrl (SvURL (coverUrl ("102.png"))));
    EXPECT_TRUE (lookup.getProductImage (userContentImages, item (fixture.kickFiles[1])).isValid());
}
