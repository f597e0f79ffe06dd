// finduuid, searchbysha, item info and children over the fixture library.
#include "Previews/SvPreviewCachePaths.h"
#include "Support/PluginRoutesTest.h"
#include "Waveforms/WaveformTestSupport.h"

using namespace svtest;

// Drives four read-only routes over HTTP and compares status, body text and parsed JSON with what
// the fixture library holds. Before each test the fixture's services are attached to the harness
// context, so a test that wants one stopped has to take it out itself. The helpers turn an item or
// a path into a request, and the expected values come from the same fixture, which keeps uuids and
// hashes out of the test code. Some tests change the disk, the preview cache or an item's
// attributes between requests, and there the order of the steps matters.
class CoreItemAndSearchHandlersTest : public PluginRoutesTest
{
protected:
    void SetUp() override { fixture.attachTo (harness.context); }

    HttpReply findUuid (const juce::File& file) { return findUuid (file.getFullPathName()); }
    // The path is escaped as a parameter value, so a slash, space or ampersand in it stays part of
    // "path" instead of splitting the query.
    HttpReply findUuid (const juce::String& path) { return get ("/api/v1/finduuid?path=" + juce::URL::addEscapeChars (path, true)); }

    // The status check does not end the test, so a failing reply is still parsed and the printed
    // body shows why it failed.
    nlohmann::json info (const CloudItem& item)
    {
        const auto reply = get ("/api/v1/item/" + item.getUuid().toDashedString() + "/info");
        EXPECT_EQ (reply.status, 200) << reply.body;
        return parse (reply);
    }

    juce::File kicksOnDisk() const { return fixture.search.fixture.drumsOnDisk().getChildFile ("Kicks"); }
};

// The service check has to come before the look-up: "/x" is not in the library and would otherwise
// give a 404.
TEST_F (CoreItemAndSearchHandlersTest, eachRouteAnswers503UntilItsServicesStart)
{
    harness.context.database.reset();
    // The fixture still finds the item after the context has let go of its database, so these
    // paths name a real uuid and the 503 can only come from the missing service.
    const auto uuid = fixture.file ("kick1.wav").getUuid().toDashedString();
    const struct
    {
        juce::String path;
        juce::String body;
    } cases[] = {
        {"/api/v1/finduuid?path=/x", "Database not started yet\r\n"},
        {"/api/v1/searchbysha?sha=" + fixture.sharedHash, "Database not started yet\r\n"},
        {"/api/v1/item/" + uuid + "/info", "Database or tag manager not started yet\r\n"},
        {"/api/v1/item/" + uuid + "/children", "Database not started yet\r\n"},
    };
    for (const auto& c : cases)
    {
        const auto reply = get (c.path);
        EXPECT_EQ (reply.status, 503) << c.path;
        EXPECT_EQ (reply.body, c.body) << c.path;
    }

    // The information route also needs the tag manager.
    fixture.attachTo (harness.context);
    // Moved out and put back, not reset, so that the last request can show the same path answering
    // 200 once the manager is there again.
    auto tags = std::move (harness.context.tagManager);
    EXPECT_EQ (get (cases[2].path).body, cases[2].body);
    harness.context.tagManager = std::move (tags);
    EXPECT_EQ (get (cases[2].path).status, 200);
}

