/*
 * Plays the server side of a cloud account in memory: it fills itself from a fixture, answers the
 * account's web requests, and lets the surrounding program read or change the same state directly.
 * handle takes the mutex, picks a route by path and method, and the route methods then work with
 * the lock already held. Methods that take the mutex themselves must not be called from a route,
 * since it is not recursive. Items and collections are found by a normalised uuid, while separate
 * order lists keep the sequence in which they are reported. Times come from one clock that can be
 * pinned, and removed items leave a record behind.
 */
#include "DevCloudAccountState.h"

#include "DevCloudCatalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace devcloud
{
namespace
{
const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Cuts the path at its slashes, starting after the leading one: "/api/tags/x.xml" gives "api",
// "tags", "x.xml". A trailing slash gives an empty last segment, so the number of segments, by
// which the routes tell requests apart, goes up by one.
std::vector<std::string> splitPath (const std::string& path)
{
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size())
    {
        auto end = path.find ('/', start);
        if (end == std::string::npos)
            end = path.size();
        segments.push_back (path.substr (start, end - start));
        start = end + 1;
    }
    return segments;
}

/** "abc.xml" → "abc"; the name unchanged without the suffix. */
std::string withoutXmlSuffix (const std::string& name)
{
    return name.size() > 4 && name.compare (name.size() - 4, 4, ".xml") == 0 ? name.substr (0, name.size() - 4) : name;
}

// The whole text has to be a decimal number: "12" gives 12, while "12x" and empty text give the
// fallback. Callers choose a fallback that means "none" to them, such as 0 for a time or -1 for a
// product id.
long long toNumber (const std::string& text, long long fallback)
{
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const auto value = std::strtoll (text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? value : fallback;
}

void removeAll (std::vector<std::string>& keys, const std::string& value)
{
    keys.erase (std::remove (keys.begin(), keys.end(), value), keys.end());
}

void addOnce (std::vector<std::string>& keys, const std::string& value)
{
    if (std::find (keys.begin(), keys.end(), value) == keys.end())
        keys.push_back (value);
}

// The shared answer of requests that return no data. It has to stay below xmlHeader, because
// objects at namespace scope are initialised in the order they are defined within a source file.
const Reply ok = Reply::xml (200, xmlHeader + "<ok>true</ok>\n");
} // namespace

// Brings the spellings of one uuid to a single form by dropping dashes and braces and lowering the
// case: "{AB-12}" becomes "ab12". The item and collection maps and their order lists hold this
// form, so each lookup has to go through here, while the records keep the uuid as it was sent.
std::string DevCloudAccountState::key (const std::string& uuid)
{
    std::string out;
    for (const auto c : uuid)
        if (c != '-' && c != '{' && c != '}')
            out += (char) std::tolower ((unsigned char) c);
    return out;
}

// Replaces the tags, items, collections and products with the fixture's, under one lock, so
// another thread sees no half-loaded state while it runs. Returns an empty string on success,
// otherwise a message naming the fixture part at fault. It stops at the first error and leaves
// what was loaded until then in place, so the state is not to be used after a failure.
std::string DevCloudAccountState::seed (const DevCloudFixture& fixture)
{
    const std::lock_guard<std::mutex> guard (lock);
    account = fixture;
    pointsBalance = fixture.pointsBalance;
    tags.clear();
    items.clear();
    itemOrder.clear();
    collections.clear();
    collectionOrder.clear();
    products.clear();
    removedItems.clear();
    // Zero unpins the clock, so now() goes back to the system time.
    serverTime = 0;

    for (const auto& element : xmlElements (fixture.tagsXml, "tag"))
    {
        Tag tag;
        const auto parent = xmlElements (element, "parent");
        auto own = element;
        if (! parent.empty())
        {
            tag.parentUuid = xmlText (parent.front(), "uuid");
            // The parent block holds a uuid of its own, which could be taken for the tag's. It is
            // cut out of a copy before the tag's fields are read; the 9 is the length of
            // "</parent>", so the closing mark goes too.
            own.erase (own.find ("<parent"), own.find ("</parent>") + 9 - own.find ("<parent"));
        }
        tag.uuid = xmlText (own, "uuid");
        tag.name = xmlText (own, "name");
        tag.colour = xmlText (own, "colour");
        tag.readOnly = xmlText (own, "read_only") == "true";
        if (tag.uuid.empty())
            return "tags.xml: a tag without uuid";
        tags.push_back (tag);
    }

    // Runs under the lock seed already holds. The folders go in before the fixture's items, the
    // library root first, so they lead the item order and the root exists as a parent for what
    // follows.
    auto addFolder = [this] (const std::string& uuid, const std::string& parent, const std::string& name)
    {
        Item folder;
        folder.uuid = uuid;
        folder.parentUuid = parent;
        folder.name = name;
        folder.directory = true;
        folder.updatedAt = fixtureChangeTime;
        items[key (uuid)] = folder;
        itemOrder.push_back (key (uuid));
    };
    addFolder (fixture.libraryRootUuid, {}, "Library");
    if (! fixture.cloudStorageFolderUuid.empty())
        addFolder (fixture.cloudStorageFolderUuid, fixture.libraryRootUuid, "Cloud Storage");

    for (const auto& element : xmlElements (fixture.itemsXml, "item"))
    {
        Item item;
        item.uuid = xmlText (element, "uuid");
        item.name = xmlText (element, "name");
        // Fixture items all start directly in the library root; a later request can move them.
        item.parentUuid = fixture.libraryRootUuid;
        item.productId = toNumber (xmlText (element, "product_id"), 0);
        item.updatedAt = fixtureChangeTime;
        for (const auto& tag : xmlElements (element, "tag"))
            item.tagUuids.push_back (tag);
        for (const auto& feature : {"harmony", "rhythm"})
            if (const auto vector = xmlText (element, std::string (feature) + "_vector"); ! vector.empty())
                item.vectors[feature] = vector;
        if (item.uuid.empty())
            return "items.xml: an item without uuid";
        items[key (item.uuid)] = item;
        itemOrder.push_back (key (item.uuid));
    }

    int position = 0;
    for (const auto& element : xmlElements (fixture.collectionsXml, "collection"))
    {
        Collection collection;
        collection.uuid = xmlText (element, "uuid");
        collection.name = xmlText (element, "name");
        // Counts from 1 through the whole fixture, and unfollowed collections use up a number too.
        collection.position = std::to_string (++position);
        collection.updatedAt = fixtureChangeTime;
        auto members = xmlElements (element, "item");
        for (const auto& range : xmlElements (element, "series_items")) // "first-last" of the series
        {
            const auto dash = range.find ('-');
            // "3-5" gives 3 and 5, because atoi stops at the dash. Without a dash, npos + 1 wraps
            // to 0 and the second read starts at the front again; that is harmless, as the check
            // below then refuses the range.
            const auto first = std::atoi (range.c_str()), last = std::atoi (range.c_str() + dash + 1);
            if (dash == std::string::npos || first < 1 || last < first)
                return "collections.xml: series_items needs first-last";
            for (int number = first; number <= last; ++number)
                members.push_back (DevCloudCatalogue::seriesItemUuid (number));
        }
        for (const auto& item : members)
        {
            collection.itemUuids.push_back (item);
            collection.membershipChangedAt[key (item)] = fixtureChangeTime;
        }
        // Just the exact text "false" unfollows, so a collection without the element counts as
        // followed.
        collection.followed = xmlText (element, "followed") != "false";
        if (const auto acl = xmlText (element, "acl"); ! acl.empty())
            collection.acl = acl;
        if (collection.uuid.empty())
            return "collections.xml: a collection without uuid";
        collections[key (collection.uuid)] = collection;
        // An unfollowed collection is stored but not listed: a request that names its uuid finds
        // it, while getCollections leaves it out.
        if (collection.followed) // the index lists the collections in this order
            collectionOrder.push_back (key (collection.uuid));
    }

    for (const auto& element : xmlElements (fixture.productsXml, "product"))
    {
        Product product;
        product.id = toNumber (xmlText (element, "id"), 0);
        product.name = xmlText (element, "name");
        product.price = product.originalPrice = toNumber (xmlText (element, "price"), 0);
        product.favouritedAt = toNumber (xmlText (element, "favourited_at"), 0);
        if (const auto gbp = xmlText (element, "gbp"); ! gbp.empty())
            product.gbpPrice = std::atof (gbp.c_str());
        // Ids have to be positive because buy and price turn a missing or malformed product_id
        // into -1, which must never match a product.
        if (product.id <= 0)
            return "products.xml: a product without a positive id";
        products[product.id] = product;
    }
    return {};
}

// Tells whether handle has a route for the path, so the two have to change together. rfind with
// position 0 is a test for a prefix; the trailing slash in the prefixes keeps out longer names
// such as "/api/collectionsX". The method is not considered here, as handle answers for a wrong
// one.
bool DevCloudAccountState::isAccountPath (const std::string& path)
{
    return path == "/api/me.xml" || path == "/api/tags.xml" || path.rfind ("/api/tags/", 0) == 0 ||
           path == "/api/cloud_items.xml" || path.rfind ("/api/cloud_items/", 0) == 0 || path == "/api/collections" ||
           path.rfind ("/api/collections/", 0) == 0 || path == "/api/shop/buy.xml" ||
           path == "/api/products/price.xml" || path == "/api/products/favourites.xml";
}

// Takes the mutex once for the whole request, so each request is applied as a unit. The routes
// below may call now(), holdsFolder and the methods ending in Locked, which do not lock, but not
// the public getters and setters that do. Order matters: fixed paths are compared before the
// patterns that take the third segment as a uuid.
Reply DevCloudAccountState::handle (const RecordedRequest& request, const std::string& apiBase)
{
    const auto& path = request.path;
    const auto& method = request.method;
    const auto segments = splitPath (path);
    const std::lock_guard<std::mutex> guard (lock);

    if (path == "/api/me.xml" && method == "GET")
        return accountDocument();
    // This path has two segments, which is how tagRoute knows that a tag is to be created or
    // updated.
    if (path == "/api/tags.xml")
        return method == "GET" ? tagsDocument() : method == "POST" ? tagRoute (request, segments) : Reply::notAllowed();
    if (segments.size() >= 3 && segments[1] == "tags")
        return tagRoute (request, segments);
    if (path == "/api/cloud_items.xml")
        return method == "POST" ? cloudItemsPost (request) : Reply::notAllowed();
    // Has to precede the pattern below, or "vectors" would be looked up as an item's uuid. The
    // bulk_show path stands before the collection pattern for the same reason.
    if (path == "/api/cloud_items/vectors")
        return method == "POST" ? vectors (request) : Reply::notAllowed();
    if (segments.size() >= 3 && segments[1] == "cloud_items")
        return cloudItemRoute (request, segments);
    if (path == "/api/collections/bulk_show.xml")
        return method == "GET" ? bulkShow (request, apiBase) : Reply::notAllowed();
    if (segments.size() >= 2 && segments[1] == "collections")
        return collectionRoute (request, segments, apiBase);
    if (path == "/api/shop/buy.xml")
        return method == "POST" ? buy (request) : Reply::notAllowed();
    if (path == "/api/products/price.xml")
        return method == "GET" ? price (request) : Reply::notAllowed();
    if (path == "/api/products/favourites.xml")
        return method == "GET" ? favourites() : Reply::notAllowed();
    return {};
}

Reply DevCloudAccountState::accountDocument() const
{
    std::string xml = xmlHeader + "<user>";
    // The user name stands in when the fixture gives no display name, so the element has text
    // whenever either is set.
    xml += xmlElement ("user_name", account.displayName.empty() ? account.userName : account.displayName);
    xml += xmlElement ("points_balance", std::to_string (pointsBalance));
    xml += xmlElement ("storage_limit", std::to_string (account.storageLimit));
    xml += xmlElement ("storage_used", std::to_string (account.storageUsed));
    for (const auto& [name, value] : account.extraFields)
        xml += xmlElement (name, value);
    return Reply::xml (200, xml + "</user>\n");
}

Reply DevCloudAccountState::tagsDocument() const
{
    std::string xml = xmlHeader + "<tags>\n";
    for (const auto& tag : tags)
    {
        xml += "  <tag>" + xmlElement ("uuid", tag.uuid) + xmlElement ("name", tag.name) +
               xmlElement ("colour", tag.colour) + xmlElement ("read_only", tag.readOnly ? "true" : "false");
        // A top-level tag has no parent element at all, in place of one with an empty uuid.
        if (! tag.parentUuid.empty())
            xml += "<parent>" + xmlElement ("uuid", tag.parentUuid) + "</parent>";
        xml += "</tag>\n";
    }
    return Reply::xml (200, xml + "</tags>\n");
}

// Serves three shapes of request, told apart by the number of segments: two to create or update a
// tag, three to change or delete one, four to add it to or take it from many items. The read-only
// check guards the first two; assigning a read-only tag to items is allowed.
Reply DevCloudAccountState::tagRoute (const RecordedRequest& request, const std::vector<std::string>& segments)
{
    auto findTag = [this] (const std::string& uuid)
    { return std::find_if (tags.begin(), tags.end(), [&] (const Tag& t) { return key (t.uuid) == key (uuid); }); };
    // Changes just the fields that were sent. A field sent empty counts as sent, so an empty
    // parent uuid makes the tag a top-level one.
    auto applyFields = [&request] (Tag& tag)
    {
        for (const auto& [field, member] : {std::pair ("tag[name]", &tag.name), std::pair ("tag[colour]", &tag.colour),
                                            std::pair ("tag[parent_tag_uuid]", &tag.parentUuid)})
            if (request.hasParameter (field))
                *member = request.parameter (field);
    };

    if (segments.size() == 2) // POST /api/tags.xml
    {
        const auto uuid = request.parameter ("tag[uuid]");
        if (uuid.empty() || request.parameter ("tag[name]").empty())
            return Reply::error (422, "a tag needs a uuid and a name");
        auto found = findTag (uuid);
        if (found == tags.end())
        {
            tags.push_back ({uuid, {}, {}, {}, false});
            // Taken anew after push_back, which may move the vector's storage and so end the
            // earlier iterator. The new tag holds nothing but its uuid until applyFields runs.
            found = tags.end() - 1;
        }
        else if (found->readOnly)
            return Reply::error (422, "the tag is read-only");
        applyFields (*found);
        return Reply::xml (200, xmlHeader + "<tag>" + xmlElement ("uuid", found->uuid) + "</tag>\n");
    }

    const auto uuid = withoutXmlSuffix (segments[2]);
    const auto found = findTag (uuid);
    if (found == tags.end())
        return Reply::error (404, "no such tag");

    if (segments.size() == 3)
    {
        if (found->readOnly)
            return Reply::error (422, "the tag is read-only");
        if (request.method == "PATCH")
        {
            applyFields (*found);
            return ok;
        }
        if (request.method == "DELETE")
        {
            // Copied before the erase, because found and the uuid it leads to are no longer valid
            // afterwards, while the loop below still needs the key.
            const auto gone = key (found->uuid);
            tags.erase (found);
            for (auto& [itemKey, item] : items)
            {
                const auto before = item.tagUuids.size();
                item.tagUuids.erase (std::remove_if (item.tagUuids.begin(), item.tagUuids.end(),
                                                     [&] (const std::string& t) { return key (t) == gone; }),
                                     item.tagUuids.end());
                // Items that did not carry the tag are not stamped, so they do not appear changed.
                if (item.tagUuids.size() != before)
                    stamp (item);
            }
            return ok;
        }
        return Reply::notAllowed();
    }

    const auto action = segments.size() == 4 ? segments[3] : std::string();
    if (request.method != "PATCH" || (action != "mass_add.xml" && action != "mass_remove.xml"))
        return {};
    // Unknown item uuids are passed over without an error, and the request still succeeds.
    for (const auto& itemUuid : request.parameters ("tag[cloud_item_uuids][]"))
        if (auto item = items.find (key (itemUuid)); item != items.end())
        {
            // Removing first serves both actions: for mass_add it keeps an item that already has
            // the tag from listing it twice, and the tag moves to the end of the list.
            removeAll (item->second.tagUuids, found->uuid);
            if (action == "mass_add.xml")
                item->second.tagUuids.push_back (found->uuid);
            stamp (item->second);
        }
    return ok;
}

long long DevCloudAccountState::getStorageLimit() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return account.storageLimit;
}

