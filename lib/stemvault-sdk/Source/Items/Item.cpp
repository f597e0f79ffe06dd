/*
 * Converts library items between the server's XML, the in-memory value and the JSON of the local
 * APIs. The XML side is lenient and replaces what is missing with defaults, while the JSON side is
 * strict and throws through the read helpers, which parseJson turns into a failed result.
 * Attribute values travel as text in both formats. Vectors come only from XML and the path is only
 * written to JSON, so a round trip through JSON loses both.
 */
#include "Items/Item.h"

#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace svsdk
{
namespace
{
using Json = nlohmann::json;

// A missing child and an empty one both give empty text. Where the difference matters,
// createFromXml looks the child up itself.
juce::String childText (const juce::XmlElement& element, const char* childName)
{
    if (const auto* child = element.getChildByName (childName))
        return child->getAllSubText();
    return {};
}

// Leading white space, an optional sign, then decimal digits; anything else ends the number.
// Digits beyond 64 bits wrap, which keeps the bit pattern of a flag word sent as unsigned.
juce::int64 parseLeadingInt64 (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    // A sign is consumed even when no digit follows; the result is then 0.
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    juce::uint64 value = 0;
    while (p.isDigit())
        value = value * 10 + (juce::uint64) (p.getAndAdvance() - '0');

    // Negating in unsigned arithmetic avoids signed overflow. "18446744073709551615" comes out as
    // -1, all 64 bits set.
    return (juce::int64) (negative ? 0 - value : value);
}

// The server writes this date as "2024-01-05 10:00:00" or "2024-01-05 10:00:00 +0100"; the
// programs expect milliseconds since 1970 UTC. A value without "-" is already a number.
juce::String convertFavouriteAddedDate (const juce::String& value)
{
    if (! value.containsChar ('-'))
        return value;

    auto iso = value;
    const auto firstBlank = iso.indexOfChar (' ');
    if (firstBlank >= 0)
        iso = iso.replaceSection (firstBlank, 1, "T");
    // Must follow the replacement above, which saves the blank between date and time: "2024-01-05
    // 10:00:00 +0100" becomes "2024-01-05T10:00:00+0100".
    iso = iso.removeCharacters (" ");
    return juce::String (juce::Time::fromISO8601 (iso).toMilliseconds());
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// Each value is flattened to text, so a number stored in the map comes back from JSON as a string.
// The entries follow the map's order, sorted by name.
Json attributeArray (const std::map<juce::String, juce::var>& map)
{
    auto array = Json::array();
    for (const auto& [name, value] : map)
        array.push_back ({ { "name", toStd (name) }, { "value", toStd (value.toString()) } });
    return array;
}

// Uses the library's own exception type and its number for a wrong value type, so that callers
// handle these errors and the library's alike, with the key named in the message.
[[noreturn]] void throwTypeError (const Json& value, const char* key, const char* expected)
{
    throw Json::type_error::create (302,
                                    std::string ("\"") + key + "\" must be " + expected + ", but is "
                                        + value.type_name(),
                                    &value);
}

juce::String readString (const Json& object, const char* key)
{
    // at() itself throws out_of_range for a missing key, and type_error when the parent is not an
    // object, such as a bare string in the tags array.
    const auto& value = object.at (key);
    if (! value.is_string())
        throwTypeError (value, key, "a string");
    return fromStd (value.get_ref<const std::string&>());
}

// Only a JSON boolean passes; 1 and "true" are refused.
bool readBool (const Json& object, const char* key)
{
    const auto& value = object.at (key);
    if (! value.is_boolean())
        throwTypeError (value, key, "a boolean");
    return value.get<bool>();
}

// A fraction is cut towards zero, 3.7 to 3. Integers skip the range check, so an unsigned flag
// word above the signed range keeps its bit pattern, as in parseLeadingInt64.
juce::int64 readInt64 (const Json& object, const char* key)
{
    const auto& value = object.at (key);
    if (! value.is_number())
        throwTypeError (value, key, "a number");

    if (value.is_number_float())
    {
        // Converting an out-of-range double is undefined; refuse it instead.
        const auto d = value.get<double>();
        // The limits are -2^63, included, and 2^63, excluded, both exact as doubles. The negated
        // form also refuses NaN.
        if (! (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            throw Json::out_of_range::create (406, std::string ("\"") + key + "\" is out of range", &value);
    }
    return value.get<juce::int64>();
}

// A null array counts as an empty one.
const Json::array_t& readArray (const Json& object, const char* key)
{
    // Static because a reference to it is returned. In the other case the reference points into
    // the caller's object and lives only as long as that does.
    static const Json::array_t empty;
    const auto& value = object.at (key);
    if (value.is_null())
        return empty;
    if (! value.is_array())
        throwTypeError (value, key, "an array");
    return value.get_ref<const Json::array_t&>();
}

void readAttributeArray (const Json& object, const char* key, std::map<juce::String, juce::var>& into)
{
    for (const auto& element : readArray (object, key))
    {
        // Read before the map is touched, so a bad value adds no entry. When a name occurs twice,
        // the later value wins.
        auto value = readString (element, "value");
        into[readString (element, "name")] = std::move (value);
    }
}
} // namespace

Item Item::createFromXml (const juce::XmlElement* element)
{
    Item item;
    if (element == nullptr)
        return item;

    const auto& e = *element;
    item.uuid = uuidFromText (childText (e, "uuid"));
    item.flags = parseLeadingInt64 (childText (e, "flags"));
    item.parentUuid = uuidFromText (childText (e, "parent_uuid"));
    // Only the exact text "true" counts; "1" or "True" reads as false.
    item.isDirectory = childText (e, "directory") == "true";
    item.description = childText (e, "description");
    item.bpm = childText (e, "bpm");
    item.name = childText (e, "name");

    // An explicit element wins, so "false" there overrides a deletion date. Without it, the mere
    // presence of deleted_at, even empty, marks the item as deleted.
    if (const auto* deletedChild = e.getChildByName ("deleted"))
        item.deleted = deletedChild->getAllSubText() == "true";
    else
        item.deleted = e.getChildByName ("deleted_at") != nullptr;

    // Stored before the attributes block is read, so an entry named "fingerprint" there replaces
    // it. A cloud_data element without a fingerprint stores empty text, not nothing.
    if (const auto* cloudData = e.getChildByName ("cloud_data"))
        item.attributes["fingerprint"] = childText (*cloudData, "fingerprint");

    if (const auto* tags = e.getChildByName ("tags"))
    {
        for (const auto* tag : tags->getChildIterator())
        {
            const auto text = childText (*tag, "uuid");
            // Also passes over text nodes and tags without a uuid child, for which childText gives
            // empty text.
            if (text.isNotEmpty())
                item.tags.push_back (uuidFromText (text));
        }
    }

    if (const auto* block = e.getChildByName ("attributes"))
        extractAttributes (*block, item.attributes);
    if (const auto* block = e.getChildByName ("audio_attributes"))
        extractAttributes (*block, item.audioAttributes);

    if (const auto* vectors = e.getChildByName ("vectors"))
    {
        // Set before the loop, so that an empty block can be told from a missing one.
        item.vectorsPresent = true;
        for (const auto* v : vectors->getChildWithTagNameIterator ("vector"))
        {
            Vector vector;
            vector.name = v->getStringAttribute ("name");
            vector.status = v->getStringAttribute ("status");
            vector.digest = v->getStringAttribute ("digest");
            vector.encoding = v->getStringAttribute ("encoding");
            vector.dimension = v->getIntAttribute ("dimension");
            vector.data = v->getAllSubText().trim();
            item.vectors.push_back (std::move (vector));
        }
    }

    return item;
}

void Item::extractAttributes (const juce::XmlElement& block, std::map<juce::String, juce::var>& into)
{
    for (const auto* child : block.getChildIterator())
    {
        if (child->isTextElement())
            continue;

        const auto key = child->getStringAttribute ("name");
        if (key.isEmpty())
            continue;

        auto value = child->getAllSubText();
        // Applies to both attribute blocks, because createFromXml reads both through this method.
        if (key == "favourite_added_date")
            value = convertFavouriteAddedDate (value);
        into[key] = value;
    }
}

// A name stored with an empty value returns that value, not the default.
juce::var Item::getAttribute (const juce::String& name, const juce::var& defaultValue) const
{
    const auto found = attributes.find (name);
    return found != attributes.end() ? found->second : defaultValue;
}

nlohmann::json Item::toJson() const
{
    // Starts as an explicit array so that an item without tags is written as [] and not as null.
    auto tagArray = Json::array();
    for (const auto& tag : tags)
        tagArray.push_back ({ { "uuid", toStd (tag.toDashedString()) } });

    return {
        { "uuid", toStd (uuid.toDashedString()) },
        { "flags", flags },
        { "parent_uuid", toStd (parentUuid.toDashedString()) },
        { "directory", isDirectory },
        { "description", toStd (description) },
        { "bpm", toStd (bpm) },
        { "name", toStd (name) },
        { "deleted", deleted },
        { "path", toStd (path) },
        { "tags", std::move (tagArray) },
        { "attributes", attributeArray (attributes) },
        { "audio_attributes", attributeArray (audioAttributes) },
        { "sdk_fields_preview_link", toStd (previewLink) },
        { "sdk_fields_download_link", toStd (downloadLink) },
    };
}

// Fills a local item, so an exception at any key leaves nothing half-read behind.
Item Item::fromJson (const nlohmann::json& json)
{
    Item item;
    item.uuid = uuidFromText (readString (json, "uuid"));
    item.flags = readInt64 (json, "flags");
    item.parentUuid = uuidFromText (readString (json, "parent_uuid"));
    item.isDirectory = readBool (json, "directory");
    item.description = readString (json, "description");
    item.bpm = readString (json, "bpm");
    item.name = readString (json, "name");
    item.deleted = readBool (json, "deleted");

    for (const auto& tag : readArray (json, "tags"))
        item.tags.push_back (uuidFromText (readString (tag, "uuid")));
    readAttributeArray (json, "attributes", item.attributes);
    readAttributeArray (json, "audio_attributes", item.audioAttributes);

    item.previewLink = readString (json, "sdk_fields_preview_link");
    item.downloadLink = readString (json, "sdk_fields_download_link");
    return item;
}

juce::Result Item::parseJson (const nlohmann::json& json, Item& item)
{
    try
    {
        // On success the whole item is replaced, so a path or vectors it held before are gone. On
        // a throw the assignment is not reached.
        item = fromJson (json);
        return juce::Result::ok();
    }
    catch (const nlohmann::json::exception& e)
    {
        return juce::Result::fail ("Item::fromJson: " + juce::String (e.what()));
    }
}
} // namespace svsdk
