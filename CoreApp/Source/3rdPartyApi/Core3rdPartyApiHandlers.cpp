/*
 * Binds each URL pattern of the plug-in API to a handler and registers the pairs with the local
 * server. One table holds a pattern and a factory per row; the constructor walks it from top to
 * bottom, builds each handler from the shared CoreContext and keeps the resulting route object.
 * The routes live exactly as long as their registration should, so the destructor only has to drop
 * them in the right order. getRoutePatterns() reads the same table, which keeps the published list
 * and the registered routes in step.
 */
#include "Core3rdPartyApiHandlers.h"

#include "Handlers/CoreCollectionHandlers.h"
#include "Handlers/CoreImageHandlers.h"
#include "Handlers/CoreItemAndSearchHandlers.h"
#include "Handlers/CorePreviewHandlers.h"
#include "Handlers/CoreProductItemHandlers.h"
#include "Handlers/CoreProductHandlers.h"
#include "Handlers/CorePurchaseProductHandler.h"
#include "Handlers/CoreSearchHandlers.h"
#include "Handlers/CoreStatusHandler.h"
#include "Handlers/CoreTagHandlers.h"
#include "Handlers/CoreUserAndDbInfoHandlers.h"
#include "Handlers/CoreWaveformHandler.h"
#include "Handlers/CoreAddUserContentFolderHandler.h"
#include "Handlers/CoreUiTriggerHandlers.h"
#include "Handlers/RemovedHandler.h"
#include "LocalApi.h"
#include "ScopedLocalApiRoute.h"

#include "Logging/CoreLogger.h"

#include <functional>

