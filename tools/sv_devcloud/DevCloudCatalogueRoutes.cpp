/*
 * Answers the catalogue's requests, split by port: answer sends web requests to answerWeb and the
 * others to answerApi, and an empty result means that the path is not one of these routes. Item
 * lists are gathered as pointers and go through pagedItems, so the items behind them must live
 * until the reply is made. What the account holds comes from DevCloudAccountState and is combined
 * with the catalogue in libraryItems and owns. The catalogue's items are only read, while its
 * entries and finished file are used under catalogueFileLock.
 */
#include "DevCloudCatalogueRoutes.h"

#include "DevCloudAccountState.h"
#include "DevCloudText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <sstream>

namespace devcloud
{
namespace
{
using Item = DevCloudCatalogue::Item;

const std::string xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

/** A whole number parameter, or the default when absent or not a number. */
long long numberOf (const Pairs& pairs, const std::string& name, long long defaultValue)
{
    const auto text = valueOf (pairs, name);
    // Eighteen characters fit a long long in every case; longer text gives the default instead of
    // an overflow in stoll.
    if (text.empty() || text.size() > 18 || text.find_first_not_of ("-0123456789") != std::string::npos)
        return defaultValue;
    return std::stoll (text);
}

bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}

bool endsWith (const std::string& text, const std::string& suffix)
{
    // The length test comes first, as the subtraction would wrap round for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/** The text between prefix and suffix when the path is exactly prefix + middle + suffix, with
    no "/" in the middle. */
std::optional<std::string> middleOf (const std::string& path, const std::string& prefix, const std::string& suffix)
{
    // The last test refuses an empty middle and a path in which prefix and suffix would overlap.
    // With "/api/cloud_items/" and ".xml", the path "/api/cloud_items/ab.xml" gives "ab", while
    // "/api/cloud_items/ab/preview.xml" is refused below for its slash.
    if (! startsWith (path, prefix) || ! endsWith (path, suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    auto middle = path.substr (prefix.size(), path.size() - prefix.size() - suffix.size());
    if (middle.find ('/') != std::string::npos)
        return std::nullopt;
    return middle;
}

/** The id of "/api/products/<digits>.xml"; the shop's other product routes are not pages. */
std::optional<std::string> productIdOf (const std::string& path)
{
    auto id = middleOf (path, "/api/products/", ".xml");
    // Nine digits fit an int in every case, and answerApi turns the id into one with atoi.
    if (id && (id->size() > 9 || id->find_first_not_of ("0123456789") != std::string::npos))
        return std::nullopt;
    return id;
}

std::string lower (std::string text)
{
    // tolower is undefined for a negative char, hence the unsigned parameter.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** An item without a parent (a catalogue item) is answered under the library root, as the
    item databases refuse items without one. */
std::string itemXml (const Item& item, const std::string& libraryRootUuid)
{
    std::string xml = "<cloud_item><uuid>" + item.uuid + "</uuid><name>" + xmlEscape (item.name) + "</name><flags>" +
                      std::to_string (item.flags) + "</flags><directory>" + (item.directory ? "true" : "false") +
                      "</directory><updated_at>" + std::to_string (item.updatedAt) + "</updated_at>";
    const auto& parent = item.parentUuid.empty() ? libraryRootUuid : item.parentUuid;
    if (! parent.empty())
        xml += "<parent_uuid>" + parent + "</parent_uuid>";
    // A removal ends here, before the directory test, so neither a removed file nor a removed
    // folder carries data or tags.
    if (item.deleted)
        return xml + "<deleted>true</deleted></cloud_item>";
    if (item.directory)
        return xml + "</cloud_item>";
    xml += "<cloud_data><fingerprint>" + item.fingerprint + "</fingerprint></cloud_data><tags>";
    for (const auto& tag : item.tags)
        xml += "<tag><uuid>" + tag + "</uuid></tag>";
    // The size comes from making the item's audio anew, so it agrees with the WAV that answerWeb
    // sends.
    xml += "</tags><attributes><attribute name=\"product_id\">" + std::to_string (item.productId) +
           "</attribute><attribute name=\"file_size\">" + std::to_string (DevCloudCatalogue::itemAudio (item).size()) +
           "</attribute></attributes></cloud_item>";
    return xml;
}

/** One page of the selection: pages from 1, "per_page" 1 to 5000 (200 when absent). */
Reply pagedItems (const std::vector<const Item*>& selection, const Pairs& parameters, const std::string& libraryRootUuid,
                  const std::string& extraMeta = {})
{
    const auto perPage = std::clamp<long long> (numberOf (parameters, "per_page", 200), 1, 5000);
    const auto page = std::max<long long> (numberOf (parameters, "page", 1), 1);
    const auto total = (long long) selection.size();
    // Rounds up: 401 items at 200 a page make 3 pages, and an empty selection makes 0.
    const auto pages = (total + perPage - 1) / perPage;

    // The tags cover the whole selection, not just this page. The set drops repeats and sorts
    // them, so each page of an unchanged selection lists the same tags.
    std::set<std::string> tags;
    for (const auto* item : selection)
        tags.insert (item->tags.begin(), item->tags.end());

    std::string xml = xmlHead + "<cloud_items><paging_meta><pages_count>" + std::to_string (pages) +
                      "</pages_count><total_count>" + std::to_string (total) + "</total_count><tags>";
    for (const auto& tag : tags)
        xml += "<tag><uuid>" + tag + "</uuid></tag>";
    xml += "</tags>" + extraMeta + "</paging_meta>";

    // Both ends are held to the total, so a page past the end comes out empty with a count of 0
    // rather than as an error.
    const auto first = std::min (total, (page - 1) * perPage);
    const auto last = std::min (total, first + perPage);
    xml += "<total_items_on_page>" + std::to_string (last - first) + "</total_items_on_page>";
    for (auto i = first; i < last; ++i)
        xml += itemXml (*selection[(size_t) i], libraryRootUuid);
    xml += "</cloud_items>\n";
    return Reply::xml (200, xml);
}

Reply notFound()
{
    return Reply::error (404, "Not Found");
}

Reply methodNotAllowed()
{
    return Reply::notAllowed();
}

/** A stable shuffle for a seed text: the same seed gives the same order on every run. */
void shuffle (std::vector<const Item*>& items, const std::string& seed)
{
    // The seed text is hashed into the state, then each place from the last down swaps with one
    // picked at or before it. The order rests on this code alone, whereas the result of
    // std::shuffle may differ between standard libraries.
    uint64_t state = 1469598103934665603ull;
    for (const auto c : seed)
        state = (state ^ (uint8_t) c) * 1099511628211ull;
    for (auto i = items.size(); i > 1; --i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::swap (items[i - 1], items[(size_t) (state % i)]);
    }
}
} // namespace

// A path that answerApi does not know comes back empty with or without a token, so the caller can
// still try other routes. The 401 replaces only a real answer, a "Not Found" included. On the web
// port the token is not looked at.
std::optional<Reply> DevCloudCatalogueRoutes::answer (const RecordedRequest& request, bool hasToken,
                                                      const std::string& webBase, const std::string& apiBase,
                                                      const DevCloudAccountState& account) const
{
    if (request.port == Port::web)
        return answerWeb (request, account);

    auto reply = answerApi (request, webBase, apiBase, account);
    if (reply && ! hasToken)
        return Reply::error (401, "Unauthorized");
    return reply;
}

// Gathers the held items, the removals and the series. The pointers in all lead into own and
// seriesInLibrary, so a caller must keep the returned Library for as long as it uses them.
DevCloudCatalogueRoutes::Library DevCloudCatalogueRoutes::libraryItems (const DevCloudAccountState& account) const
{
    Library result;
    auto& library = result.own;
    const auto root = account.getLibraryRootUuid();
    const auto storage = DevCloudAccountState::key (account.getCloudStorageFolderUuid());
    for (const auto& held : account.getItems())
    {
        Item item;
        if (held.directory)
        {
            if (DevCloudAccountState::key (held.uuid) == DevCloudAccountState::key (root))
                continue; // the root is the client's own
            item.uuid = held.uuid;
            item.name = held.name;
            item.directory = true;
            if (DevCloudAccountState::key (held.uuid) == storage)
                item.flags = 0x8000; // the cloud storage folder
        }
        else if (const auto* known = catalogue.findItem (held.uuid))
            item = *known;
        else
            item = DevCloudCatalogue::makeItem (held.uuid, held.name, (int) held.productId, held.tagUuids);
        // The account's name, parent and time win over the catalogue's, so a renamed or moved item
        // shows as the account has it. A copy from the catalogue still brings its fingerprint,
        // tags and product id.
        item.name = held.name.empty() ? item.name : held.name;
        item.parentUuid = held.parentUuid.empty() ? root : held.parentUuid;
        item.updatedAt = held.updatedAt;
        library.push_back (std::move (item));
    }
    for (const auto& removed : account.getRemovedItems())
    {
        // A removal stays in the list with the time it happened, so a client that asks with an
        // earlier "since" learns of it instead of just missing the item.
        Item item;
        item.uuid = removed.uuid;
        item.name = removed.name;
        item.parentUuid = removed.parentUuid.empty() ? root : removed.parentUuid;
        item.directory = removed.directory;
        item.deleted = true;
        item.updatedAt = removed.removedAt;
        library.push_back (std::move (item));
    }

    // The series never changes: it is made once, so a large one costs no copy per page.
    std::call_once (seriesMade,
                    [&]
                    {
                        // The copies keep the library root of the first call for all later ones.
                        // call_once also makes other threads wait until the list is complete, so
                        // none of them reads it half filled.
                        for (const auto& item : catalogue.items)
                            if (item.productId == catalogue.seriesProductId)
                            {
                                seriesInLibrary.push_back (item);
                                seriesInLibrary.back().parentUuid = root;
                                seriesInLibrary.back().updatedAt = DevCloudAccountState::fixtureChangeTime;
                            }
                    });
    // Pointers are taken only now that own is complete, since adding to it could move items
    // already pointed to.
    for (const auto& item : library)
        result.all.push_back (&item);
    for (const auto& item : seriesInLibrary)
        result.all.push_back (&item);
    return result;
}

bool DevCloudCatalogueRoutes::owns (const DevCloudAccountState& account, const Item& item) const
{
    // findItem needs somewhere to write the item, but only its yes or no counts here. Series items
    // are owned without being held by the account.
    DevCloudAccountState::Item held;
    return item.productId == catalogue.seriesProductId || account.findItem (item.uuid, held);
}

std::optional<Reply> DevCloudCatalogueRoutes::answerApi (const RecordedRequest& request, const std::string& webBase,
                                                         const std::string& apiBase,
                                                         const DevCloudAccountState& account) const
{
    const auto& path = request.path;
    const auto& query = request.queryParameters;
    const bool get = request.method == "GET";

    // Tested before the pattern for single items, which "search.xml" would match too, with
    // "search" taken for a uuid.
    if (path == "/api/cloud_items/search.xml")
        return request.method == "POST" ? search (request, account) : methodNotAllowed();
    // Other methods on these paths belong to the account's routes.
    if (! get)
        return std::nullopt;

    // Lists the paths answered below, so a new route needs an entry here as well as its own
    // branch; without the entry the branch is not reached.
    const bool known = path == "/api/timestamp.xml" || path == "/api/cloud_items.xml" ||
                       path == "/api/shop/order.xml" || path == "/api/collections.xml" ||
                       path == "/api/cloud_data/waveform.xml" || path == "/api/cloud_items/bulk_preview.xml" ||
                       productIdOf (path) || middleOf (path, "/api/collections/", "/items.xml") ||
                       middleOf (path, "/api/cloud_items/", ".xml") ||
                       middleOf (path, "/api/cloud_items/", "/preview.xml");
    if (! known)
        return std::nullopt;

    if (path == "/api/timestamp.xml")
        return Reply::xml (200, xmlHead + "<timestamp>" + std::to_string (account.getServerTime()) + "</timestamp>\n");

    if (path == "/api/cloud_items.xml")
    {
        // The comparison below is strict: an item changed exactly at "since" is left out. Without
        // the parameter, each item with a time above 0 is sent, removals included.
        const auto since = numberOf (query, "since", 0);
        const auto library = libraryItems (account);
        std::vector<const Item*> selection;
        for (const auto* item : library.all)
            if (item->updatedAt > since)
                selection.push_back (item);
        return pagedItems (selection, query, account.getLibraryRootUuid());
    }

    if (const auto id = productIdOf (path))
    {
        const auto* product = catalogue.findProduct (std::atoi (id->c_str()));
        if (product == nullptr)
            return notFound();
        // As a product's listing is browsed: every item directly under the root folder.
        std::vector<const Item*> selection;
        for (const auto& item : catalogue.items)
            if (item.productId == product->id)
                selection.push_back (&item);
        return pagedItems (selection, query, account.getLibraryRootUuid());
    }

    if (path == "/api/shop/order.xml")
    {
        long long productId = 0;
        if (! account.findOrder (numberOf (query, "order_id", 0), productId))
            return notFound();
        // The order's items where the buy put them in the library, as its pages show them.
        const auto root = account.getLibraryRootUuid();
        // Copies are needed because the parent differs from the catalogue's. The vector is filled
        // before any pointer into it is taken, as growing would move its items. An item the
        // account does not hold goes under the root.
        std::vector<Item> ordered;
        for (const auto& item : catalogue.items)
            if (item.productId == productId)
            {
                DevCloudAccountState::Item held;
                ordered.push_back (item);
                ordered.back().parentUuid = account.findItem (item.uuid, held) ? held.parentUuid : root;
            }
        std::vector<const Item*> selection;
        for (const auto& item : ordered)
            selection.push_back (&item);
        return pagedItems (selection, query, root);
    }

    if (const auto uuid = middleOf (path, "/api/collections/", "/items.xml"))
    {
        DevCloudAccountState::Collection collection;
        // A deleted collection gets the same answer as an unknown one.
        if (! account.findCollection (*uuid, collection) || collection.deletedAt > 0)
            return notFound();
        // A member counts as changed when the item changed or when it joined or left the
        // collection; one that left is answered as a removal.
        const auto since = numberOf (query, "since", 0);
        const auto library = libraryItems (account);
        const auto root = account.getLibraryRootUuid();
        std::vector<Item> members;
        // This walks the recorded changes and not itemUuids, as a member that has left is no
        // longer in the latter and could not be answered as a removal.
        for (const auto& [memberKey, changedAt] : collection.membershipChangedAt)
        {
            const auto found =
                std::find_if (library.all.begin(), library.all.end(),
                              [&] (const Item* i) { return DevCloudAccountState::key (i->uuid) == memberKey; });
            const Item* known = nullptr;
            for (const auto& item : catalogue.items)
                if (DevCloudAccountState::key (item.uuid) == memberKey)
                    known = &item;
            if (found == library.all.end() && known == nullptr)
                continue;
            // The library's copy goes first, as it bears the account's name and time; the
            // catalogue's serves for items the account does not hold. A member found in neither
            // was skipped above.
            auto item = found != library.all.end() ? **found : *known;
            item.parentUuid = root;
            // The later time decides: an item changed at 100 that joined at 150 counts as 150, so
            // a "since" of 120 still brings it.
            item.updatedAt = std::max (item.updatedAt, changedAt);
            // This replaces the flag copied from the library, so here it tells of membership
            // alone.
            item.deleted = std::none_of (collection.itemUuids.begin(), collection.itemUuids.end(),
                                         [&] (const auto& u) { return DevCloudAccountState::key (u) == memberKey; });
            if (item.updatedAt > since)
                members.push_back (std::move (item));
        }
        std::vector<const Item*> selection;
        for (const auto& item : members)
            selection.push_back (&item);
        return pagedItems (selection, query, account.getLibraryRootUuid());
    }

    if (path == "/api/collections.xml")
    {
        const auto since = numberOf (query, "since", 0);
        // The page size is 50 unless asked for and at most 500. With 120 collections, page 3 runs
        // from index 100 up to 120 and holds 20.
        const auto perPage = std::clamp<long long> (numberOf (query, "per_page", 50), 1, 500);
        const auto page = std::max<long long> (numberOf (query, "page", 1), 1);
        std::vector<DevCloudAccountState::Collection> selection;
        for (auto& collection : account.getCollections())
            if (since <= 0 || collection.updatedAt > since)
                selection.push_back (std::move (collection));
        const auto total = (long long) selection.size();
        std::string xml = xmlHead + "<collections><paging_meta><pages_count>" +
                          std::to_string ((total + perPage - 1) / perPage) + "</pages_count><total_count>" +
                          std::to_string (total) + "</total_count></paging_meta>";
        for (auto i = std::min (total, (page - 1) * perPage); i < std::min (total, page * perPage); ++i)
            xml += account.collectionXml (selection[(size_t) i], apiBase);
        return Reply::xml (200, xml + "</collections>\n");
    }

    if (path == "/api/cloud_data/waveform.xml")
    {
        std::string xml = xmlHead + "<cloud_data_list>";
        for (const auto& sha : request.parameters ("cloud_data[sha][]"))
        {
            // A fingerprint that no catalogue item has is left out without an error, so the client
            // may get fewer records than it asked for.
            const bool known = std::any_of (catalogue.items.begin(), catalogue.items.end(),
                                            [&] (const auto& item) { return item.fingerprint == sha; });
            if (known)
                xml += "<cloud_data><fingerprint>" + sha + "</fingerprint><waveform>" +
                       DevCloudCatalogue::waveformBase64 (sha) + "</waveform></cloud_data>";
        }
        return Reply::xml (200, xml + "</cloud_data_list>\n");
    }

    // Owned items point to the plain preview and others to the noised one. answerWeb applies the
    // same owns test to the plain file, so both must change together; otherwise an address given
    // here could answer "Not Found".
    const auto previewXml = [&] (const Item& item)
    {
        const auto base = webBase + "/cloud/previews/" + item.uuid;
        return owns (account, item) ? "<cloud_data><ogg>" + base + ".ogg</ogg></cloud_data>"
                                    : "<cloud_data><noised>" + base + "_noised.ogg</noised></cloud_data>";
    };

    if (path == "/api/cloud_items/bulk_preview.xml")
    {
        std::string xml = xmlHead + "<cloud_items>";
        // Unknown uuids are skipped here, where the single preview below answers "Not Found". The
        // answer keeps the order of the request.
        for (const auto& uuid : request.parameters ("cloud_item[uuid][]"))
            if (const auto* item = catalogue.findItem (uuid))
                xml += "<cloud_item><uuid>" + item->uuid + "</uuid>" + previewXml (*item) + "</cloud_item>";
        return Reply::xml (200, xml + "</cloud_items>\n");
    }

    if (const auto uuid = middleOf (path, "/api/cloud_items/", "/preview.xml"))
    {
        const auto* item = catalogue.findItem (*uuid);
        if (item == nullptr)
            return notFound();
        return Reply::xml (200, xmlHead + "<cloud_item><uuid>" + item->uuid + "</uuid>" + previewXml (*item) +
                                    "</cloud_item>\n");
    }

    if (const auto uuid = middleOf (path, "/api/cloud_items/", ".xml"))
    {
        // An unknown item is answered before ownership is tested, so "Not owned" tells the client
        // that the item exists.
        const auto* item = catalogue.findItem (*uuid);
        if (item == nullptr)
            return notFound();
        if (! owns (account, *item))
            return Reply::error (403, "Not owned");
        return Reply::xml (200, xmlHead + "<cloud_item><uuid>" + item->uuid + "</uuid><download>" + webBase +
                                    "/cloud/items/" + item->uuid + ".wav</download></cloud_item>\n");
    }
    return std::nullopt;
}

Reply DevCloudCatalogueRoutes::search (const RecordedRequest& request, const DevCloudAccountState& account) const
{
    // A POST carries its parameters in the form body; the query string counts too.
    auto parameters = request.formParameters;
    parameters.insert (parameters.end(), request.queryParameters.begin(), request.queryParameters.end());

    std::vector<std::string> words, tags;
    std::set<int> preferred;
    std::istringstream terms (valueOf (parameters, "q"));
    for (std::string term; terms >> term;)
    {
        // The query is split at blanks: "Kick tag:AB preferred_products:3,5" gives the word
        // "kick", the tag "ab" and the preferred ids 3 and 5. The cuts at 4 and 19 are the lengths
        // of the two prefixes. Other terms with a colon are dropped, not searched as words.
        if (startsWith (term, "tag:"))
            tags.push_back (lower (term.substr (4)));
        else if (startsWith (term, "preferred_products:"))
        {
            std::istringstream ids (term.substr (19));
            for (std::string id; std::getline (ids, id, ',');)
                preferred.insert (std::atoi (id.c_str()));
        }
        else if (term.find (':') == std::string::npos)
            words.push_back (lower (term));
    }

    std::vector<const Item*> results;
    for (const auto& item : catalogue.items)
    {
        const auto name = lower (item.name);
        // Each word must occur somewhere in the name, and each tag must equal one of the item's
        // tags in full. With no words and no tags both tests hold, so the whole catalogue is the
        // result.
        const bool wordsMatch = std::all_of (words.begin(), words.end(),
                                             [&] (const auto& word) { return name.find (word) != std::string::npos; });
        const bool tagsMatch = std::all_of (tags.begin(), tags.end(),
                                            [&] (const auto& tag) {
                                                return std::any_of (item.tags.begin(), item.tags.end(),
                                                                    [&] (const auto& t) { return lower (t) == tag; });
                                            });
        if (wordsMatch && tagsMatch)
            results.push_back (&item);
    }

    // The order depends on the seed and the results alone, so pages fetched one by one with the
    // same seed fit together without gaps or repeats. Without a seed the catalogue's order stays.
    if (const auto seed = valueOf (parameters, "seed"); ! seed.empty())
        shuffle (results, seed);
    // Runs after the shuffle, which would otherwise scatter the preferred products again. Being
    // stable, it keeps the order within both groups.
    std::stable_partition (results.begin(), results.end(),
                           [&] (const Item* item) { return preferred.count (item->productId) > 0; });

    // Names each product once, in the order of first appearance, then each collection that holds
    // at least one result. This covers all results, not only those of the requested page.
    std::string related = "<related>";
    std::set<int> products;
    for (const auto* item : results)
        if (products.insert (item->productId).second)
            related += "<product id=\"" + std::to_string (item->productId) + "\"/>";
    for (const auto& collection : account.getCollections())
    {
        const bool holdsResult = std::any_of (
            collection.itemUuids.begin(), collection.itemUuids.end(),
            [&] (const auto& uuid)
            { return std::any_of (results.begin(), results.end(), [&] (const Item* i) { return i->uuid == uuid; }); });
        if (holdsResult)
            related += "<collection id=\"" + collection.uuid + "\"/>";
    }
    return pagedItems (results, parameters, account.getLibraryRootUuid(), related + "</related>");
}

void DevCloudCatalogueRoutes::setCatalogueProduct (const std::string& productInnerXml, long long serverTime)
{
    // Setting an entry also remakes the file and its MD5, so the lock spans all of it and
    // getCatalogueFile does not meet one without the other.
    const std::lock_guard<std::mutex> guard (catalogueFileLock);
    catalogue.setCatalogueEntry (productInnerXml, serverTime);
}

void DevCloudCatalogueRoutes::makeCoverAddressesAbsolute (const std::string& base)
{
    const std::lock_guard<std::mutex> guard (catalogueFileLock);
    catalogue.makeCoverAddressesAbsolute (base);
}

std::pair<std::string, std::string> DevCloudCatalogueRoutes::getCatalogueFile() const
{
    // Both are copied under one lock, so the file and the MD5 of one call belong together.
    const std::lock_guard<std::mutex> guard (catalogueFileLock);
    return {catalogue.productsXmlGz, catalogue.productsXmlGzMd5};
}

std::optional<Reply> DevCloudCatalogueRoutes::answerProductSync (const RecordedRequest& request) const
{
    const auto& path = request.path;
    // getCatalogueFile takes the lock itself, so it must stay outside the locked block below: a
    // std::mutex may not be locked twice by one thread.
    if (path == "/cloud/products.xml.gz")
        return Reply{200, "application/gzip", getCatalogueFile().first, {}};
    if (path == "/cloud/products.xml.gz.md5")
        return Reply{200, "text/plain", getCatalogueFile().second, {}};
    if (path != "/api/cloud/products")
        return std::nullopt;

    // The entries changed after "since"; a deleted one is answered by its id and "deleted".
    const auto since = numberOf (request.queryParameters, "since", 0);
    const auto perPage = std::clamp<long long> (numberOf (request.queryParameters, "per_page", 50), 1, 500);
    // Pages start at 0 here, while the item and collection lists start at 1.
    const auto page = std::max<long long> (numberOf (request.queryParameters, "page", 0), 0);
    // The texts are copied under the lock and the reply is built after its release. A deleted
    // entry without an id is sent whole, as the short form would have nothing to name it by.
    std::vector<std::string> changed;
    {
        const std::lock_guard<std::mutex> guard (catalogueFileLock);
        for (const auto& entry : catalogue.catalogueEntries)
            if (entry.updatedAt > since)
                changed.push_back (entry.deleted && entry.id != -1
                                       ? "<id>" + std::to_string (entry.id) + "</id><deleted>true</deleted>"
                                       : entry.inner);
    }
    // With 120 entries at 50 a page, page 1 stops at 100 and more_pages is true; page 2 covers 100
    // to 120 and it is false.
    const auto first = std::min<long long> ((long long) changed.size(), page * perPage);
    const auto last = std::min<long long> ((long long) changed.size(), first + perPage);
    std::string xml = xmlHead + "<products><paging><more_pages>" +
                      (last < (long long) changed.size() ? "true" : "false") + "</more_pages></paging>";
    for (auto i = first; i < last; ++i)
        xml += "<product>" + changed[(size_t) i] + "</product>";
    return Reply::xml (200, xml + "</products>\n");
}

std::optional<Reply> DevCloudCatalogueRoutes::answerWeb (const RecordedRequest& request,
                                                         const DevCloudAccountState& account) const
{
    const auto& path = request.path;
    if (auto reply = answerProductSync (request))
        return reply;

    if (const auto name = middleOf (path, "/cloud/items/", ".wav"))
    {
        const auto* item = catalogue.findItem (*name);
        return item != nullptr ? Reply{200, "audio/wav", DevCloudCatalogue::itemAudio (*item), {}} : notFound();
    }
    if (const auto name = middleOf (path, "/cloud/previews/", ".ogg"))
    {
        const bool noised = endsWith (*name, "_noised");
        // The 7 characters cut off are "_noised", which leaves the uuid that findItem compares.
        const auto* item = catalogue.findItem (noised ? name->substr (0, name->size() - 7) : *name);
        // A plain preview of an item the account does not own gets the same answer as an unknown
        // one, while the noised one is sent without that test.
        if (item == nullptr || (! noised && ! owns (account, *item)))
            return notFound();
        std::string encoded;
        // A readable file in the media folder wins. With no folder set, or no such file in it, the
        // preview made from the uuid is sent under the same content type.
        if (! mediaFolder.empty() &&
            text::readFile (mediaFolder + "/" + DevCloudCatalogue::previewFileName (*item, noised), encoded))
            return Reply{200, "audio/ogg", std::move (encoded), {}};
        return Reply{200, "audio/ogg", DevCloudCatalogue::preview (*item, noised), {}};
    }
    return std::nullopt;
}
} // namespace devcloud