long long DevCloudAccountState::getStorageUsed() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return account.storageUsed;
}

void DevCloudAccountState::setStorageLimit (long long bytes)
{
    const std::lock_guard<std::mutex> guard (lock);
    account.storageLimit = bytes;
}

// Tells whether an upload of this size would go over the limit. Reaching it exactly is allowed:
// with 90 of 100 used, 10 more bytes fit and 11 do not. A negative size counts as zero. Nothing is
// reserved by asking; the use goes up when addStorageUsed is called.
bool DevCloudAccountState::wouldExceedStorage (long long bytes) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return account.storageUsed + std::max (0LL, bytes) > account.storageLimit;
}

// A negative number gives bytes back. The total stops at zero, so with 5 in use, taking away 8
// leaves 0.
void DevCloudAccountState::addStorageUsed (long long bytes)
{
    const std::lock_guard<std::mutex> guard (lock);
    account.storageUsed = std::max (0LL, account.storageUsed + bytes);
}

// The lookup is called from buy while the mutex is held, so it must not call a method of this
// object that locks. Without one, a purchase still succeeds but adds no items.
void DevCloudAccountState::setProductItemsLookup (std::function<ProductItems (long long)> lookup)
{
    const std::lock_guard<std::mutex> guard (lock);
    productItems = std::move (lookup);
}