TEST_F (CoreItemAndSearchHandlersTest, findUuidAnswersTheLibraryItemOfAPath)
{
    const auto kick = fixture.file ("kick1.wav");
    const auto loop = fixture.file ("loop.wav");
    // Three shapes of answer: a file with a known hash gives "sha" and "uuid", a folder gives only
    // "uuid", and a file not yet hashed gives an empty "sha" with "awaitingAnalysis".
    const struct
    {
        juce::String path;
        int status;
        nlohmann::json body; // null: an error text
    } cases[] = {
        {kicksOnDisk().getChildFile ("kick1.wav").getFullPathName(), 200,
         {{"sha", fixture.sharedHash.toStdString()}, {"uuid", kick.getUuid().toString().toStdString()}}},
        {kicksOnDisk().getFullPathName(), 200,
         {{"uuid", fixture.search.fixture.kicks.toString().toStdString()}}},
        {fixture.search.fixture.samplesFolder().getChildFile ("Loops/loop.wav").getFullPathName(), 200,
         {{"awaitingAnalysis", true}, {"sha", ""}, {"uuid", loop.getUuid().toString().toStdString()}}},
        {"/tmp/not-in-the-library.wav", 404, nullptr},
    };
    for (const auto& c : cases)
    {
        const auto reply = findUuid (c.path);
        EXPECT_EQ (reply.status, c.status) << c.path;
        if (c.body.is_null())
            EXPECT_EQ (reply.body, "File not in Stemvault database (yet?)\r\n");
        else
            EXPECT_EQ (parse (reply), c.body) << c.path;
    }
    // This route writes the uuid as 32 plain hex digits, while the information, search and
    // children routes write it with dashes.
    EXPECT_FALSE (findUuid (kicksOnDisk().getChildFile ("kick1.wav")).body.containsChar ('-'));

    // Leaving the parameter out is a bad request, unlike a path that is given but unknown, which
    // is a 404.
    const auto missing = get ("/api/v1/finduuid");
    EXPECT_EQ (missing.status, 400);
    EXPECT_EQ (missing.body, "Missing path parameter\r\n");
}

// Which of the two statuses each path gets is left open; the test fails on anything else, such as
// a 500 or a 400.
TEST_F (CoreItemAndSearchHandlersTest, findUuidSurvivesOddPaths)
{
    const auto kicks = kicksOnDisk().getFullPathName();
    for (const auto& path : {kicks + "/", kicks + "/../Kicks/kick1.wav", juce::String ("../../etc/passwd"),
                             juce::String ("relative.wav"), juce::String ("/"), kicks + "/kick1.wav/"})
    {
        const auto reply = findUuid (path);
        EXPECT_TRUE (reply.status == 200 || reply.status == 404) << path << ": " << reply.status;
    }
}

TEST_F (CoreItemAndSearchHandlersTest, searchByShaChecksTheHashAndFindsEveryHolderInEitherCase)
{
    const auto malformed = "Malformed SHA. SHA should be 64 characters of hex.\r\n";
    // The length must be exactly 64, so 63 and 65 characters fail, and so does a "g" at the right
    // length. A NUL gets its own message. The "%C3%A9" case is 64 characters of two bytes each,
    // which pass a count of characters but are not hex. A well-formed hash without a holder is no
    // error: 200 with an empty array.
    const struct
    {
        juce::String sha;
        int status;
        juce::String body;
    } errors[] = {
        {"", 400, "Missing sha parameter\r\n"},
        {fixture.sharedHash.dropLastCharacters (1), 400, malformed},
        {fixture.sharedHash + "a", 400, malformed},
        {fixture.sharedHash.dropLastCharacters (1) + "g", 400, malformed},
        {fixture.sharedHash.dropLastCharacters (1) + "%00", 400,
         "Invalid request, a parameter holds a NUL character.\r\n"},
        {juce::String::repeatedString ("%C3%A9", 64), 400, malformed},
        {juce::String::repeatedString ("0", 64), 200, "[]\r\n"},
    };
    for (const auto& c : errors)
    {
        const auto reply = get ("/api/v1/searchbysha?sha=" + c.sha);
        EXPECT_EQ (reply.status, c.status) << c.sha;
        EXPECT_EQ (reply.body, c.body) << c.sha;
    }

    const auto kick = fixture.file ("kick1.wav");
    const auto snare = fixture.file ("snare1.wav");
    // The second round sends the same hash in capitals and must find the same two items.
    for (const auto& sha : {fixture.sharedHash, fixture.sharedHash.toUpperCase()})
    {
        const auto reply = get ("/api/v1/searchbysha?sha=" + sha);
        ASSERT_EQ (reply.status, 200);
        const auto found = parse (reply);
        ASSERT_EQ (found.size(), 2u) << reply.body;
        // Keyed by name, because the order of the results is not part of what is tested.
        std::map<std::string, nlohmann::json> byName;
        for (const auto& element : found)
            byName[element["name"]] = element;
        // The whole object is compared, so a key that is added or dropped fails the test as well
        // as a changed value.
        EXPECT_EQ (byName["kick1.wav"], (nlohmann::json{{"isAudio", true},
                                                        {"isDirectory", false},
                                                        {"isOffline", false},
                                                        {"isSyncedToStemvaultServer", true},
                                                        {"name", "kick1.wav"},
                                                        {"ownership", "BoughtContent"},
                                                        {"quality", "master"},
                                                        {"uuid", dashed (kick.getUuid())}}));
        // Both items carry the same hash and kick1.wav is on disk, yet snare1.wav stays at "none":
        // another holder's master does not count for it.
        EXPECT_EQ (byName["snare1.wav"]["uuid"], dashed (snare.getUuid()));
        EXPECT_EQ (byName["snare1.wav"]["quality"], "none") << "no file on disk, no preview";
    }
}

