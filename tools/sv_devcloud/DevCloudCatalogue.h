#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devcloud
{
/** The development cloud's catalogue: products, their items, collections and the media made
    from them (item audio, plain and noised previews, waveform records, the compressed
    product file). Read once from the fixture folder; the media are made at load, so the
    served bytes never change while the server runs. Immutable after load except for the
    orders, which the server guards. */
struct DevCloudCatalogue
{
    struct Product
    {
        int id = 0;
        std::string name;
        long long price = 0;
    };

    struct Item
    {
        std::string uuid, name, fingerprint;
        int productId = 0;
        std::vector<std::string> tags;
        long long updatedAt = 0;
    };

    struct Collection
    {
        std::string uuid, name;
        std::vector<std::string> itemUuids;
        long long updatedAt = 0;
    };

    /** The time every fixture record was last changed, in server seconds. */
    static constexpr long long fixtureTime = 1700000000;

    std::vector<Product> products;
    std::vector<Item> items; // fixture items, then the synthetic series
    std::vector<Collection> collections;

    /** Loads products.xml, items.xml, collections.xml and the optional series.txt (a count, a
        name pattern with one "%d" and a product id), then makes the media. Empty on success,
        else a message naming the file and the fault. */
    std::string load (const std::string& folder);

    const Item* findItem (const std::string& uuid) const;
    const Product* findProduct (int id) const;
    /** The account owns the items of free products. */
    bool isOwned (const Item& item) const;

    /** The item's file: a short WAV tone made from its uuid; its SHA-256 is the fingerprint. */
    static std::string itemAudio (const Item& item);
    /** The preview: the item's audio in one Ogg page; the noised one has noise mixed in. */
    static std::string preview (const Item& item, bool noised);
    /** A 401-byte overview record made from the fingerprint, in Base64. */
    static std::string waveformBase64 (const std::string& fingerprint);

    /** The catalogue file of the web server and its MD5 text, made at load. */
    std::string productsXmlGz, productsXmlGzMd5;
};
} // namespace devcloud