// Called with an item's cloud_data_fingerprint when the item is deleted, again with the mutex
// held, so the same ban on locking calls applies. Without it, deleting files leaves the storage
// use as it was.
void DevCloudAccountState::setStoredSizeLookup (std::function<long long (const std::string&)> lookup)
{
    const std::lock_guard<std::mutex> guard (lock);
    storedSize = std::move (lookup);
}

// Expects the lock to be held. True just for a known item that is a directory, so a file cannot
// serve as a parent.
bool DevCloudAccountState::holdsFolder (const std::string& uuid) const
{
    const auto found = items.find (key (uuid));
    return found != items.end() && found->second.directory;
}

Reply DevCloudAccountState::cloudItemsPost (const RecordedRequest& request)
{
    const auto uuid = request.parameter ("cloud_item[uuid]");
    if (uuid.empty())
        return Reply::error (422, "cloud_item[uuid] is required");

    // One route, three requests: a create names the directory flag, a move or rename the
    // parent or the name, a set attribute any other field.
    if (request.hasParameter ("cloud_item[directory]"))
    {
        if (items.count (key (uuid)) != 0)
            return Reply::error (422, "the item exists");
        Item item;
        item.uuid = uuid;
        item.directory = request.parameter ("cloud_item[directory]") == "1";
        item.name = request.parameter ("cloud_item[name]");
        item.description = request.parameter ("cloud_item[description]");
        // A request without the field puts the item in the library root. A field that is present
        // is used as sent, so an empty one is not replaced by the root and has to pass the folder
        // check like any other.
        item.parentUuid = request.hasParameter ("cloud_item[parent_uuid]")
                              ? request.parameter ("cloud_item[parent_uuid]")
                              : account.libraryRootUuid;
        if (! holdsFolder (item.parentUuid))
            return Reply::error (422, "the parent folder is not in the library");
        // Just these fields are kept as attributes on a create. Other attributes need a request of
        // the third kind, which takes any name.
        for (const auto& field : {"pinned", "favourited_at", "bpm", "format", "cloud_data_fingerprint"})
            if (request.hasParameter ("cloud_item[" + std::string (field) + "]"))
                item.attributes[field] = request.parameter ("cloud_item[" + std::string (field) + "]");
        stamp (item);
        items[key (uuid)] = item;
        itemOrder.push_back (key (uuid));
        return Reply::xml (200, xmlHeader + "<cloud_item>" + xmlElement ("uuid", uuid) + "</cloud_item>\n");
    }

    const auto found = items.find (key (uuid));
    if (found == items.end())
        return Reply::error (404, "no such item");
    auto& item = found->second;

    if (request.hasParameter ("cloud_item[parent_uuid]") || request.hasParameter ("cloud_item[name]"))
    {
        // The parent is checked before anything is written, so a refused request that also carries
        // a name leaves the item wholly unchanged.
        const auto parent = request.parameter ("cloud_item[parent_uuid]");
        if (request.hasParameter ("cloud_item[parent_uuid]") && ! holdsFolder (parent))
            return Reply::error (422, "the parent folder is not in the library");
        if (request.hasParameter ("cloud_item[parent_uuid]"))
            item.parentUuid = parent;
        if (request.hasParameter ("cloud_item[name]"))
            item.name = request.parameter ("cloud_item[name]");
        stamp (item);
        return ok;
    }

    // The name between the brackets becomes the attribute's name. The prefix has 11 characters and
    // the closing bracket one more, so "cloud_item[bpm]", 15 long, gives the 3 characters from
    // position 11: "bpm". The uuid is left out because it names the item and is not a property to
    // set.
    for (const auto& [field, value] : request.formParameters)
        if (field.rfind ("cloud_item[", 0) == 0 && field.back() == ']' && field != "cloud_item[uuid]")
            item.attributes[field.substr (11, field.size() - 12)] = value;
    stamp (item);
    return ok;
}

