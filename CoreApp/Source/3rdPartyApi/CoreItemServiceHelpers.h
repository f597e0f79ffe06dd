#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

class CloudItem;
class LocalApiRequest;
class LocalApiResponse;
class LocalApiSession;
class LocalSampleDatabase;

namespace svsdk
{
class TagManager;
}

/** What every item route of the plug-in API shares: finding the item a route's uuid names,
    and the JSON shapes of an item, its tags and its attributes that plug-ins read. Free
    functions without state, called on the request's worker thread; item reads use that
    thread's connection and each tag look-up takes the tag manager's lock.

    Every object is an nlohmann::json object and so keeps its keys in ascending byte order,
    whatever order they are set in. Uuids are written dashed and in lower case. */
namespace CoreItemServiceHelpers
{
/** The item named by the route's first wildcard, read with svsdk::uuidFromText (with or
    without hyphens or braces; letters past "f" are skipped, never read as digits).
    Answers the request itself and returns nothing when it cannot: 400 "Invalid UUID" for an
    empty wildcard or the nil uuid, 404 "No such item" for a uuid the database does not hold.
    A caller stops handling the request when the pointer is empty. */
std::unique_ptr<CloudItem> findItemOrSendError (LocalSampleDatabase& database, const LocalApiRequest& request,
                                                LocalApiResponse& response, LocalApiSession& session);

/** The product id named by the route's first wildcard: decimal digits only, leading zeros
    allowed, the empty text being product 0. Any other character, or a value above
    2,147,483,647, answers 400 "Product ID invalid, should be an integer" and returns false;
    a caller stops handling the request then. A long digit string is refused rather than
    wrapped round to another product. */
bool extractProductId (const LocalApiRequest& request, LocalApiResponse& response, int& id);

/** The plug-in item object, every member always present but "tags":
    "addedDate" (ISO-8601 local time of the "added_date" attribute, 0 when absent or not a
    number), "hidden", "isAudio" (REX extensions included), "isCloudStoredItem",
    "isDirectory", "isOffline" (user content under an offline root), "isSyncedToStemvaultServer",
    "isUserContent", "name", "ownership" (see ownershipOf), "productId" (-1 when none), "uuid",
    and with withTags the tag list of the item's tags as "tags". */
nlohmann::json itemToJson (svsdk::TagManager& tags, const CloudItem& item, bool withTags);

/** "CloudStorage", "UserContent", "BoughtContent" (a synced item of the user's library),
    "Unclear" (an unsynced one) or "StoreContent" (an item of any other database), the first
    rule that holds in that order. */
juce::String ownershipOf (const CloudItem& item);

/** "added_date" in the framework's ISO-8601 form with separators, in local time:
    1970-01-01T01:00:00.000+01:00 for time 0 in a zone an hour ahead, "Z" for UTC. */
juce::String addedDateOf (const CloudItem& item);

/** One object per uuid, in the given order: "categoryName", "categoryUuid" (nil when the tag
    has no category), "name" (the tag manager's placeholder for an unknown uuid), "uuid".
    No uuids give an empty array. */
nlohmann::json getTags (svsdk::TagManager& tags, const std::vector<juce::Uuid>& uuids);
/** The tag list of the item's selected tags, in the order the database gives them. */
nlohmann::json getTags (svsdk::TagManager& tags, const CloudItem& item);

/** One member per stored attribute, its value as text (numbers too). The measured audio
    attributes are included only once the item has been measured. An item without any
    attribute gives JSON null, not an empty object. */
nlohmann::json getAttributes (const CloudItem& item);

/** The text's leading integer ("12ab" is 12, " -3" is -3), saturating at the 64-bit limits;
    fallback when it has no digits. */
juce::int64 leadingInteger (const juce::String& text, juce::int64 fallback);

/** True when the item's local path is absolute and names a file on disk; a folder under
    that name is not the item's file. */
bool hasLocalFile (const CloudItem& item);

/** Which form of the item's audio is on disk now, best first: "master" (its own file, when
    masterCounts and hasLocalFile), "preview" (the plain preview in the preview cache),
    "previewWithNoise" (the noisy one), else "none". */
juce::String qualityOf (const CloudItem& item, bool masterCounts);

/** The dashed, lower-case form of a uuid as a JSON string. */
std::string dashed (const juce::Uuid& uuid);
} // namespace CoreItemServiceHelpers
