#pragma once

#include "DevCloudFixture.h"

#include <string>
#include <utility>
#include <vector>

namespace devcloud
{
/** The development cloud's store catalogue: products, their items and the media made from
    them (item audio, plain and noised previews, waveform records, the compressed product
    file). Read once at start from the fixture; the media are made from the items alone, so
    the served bytes never change while the server runs. Immutable after load, but for the
    catalogue file's entries, which the routes change under their own lock. */
struct DevCloudCatalogue
{
    struct Product
    {
        int id = 0;
        std::string name;
        long long price = 0;
        /** The catalogue's content types ("Loops" when products.xml names none) and demo
            song address (empty when none). */
        std::vector<std::string> contentTypes;
        std::string demoSong;
    };

    struct Item
    {
        std::string uuid, name, fingerprint;
        int productId = 0;
        std::vector<std::string> tags;
        long long updatedAt = 0;
        // As an account's library or a collection answers the item: where it lies, and
        // whether it is a folder, a removal or carries flags.
        std::string parentUuid;
        bool directory = false, deleted = false;
        long long flags = 0;
    };

    /** One entry of the catalogue file with the server's time of its last change: the
        product pages answer the entries changed since a time. */
    struct CatalogueEntry
    {
        int id = -1;       // -1: the entry carries no id
        std::string inner; // the XML inside <product>...</product>, as served
        long long updatedAt = 0;
        bool deleted = false;
    };

    /** The time every fixture record was last changed, in server seconds. */
    static constexpr long long fixtureTime = 1700000000;

    std::vector<Product> products;
    std::vector<Item> items; // the account's fixture items, the store's items, the synthetic series
    /** The product of the synthetic series; its items count as the account's. */
    int seriesProductId = -1;

    /** Reads the fixture's products and items, the optional store_items.xml (items of the
        store the account does not hold) and series.txt (a count, a name pattern with one
        "%d" and a product id) from the folder. Empty on success, else a message naming the
        file and the fault. */
    std::string load (const DevCloudFixture& fixture, const std::string& folder);

    /** The uuid of the series item of that number (from 1). */
    static std::string seriesItemUuid (int number);

    /** An item with its fingerprint, made from the item audio. */
    static Item makeItem (std::string uuid, std::string name, int productId, std::vector<std::string> tags);

    const Item* findItem (const std::string& uuid) const;
    const Product* findProduct (int id) const;

    /** The item's file: a short WAV tone made from its uuid; its SHA-256 is the fingerprint. */
    static std::string itemAudio (const Item& item);
    /** The preview's audio as WAV: the item audio, with noise mixed in for the noised one. */
    static std::string previewAudio (const Item& item, bool noised);
    /** The preview when no encoded one was made at build time: previewAudio in one Ogg page. */
    static std::string preview (const Item& item, bool noised);
    /** The file name of an encoded preview: "<uuid>.ogg" or "<uuid>_noised.ogg". */
    static std::string previewFileName (const Item& item, bool noised);
    /** A 401-byte overview record made from the fingerprint, in Base64. */
    static std::string waveformBase64 (const std::string& fingerprint);

    /** The catalogue file's entries: the products, then catalogue.xml's entries (products
        that exist only in the file, one for each field rule of the product sync). */
    std::vector<CatalogueEntry> catalogueEntries;
    /** Replaces the entry of the product's id (a new id, or no id, is added) with the
        product's inner XML, changed at that server time, and remakes the file. */
    void setCatalogueEntry (const std::string& productInner, long long updatedAt);

    /** Makes the entries' cover addresses ("/cloud/covers/...") absolute on the base, as the
        maker's catalogue names its covers, and remakes the file. */
    void makeCoverAddressesAbsolute (const std::string& base);

    /** The MD5 text (32 lower-case hex digits) of the bytes, as the catalogue's checksum. */
    static std::string md5Text (const std::string& bytes);

    /** The catalogue file of the web server and its MD5 text, made from the entries. */
    std::string productsXmlGz, productsXmlGzMd5;

private:
    void makeCatalogueFile();
};
} // namespace devcloud
