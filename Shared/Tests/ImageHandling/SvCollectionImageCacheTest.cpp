/*
 * Checks a folder of collection pictures whose files are named by the SHA-256 of their content,
 * using real HTTP requests to a local server. A row's imageUrl holds a web address before the
 * download and the hash after it, and most tests hand such rows to the cache and then look at the
 * folder, the returned hash updates and the log. Each fixture test gets its own home, server and
 * cache, and addresses can be built once SetUp has started the server. The folder test at the end
 * builds its own environment, because it needs a folder that cannot be created.
 */
#include "ImageHandling/SvCollectionImageCache.h"

#include "DevCloudServer.h"
#include "FastSHA256.h"
#include "ImageHandling/SvImageLog.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** A private home, a picture cache in it and the development cloud server with its
    collection pictures on system-chosen ports. */
class SvCollectionImageCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging starts before the server and the test body, so that warnings() can find what the
        // cache reports during a test. The cache member is older than this call, so reports of its
        // constructor are not covered here.
        environment.startLogging();
        auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
        options.pictureFolder = SV_DEVCLOUD_PICTURES;
        // An empty text means the server runs. A fatal failure in SetUp makes gtest skip the test
        // body but still run TearDown, so stop() is also called after a failed start.
        const auto problem = server.start (options);
        ASSERT_TRUE (problem.empty()) << problem;
    }

    void TearDown() override { server.stop(); }

    // The port is picked when the server starts, so the address has to be asked for inside a test
    // and cannot be a constant.
    juce::String web (const juce::String& path) const
    {
        return juce::String (server.getBaseUrl (devcloud::Port::web)) + path;
    }

    static SvCollectionRow rowWithPicture (const juce::String& imageUrl)
    {
        // A new juce::Uuid is random, so two rows with the same picture still count as two
        // collections.
        SvCollectionRow row;
        row.id = juce::Uuid();
        row.imageUrl = imageUrl;
        return row;
    }

    /** The WARNING entries of the structured log whose message is exactly the text. */
    juce::StringArray warnings (const juce::String& text) const
    {
        // The message is cut out between "message=" and the next ";; " and compared as a whole. A
        // text that is merely the beginning of a message therefore does not match, which the
        // failed transfer test relies on.
        juce::StringArray found;
        for (const auto& line : svtest::linesContaining (environment.readCoreLog(), "criticality=WARNING"))
            if (line.fromFirstOccurrenceOf ("message=", false, false).upToFirstOccurrenceOf (";; ", false, false) ==
                text)
                found.add (line);
        return found;
    }

    // The wildcard takes in every file directly in the folder, so a partial or temporary download
    // left behind would raise the count as well.
    juce::Array<juce::File> cachedFiles() const { return folder.findChildFiles (juce::File::findFiles, false, "*"); }

    // Members are built in this order and destroyed in reverse: folder asks environment for its
    // path, and cache is given folder, so neither may move above what it uses.
    svtest::SharedTestEnvironment environment;
    devcloud::DevCloudServer server;
    juce::File folder{environment.getFilesFolder().getChildFile ("collection_images")};
    SvCollectionImageCache cache{folder};
};

TEST_F (SvCollectionImageCacheTest, twoCollectionsWithOneSharedPictureGetOneFileAndTwoHashUpdates)
{
    ASSERT_TRUE (folder.isDirectory());
    const auto picture = web ("/pictures/collection-teal.jpg");
    const std::vector<SvCollectionRow> rows{rowWithPicture (picture), rowWithPicture (picture)};
    EXPECT_TRUE (cache.hasMissingImages (rows));

    // The hash is computed from the server's own source picture, not from the cached copy, so a
    // match also proves that the bytes were stored unchanged.
    const auto updates = cache.downloadAndCacheImages (rows);
    const auto expectedHash =
        tkf::FastSHA256 (juce::File (SV_DEVCLOUD_PICTURES).getChildFile ("collection-teal.jpg")).toHexString();
    const std::vector<SvCollectionImageCache::ImageHashUpdate> expected{{rows[0].id, expectedHash},
                                                                        {rows[1].id, expectedHash}};
    // The vectors are compared element by element, so the updates must come in the order of the
    // rows, one for each row although they share a file.
    EXPECT_EQ (updates, expected);
    EXPECT_EQ (cachedFiles(), juce::Array<juce::File> ({cache.getFileForSha (expectedHash)}));
    EXPECT_EQ (cache.getFileForSha (expectedHash).getFileName(), expectedHash + ".jpg");

    // Puts the hash where the address was, as a caller would after applying the updates. From then
    // on the answer depends on the file alone: present means nothing is missing, deleted means the
    // picture is wanted again.
    auto cachedRows = rows;
    for (auto& row : cachedRows)
        row.imageUrl = expectedHash;
    EXPECT_FALSE (cache.hasMissingImages (cachedRows));
    cache.getFileForSha (expectedHash).deleteFile();
    EXPECT_TRUE (cache.hasMissingImages (cachedRows));
}

