#pragma once

#include "DevCloudFixture.h"
#include "DevCloudHttp.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace devcloud
{
/** The one account's cloud data as the API routes change and read it: tags, library items,
    collections, product favourites, orders and the points balance. Seeded from the fixture
    at every server start and kept in memory only, so a write shows in later reads until the
    server restarts. Uuids are compared without dashes and case.

    Every change of an item or a collection (a REST write or the test seam) is stamped with
    the server clock, and a removed item or collection member leaves a removal record, so
    that a page asked with "since" answers exactly the changes after that time, deletions
    included. Any thread (one lock). */
class DevCloudAccountState
{
public:
    /** The server time at which the fixture's items and collections were last changed: an
        hour before the catalogue's fixture time. */
    static constexpr long long fixtureChangeTime = 1699996400;

    struct Tag
    {
        std::string uuid, name, colour, parentUuid;
        bool readOnly = false;
    };

    struct Item
    {
        std::string uuid, parentUuid, name, description;
        bool directory = false;
        long long productId = 0;
        /** Every other field the client set ("bpm", "format", "pinned", ...). */
        std::map<std::string, std::string> attributes;
        std::vector<std::string> tagUuids;
        /** Feature name ("harmony", "rhythm") to "ok" (values made from the uuid), "pending",
            "not_found", or "digest|v1,v2,..." as given; a feature without an entry is pending. */
        std::map<std::string, std::string> vectors;
        /** Server time of the last change. */
        long long updatedAt = 0;
    };

    /** An item that left the library, answered as a deleted record. */
    struct RemovedItem
    {
        std::string uuid, parentUuid, name;
        bool directory = false;
        long long removedAt = 0;
    };

    struct Collection
    {
        std::string uuid, name, description, acl = "private";
        long long version = 1, deletedAt = 0, updatedAt = 0;
        std::string position; // as sent: one-based, or empty
        bool favourited = false, userFavourites = false, userImage = false;
        /** False for another user's public collection: bulk_show and its items page answer it,
            the account's collections index does not list it. */
        bool followed = true;
        std::vector<std::string> tagUuids, keywords, itemUuids;
        std::string image; // picture bytes (JPEG)
        /** Per item key, the server time it was last added or removed. */
        std::map<std::string, long long> membershipChangedAt;
    };

    struct Product
    {
        long long id = 0, price = 0, originalPrice = 0, favouritedAt = 0;
        std::string name;
        double gbpPrice = -1.0;
        bool purchased = false;
    };

    /** Empty on success, else which fixture document is unusable. */
    std::string seed (const DevCloudFixture& fixture);

    /** The API routes over this state; the token is checked before. apiBase is
        "http://127.0.0.1:<api port>", for the addresses the documents carry. Unknown paths 404. */
    Reply handle (const RecordedRequest& request, const std::string& apiBase);

    /** True for paths this state answers. */
    static bool isAccountPath (const std::string& path);

    /** A collection's picture, for "/storage/collection_images/<uuid>.jpg" (no token). */
    bool getCollectionImage (const std::string& uuid, std::string& bytes) const;

    // Snapshots for tests and for routes of other subsystems.
    std::vector<Tag> getTags() const;
    std::vector<Item> getItems() const;
    bool findItem (const std::string& uuid, Item& item) const;
    bool findCollection (const std::string& uuid, Collection& collection) const;
    /** Every collection, deleted ones too, in creation order. */
    std::vector<Collection> getCollections() const;
    /** One collection element as the API documents carry it. */
    std::string collectionXml (const Collection& collection, const std::string& apiBase) const;
    long long getPointsBalance() const;
    /** The product an order made through buy is for; false for an unknown order. */
    bool findOrder (long long orderId, long long& productId) const;
    std::string getLibraryRootUuid() const;

    // Cloud-storage quota: "storage_used" grows by each completed upload and shrinks by the
    // stored bytes of each file item removed; the limit comes from the fixture or the seam.
    long long getStorageLimit() const;
    long long getStorageUsed() const;
    void setStorageLimit (long long bytes);
    /** Whether bytes more would take the use above the limit. */
    bool wouldExceedStorage (long long bytes) const;
    /** Adds to the use (a negative amount takes off, never below 0). */
    void addStorageUsed (long long bytes);
    /** How many bytes the store holds for a fingerprint (0 when none); the server sets it. */
    void setStoredSizeLookup (std::function<long long (const std::string& fingerprint)> lookup);
    /** The store's items of a product, as uuid and name; buy adds them to the library. The
        server sets it before it starts. */
    using ProductItems = std::vector<std::pair<std::string, std::string>>;
    void setProductItemsLookup (std::function<ProductItems (long long productId)> lookup);
    /** Test seam: drops an item (a folder with what it holds no longer counts as one), as a
        deletion by another device would; false for an unknown uuid. */

    /** Items removed from the library, oldest first. */
    std::vector<RemovedItem> getRemovedItems() const;

    // Test seam of the inbound sync.
    /** The server clock: "/api/timestamp.xml" answers it and changes are stamped with it.
        0 (the start) follows the system clock. */
    void setServerTime (long long seconds);
    long long getServerTime() const;
    /** Stamps the item as changed now, renamed when the name is not empty; false when unknown. */
    bool touchItem (const std::string& uuid, const std::string& newName = {});
    /** Takes the item out of the library as a removal; false when unknown. */
    bool removeItem (const std::string& uuid);
    /** Adds a file item under the library root, changed now. */
    void addItem (const std::string& uuid, const std::string& name, long long productId);
    /** The feature's answer for the item: "ok", "pending" or "not_found"; false when unknown. */
    bool setItemVectorState (const std::string& uuid, const std::string& feature, const std::string& state);
    /** Stamps the collection as changed now; false when unknown. */
    bool touchCollection (const std::string& uuid);

    /** The values the server holds for an item's feature: 192 for harmony, 704 for rhythm,
        made from the uuid, and their digest. */
    static std::vector<float> generatedVector (const std::string& uuid, const std::string& feature);
    static std::string generatedDigest (const std::string& uuid, const std::string& feature);
    std::string getCloudStorageFolderUuid() const;

    /** Collapses a uuid for comparison: lower case, no dashes. */
    static std::string key (const std::string& uuid);

private:
    Reply accountDocument() const;
    Reply tagsDocument() const;
    Reply tagRoute (const RecordedRequest& request, const std::vector<std::string>& segments);
    Reply cloudItemsPost (const RecordedRequest& request);
    Reply cloudItemRoute (const RecordedRequest& request, const std::vector<std::string>& segments);
    Reply vectors (const RecordedRequest& request) const;
    Reply collectionRoute (const RecordedRequest& request, const std::vector<std::string>& segments,
                           const std::string& apiBase);
    Reply bulkShow (const RecordedRequest& request, const std::string& apiBase) const;
    Reply buy (const RecordedRequest& request);
    Reply price (const RecordedRequest& request) const;
    Reply favourites() const;
    bool holdsFolder (const std::string& uuid) const;
    long long now() const; // under lock
    void stamp (Item& item) const { item.updatedAt = now(); }
    void removeItemLocked (const std::string& itemKey);
    void addItemLocked (const std::string& uuid, const std::string& name, long long productId);

    mutable std::mutex lock;
    DevCloudFixture account;
    std::vector<Tag> tags;                         // document order
    std::map<std::string, Item> items;             // by key()
    std::vector<std::string> itemOrder;            // keys, creation order
    std::vector<RemovedItem> removedItems;         // oldest first
    long long serverTime = 0;                      // 0: the system clock
    std::map<std::string, Collection> collections; // by key()
    std::vector<std::string> collectionOrder;
    std::map<long long, Product> products;
    std::map<long long, long long> orders; // order id -> product id
    long long pointsBalance = 0, nextOrderId = 1000;
    std::function<long long (const std::string&)> storedSize; // set before start, called under lock
    std::function<ProductItems (long long)> productItems;   // set before start, called under lock
};
} // namespace devcloud
