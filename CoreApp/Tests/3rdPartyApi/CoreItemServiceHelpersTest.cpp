// The plug-in item object, tag list, attribute object and the item look-up of item routes.
#include "3rdPartyApi/CoreItemServiceHelpers.h"

#include "3rdPartyApi/LocalApiResponse.h"
#include "Support/PluginRoutesTest.h"
#include "Waveforms/WaveformTestSupport.h"

#include <time.h>

using namespace svtest;
using namespace CoreItemServiceHelpers;

namespace
{
/** The local time zone set for the object's lifetime, then the old one again. */
struct ScopedTimeZone
{
    explicit ScopedTimeZone (const juce::String& zone) : variable ("TZ", zone) { ::tzset(); }
    ~ScopedTimeZone() { ::tzset(); }
    ScopedEnvironmentVariable variable;
};

std::vector<std::string> keysOf (const nlohmann::json& object)
{
    std::vector<std::string> keys;
    for (const auto& entry : object.items())
        keys.push_back (entry.key());
    return keys;
}
} // namespace

class CoreItemServiceHelpersTest : public PluginRoutesTest
{
};

TEST_F (CoreItemServiceHelpersTest, theItemObjectHasItsMembersInKeyOrder)
{
    ScopedTimeZone utc ("UTC0");
    const auto kick = fixture.file ("kick1.wav");
    const auto object = itemToJson (fixture.tags(), kick, true);

    const std::vector<std::string> order{"addedDate", "hidden",   "isAudio",   "isCloudStoredItem",
                                         "isDirectory", "isOffline", "isSyncedToStemvaultServer",
                                         "isUserContent", "name",  "ownership", "productId", "tags", "uuid"};
    EXPECT_EQ (keysOf (object), order);
    EXPECT_EQ (object.dump().find ("\"addedDate\""), 1u) << "written in that order too";
    EXPECT_EQ (object["name"], "kick1.wav");
    EXPECT_EQ (object["uuid"], dashed (kick.getUuid()));
    EXPECT_EQ (object["ownership"], "BoughtContent");
    EXPECT_EQ (object["productId"], 7) << "from the top folder";
    EXPECT_EQ (object["isSyncedToStemvaultServer"], true);
    EXPECT_EQ (object["isAudio"], true);
    EXPECT_EQ (object["isOffline"], false);
    ASSERT_EQ (object["tags"].size(), 1u);
    EXPECT_EQ (object["tags"][0], (nlohmann::json{{"categoryName", "Instruments"},
                                                  {"categoryUuid", dashed (fixture.search.instruments)},
                                                  {"name", "Kick"},
                                                  {"uuid", dashed (fixture.search.kick)}}));
}

TEST_F (CoreItemServiceHelpersTest, ownershipFollowsTheFirstRuleThatHolds)
{
    const auto collection = fixture.search.fixture.makeDatabase ("collection");
    const struct
    {
        const char* what;
        CloudItem item;
        const char* ownership;
    } cases[] = {
        {"cloud storage over user content", fixture.file ("cloud.wav"), "CloudStorage"},
        {"user content", fixture.file ("loop.wav"), "UserContent"},
        {"synced library item", fixture.file ("kick1.wav"), "BoughtContent"},
        {"unsynced library item", fixture.file ("break.rx2"), "Unclear"},
        {"item of another database", CloudItem (collection.get(), fixture.search.fixture.kickFiles[0]), "StoreContent"},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.item.isValid()) << c.what;
        EXPECT_EQ (itemToJson (fixture.tags(), c.item, false)["ownership"], c.ownership) << c.what;
    }
}

TEST_F (CoreItemServiceHelpersTest, foldersRexFilesAndOfflineUserContent)
{
    const auto folder = itemToJson (fixture.tags(), fixture.item (fixture.search.fixture.drums), false);
    EXPECT_EQ (folder["isDirectory"], true);
    EXPECT_EQ (folder["isAudio"], false);
    EXPECT_EQ (itemToJson (fixture.tags(), fixture.file ("break.rx2"), false)["isAudio"], true);
    EXPECT_EQ (itemToJson (fixture.tags(), fixture.file ("break.rx2"), false)["productId"], 7) << "from Drums";
    EXPECT_EQ (itemToJson (fixture.tags(), fixture.file ("loop.wav"), false)["productId"], -1);

    const auto offline = itemToJson (fixture.tags(), fixture.file ("offline.wav"), false);
    EXPECT_EQ (offline["isOffline"], true);
    EXPECT_EQ (offline["isUserContent"], true);
    EXPECT_EQ (itemToJson (fixture.tags(), fixture.file ("loop.wav"), false)["isOffline"], false);
    EXPECT_EQ (itemToJson (fixture.tags(), fixture.file ("hidden.wav"), false)["hidden"], true);
}