TEST_F (SvCollectionImageCacheTest, failedTransfersAreWarnedAboutAndNeverCached)
{
    // The body has 4000 bytes but is cut after 1000, so a client that overlooked the early end
    // would store a quarter of a picture.
    devcloud::ScriptedAnswer cut;
    cut.body = std::string (4000, 'j');
    cut.cutAfterBytes = 1000;
    server.setScriptedAnswer (devcloud::Port::web, "/cut.jpg", cut);
    // A refusal can carry a body too, and that text must not end up in the folder as a picture.
    devcloud::ScriptedAnswer refused;
    refused.status = 403;
    refused.body = "no picture for you";
    server.setScriptedAnswer (devcloud::Port::web, "/refused.jpg", refused);

    // Four kinds of failure: a transfer cut short, a refusal, a picture the server does not have,
    // and a port on which no server is expected to listen.
    const juce::String addresses[] = {web ("/cut.jpg"), web ("/refused.jpg"), web ("/pictures/missing.jpg"),
                                      "http://127.0.0.1:1/closed.jpg"};
    std::vector<SvCollectionRow> rows;
    for (const auto& address : addresses)
        rows.push_back (rowWithPicture (address));
    // A collection without a picture has nothing to ask for: no request, no warning.
    rows.push_back (rowWithPicture (""));
    // The good picture comes last, so it arrives only if none of the failures before it ends the
    // loop.
    rows.push_back (rowWithPicture (web ("/pictures/collection-teal.jpg")));

    const auto updates = cache.downloadAndCacheImages (rows);
    ASSERT_EQ (updates.size(), 1u) << "the rows after the failures still come";
    EXPECT_EQ (updates[0].collection, rows.back().id);
    EXPECT_EQ (cachedFiles().size(), 1);
    for (const auto& address : addresses)
        EXPECT_EQ (warnings ("failed to download " + address).size(), 1) << address;
    // An empty address would have produced exactly this text with nothing after the space. The
    // four warnings above do not match, since warnings() compares whole messages.
    EXPECT_TRUE (warnings ("failed to download ").isEmpty()) << "none for the row without a picture";
}

TEST_F (SvCollectionImageCacheTest, aThreadAskedToExitStopsBeforeTheNextDownload)
{
    struct Downloader : juce::Thread
    {
        Downloader (SvCollectionImageCache& c, std::vector<SvCollectionRow> r)
            : juce::Thread ("test image downloads"), cache (c), rows (std::move (r))
        {
        }
        void run() override
        {
            // The thread raises its own exit flag before the call, which leaves nothing to timing.
            // Raising it before startThread() would not work, because JUCE clears the flag when a
            // thread starts.
            signalThreadShouldExit();
            updates = cache.downloadAndCacheImages (rows);
        }
        SvCollectionImageCache& cache;
        std::vector<SvCollectionRow> rows;
        // Written by the thread and read by the test after waitForThreadToExit has succeeded, so
        // no lock is needed.
        std::vector<SvCollectionImageCache::ImageHashUpdate> updates;
    };
    Downloader downloader (cache, {rowWithPicture (web ("/pictures/collection-teal.jpg"))});
    downloader.startThread();
    ASSERT_TRUE (downloader.waitForThreadToExit (10000));
    EXPECT_TRUE (downloader.updates.empty());
    // No recorded request shows that the flag is looked at before the server is contacted, not
    // merely before the file is stored.
    EXPECT_TRUE (server.getRecordedRequests().empty());
}