Reply DevCloudAccountState::cloudItemRoute (const RecordedRequest& request, const std::vector<std::string>& segments)
{
    const auto uuid = withoutXmlSuffix (segments[2]);
    const auto found = items.find (key (uuid));
    if (found == items.end())
        return Reply::error (404, "no such item");

    if (segments.size() == 3)
    {
        if (request.method != "DELETE")
            return Reply::notAllowed();
        if (key (uuid) == key (account.libraryRootUuid))
            return Reply::error (422, "the library root stays");
        // The item goes with everything below it, and the use with the files' stored bytes.
        std::vector<std::string> gone{key (uuid)};
        // The list grows while it is walked: each entry adds its direct children, which are
        // visited in turn. With file C in folder B in folder A, it goes from A to A, B to A, B, C.
        // An index is used because push_back may move the vector's storage. Parents end up ahead
        // of their contents, and the removal records follow that order.
        for (size_t next = 0; next < gone.size(); ++next)
            for (const auto& [itemKey, item] : items)
                if (key (item.parentUuid) == gone[next])
                    gone.push_back (itemKey);
        for (const auto& itemKey : gone)
        {
            const auto& item = items.at (itemKey);
            // Just files with a stored fingerprint give bytes back, and this has to come before
            // the removal, which ends the item reference. The total is kept from going below zero.
            if (const auto fingerprint = item.attributes.find ("cloud_data_fingerprint");
                ! item.directory && fingerprint != item.attributes.end() && storedSize)
                account.storageUsed = std::max (0LL, account.storageUsed - storedSize (fingerprint->second));
            removeItemLocked (itemKey);
        }
        return ok;
    }

    const auto action = segments.size() == 4 ? segments[3] : std::string();
    if (request.method != "PATCH" || (action != "add_tag.xml" && action != "remove_tag.xml"))
        return {};
    // Each sent tag is taken out and, for an add, put back at the end, so repeating a request does
    // not list it twice. The tag is not looked up among the account's tags.
    for (const auto& tag : request.parameters ("cloud_item[tag_uuids][]"))
    {
        removeAll (found->second.tagUuids, tag);
        if (action == "add_tag.xml")
            found->second.tagUuids.push_back (tag);
    }
    stamp (found->second);
    return ok;
}

