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
    server restarts. Uuids are compared without dashes and case. Any thread (one lock). */
class DevCloudAccountState
{
public:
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
        /** Feature name ("harmony", "rhythm") to "digest|v1,v2,..." when the fixture gives one. */
        std::map<std::string, std::string> vectors;
    };

    struct Collection
    {
        std::string uuid, name, description, acl = "private";
        long long version = 1, deletedAt = 0, updatedAt = 0;
        std::string position; // as sent: one-based, or empty
        bool favourited = false, userFavourites = false, userImage = false;
        std::vector<std::string> tagUuids, keywords, itemUuids;
        std::string image; // picture bytes (JPEG)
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
    /** Test seam: drops an item (a folder with what it holds no longer counts as one), as a
        deletion by another device would; false for an unknown uuid. */
    bool removeItem (const std::string& uuid);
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

    mutable std::mutex lock;
    DevCloudFixture account;
    std::vector<Tag> tags;                         // document order
    std::map<std::string, Item> items;             // by key()
    std::vector<std::string> itemOrder;            // keys, creation order
    std::map<std::string, Collection> collections; // by key()
    std::vector<std::string> collectionOrder;
    std::map<long long, Product> products;
    std::map<long long, long long> orders; // order id -> product id
    long long pointsBalance = 0, nextOrderId = 1000;
    std::function<long long (const std::string&)> storedSize; // set before start, called under lock
};
} // namespace devcloud
