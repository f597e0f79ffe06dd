/*
 * Exercises reading an item from server XML, writing it to JSON and reading that JSON back. The
 * XML tests wrap small fragments in a root element and compare single fields, and the JSON tests
 * start from an item that toJson has written. Reading XML is lenient and falls back to defaults,
 * whereas fromJson throws on missing keys and on wrong types such as text for the flags; parseJson
 * reports such a failure as a result instead.
 */
#include "Items/Item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using svsdk::Item;

namespace
{
// parseXML gives null for broken markup and createFromXml turns null into a default item, so a
// typo in a test's XML shows up as a random uuid and default fields, not as a crash.
Item itemFromXml (const juce::String& children)
{
    const auto xml = juce::parseXML ("<cloud_item>" + children + "</cloud_item>");
    return Item::createFromXml (xml.get());
}

// The marker for an absent key lets a test tell it from a key stored with an empty value, which is
// what an empty cloud_data element gives for fingerprint.
juce::String attributeText (const Item& item, const char* name)
{
    const auto it = item.attributes.find (name);
    return it == item.attributes.end() ? juce::String ("<missing>") : it->second.toString();
}

// A server item with irregular parts mixed in: text after the flag number, an upper-case parent
// id, markup inside the description, tags without a usable uuid, an attribute with an empty name,
// a repeated name and a foreign element among the vectors. The JSON round trip uses the same text.
const char* const fullItemXml = R"(
    <uuid>4eb5d41e-dcc0-438c-ba7c-159d5916cbdf</uuid>
    <flags>  +42abc</flags>
    <parent_uuid>19CD5F78-5555-4DE3-913D-269A02ABB1CD</parent_uuid>
    <directory>true</directory>
    <description>Warm <b>pad</b></description>
    <bpm>120.00</bpm>
    <name>pad.wav</name>
    <cloud_data><fingerprint>aaaa</fingerprint></cloud_data>
    <tags>
        <tag><uuid>cb9aa318-458b-41b7-a733-0688a46bf347</uuid></tag>
        <whatever><uuid>754e51e4-9cac-4760-8451-f339a5b32867</uuid></whatever>
        <tag><name>no id</name></tag>
        <tag><uuid></uuid></tag>
    </tags>
    <attributes>
        <attribute name="product_id">p1</attribute>
        <attribute name="fingerprint">bbbb</attribute>
        <attribute name="">skipped</attribute>
        <attribute name="points">1</attribute>
        <attribute name="points">2</attribute>
    </attributes>
    <audio_attributes><attribute name="file_duration">1.5</attribute></audio_attributes>
    <vectors>
        <vector name="harmony" status="ok" digest="d1" encoding="f32le+base64" dimension="192">
            AAAA
        </vector>
        <other name="ignored"/>
        <vector name="rhythm" status="pending"/>
    </vectors>)";
} // namespace

TEST (ItemTest, readsEveryFieldOfAServerItem)
{
    const auto item = itemFromXml (fullItemXml);

    EXPECT_EQ (item.uuid.toDashedString(), "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf");
    // Leading blanks and a plus sign are accepted, and reading stops at the first character that
    // is not a digit.
    EXPECT_EQ (item.flags, 42);
    EXPECT_EQ (item.parentUuid.toDashedString(), "19cd5f78-5555-4de3-913d-269a02abb1cd");
    EXPECT_TRUE (item.isDirectory);
    EXPECT_EQ (item.description, "Warm pad");
    EXPECT_EQ (item.bpm, "120.00");
    EXPECT_EQ (item.name, "pad.wav");
    EXPECT_FALSE (item.deleted);

    // Two of the four children are skipped, one for having no uuid element and one for an empty
    // uuid. The element called whatever counts, so the child's own tag name plays no part.
    ASSERT_EQ (item.tags.size(), 2u);
    EXPECT_EQ (item.tags[0].toDashedString(), "cb9aa318-458b-41b7-a733-0688a46bf347");
    EXPECT_EQ (item.tags[1].toDashedString(), "754e51e4-9cac-4760-8451-f339a5b32867");

    // Five entries leave three keys: the one with an empty name is dropped, and points appears
    // twice.
    EXPECT_EQ (item.attributes.size(), 3u);
    EXPECT_EQ (attributeText (item, "product_id"), "p1");
    EXPECT_EQ (attributeText (item, "fingerprint"), "bbbb"); // the attributes block wins over cloud_data
    EXPECT_EQ (attributeText (item, "points"), "2");        // the last of equal names wins
    EXPECT_EQ (item.audioAttributes.at ("file_duration").toString(), "1.5");

    EXPECT_TRUE (item.vectorsPresent);
    ASSERT_EQ (item.vectors.size(), 2u);
    EXPECT_EQ (item.vectors[0].name, "harmony");
    EXPECT_EQ (item.vectors[0].status, "ok");
    EXPECT_EQ (item.vectors[0].digest, "d1");
    EXPECT_EQ (item.vectors[0].encoding, "f32le+base64");
    EXPECT_EQ (item.vectors[0].dimension, 192);
    // The line breaks and blanks around the text in the XML are trimmed away.
    EXPECT_EQ (item.vectors[0].data, "AAAA");
    EXPECT_EQ (item.vectors[1].status, "pending");
    EXPECT_EQ (item.vectors[1].data, "");
    EXPECT_EQ (item.vectors[1].dimension, 0);
}