// Answers with JSON for the items asked for, each with the requested features. Unknown uuids are
// left out, so the caller has to match by uuid and not by position. The stored text of a feature
// decides its form: "ok" stands for generated values, text with a bar holds a digest and the
// values, and other text is passed on as the status.
Reply DevCloudAccountState::vectors (const RecordedRequest& request) const
{
    std::string features = request.parameter ("features");
    std::vector<std::string> wanted;
    // Splits at the commas. The test for empty text is needed because the loop would otherwise run
    // once and ask for a feature with an empty name.
    for (size_t start = 0; start <= features.size() && ! features.empty();)
    {
        auto end = features.find (',', start);
        if (end == std::string::npos)
            end = features.size();
        wanted.push_back (features.substr (start, end - start));
        start = end + 1;
    }

    // Escapes quotes and backslashes and drops control characters, which JSON strings may not hold
    // raw. The cast to unsigned char matters where char is signed: bytes of UTF-8 text above 0x7F
    // would otherwise be negative and be dropped as well.
    auto quoted = [] (const std::string& text)
    {
        std::string out = "\"";
        for (const auto c : text)
            if (c == '"' || c == '\\')
                out += std::string ("\\") + c;
            else if ((unsigned char) c >= 0x20)
                out += c;
        return out + "\"";
    };

    std::string json = "{\"items\":[";
    bool first = true;
    for (const auto& uuid : request.parameters ("cloud_item[uuid][]"))
    {
        const auto found = items.find (key (uuid));
        if (found == items.end())
            continue;
        json += (first ? "" : ",") + std::string ("{\"uuid\":") + quoted (found->second.uuid);
        first = false;
        for (const auto& feature : wanted)
        {
            const auto vector = found->second.vectors.find (feature);
            const auto state = vector == found->second.vectors.end() ? std::string ("pending") : vector->second;
            if (state == "ok")
            {
                std::string values;
                for (const auto value : generatedVector (found->second.uuid, feature))
                    values += (values.empty() ? "" : ",") + std::to_string (value);
                json += "," + quoted (feature) +
                        ":{\"status\":\"ok\",\"digest\":" + quoted (generatedDigest (found->second.uuid, feature)) +
                        ",\"vector\":[" + values + "]}";
                continue;
            }
            if (state.find ('|') == std::string::npos)
            {
                json += "," + quoted (feature) + ":{\"status\":" + quoted (state) + "}";
                continue;
            }
            // A missing entry was turned into "pending", which has no bar and was dealt with
            // above, so the iterator is valid here. "ab12|0.5,0.25" gives the digest "ab12" and
            // the vector [0.5,0.25]; the values are copied as text, so they have to be valid JSON
            // numbers already.
            const auto bar = vector->second.find ('|');
            json += "," + quoted (feature) +
                    ":{\"status\":\"ok\",\"digest\":" + quoted (vector->second.substr (0, bar)) + ",\"vector\":[" +
                    (bar == std::string::npos ? std::string() : vector->second.substr (bar + 1)) + "]}";
        }
        json += "}";
    }
    return {200, "application/json", json + "]}", {}};
}