TEST_F (SvCollectionImageCacheTest, onlyAHashNamesAFile)
{
    // Two characters repeated 32 times give the 64 hex digits of a SHA-256. Upper case digits are
    // accepted as well, and their case is kept in the file name.
    const auto hash = juce::String::repeatedString ("0a", 32);
    EXPECT_EQ (cache.getFileForSha (hash), folder.getChildFile (hash + ".jpg"));
    EXPECT_EQ (cache.getFileForSha (hash.toUpperCase()), folder.getChildFile (hash.toUpperCase() + ".jpg"));

    // The first three have 0, 63 and 65 characters. The other four are exactly 64 long, for
    // example 6 characters of "../../" plus 58 of the hash, so they can be refused only for their
    // characters and not for their length.
    const juce::String refused[] = {
        "",
        hash.dropLastCharacters (1),
        hash + "0",
        "../../" + hash.substring (6),
        "https://pictures.example/" + hash.substring (25),
        hash.replaceSection (10, 1, "/"),
        hash.replaceSection (0, 1, "g"),
    };
    // A default juce::File has an empty path, so a caller's check for existence fails instead of
    // reaching a place outside the folder.
    for (const auto& text : refused)
        EXPECT_EQ (cache.getFileForSha (text), juce::File()) << text;
}

TEST_F (SvCollectionImageCacheTest, addingAnImageOrAFileNamesItByItsContent)
{
    const auto hash = cache.add (SvCollectionImageCache::generateRandomImage());
    ASSERT_EQ (hash.length(), 64);
    const auto file = cache.getFileForSha (hash);
    // The name must be the hash of the bytes on disk, that is of the encoded JPEG and not of the
    // pixels.
    EXPECT_EQ (tkf::FastSHA256 (file).toHexString(), hash);
    const auto image = juce::ImageFileFormat::loadFrom (file);
    EXPECT_EQ (image.getWidth(), 1000);
    EXPECT_EQ (image.getHeight(), 1000);

    // The same bytes again: the same hash, one file.
    const auto copy = environment.getFilesFolder().getChildFile ("copy.jpg");
    ASSERT_TRUE (file.copyFileTo (copy));
    // Adding a file takes it over: the source is gone afterwards even though the cache already
    // held the same bytes and gained no second file.
    EXPECT_EQ (cache.add (copy), hash);
    EXPECT_FALSE (copy.exists());
    EXPECT_EQ (cachedFiles().size(), 1);

    const auto empty = environment.getFilesFolder().getChildFile ("empty.jpg");
    ASSERT_TRUE (empty.create().wasOk());
    // Zero bytes have a valid SHA-256 too, so the empty result shows that an empty file is turned
    // away on purpose. A missing file gets the same answer.
    EXPECT_EQ (cache.add (empty), "");
    EXPECT_EQ (cache.add (environment.getFilesFolder().getChildFile ("missing.jpg")), "");
}

TEST_F (SvCollectionImageCacheTest, cleanupKeepsNamedPicturesAndRecentOnesForFourDays)
{
    auto daysAgo = [] (int days) { return juce::Time::getCurrentTime() - juce::RelativeTime::days (days); };
    // The access time is set after the text is written, because writing creates the file anew and
    // would replace the old time. The content does not match the hash in the name, so cleanup has
    // to judge by name and time.
    auto picture = [this] (const juce::String& name, juce::Time lastAccess)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (name));
        EXPECT_TRUE (file.setLastAccessTime (lastAccess));
        return file;
    };
    const auto namedHash = juce::String::repeatedString ("1b", 32);
    const auto named = picture (namedHash + ".jpg", daysAgo (30));
    const auto fiveDays = picture (juce::String::repeatedString ("2c", 32) + ".jpg", daysAgo (5));
    const auto threeDays = picture (juce::String::repeatedString ("3d", 32) + ".jpg", daysAgo (3));
    const auto other = picture ("notes.txt", daysAgo (30));
    // This is what the address used below would give if its last part were taken for a file name.
    const auto webNamed = picture ("pictures.example.jpg", daysAgo (30));

    // At 30 days the named picture stays because a row holds its hash, while notes.txt stays
    // because it is no .jpg. Of the two unnamed hashes, the one last used five days ago goes and
    // the one used three days ago stays.
    cache.cleanup ({rowWithPicture (namedHash), rowWithPicture ("https://pictures.example.jpg"), rowWithPicture ("")});
    EXPECT_TRUE (named.existsAsFile());
    EXPECT_FALSE (fiveDays.exists());
    EXPECT_TRUE (threeDays.existsAsFile());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_FALSE (webNamed.exists()) << "a web address protects no file";
}