TEST_F (CoreItemServiceHelpersTest, tagsAreAbsentUnlessAskedAndListUnknownTagsWithAPlaceholder)
{
    const auto bare = fixture.file ("break.rx2");
    EXPECT_FALSE (itemToJson (fixture.tags(), bare, false).contains ("tags"));
    EXPECT_EQ (itemToJson (fixture.tags(), bare, true)["tags"], nlohmann::json::array());
    EXPECT_EQ (itemToJson (fixture.tags(), bare, true)["tags"].dump(), "[]");

    const auto tags = getTags (fixture.tags(), fixture.file ("snare2.wav"));
    std::vector<std::string> names;
    for (const auto& tag : tags)
        names.push_back (tag["name"]);
    const auto placeholder = "INVALID " + fixture.unknownTag.toDashedString().substring (0, 8).toStdString();
    EXPECT_NE (std::find (names.begin(), names.end(), placeholder), names.end()) << tags.dump();
    EXPECT_EQ (names.size(), 3u) << tags.dump();

    const auto user = getTags (fixture.tags(), std::vector<juce::Uuid>{fixture.userTag, fixture.search.system});
    EXPECT_EQ (user[0]["categoryName"], "User Tags");
    EXPECT_EQ (user[0]["categoryUuid"], dashed (CommonTag::userParentTag));
    EXPECT_EQ (user[1]["categoryName"], "") << "a top-level tag has no category";
    EXPECT_EQ (user[1]["categoryUuid"], "00000000-0000-0000-0000-000000000000");
}

TEST_F (CoreItemServiceHelpersTest, addedDateIsLocalTimeInIsoForm)
{
    auto kick = fixture.file ("kick2.wav");
    const struct
    {
        const char* zone;
        const char* attribute; // nullptr: none
        const char* expected;
    } cases[] = {
        {"UTC0", nullptr, "1970-01-01T00:00:00.000Z"},
        {"TEST-1", nullptr, "1970-01-01T01:00:00.000+01:00"},
        {"UTC0", "86400123", "1970-01-02T00:00:00.123Z"},
        {"TEST-1", "86400123", "1970-01-02T01:00:00.123+01:00"},
        {"UTC0", "soon", "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases)
    {
        ScopedTimeZone zone (c.zone);
        if (c.attribute != nullptr)
            setAttributes (kick, SvAttribs::addedDate, c.attribute);
        else
            kick.removeAttribute (SvAttribs::addedDate);
        EXPECT_EQ (itemToJson (fixture.tags(), kick, false)["addedDate"], c.expected) << c.zone << " " << c.attribute;
    }
}

TEST_F (CoreItemServiceHelpersTest, attributesAreTextsAndNullWithoutAny)
{
    EXPECT_TRUE (getAttributes (fixture.file ("break.rx2")).is_null());

    const auto attributes = getAttributes (fixture.file ("kick1.wav"));
    ASSERT_TRUE (attributes.is_object());
    EXPECT_EQ (attributes["fingerprint"], fixture.sharedHash.toStdString());
    EXPECT_EQ (attributes["pinned"], "1");
    EXPECT_TRUE (attributes["added_date"].is_string());
    EXPECT_FALSE (attributes.contains ("audio_swing")) << "never measured";
}

TEST_F (CoreItemServiceHelpersTest, findItemAcceptsUuidsWithAndWithoutHyphensOnly)
{
    harness.addRoute ("/api/v1/probe/*/item$", [this] (auto& request, auto& response, auto& session, auto&) {
        if (const auto item = findItemOrSendError (*fixture.library(), request, response, session))
            response.sendSimpleResponse (200, {}, item->getFileName());
    });
    const auto kick = fixture.file ("kick1.wav").getUuid();
    const struct
    {
        juce::String uuid;
        int status;
        juce::String body;
    } cases[] = {
        {kick.toDashedString(), 200, "kick1.wav\r\n"},
        {kick.toString(), 200, "kick1.wav\r\n"},
        {kick.toDashedString().toUpperCase(), 200, "kick1.wav\r\n"},
        {"%7B" + kick.toDashedString() + "%7D", 200, "kick1.wav\r\n"},
        {"00000000-0000-0000-0000-000000000000", 400, "Invalid UUID\r\n"},
        {"xyz", 400, "Invalid UUID\r\n"},
        {"-", 400, "Invalid UUID\r\n"},
        {juce::Uuid().toDashedString(), 404, "No such item\r\n"},
        {kick.toString().substring (0, 20), 404, "No such item\r\n"},
    };
    for (const auto& c : cases)
    {
        const auto reply = get ("/api/v1/probe/" + c.uuid + "/item");
        EXPECT_EQ (reply.status, c.status) << c.uuid;
        EXPECT_EQ (reply.body, c.body) << c.uuid;
    }
}