namespace
{
using MakeHandler = std::function<std::unique_ptr<LocalApiUrlHandler> (CoreContext&)>;

/** The handler of a row whose handler class takes the CoreContext. */
template <typename Handler>
std::unique_ptr<LocalApiUrlHandler> make (CoreContext& context)
{
    return std::make_unique<Handler> (context);
}

/** The handler of a row whose handler class takes the CoreContext and a flag. */
template <typename Handler, bool flag>
std::unique_ptr<LocalApiUrlHandler> withFlag (CoreContext& context)
{
    // The flag is a template argument because MakeHandler passes nothing but the context; each
    // value gives a separate function that fits the table. One class can so serve two routes:
    // CoreGetItemImageHandler gets false for the image route and true for imgpath.
    return std::make_unique<Handler> (context, flag);
}

struct Row
{
    // Points at a string literal in the table, which lives as long as the program, so the row
    // needs no copy.
    const char* pattern;
    // Run once per row by the constructor; listing the patterns does not call it and so creates no
    // handlers.
    MakeHandler make;
};

const std::vector<Row>& routeTable()
{
    // Built on the first call and shared by later ones, so the reference handed out stays valid. A
    // new row's position matters, because rows are registered in this order. The addFavorite row
    // has its own lambda since RemovedHandler takes a message where the other handlers take the
    // context.
    static const std::vector<Row> rows{
        {"/api/v1/status$", [] (CoreContext& c) { return std::make_unique<CoreStatusHandler> (c); }},
        {"/api/v1/tag/*/parents$", make<CoreParentTagsHandler>},
        {"/api/v1/tags$", make<CoreAllTagsHandler>},
        {"/api/v1/tags/used$", make<CoreUsedTagsHandler>},
        {"/api/v1/tagsuggest$", make<CoreSuggestTagsHandler>},
        {"/api/v1/ui/search$", make<CoreTriggerSearchHandler>},
        {"/api/v1/ui/show$", make<CoreTriggerOpenInLibraryHandler>},
        {"/api/v1/product/*/purchaseWithCash$", make<CorePurchaseWithCashHandler>},
        {"/api/v1/userinfo$", make<CoreUserAccountInfoHandler>},
        {"/api/v1/dbinfo$", make<CoreDbInfoHandler>},
        {"/api/v1/finduuid$", make<CoreFindUuidHandler>},
        {"/api/v1/searchbysha$", make<CoreSearchByShaHandler>},
        {"/api/v1/item/*/info$", make<CoreGetItemInfoHandler>},
        {"/api/v1/item/*/children$", make<CoreGetChildListHandler>},
        {"/api/v1/item/*/addFavorite$",
         [] (CoreContext&) { return std::make_unique<RemovedHandler> ("Favourites now works via Collections"); }},
        {"/api/v1/item/*/productInfo$", make<CoreGetItemProductInfoHandler>},
        {"/api/v1/product/*/info$", make<CoreGetProductInfoHandler>},
        {"/api/v1/product/*/demoSong$", make<CoreGetProductDemoSongHandler>},
        {"/api/v1/products$", make<CoreGetAllProductsHandler>},
        {"/api/v1/products/owned$", make<CoreGetOwnedProductsHandler>},
        {"/api/v1/localCollections$", make<CoreLocalCollectionsHandler>},
        {"/api/v1/collection/*/info$", make<CoreGetCollectionInfoHandler>},
        {"/api/v1/collection/*/items$", make<CoreGetCollectionItemsHandler>},
        {"/api/v1/product/*/items$", make<CoreGetProductItemsHandler>},
        {"/api/v1/product/*/item/*/info$", make<CoreGetProductItemInfoHandler>},
        {"/api/v1/product/*/purchase$", make<CorePurchaseProductHandler>},
        {"/api/v1/places/addusercontent$", make<CoreAddUserContentFolderHandler>},
        {"/api/v1/item/*/image$", withFlag<CoreGetItemImageHandler, false>},
        {"/api/v1/item/*/imgpath$", withFlag<CoreGetItemImageHandler, true>},
        {"/api/v1/product/*/image$", withFlag<CoreGetProductImageHandler, false>},
        {"/api/v1/product/*/imgpath$", withFlag<CoreGetProductImageHandler, true>},
        {"/api/v1/collection/*/image$", withFlag<CoreGetCollectionImageHandler, false>},
        {"/api/v1/collection/*/imgpath$", withFlag<CoreGetCollectionImageHandler, true>},
        {"/api/v1/item/*/path$", withFlag<CoreGetItemFileHandler, true>},
        {"/api/v1/item/*/content$", withFlag<CoreGetItemFileHandler, false>},
        {"/api/v1/item/*/prefetch$", make<CorePrefetchItemHandler>},
        {"/api/v1/bulk/prefetch$", make<CoreBulkPrefetchHandler>},
        {"/api/v1/product/*/item/*/path$", withFlag<CoreGetProductItemFileHandler, true>},
        {"/api/v1/product/*/item/*/content$", withFlag<CoreGetProductItemFileHandler, false>},
        {"/api/v1/item/*/waveform$", make<CoreGetItemWaveformHandler>},
        {"/api/v1/search$", make<CoreSearchHandler>},
        {"/api/v1/searchSvSdkItem$", make<CoreSearchSvSdkItemHandler>},
    };
    return rows;
}
} // namespace

Core3rdPartyApiHandlers::Core3rdPartyApiHandlers (LocalApi& api, CoreContext& coreContext)
    : server (api), context (coreContext)
{
    for (const auto& row : routeTable())
    {
        // The handler is created here, at start-up, and handed to the route, so the same handler
        // object serves the route's requests for as long as the route exists. State kept in a
        // handler therefore outlasts a single request.
        routes.push_back (std::make_unique<ScopedLocalApiRoute> (server, row.pattern, row.make (context)));
    }
    SV_CORE_LOG (debug, "Core3rdPartyApiHandlers: routes registered");
}

Core3rdPartyApiHandlers::~Core3rdPartyApiHandlers()
{
    // Popped from the back one at a time because the language does not promise in which order a
    // vector destroys its elements; clearing the vector would not guarantee the reverse order.
    while (! routes.empty())
        routes.pop_back();
}

juce::StringArray Core3rdPartyApiHandlers::getRoutePatterns()
{
    juce::StringArray patterns;
    // Works without a server or a context, as only the pattern of each row is read.
    for (const auto& row : routeTable())
        patterns.add (row.pattern);
    return patterns;
}