// One item goes down and up the quality ladder: master on disk, then nothing, then a noisy
// preview, then a plain one. Each step builds on the files the step before left behind.
TEST_F (CoreItemAndSearchHandlersTest, infoOfADownloadedProductItemThenOfItsNoisyPreview)
{
    const auto kick = fixture.file ("kick1.wav");
    const auto onDisk = kicksOnDisk().getChildFile ("kick1.wav");
    auto answer = info (kick);
    EXPECT_EQ (answer["quality"], "master");
    EXPECT_EQ (answer["isAudio"], true);
    EXPECT_EQ (answer["isOffline"], false);
    // The number 0x201 is written to JSON as 513. "path" is present here because the master
    // exists; the later steps check that it goes away with the file.
    EXPECT_EQ (answer["item"], (nlohmann::json{{"bpm", 120.0},
                                               {"flags", 0x201},
                                               {"isDirectory", false},
                                               {"isPinnedToTop", true},
                                               {"isSyncedToStemvaultServer", true},
                                               {"isUserContent", false},
                                               {"name", "kick1.wav"},
                                               {"ownership", "BoughtContent"},
                                               {"parentuuid", dashed (fixture.search.fixture.kicks)},
                                               {"path", onDisk.getFullPathName().toStdString()},
                                               {"productID", 7},
                                               {"uuid", dashed (kick.getUuid())}}));
    EXPECT_EQ (answer["attributes"]["fingerprint"], fixture.sharedHash.toStdString());
    EXPECT_EQ (answer["tags"].size(), 1u);
    EXPECT_TRUE (harness.debugLines().joinIntoString ("\n").contains (
        ": Getting item info for kick1.wav which is available as master"));

    ASSERT_TRUE (onDisk.deleteFile());
    // A folder under the file's name is not the file.
    ASSERT_TRUE (onDisk.createDirectory());
    answer = info (kick);
    EXPECT_EQ (answer["quality"], "none");
    EXPECT_FALSE (answer["item"].contains ("path"));
    ASSERT_TRUE (onDisk.deleteRecursively());

    // The preview's place in the cache follows from the content hash, not from the item's uuid or
    // name.
    const auto noisy = Sv::getPreviewCachePathForHash (fixture.sharedHash, true);
    ASSERT_TRUE (noisy.getParentDirectory().createDirectory());
    // Three letters are not Ogg audio, so the quality is judged by the file being there, not by
    // its content.
    ASSERT_TRUE (noisy.replaceWithText ("ogg"));
    answer = info (kick);
    EXPECT_EQ (answer["quality"], "previewWithNoise");
    EXPECT_FALSE (answer["item"].contains ("path"));

    // The noisy file is still in the cache, so both previews exist and the answer shows which one
    // wins.
    ASSERT_TRUE (Sv::getPreviewCachePathForHash (fixture.sharedHash, false).replaceWithText ("ogg"));
    EXPECT_EQ (info (kick)["quality"], "preview") << "the plain preview comes first";
}

// An item with an owner but no product says -1, while an item of unclear ownership leaves the key
// out altogether, in either spelling.
TEST_F (CoreItemAndSearchHandlersTest, infoOwnershipAndProductIdSpelling)
{
    const auto offline = info (fixture.file ("offline.wav"));
    EXPECT_EQ (offline["isOffline"], true);
    EXPECT_EQ (offline["quality"], "userContentAndOffline");
    EXPECT_EQ (offline["item"]["ownership"], "UserContent");
    EXPECT_EQ (offline["item"]["productID"], -1);

    const auto cloud = info (fixture.file ("cloud.wav"));
    EXPECT_EQ (cloud["item"]["ownership"], "CloudStorage");
    EXPECT_EQ (cloud["item"]["productID"], -1);

    const auto bare = info (fixture.file ("break.rx2"));
    EXPECT_EQ (bare["item"]["ownership"], "Unclear");
    EXPECT_FALSE (bare["item"].contains ("productID"));
    EXPECT_FALSE (bare["item"].contains ("productId"));
    // Without attributes the value is null, but without tags it is an empty array, so a client can
    // loop over the tags unchecked.
    EXPECT_TRUE (bare["attributes"].is_null());
    EXPECT_EQ (bare["tags"], nlohmann::json::array());
    EXPECT_EQ (bare["quality"], "none");
}