TEST (ItemTest, missingAndOddChildrenTakeTheirDefaults)
{
    const auto bare = itemFromXml ("");
    // A missing uuid gives a null id, unlike a default constructed item, which gets a fresh one.
    // An absent id in server data therefore stays recognisable.
    EXPECT_TRUE (bare.uuid.isNull());
    EXPECT_TRUE (bare.parentUuid.isNull());
    EXPECT_EQ (bare.flags, 0);
    EXPECT_FALSE (bare.isDirectory);
    EXPECT_FALSE (bare.deleted);
    EXPECT_FALSE (bare.vectorsPresent);
    EXPECT_TRUE (bare.attributes.empty());

    EXPECT_FALSE (itemFromXml ("<directory>TRUE</directory>").isDirectory);
    // The flag records that the element was there even when it was empty, which tells an empty
    // list from no list at all.
    EXPECT_TRUE (itemFromXml ("<vectors/>").vectorsPresent);
    EXPECT_TRUE (itemFromXml ("<vectors/>").vectors.empty());
    EXPECT_EQ (attributeText (itemFromXml ("<cloud_data/>"), "fingerprint"), "");

    const Item fromNull = Item::createFromXml (nullptr);
    EXPECT_FALSE (fromNull.uuid.isNull()); // a default item has a fresh id
    EXPECT_EQ (fromNull.flags, 0);
}

// Digits count up to the first character that cannot belong to the number, so 12 34 gives 12, and
// text without a leading number gives 0.
TEST (ItemTest, flagWordReadsItsLeadingInteger)
{
    const std::pair<const char*, juce::int64> cases[] = {
        { "<flags>-7</flags>", -7 },
        { "<flags>abc</flags>", 0 },
        { "<flags>12 34</flags>", 12 },
        { "<flags>9223372036854775807</flags>", std::numeric_limits<juce::int64>::max() },
        { "<flags>18446744073709551615</flags>", -1 }, // the same 64 bits sent as unsigned
    };
    for (const auto& [xml, flags] : cases)
        EXPECT_EQ (itemFromXml (xml).flags, flags) << xml;
}

// An explicit deleted element wins over a deletion date, and its text must be exactly true in
// lower case. Without it, the mere presence of deleted_at marks the item, even when that element
// is empty.
TEST (ItemTest, deletedMarkerFollowsTheExplicitFlagFirst)
{
    const std::pair<const char*, bool> cases[] = {
        { "<deleted>false</deleted><deleted_at>2024-01-01</deleted_at>", false },
        { "<deleted_at/>", true },
        { "<deleted>true</deleted>", true },
        { "<deleted>True</deleted>", false },
        { "", false },
    };
    for (const auto& [xml, deleted] : cases)
        EXPECT_EQ (itemFromXml (xml).deleted, deleted) << xml;
}

// A date without an offset is taken as UTC, and an offset is subtracted: 10:00 at +0100 is 09:00
// UTC, 3600000 ms less than the first row, and 10:00 at -02:30 is 12:30 UTC, 9000000 ms more. Text
// that cannot be read gives 0.
TEST (ItemTest, favouriteAddedDateBecomesUtcMilliseconds)
{
    const std::pair<const char*, const char*> cases[] = {
        { "2024-01-05 10:00:00", "1704448800000" },
        { "2024-01-05 10:00:00 +0100", "1704445200000" },
        { "2024-01-05 10:00:00 -02:30", "1704457800000" },
        { "1704448800000", "1704448800000" }, // already a number
        { "2024-01-05 nonsense", "0" },
    };
    for (const auto& [text, expected] : cases)
    {
        const auto item = itemFromXml (juce::String ("<attributes><a name=\"favourite_added_date\">") + text
                                       + "</a></attributes>");
        EXPECT_EQ (attributeText (item, "favourite_added_date"), expected) << text;
    }
}

TEST (ItemTest, defaultItemWritesEveryJsonKey)
{
    const Item item;
    const auto json = item.toJson();

    // Six texts, three arrays, the flags, two booleans and two ids make 14. The vectors are not
    // among them.
    EXPECT_EQ (json.size(), 14u);
    for (const char* key : { "description", "bpm", "name", "path", "sdk_fields_preview_link", "sdk_fields_download_link" })
        EXPECT_EQ (json.at (key), "") << key;
    for (const char* key : { "tags", "attributes", "audio_attributes" })
        EXPECT_EQ (json.at (key), nlohmann::json::array()) << key;
    EXPECT_EQ (json.at ("flags"), 0);
    EXPECT_EQ (json.at ("directory"), false);
    EXPECT_EQ (json.at ("deleted"), false);
    EXPECT_EQ (json.at ("uuid").get<std::string>().size(), 36u);
    EXPECT_NE (json.at ("uuid"), json.at ("parent_uuid"));
}