// Two segments create a collection, three change or delete one, four carry out an action on it.
// Each change sets updatedAt from now().
Reply DevCloudAccountState::collectionRoute (const RecordedRequest& request, const std::vector<std::string>& segments,
                                             const std::string& apiBase)
{
    if (segments.size() == 2) // POST /api/collections
    {
        if (request.method != "POST")
            return Reply::notAllowed();
        const auto uuid = request.parameter ("collection[uuid]");
        if (uuid.empty() || request.parameter ("collection[name]").empty())
            return Reply::error (422, "a collection needs a uuid and a name");
        if (collections.count (key (uuid)) != 0)
            return Reply::error (422, "the collection exists");
        Collection collection;
        collection.uuid = uuid;
        collection.name = request.parameter ("collection[name]");
        collection.position = request.parameter ("collection[position]");
        collection.description = request.parameter ("collection[description]");
        if (request.hasParameter ("collection[acl]"))
            collection.acl = request.parameter ("collection[acl]");
        collection.userFavourites = request.parameter ("collection[user_favourites]") == "true";
        collection.updatedAt = now();
        collections[key (uuid)] = collection;
        collectionOrder.push_back (key (uuid));
        return Reply::xml (200, xmlHeader + collectionXml (collection, apiBase));
    }

    const auto uuid = withoutXmlSuffix (segments[2]);
    const auto found = collections.find (key (uuid));
    if (found == collections.end())
        return Reply::error (404, "no such collection");
    auto& collection = found->second;

    if (segments.size() == 3)
    {
        if (request.method == "DELETE")
        {
            // A deleted collection stays in the map with the time of its deletion, so bulkShow can
            // still report it as deleted. Its uuid therefore remains taken, and creating it again
            // is refused.
            collection.deletedAt = collection.updatedAt = now();
            ++collection.version;
            return ok;
        }
        if (request.method != "PUT")
            return Reply::notAllowed();
        for (const auto& [field, member] :
             {std::pair ("collection[name]", &collection.name),
              std::pair ("collection[description]", &collection.description),
              std::pair ("collection[position]", &collection.position), std::pair ("collection[acl]", &collection.acl)})
            if (request.hasParameter (field))
                *member = request.parameter (field);
        // Zero means not deleted, so sending anything but "true" brings a deleted collection back.
        if (request.hasParameter ("collection[deleted]"))
            collection.deletedAt = request.parameter ("collection[deleted]") == "true" ? now() : 0;
        // Unlike the fields above, tags and keywords are replaced as whole lists even when none
        // are sent, so a sender has to include the full lists each time.
        collection.tagUuids = request.parameters ("collection[tags][]");
        collection.keywords = request.parameters ("collection[keywords][]");
        for (const auto& part : request.fileParts)
            if (part.name == "collection[image]")
                collection.image = part.bytes;
        if (request.hasParameter ("collection[user_image]"))
            collection.userImage = request.parameter ("collection[user_image]") == "true";
        // The version rises with each PUT, and a higher one from the sender is taken over: from 3,
        // a sent 10 gives 10, while a sent 2 or a malformed number gives 4.
        collection.version = std::max (collection.version + 1, toNumber (request.parameter ("collection[version]"), 0));
        collection.updatedAt = now();
        return Reply::xml (200, xmlHeader + collectionXml (collection, apiBase));
    }

    const auto action = segments.size() == 4 ? segments[3] : std::string();
    if (action == "private_image_url" && request.method == "GET")
    {
        if (collection.image.empty())
            return Reply::error (404, "the collection has no picture");
        return {200, "text/plain", apiBase + "/storage/collection_images/" + key (uuid) + ".jpg", {}};
    }
    if (request.method != "POST")
        return Reply::notAllowed();
    if (action == "favourite.xml" || action == "unfavourite.xml")
    {
        collection.favourited = action == "favourite.xml";
        collection.updatedAt = now();
        return ok;
    }
    if (action == "mass_add.xml" || action == "mass_remove.xml")
    {
        for (const auto& item : request.parameters ("uuid[]"))
        {
            // Adding an item that is already a member moves it to the end instead of listing it
            // twice.
            removeAll (collection.itemUuids, item);
            if (action == "mass_add.xml")
                addOnce (collection.itemUuids, item);
            // The time is noted for a removal as well as an addition, so the entry outlasts the
            // membership and must not be read as a sign of it.
            collection.membershipChangedAt[key (item)] = now();
        }
        ++collection.version;
        collection.updatedAt = now();
        return ok;
    }
    return {};
}

// Expects the lock to be held by the route that calls it. Used for single answers and within
// bulkShow, so it adds no XML header.
std::string DevCloudAccountState::collectionXml (const Collection& collection, const std::string& apiBase) const
{
    const auto picture = apiBase + "/storage/collection_images/" + key (collection.uuid) + ".jpg";
    const bool isPrivate = collection.acl == "private";
    std::string xml = "<collection>" + xmlElement ("uuid", collection.uuid) +
                      xmlElement ("version", std::to_string (collection.version)) +
                      xmlElement ("deleted_at", std::to_string (collection.deletedAt)) +
                      xmlElement ("name", collection.name) + xmlElement ("description", collection.description) +
                      xmlElement ("author", account.displayName) + xmlElement ("author_image_url", "") +
                      xmlElement ("updated_at", std::to_string (collection.updatedAt)) + "<tags>";
    for (const auto& tag : collection.tagUuids)
        xml += "<tag>" + xmlElement ("uuid", tag) + "</tag>";
    xml += "</tags><keywords>";
    for (const auto& keyword : collection.keywords)
        xml += xmlElement ("keyword", keyword);
    xml += "</keywords>" + xmlElement ("user_image", collection.userImage ? "true" : "false") +
           xmlElement ("owned", collection.followed ? "true" : "false") + xmlElement ("favourited", collection.favourited ? "true" : "false") +
           xmlElement ("user_favourites", collection.userFavourites ? "true" : "false") +
           xmlElement ("position", collection.position) + xmlElement ("acl", collection.acl);
    const bool hasPicture = ! collection.image.empty();
    // At most one of the two picture addresses is filled. A private collection names the route
    // that hands out the storage address on request; any other gives the storage address directly.
    // Without a picture both are empty.
    xml += xmlElement ("private_image_url", hasPicture && isPrivate ? apiBase + "/api/collections/" +
                                                                          key (collection.uuid) + "/private_image_url"
                                                                    : "");
    xml += xmlElement ("public_image_url", hasPicture && ! isPrivate ? picture : "");
    return xml + "</collection>\n";
}

