/*
 * Gives the item and product route handlers their common steps: reading an id from the URL,
 * checking it, and turning items, tags and attributes into JSON. The two functions that read an id
 * send the error response themselves, so a handler only tests the result and returns. itemToJson()
 * builds on the smaller helpers for ownership, date, tags and uuid text, which handlers can also
 * call directly. Nothing is kept between calls.
 */
#include "CoreItemServiceHelpers.h"

#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/AudioAttributesTable.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileStatus.h"
#include "Previews/SvPreviewCachePaths.h"
#include "SvAttribs.h"
#include "Tags/TagManager.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace CoreItemServiceHelpers
{
namespace
{
/** The attribute as a count of milliseconds; 0 unless the whole text is an integer. */
juce::int64 millisecondsOf (const juce::String& text)
{
    // Stricter than leadingInteger(): "12ab" gives 0 here and 12 there. A lone "-" leaves no
    // digits and gives 0, and so does "+5", because only a minus sign is stripped.
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') ? trimmed.substring (1) : trimmed;
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return 0;
    return trimmed.getLargeIntValue();
}
} // namespace

juce::int64 leadingInteger (const juce::String& text, juce::int64 fallback)
{
    auto p = text.trimStart().getCharPointer();
    const bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;
    // Tested after the sign, so "-" and "-x" give the fallback and not 0.
    if (! juce::CharacterFunctions::isDigit (*p))
        return fallback;
    constexpr auto limit = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        const int digit = (int) (*p - '0');
        // The test comes before the multiplication, which could otherwise overflow. From
        // 922337203685477580 a next digit 7 gives exactly the limit, while 8 lowers the bound to
        // 922337203685477579 and the value sticks at the limit. Further digits leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    // The value is at most the positive limit, so negating it cannot overflow; the lowest result
    // is one above the smallest 64-bit number.
    return negative ? -value : value;
}

std::string dashed (const juce::Uuid& uuid)
{
    return uuid.toDashedString().toLowerCase().toStdString();
}

std::unique_ptr<CloudItem> findItemOrSendError (LocalSampleDatabase& database, const LocalApiRequest& request,
                                                LocalApiResponse& response, LocalApiSession&)
{
    const auto text = request.getUriWildcard (0);
    const auto uuid = svsdk::uuidFromText (text);
    // Refused before the database is asked, so malformed text gives 400 and only a well-formed
    // uuid can lead to 404.
    if (text.isEmpty() || uuid.isNull())
    {
        response.sendErrorState (400, {}, "Invalid UUID");
        return {};
    }
    auto item = std::make_unique<CloudItem> (&database, uuid);
    if (! item->isValid())
    {
        response.sendErrorState (404, {}, "No such item");
        return {};
    }
    return item;
}

bool extractProductId (const LocalApiRequest& request, LocalApiResponse& response, int& id)
{
    const auto text = request.getUriWildcard (0);
    juce::int64 value = 0;
    bool valid = text.containsOnly ("0123456789");
    // Stops at the first value above the int range. Each step starts from at most 2147483647, so
    // ten times that plus 9 still fits in 64 bits. "2147483648" fails on its last digit, and an
    // empty text skips the loop and gives 0.
    for (auto p = text.getCharPointer(); valid && ! p.isEmpty(); ++p)
    {
        value = value * 10 + (*p - '0');
        valid = value <= std::numeric_limits<int>::max();
    }
    if (! valid)
    {
        response.sendErrorState (400, {}, "Product ID invalid, should be an integer");
        return false;
    }
    // Written on success only; after a refusal the caller's variable is unchanged.
    id = (int) value;
    return true;
}

juce::String ownershipOf (const CloudItem& item)
{
    if (item.isCloudStoredItem())
        return "CloudStorage";
    if (item.isUserContent())
        return "UserContent";
    // An item without a database falls through to "StoreContent", like one from a database other
    // than the user's library.
    const auto* database = item.getDatabase();
    if (database != nullptr && database->isUserLibraryDatabase())
        return item.isSyncEnabled() ? "BoughtContent" : "Unclear";
    return "StoreContent";
}

juce::String addedDateOf (const CloudItem& item)
{
    return juce::Time (millisecondsOf (item.getAttribute (SvAttribs::addedDate))).toISO8601 (true);
}

nlohmann::json itemToJson (svsdk::TagManager& tags, const CloudItem& item, bool withTags)
{
    nlohmann::json object = nlohmann::json::object();
    object["name"] = item.getFileName().toStdString();
    object["uuid"] = dashed (item.getUuid());
    object["isDirectory"] = item.isDirectory();
    object["isOffline"] = ! item.isUserContentRootOnline();
    object["isUserContent"] = item.isUserContent();
    object["isCloudStoredItem"] = item.isCloudStoredItem();
    object["ownership"] = ownershipOf (item).toStdString();
    object["hidden"] = item.isHidden();
    object["addedDate"] = addedDateOf (item).toStdString();
    object["isSyncedToStemvaultServer"] = item.isFlagSet (CloudItemFlags::SYNCED);
    object["isAudio"] = item.hasAudioFileExtension (false);
    object["productId"] = item.findProductId();
    if (withTags)
        object["tags"] = getTags (tags, item);
    return object;
}

nlohmann::json getTags (svsdk::TagManager& tags, const std::vector<juce::Uuid>& uuids)
{
    // Made an array explicitly, because a default json value is null and would be sent as null
    // when there are no uuids.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& uuid : uuids)
    {
        const auto tag = tags.getTagWithId (uuid);
        // A braced list of pairs that each begin with a string becomes a JSON object, so one
        // object per tag is appended.
        list.push_back ({{"uuid", dashed (uuid)},
                         {"name", tag.name.toStdString()},
                         {"categoryUuid", dashed (tags.getCategoryUuid (uuid))},
                         {"categoryName", tags.getCategoryName (uuid).toStdString()}});
    }
    return list;
}

nlohmann::json getTags (svsdk::TagManager& tags, const CloudItem& item)
{
    return getTags (tags, item.getSelectedTagIds());
}

nlohmann::json getAttributes (const CloudItem& item)
{
    // The item's attribute map also carries all 22 audio values, 0 for a value never measured
    // (and a "no data" marker for an item never measured); those are not stored attributes.
    const auto measured = item.getAudioAttributes().measured;
    nlohmann::json attributes; // null until the first member is set
    for (const auto& [name, value] : item.getAllAttributes())
    {
        // -1 marks a name that is not an audio attribute. It must be ruled out before the id is
        // used as an index into measured.
        const auto audioId = AudioAttributesTable::getIdForAttributeIdentifier (name);
        if (name.isEmpty() || (audioId != -1 && ! measured[(size_t) audioId]))
            continue;
        attributes[name.toStdString()] = value.toString().toStdString();
    }
    return attributes;
}
bool hasLocalFile (const CloudItem& item)
{
    const auto path = item.getLocalFile();
    // The absolute test comes first because juce::File expects a full path; an empty or relative
    // one would be taken relative to the working directory.
    return juce::File::isAbsolutePath (path) && Sv::FileStatus::of (juce::File (path)).existsAsFile();
}

juce::String qualityOf (const CloudItem& item, bool masterCounts)
{
    // With both its own file and a plain preview on disk, an item is "master" when masterCounts is
    // true and "preview" when it is false.
    if (masterCounts && hasLocalFile (item))
        return "master";
    const auto hash = item.getSHA256();
    if (Sv::getPreviewCachePathForHash (hash, false).existsAsFile())
        return "preview";
    if (Sv::getPreviewCachePathForHash (hash, true).existsAsFile())
        return "previewWithNoise";
    return "none";
}
} // namespace CoreItemServiceHelpers