TEST (ItemTest, jsonRoundTripKeepsEverythingButPathAndVectors)
{
    auto item = itemFromXml (fullItemXml);
    item.flags = std::numeric_limits<juce::int64>::min();
    item.previewLink = "https://example.invalid/p.mp3";
    item.downloadLink = "https://example.invalid/d";
    item.path = "/samples/pad.wav";
    item.attributes["number"] = 3.5;
    item.name = juce::String::fromUTF8 ("pad \xc3\xa9t\xc3\xa9.wav");

    const auto json = item.toJson();
    // Fingerprint leads although product_id came first in the XML, so the JSON does not keep the
    // order of arrival.
    EXPECT_EQ (json.at ("attributes").at (0), (nlohmann::json { { "name", "fingerprint" }, { "value", "bbbb" } }));
    EXPECT_EQ (json.at ("tags").at (0), (nlohmann::json { { "uuid", "cb9aa318-458b-41b7-a733-0688a46bf347" } }));

    // Going through dump and parse covers the escaping of text and the writing of numbers along
    // with the field mapping.
    const auto back = Item::fromJson (nlohmann::json::parse (json.dump()));
    EXPECT_EQ (back.uuid, item.uuid);
    EXPECT_EQ (back.parentUuid, item.parentUuid);
    EXPECT_EQ (back.flags, item.flags);
    EXPECT_EQ (back.isDirectory, item.isDirectory);
    EXPECT_EQ (back.description, item.description);
    EXPECT_EQ (back.bpm, item.bpm);
    EXPECT_EQ (back.name, item.name);
    EXPECT_EQ (back.deleted, item.deleted);
    EXPECT_EQ (back.tags, item.tags);
    EXPECT_EQ (back.previewLink, item.previewLink);
    EXPECT_EQ (back.downloadLink, item.downloadLink);
    EXPECT_EQ (back.attributes.size(), item.attributes.size());
    EXPECT_TRUE (back.attributes.at ("number").isString()); // values come back as text
    EXPECT_EQ (back.attributes.at ("number").toString(), "3.5");
    EXPECT_EQ (back.audioAttributes.at ("file_duration").toString(), "1.5");
    EXPECT_EQ (back.path, "");
    EXPECT_TRUE (back.vectors.empty());
    EXPECT_FALSE (back.vectorsPresent);
}

TEST (ItemTest, malformedJsonIsRejectedWithTheLibrarysError)
{
    const auto valid = Item().toJson();
    // Returns a copy of the valid JSON with one key replaced, so a case can fail for that key
    // alone.
    const auto with = [&valid] (const char* key, nlohmann::json value) {
        auto json = valid;
        json[key] = std::move (value);
        return json;
    };
    auto missing = valid;
    missing.erase ("sdk_fields_download_link");

    EXPECT_THROW (Item::fromJson (with ("flags", "42")), nlohmann::json::type_error);
    EXPECT_THROW (Item::fromJson (with ("flags", true)), nlohmann::json::type_error);
    // 1.0e300 does not fit into 64 bits and is rejected, while the 3.9 further down fits and is
    // cut to 3.
    EXPECT_THROW (Item::fromJson (with ("flags", 1.0e300)), nlohmann::json::out_of_range);
    EXPECT_THROW (Item::fromJson (with ("uuid", 7)), nlohmann::json::type_error);
    EXPECT_THROW (Item::fromJson (with ("directory", 1)), nlohmann::json::type_error);
    EXPECT_THROW (Item::fromJson (with ("tags", nlohmann::json::object())), nlohmann::json::type_error);
    // The entry has a name but no value, so it fails as a missing key and not as a wrong type.
    EXPECT_THROW (Item::fromJson (with ("attributes", nlohmann::json::array ({ { { "name", "x" } } }))),
                  nlohmann::json::out_of_range);
    EXPECT_THROW (Item::fromJson (missing), nlohmann::json::out_of_range);
    EXPECT_THROW (Item::fromJson (nlohmann::json::array()), nlohmann::json::type_error);

    EXPECT_EQ (Item::fromJson (with ("flags", 3.9)).flags, 3);
    EXPECT_TRUE (Item::fromJson (with ("tags", nullptr)).tags.empty());

    // A failed parseJson names the offending key in its message and leaves the target as it was,
    // so a caller can keep using the old item.
    Item target;
    target.name = "unchanged";
    const auto result = Item::parseJson (with ("flags", "42"), target);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("flags")) << result.getErrorMessage();
    EXPECT_EQ (target.name, "unchanged");
    EXPECT_TRUE (Item::parseJson (valid, target).wasOk());
}

TEST (ItemTest, attributeReadsFallBackToTheDefaultOnlyWhenMissing)
{
    svsdk::Item item;
    item.attributes["points"] = 0;
    // The stored 0 must come back although it reads as false: the fallback depends on the key
    // being absent, not on the value.
    EXPECT_EQ (item.getAttribute ("points", -1), juce::var (0));
    EXPECT_EQ (item.getAttribute ("product_id", -1), juce::var (-1));
}