Reply DevCloudAccountState::bulkShow (const RecordedRequest& request, const std::string& apiBase) const
{
    std::string xml = xmlHeader + "<collections>\n";
    // Follows the order of the ids asked for and leaves out unknown ones. Deleted collections are
    // included, with their deleted_at time.
    for (const auto& id : request.parameters ("ids[]"))
        if (const auto found = collections.find (key (id)); found != collections.end())
            xml += collectionXml (found->second, apiBase);
    return Reply::xml (200, xml + "</collections>\n");
}

// On false, whether for an unknown collection or one without a picture, bytes is left as it was.
bool DevCloudAccountState::getCollectionImage (const std::string& uuid, std::string& bytes) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = collections.find (key (uuid));
    if (found == collections.end() || found->second.image.empty())
        return false;
    bytes = found->second.image;
    return true;
}

// Points are taken once per product: a repeated purchase costs nothing but still gets an order
// number of its own, which findOrder can trace to the product. A balance equal to the price is
// enough, and leaves 0. The balance is checked before anything changes, so a refused purchase has
// no effect.
Reply DevCloudAccountState::buy (const RecordedRequest& request)
{
    const auto found = products.find (toNumber (request.parameter ("product_id"), -1));
    if (found == products.end())
        return Reply::error (404, "no such product");
    auto& product = found->second;
    if (! product.purchased)
    {
        if (pointsBalance < product.price)
            return Reply::error (422, "Not enough points to buy " + product.name);
        pointsBalance -= product.price;
        product.purchased = true;
    }
    // As the store does, the bought items join the library, changed now, so that the next
    // library page since an earlier time brings them.
    if (productItems)
        for (const auto& [uuid, name] : productItems (product.id))
            if (items.count (key (uuid)) == 0)
                addItemLocked (uuid, name, product.id);
    const auto orderId = nextOrderId++;
    orders[orderId] = product.id;
    return Reply::xml (200, xmlHeader + "<order>" + xmlElement ("id", std::to_string (orderId)) +
                                xmlElement ("product_id", std::to_string (product.id)) + "</order>\n");
}

Reply DevCloudAccountState::price (const RecordedRequest& request) const
{
    const auto found = products.find (toNumber (request.parameter ("product_id"), -1));
    if (found == products.end())
        return Reply::error (404, "no such product");
    const auto& product = found->second;
    char gbp[32];
    std::snprintf (gbp, sizeof (gbp), "%.2f", product.gbpPrice);
    // This local hides the method now() and is a price, not a time: 0 once the product is
    // purchased, while originalPrice stays in the answer unchanged.
    const auto now = product.purchased ? 0 : product.price;
    return Reply::xml (
        200, xmlHeader + "<price>" + xmlElement ("originalPrice", std::to_string (product.originalPrice)) +
                 xmlElement ("priceNowForUser", std::to_string (now)) + xmlElement ("pointsSpentOnSeparateItems", "0") +
                 xmlElement ("priceIfItemsBoughtSeparately", std::to_string (product.originalPrice)) +
                 xmlElement ("isPartialPurchase", "false") +
                 xmlElement ("isPurchasedAlready", product.purchased ? "true" : "false") +
                 "<prices><price currency=\"gbp\">" + gbp + "</price></prices></price>\n");
}

Reply DevCloudAccountState::favourites() const
{
    std::string xml = xmlHeader + "<products>\n";
    for (const auto& [id, product] : products)
        if (product.favouritedAt > 0)
            xml += "<product>" + xmlElement ("id", std::to_string (id)) +
                   xmlElement ("favourited_at", std::to_string (product.favouritedAt)) + "</product>\n";
    return Reply::xml (200, xml + "</products>\n");
}

std::vector<DevCloudAccountState::Tag> DevCloudAccountState::getTags() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return tags;
}

std::vector<DevCloudAccountState::Item> DevCloudAccountState::getItems() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<Item> list;
    for (const auto& itemKey : itemOrder)
        list.push_back (items.at (itemKey));
    return list;
}

// Copies the item out, so the caller can go on using it after the lock is released. On false the
// argument is untouched; the other find methods work the same way.
bool DevCloudAccountState::findItem (const std::string& uuid, Item& item) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = items.find (key (uuid));
    if (found == items.end())
        return false;
    item = found->second;
    return true;
}

bool DevCloudAccountState::findCollection (const std::string& uuid, Collection& collection) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = collections.find (key (uuid));
    if (found == collections.end())
        return false;
    collection = found->second;
    return true;
}

std::vector<DevCloudAccountState::Collection> DevCloudAccountState::getCollections() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<Collection> all;
    for (const auto& uuid : collectionOrder)
        if (const auto found = collections.find (uuid); found != collections.end())
            all.push_back (found->second);
    return all;
}

