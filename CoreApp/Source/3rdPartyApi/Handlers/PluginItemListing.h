#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

class CloudItem;
class InboundSyncApiInterface;
class LocalSampleDatabase;
struct ProductOrCollectionId;

namespace svsdk
{
class TagManager;
}

/** What the collection and product item routes share: the in-memory item database a
    session item downloads a listing into, and the short item object of their listings.
    Called on the request's worker thread. */
namespace PluginItemListing
{
/** Whether to give up now; the request's LocalApiRequest::isServerStopping. */
using ShouldStop = std::function<bool()>;

/** A new, empty in-memory item database (not the user library), or empty with the reason in
    error. */
std::unique_ptr<LocalSampleDatabase> createDatabase (juce::String& error);

/** Downloads the product's or the collection's items into the database on this thread, then
    returns. A failed page is asked again after a pause of a second, cut short when
    shouldStop turns true; shouldStop also ends the download between pages. An incomplete
    download keeps what arrived and is not reported: the listing serves it. */
void download (LocalSampleDatabase& database, InboundSyncApiInterface& api, const ProductOrCollectionId& id,
               const ShouldStop& shouldStop);

/** The listing object of one item: "name", "uuid" (dashed), "ownership" ("BoughtContent" when
    the library holds the item, else "NotOwned"), "isAudio" (a JSON boolean, REX included) and,
    with withTags, "tags". */
nlohmann::json listedItem (svsdk::TagManager& tags, LocalSampleDatabase& library, const CloudItem& item,
                           bool withTags);

/** Test seam: while set, createDatabase fails with "injected fault". */
void failDatabaseCreationForTesting (bool shouldFail);
} // namespace PluginItemListing