TEST_F (CoreItemAndSearchHandlersTest, infoWritesValidJsonForHostileAttributeValues)
{
    auto snare = fixture.file ("snare2.wav");
    // Quote, newline, tab, control character and backslash all need escaping in JSON. The space
    // after \x01 ends the hex escape; without it the compiler would read the letters of "back" as
    // more digits.
    const juce::String hostile ("say \"hi\"\n\t\x01 back\\slash");
    setAttributes (snare, "comment", hostile);
    // The bytes FF and FE never occur in UTF-8. Only the type is checked below, so how they are
    // replaced is left open.
    setAttributes (snare, "broken", juce::String (juce::CharPointer_UTF8 ("ok \xc3\xa9 then \xff\xfe end")));

    const auto reply = get ("/api/v1/item/" + snare.getUuid().toDashedString() + "/info");
    ASSERT_EQ (reply.status, 200);
    const auto answer = parse (reply);
    EXPECT_EQ (answer["attributes"]["comment"], hostile.toStdString());
    EXPECT_TRUE (answer["attributes"]["broken"].is_string());
}

// The nil uuid is refused as invalid, while a well-formed uuid that no item has is a 404. Both
// routes must word this alike.
TEST_F (CoreItemAndSearchHandlersTest, infoAndChildrenAnswerBadUuidsAsTheLookUpDoes)
{
    for (const auto* route : {"info", "children"})
    {
        EXPECT_EQ (get (juce::String ("/api/v1/item/00000000-0000-0000-0000-000000000000/") + route).body,
                   "Invalid UUID\r\n");
        const auto unknown = get ("/api/v1/item/" + juce::Uuid().toString() + "/" + route);
        EXPECT_EQ (unknown.status, 404);
        EXPECT_EQ (unknown.body, "No such item\r\n");
    }
}

TEST_F (CoreItemAndSearchHandlersTest, childrenListHiddenItemsInTheDatabaseOrder)
{
    // A file has no children, which gives an empty array, not an error. The uuid is sent without
    // dashes here and with them below, and both are accepted.
    EXPECT_EQ (get ("/api/v1/item/" + fixture.file ("kick1.wav").getUuid().toString() + "/children").body,
               "[]\r\n");

    const auto folder = fixture.item (fixture.search.fixture.kicks);
    const auto reply = get ("/api/v1/item/" + folder.getUuid().toDashedString() + "/children");
    ASSERT_EQ (reply.status, 200);
    const auto children = parse (reply);
    // The item's own list is the reference, compared index by index, so a route that sorted or
    // filtered the children would fail.
    const auto expected = folder.getAllChildren (CloudItem::foldersAndFiles);
    ASSERT_EQ (children.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (children[i]["uuid"], dashed (expected[i].getUuid())) << i;

    std::map<std::string, nlohmann::json> byName;
    for (const auto& child : children)
        byName[child["name"]] = child;
    ASSERT_EQ (byName.count ("hidden.wav"), 1u);
    // Unlike a search result, a child has "isPinnedToTop" but no "ownership" or "quality".
    EXPECT_EQ (byName["kick1.wav"], (nlohmann::json{{"isAudio", true},
                                                    {"isDirectory", false},
                                                    {"isOffline", false},
                                                    {"isPinnedToTop", true},
                                                    {"isSyncedToStemvaultServer", true},
                                                    {"name", "kick1.wav"},
                                                    {"uuid", dashed (fixture.file ("kick1.wav").getUuid())}}));
    // An unpinned item says false; the key is not left out.
    EXPECT_EQ (byName["kick2.wav"]["isPinnedToTop"], false);
}
