/*
 * Builds the products, items and catalogue entries in memory and makes the media from them on
 * request. load must run first: it reads products and items, turns the products into entries and
 * ends by making the compressed catalogue file. Tones, noise and waveforms are computed from a
 * hash of the uuid or the fingerprint, so the audio itself is not stored and a given uuid gives
 * the same bytes each time. Later changes to an entry end in makeCatalogueFile, which keeps the
 * file and its checksum in step with the entries.
 */
#include "DevCloudCatalogue.h"

#include "DevCloudHttp.h"
#include "DevCloudText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace devcloud
{
namespace
{
using text::readFile;
using text::trim;

std::string digestHex (const std::string& bytes, const EVP_MD* type)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (bytes.data(), bytes.size(), digest, &length, type, nullptr) != 1)
        return {};
    return text::hex (digest, length);
}

/** A small stable hash of a text, the seed of everything made from an item. */
uint32_t seedOf (const std::string& text)
{
    // Each byte is xored in before the multiplication, which wraps at 32 bits. A change here
    // changes the tones, fingerprints, previews and waveforms alike.
    uint32_t h = 2166136261u;
    for (const auto c : text)
        h = (h ^ (uint8_t) c) * 16777619u;
    return h;
}

// Appends the low bytes of the value, lowest first, as WAV and Ogg fields need them: 4446 (0x115e)
// in 4 bytes becomes 5e 11 00 00.
void putLE (std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

// Works from the highest bit down, starts at zero and has no final xor, as Ogg asks. The CRC-32 of
// zlib uses the reflected form with other start and end values, so it cannot stand in for this
// one.
uint32_t oggCrc (const std::string& page)
{
    uint32_t crc = 0;
    for (const auto byte : page)
    {
        crc ^= (uint32_t) (uint8_t) byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** One Ogg page (first and last of its stream) that carries the packet. */
std::string oggPage (const std::string& packet, uint32_t serial)
{
    std::string page = "OggS";
    page += '\0';       // version
    page += '\6';       // first and last page
    putLE (page, 0, 4); // granule position, low
    putLE (page, 0, 4); // granule position, high
    putLE (page, serial, 4);
    putLE (page, 0, 4); // sequence
    const auto crcAt = page.size();
    // The checksum covers the whole page with its own field as zero, so four zero bytes hold the
    // place until the rest is written.
    putLE (page, 0, 4);
    std::string lacing;
    auto left = packet.size();
    // A packet's length is the sum of its lacing bytes, and a byte below 255 ends it. A WAV of
    // 4454 bytes gives 17 times 255 and then 119; 510 bytes would give 255, 255, 0. Stopping at
    // 254 full bytes leaves room for the closing one, as their count must fit in one byte.
    while (left >= 255 && lacing.size() < 254)
    {
        lacing += (char) 255;
        left -= 255;
    }
    lacing += (char) std::min<size_t> (left, 254);
    page += (char) lacing.size();
    page += lacing;
    page += packet;
    const auto crc = oggCrc (page);
    for (int i = 0; i < 4; ++i)
        page[crcAt + (size_t) i] = (char) ((crc >> (8 * i)) & 0xff);
    return page;
}

/** The XML inside the product's <product> element of the catalogue file. */
std::string productInner (const DevCloudCatalogue::Product& product)
{
    const auto id = std::to_string (product.id);
    std::string contentTypes;
    for (const auto& type : product.contentTypes)
        contentTypes += "<content_type>" + xmlEscape (type) + "</content_type>";
    if (product.contentTypes.empty())
        contentTypes = "<content_type>Loops</content_type>";
    // The enclosing product element is left out, since makeCatalogueFile and the product sync add
    // it themselves. A price of zero is what marks a product as free.
    return "<id>" + id + "</id><title>" + xmlEscape (product.name) + "</title><techspec>24-bit WAV</techspec>" +
           "<cover>/cloud/covers/" + id + ".png</cover><cover_big>/cloud/covers/" + id + "_big.png</cover_big>" +
           "<banner></banner><demo_song>" + xmlEscape (product.demoSong) + "</demo_song><description>" +
           xmlEscape (product.name) +
           " from the development cloud</description><short_description>" + xmlEscape (product.name) +
           "</short_description><released_at>2023-11-14</released_at><label_name>Dev Label</label_name>"
           "<label_id>7</label_id><main_genre>Electronic</main_genre><genres><genre>Electronic</genre></genres>"
           "<content_types>" + contentTypes + "</content_types><cloud_shop>true</cloud_shop><free>" +
           (product.price == 0 ? "true" : "false") + "</free>";
}

/** The id of a catalogue entry, or -1 when it has none (or not a number). */
int entryIdOf (const std::string& inner)
{
    // Nine digits fit an int in every case, so a ten-digit id counts as none. A sign is refused
    // too, which keeps -1 free as the mark for no id.
    const auto text = trim (xmlText (inner, "id"));
    if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
        return -1;
    return std::atoi (text.c_str());
}

/** Takes the development cloud's own "server_updated_at" element out of an entry. */
long long takeServerTime (std::string& inner)
{
    const std::string open = "<server_updated_at>", close = "</server_updated_at>";
    // The element is cut out because the inner XML is served as it stands. An entry without it, or
    // without its closing tag, stays untouched and gets the fixture time.
    const auto at = inner.find (open);
    const auto end = at == std::string::npos ? at : inner.find (close, at);
    if (end == std::string::npos)
        return DevCloudCatalogue::fixtureTime;
    const auto time = std::atoll (inner.substr (at + open.size(), end - at - open.size()).c_str());
    inner.erase (at, end + close.size() - at);
    return time > 0 ? time : DevCloudCatalogue::fixtureTime;
}

DevCloudCatalogue::CatalogueEntry entryOf (std::string inner, long long updatedAt)
{
    // Both values are read before inner is moved into the entry, as its text is gone from here
    // afterwards.
    const auto id = entryIdOf (inner);
    const bool deleted = trim (xmlText (inner, "deleted")) == "true";
    return {id, std::move (inner), updatedAt, deleted};
}
} // namespace

// An entry with the same id is overwritten in its place, so the order of the file stays. Entries
// without an id do not match each other, and each one is appended. Once the server runs, the
// caller must hold the routes' lock.
void DevCloudCatalogue::setCatalogueEntry (const std::string& productInner, long long updatedAt)
{
    auto entry = entryOf (productInner, updatedAt);
    const auto same = std::find_if (catalogueEntries.begin(), catalogueEntries.end(),
                                    [&] (const auto& e) { return entry.id != -1 && e.id == entry.id; });
    if (same != catalogueEntries.end())
        *same = std::move (entry);
    else
        catalogueEntries.push_back (std::move (entry));
    makeCatalogueFile();
}

// The MD5 is taken of the compressed bytes, not of the XML, and both fields are set together here.
void DevCloudCatalogue::makeCatalogueFile()
{
    std::string catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
    for (const auto& entry : catalogueEntries)
        catalogue += "<product>" + entry.inner + "</product>\n";
    catalogue += "</products>\n";
    productsXmlGz = text::gzip (catalogue);
    productsXmlGzMd5 = md5Text (productsXmlGz);
}

std::string DevCloudCatalogue::md5Text (const std::string& bytes)
{
    return digestHex (bytes, EVP_md5());
}

// Returns at the first fault, before the entries and the catalogue file are made. It appends to
// the vectors, so a second call on the same object would add the fixture's records twice.
std::string DevCloudCatalogue::load (const DevCloudFixture& fixture, const std::string& folder)
{
    for (const auto& block : xmlElements (fixture.productsXml, "product"))
    {
        Product product;
        product.id = std::atoi (xmlText (block, "id").c_str());
        product.name = xmlText (block, "name");
        product.price = std::atoll (xmlText (block, "price").c_str());
        product.contentTypes = xmlElements (block, "content_type");
        product.demoSong = xmlText (block, "demo_song");
        if (product.id <= 0)
            return "products.xml: a product without a positive id";
        products.push_back (product);
    }

    std::string storeItems;
    text::readFile (folder + "/store_items.xml", storeItems);
    for (const auto& [file, document] : {std::pair<const char*, const std::string*> ("items.xml", &fixture.itemsXml),
                                         std::pair<const char*, const std::string*> ("store_items.xml", &storeItems)})
        for (const auto& block : xmlElements (*document, "item"))
        {
            auto uuid = xmlText (block, "uuid");
            // Only the length is tested: 32 digits and 4 dashes. Directories need a uuid too, as
            // they are skipped after this test.
            if (uuid.size() != 36)
                return std::string (file) + ": an item needs a dashed uuid";
            if (xmlText (block, "directory") == "true")
                continue;
            items.push_back (makeItem (std::move (uuid), xmlText (block, "name"),
                                       std::atoi (xmlText (block, "product_id").c_str()), xmlElements (block, "tag")));
        }

    // The synthetic series: many items without a large file in git.
    const auto seriesPath = folder + "/series.txt";
    if (std::string text; readFile (seriesPath, text))
    {
        std::istringstream lines (text);
        std::string line, pattern = "Series %d.wav", productName = "Dev Series Pack";
        int count = 0, productId = 900;
        while (std::getline (lines, line))
        {
            line = trim (line);
            const auto equals = line.find ('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos)
                continue;
            const auto key = trim (line.substr (0, equals)), value = trim (line.substr (equals + 1));
            if (key == "count")
                count = std::atoi (value.c_str());
            else if (key == "name")
                pattern = value;
            else if (key == "product_id")
                productId = std::atoi (value.c_str());
            else if (key == "product_name")
                productName = value;
        }
        if (count < 0 || count > 1000000 || productId <= 0 || pattern.find ("%d") == std::string::npos)
            return seriesPath + ": needs 0 <= count <= 1000000, a positive product_id and a name with %d";
        // A product already read from products.xml keeps its name and price; otherwise one with
        // price zero is added, even when the count is 0.
        if (findProduct (productId) == nullptr)
            products.push_back ({productId, productName, 0, {}, {}});
        seriesProductId = productId;
        const auto at = pattern.find ("%d");
        for (int i = 1; i <= count; ++i)
        {
            // The number replaces the two characters %d as plain text, not through printf, so
            // number 3 turns the default pattern into "Series 3.wav".
            items.push_back (makeItem (seriesItemUuid (i),
                                       pattern.substr (0, at) + std::to_string (i) + pattern.substr (at + 2), productId,
                                       {}));
        }
    }

    for (const auto& product : products)
        catalogueEntries.push_back ({product.id, productInner (product), fixtureTime, false});
    // Entries that exist only in the catalogue file, each with its server time of change.
    if (std::string entries; readFile (folder + "/catalogue.xml", entries))
        for (auto& inner : xmlElements (entries, "product"))
        {
            const auto time = takeServerTime (inner);
            catalogueEntries.push_back (entryOf (std::move (inner), time));
        }
    makeCatalogueFile();
    return {};
}

std::string DevCloudCatalogue::seriesItemUuid (int number)
{
    char uuid[40];
    // The 24 fixed characters and 12 padded digits make the 36 of a dashed uuid; number 7 ends in
    // 000000000007.
    std::snprintf (uuid, sizeof (uuid), "5e71e500-0000-4000-8000-%012d", number);
    return uuid;
}

void DevCloudCatalogue::makeCoverAddressesAbsolute (const std::string& base)
{
    // Searching for the element together with its slash finds relative addresses only, and the
    // base goes in before that slash. After a base that does not itself start with a slash, a
    // repeated call changes nothing.
    for (auto& entry : catalogueEntries)
        for (const std::string element : {"<cover>/", "<cover_big>/"})
            for (auto at = entry.inner.find (element); at != std::string::npos;
                 at = entry.inner.find (element, at + element.size()))
                entry.inner.insert (at + element.size() - 1, base);
    makeCatalogueFile();
}

DevCloudCatalogue::Item DevCloudCatalogue::makeItem (std::string uuid, std::string name, int productId,
                                                     std::vector<std::string> tags)
{
    Item item;
    item.uuid = std::move (uuid);
    item.name = std::move (name);
    item.productId = productId;
    item.tags = std::move (tags);
    item.updatedAt = fixtureTime;
    // The uuid must be set before this line, as the audio is made from it; name, product and tags
    // have no effect on the fingerprint.
    item.fingerprint = digestHex (itemAudio (item), EVP_sha256());
    return item;
}

// Compares the uuid exactly, letter case included. The pointer leads into items, so it holds only
// while that vector is left unchanged.
const DevCloudCatalogue::Item* DevCloudCatalogue::findItem (const std::string& uuid) const
{
    for (const auto& item : items)
        if (item.uuid == uuid)
            return &item;
    return nullptr;
}

const DevCloudCatalogue::Product* DevCloudCatalogue::findProduct (int id) const
{
    for (const auto& product : products)
        if (product.id == id)
            return &product;
    return nullptr;
}

std::string DevCloudCatalogue::itemAudio (const Item& item)
{
    constexpr int sampleRate = 22050, frames = 2205; // 0.1 s of mono 16-bit
    const auto seed = seedOf (item.uuid);
    // The remainder picks one of 24 multiples of 55 Hz: 0 gives 55 Hz and 23 gives 1320 Hz.
    const double frequency = 110.0 * (1 + seed % 24) / 2.0;

    std::string wav = "RIFF";
    // The RIFF size leaves out the first eight bytes: 36 + 4410 = 4446 for a file of 4454.
    putLE (wav, 36 + frames * 2, 4);
    wav += "WAVEfmt ";
    putLE (wav, 16, 4);
    putLE (wav, 1, 2); // PCM
    putLE (wav, 1, 2);
    putLE (wav, sampleRate, 4);
    putLE (wav, sampleRate * 2, 4);
    putLE (wav, 2, 2);
    putLE (wav, 16, 2);
    wav += "data";
    putLE (wav, frames * 2, 4);
    for (int i = 0; i < frames; ++i)
    {
        const auto fade = 1.0 - (double) i / frames;
        const auto value = std::sin (2.0 * M_PI * frequency * i / sampleRate) * fade * 20000.0;
        // The peak of 20000 fits in 16 bits. A negative sample keeps its two's complement form in
        // the two bytes written: -2 becomes fe ff.
        putLE (wav, (uint32_t) (int16_t) std::lround (value), 2);
    }
    return wav;
}

std::string DevCloudCatalogue::previewFileName (const Item& item, bool noised)
{
    return item.uuid + (noised ? "_noised.ogg" : ".ogg");
}

std::string DevCloudCatalogue::preview (const Item& item, bool noised)
{
    return oggPage (previewAudio (item, noised), seedOf (item.uuid) + (noised ? 1 : 0));
}

std::string DevCloudCatalogue::previewAudio (const Item& item, bool noised)
{
    auto audio = itemAudio (item);
    if (noised)
    {
        // A zero state would stay zero through the shifts below, so the lowest bit is set. The
        // samples start at 44, after the header that itemAudio writes.
        auto state = seedOf (item.uuid) | 1u;
        for (size_t at = 44; at + 1 < audio.size(); at += 2)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const auto sample = (int16_t) ((uint8_t) audio[at] | ((uint8_t) audio[at + 1] << 8));
            // Halving the sample leaves room for noise from -4096 to 4095, so the sum cannot
            // overflow. A sample of 1000 with all 13 noise bits set gives 500 + 8191 - 4096 =
            // 4595.
            const auto mixed = (int16_t) (sample / 2 + (int16_t) (state & 0x1fff) - 0x1000);
            audio[at] = (char) (mixed & 0xff);
            audio[at + 1] = (char) ((mixed >> 8) & 0xff);
        }
    }
    return audio;
}

std::string DevCloudCatalogue::waveformBase64 (const std::string& fingerprint)
{
    unsigned char record[401];
    record[0] = 0x01;
    const auto seed = seedOf (fingerprint);
    for (int i = 0; i < 200; ++i)
    {
        const int level = (int) (63.0 * std::exp (-i / (20.0 + seed % 40)));
        const int hue = (int) ((seed + (uint32_t) i) % 64);
        const int saturation = (int) ((seed >> 8) % 16);
        // Two bytes hold six bits of level, six of hue and four of saturation, with the hue split
        // across them. Level 63, hue 37 and saturation 9 give fe 59.
        record[1 + 2 * i] = (unsigned char) ((level << 2) | (hue >> 4));
        record[2 + 2 * i] = (unsigned char) (((hue << 4) & 0xf0) | saturation);
    }
    // Each started group of three bytes becomes four characters: 401 bytes make 134 groups and 536
    // characters. The extra byte is for the zero that EVP_EncodeBlock appends and does not count
    // in its result.
    unsigned char text[4 * ((sizeof (record) + 2) / 3) + 1];
    const auto length = EVP_EncodeBlock (text, record, (int) sizeof (record));
    return std::string (reinterpret_cast<const char*> (text), (size_t) length);
}
} // namespace devcloud