bool DevCloudAccountState::findOrder (long long orderId, long long& productId) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = orders.find (orderId);
    if (found == orders.end())
        return false;
    productId = found->second;
    return true;
}

long long DevCloudAccountState::getPointsBalance() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return pointsBalance;
}

std::string DevCloudAccountState::getLibraryRootUuid() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return account.libraryRootUuid;
}

std::string DevCloudAccountState::getCloudStorageFolderUuid() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return account.cloudStorageFolderUuid;
}
} // namespace devcloud

namespace devcloud
{
// The clock for changes: the pinned time if one is set, else the system time in seconds. It reads
// serverTime without locking, so the caller has to hold the mutex, as getServerTime does.
long long DevCloudAccountState::now() const
{
    return serverTime != 0 ? serverTime : nowSeconds();
}

// Removes one item, not its contents, and needs the lock held. The key passed in must not be a
// reference into the map or itemOrder, because the erase comes before its last use.
void DevCloudAccountState::removeItemLocked (const std::string& itemKey)
{
    const auto found = items.find (itemKey);
    if (found == items.end())
        return;
    const auto& item = found->second;
    // Recorded before the erase, which ends the reference the fields are read through.
    removedItems.push_back ({item.uuid, item.parentUuid, item.name, item.directory, now()});
    items.erase (found);
    removeAll (itemOrder, itemKey);
}

std::vector<DevCloudAccountState::RemovedItem> DevCloudAccountState::getRemovedItems() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return removedItems;
}

// Pins the clock at the given second, so changes made after this get a known time; it does not
// advance by itself. Zero returns to the system time.
void DevCloudAccountState::setServerTime (long long seconds)
{
    const std::lock_guard<std::mutex> guard (lock);
    serverTime = seconds;
}

long long DevCloudAccountState::getServerTime() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return now();
}

// Stamps an item as a change on the server would, renaming it too if a name is given. An empty
// name keeps the old one, so this cannot clear a name.
bool DevCloudAccountState::touchItem (const std::string& uuid, const std::string& newName)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = items.find (key (uuid));
    if (found == items.end())
        return false;
    if (! newName.empty())
        found->second.name = newName;
    stamp (found->second);
    return true;
}

// Takes away this item alone. Unlike the DELETE route, it neither follows a folder's contents nor
// lowers the storage use.
bool DevCloudAccountState::removeItem (const std::string& uuid)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (items.count (key (uuid)) == 0)
        return false;
    removeItemLocked (key (uuid));
    return true;
}

void DevCloudAccountState::addItem (const std::string& uuid, const std::string& name, long long productId)
{
    const std::lock_guard<std::mutex> guard (lock);
    addItemLocked (uuid, name, productId);
}

// Apart from addItem because buy calls it with the lock already held. The item goes into the
// library root. A known uuid is replaced as a whole, tags and vectors included, but keeps its
// place in the order; the count has to be taken before the map is written, or a new item would
// never get a place.
void DevCloudAccountState::addItemLocked (const std::string& uuid, const std::string& name, long long productId)
{
    Item item;
    item.uuid = uuid;
    item.name = name;
    item.parentUuid = account.libraryRootUuid;
    item.productId = productId;
    stamp (item);
    if (items.count (key (uuid)) == 0)
        itemOrder.push_back (key (uuid));
    items[key (uuid)] = item;
}

// Sets the text the vectors route interprets: "ok", a status word, or a digest and values parted
// by a bar. The text is not checked here, and the item is not stamped, so its change time stays as
// it is.
bool DevCloudAccountState::setItemVectorState (const std::string& uuid, const std::string& feature,
                                               const std::string& state)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = items.find (key (uuid));
    if (found == items.end())
        return false;
    found->second.vectors[feature] = state;
    return true;
}

// Moves just the change time; the version stays, unlike after a PUT.
bool DevCloudAccountState::touchCollection (const std::string& uuid)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = collections.find (key (uuid));
    if (found == collections.end())
        return false;
    found->second.updatedAt = now();
    return true;
}

std::vector<float> DevCloudAccountState::generatedVector (const std::string& uuid, const std::string& feature)
{
    // A small xorshift over the uuid and the feature: the same item always gets the same values.
    uint64_t state = 1469598103934665603ull;
    // Folds the text into the starting state one byte at a time. It uses the normalised uuid, so
    // another spelling of the same uuid gives the same values, and the feature's name sets the
    // vectors of one item apart.
    for (const auto c : key (uuid) + "/" + feature)
        state = (state ^ (uint8_t) c) * 1099511628211ull;
    // Rhythm vectors have 704 values, those of any other feature 192.
    std::vector<float> values (feature == "rhythm" ? 704 : 192);
    for (auto& value : values)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder runs from 0 to 2000, which maps to -1 to 1 in steps of 0.001: 0 gives -1,
        // 1000 gives 0 and 2000 gives 1.
        value = (float) (state % 2001) / 1000.0f - 1.0f;
    }
    return values;
}

// Built from the first eight characters of the normalised uuid and a letter for the feature: a
// uuid starting "12AB34CD-" gives "12ab34cdr" for rhythm. Like the generated values, it stays the
// same from run to run.
std::string DevCloudAccountState::generatedDigest (const std::string& uuid, const std::string& feature)
{
    return key (uuid).substr (0, 8) + (feature == "rhythm" ? "r" : "h");
}
} // namespace devcloud