TEST_F (SvCollectionImageCacheTest, missingImagesAreWebAddressesOrHashesWithoutAFile)
{
    const auto hash = juce::String::repeatedString ("4e", 32);
    struct Case
    {
        std::vector<juce::String> urls;
        bool missing;
    };
    // Rows without a picture count as complete, so no rows and blank rows both give false. One row
    // that needs a download is enough for true, and a text that is neither address nor hash counts
    // as missing since no file can belong to it.
    const Case cases[] = {
        {{}, false},    {{"", ""}, false},      {{"", "https://pictures.example/a.jpg"}, true},
        {{hash}, true}, {{"not a hash"}, true},
    };
    for (const auto& c : cases)
    {
        std::vector<SvCollectionRow> rows;
        for (const auto& url : c.urls)
            rows.push_back (rowWithPicture (url));
        EXPECT_EQ (cache.hasMissingImages (rows), c.missing)
            << juce::StringArray (c.urls.data(), (int) c.urls.size()).joinIntoString (",");
    }
    // The word "picture" does not hash to this name, so the file's existence is enough and its
    // content is not checked.
    ASSERT_TRUE (cache.getFileForSha (hash).replaceWithText ("picture"));
    EXPECT_FALSE (cache.hasMissingImages ({rowWithPicture (hash), rowWithPicture ("")}));
}

TEST (SvImageLog, namesKeepTheLastFortyCharactersOfTheLastPart)
{
    // Ten 'a' and forty 'b' make 50 characters, so keeping the last 40 drops exactly the 'a's. A
    // path ending in a slash has no last part and comes back whole.
    const auto fifty = juce::String::repeatedString ("a", 10) + juce::String::repeatedString ("b", 40);
    struct Case
    {
        juce::String path, name;
    };
    const Case cases[] = {
        {"/cache/" + fifty, juce::String::repeatedString ("b", 40)},
        {"plain-name.jpg", "plain-name.jpg"},
        {"/cache/folder/", "/cache/folder/"},
        {"/a/b.jpg", "b.jpg"},
        {fifty, juce::String::repeatedString ("b", 40)},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (svImageLogName (c.path), c.name) << c.path;
    EXPECT_EQ (&svImageLog(), &svImageLog());
}
} // namespace

namespace
{
TEST (SvCollectionImageCacheFolder, aFolderThatCannotBeMadeIsReportedOnceAndWritesFail)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();
    // A plain file sits where the parent folder would have to be, so creating the folder fails
    // whatever rights the test runs with.
    const auto blocker = environment.getFilesFolder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));

    // The folder is tried in the constructor, so logging has to be running before the cache is
    // built or the error would be lost.
    SvCollectionImageCache cache (blocker.getChildFile ("collection_images"));
    const auto errors =
        svtest::linesContaining (environment.readCoreLog(), "could not create collection image library folder");
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].contains ("criticality=ERROR")) << errors[0];

    const auto picture = environment.getFilesFolder().getChildFile ("picture.jpg");
    ASSERT_TRUE (picture.replaceWithText ("bytes"));
    // A successful add removes its source file, so the failing one must leave it in place: it may
    // be the sole copy.
    EXPECT_EQ (cache.add (picture), "");
    EXPECT_TRUE (picture.existsAsFile()) << "a failed add loses nothing";
}
} // namespace
