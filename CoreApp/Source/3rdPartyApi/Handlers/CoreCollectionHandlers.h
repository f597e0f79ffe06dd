#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <utility>

struct SvCollectionRow;

namespace svsdk
{
class TagManager;
}

/** The collection routes. A collection object holds "id" (32 lower-case hex digits),
    "name", "description", "versionNumber", "deleted", "author", "authorImageUrl",
    "itemsUpdatedAt", "userOwned", "favourited", "shared", "keywords" (joined with ";"),
    "order" and "tags" (the tag list); its booleans are the strings "true" and "false".
    Each route answers 503 while a service it needs has not started. Request threads. */
class CoreCollectionRouteHandler : public LocalApiUrlHandler
{
public:
    explicit CoreCollectionRouteHandler (CoreContext& coreContext) : context (coreContext) {}

protected:
    CoreContext& context;
};

/** "/api/v1/localCollections": the collection objects of the collections held locally and
    not deleted, streamed as one array. */
class CoreLocalCollectionsHandler : public CoreCollectionRouteHandler
{
public:
    using CoreCollectionRouteHandler::CoreCollectionRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/collection/<id>/info": the collection object of the local row (a deleted one too),
    else of the server's; 404 when neither knows the collection. */
class CoreGetCollectionInfoHandler : public CoreCollectionRouteHandler
{
public:
    using CoreCollectionRouteHandler::CoreCollectionRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;

    /** The row and true when it is local; a null row when neither side knows the uuid. The
        server's status is not examined: no row is not found. */
    std::pair<std::unique_ptr<SvCollectionRow>, bool> getCollectionForUuid (const juce::Uuid& id) const;

    /** Fills the collection object from the row. */
    static void populateCollectionInfo (nlohmann::json& object, const SvCollectionRow& row, svsdk::TagManager& tags);
};

/** "/api/v1/collection/<id>/items": the collection's file items, all or one page ("page",
    "pageSize", 30 by default), as short objects ("tags" on request) or, with "fullInfo", as
    data-model items with the owned bit 0x40 and the path of what the library holds. The
    item database stays in the session ("CollectionSessionItem", 30 s after last use): the
    collection's own database when it is local, else the server's listing downloaded once.
    A database that could not be had answers 500 for the item's whole lifetime. */
class CoreGetCollectionItemsHandler : public CoreCollectionRouteHandler
{
public:
    using CoreCollectionRouteHandler::CoreCollectionRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;

    /** Exactly 32 hex digits, either without dashes or with exactly four at positions 8,
        13, 18 and 23. */
    static bool isValidCollectionId (const juce::String& text);

    /** The rows to skip and the rows to take for the page parameters: negative pages count as
        0, a negative size as the default 30, and the offset saturates instead of wrapping. */
    struct Page
    {
        juce::int64 start = 0;
        int count = defaultPageSize;
    };
    static Page pageFor (const juce::String& pageText, const juce::String& pageSizeText);

    static constexpr int defaultPageSize = 30;
};
