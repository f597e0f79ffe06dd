#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** The product item routes: a store product's files, owned or not. The product's listing is
    downloaded once into an in-memory database kept in the session ("ProductSessionItem",
    30 s after last use), so browsing a product costs one download. Product ids go through
    CoreItemServiceHelpers::extractProductId; the item is wildcard 1, with or without dashes.
    Each answers 503 while a service it needs has not started. Request threads. */
class CoreProductItemRouteHandler : public LocalApiUrlHandler
{
public:
    explicit CoreProductItemRouteHandler (CoreContext& coreContext) : context (coreContext) {}

protected:
    CoreContext& context;
};

/** "/api/v1/product/<id>/items": every file of the product as a short object ("name", "uuid",
    "ownership", "isAudio", and "tags" when asked), unpaged. */
class CoreGetProductItemsHandler : public CoreProductItemRouteHandler
{
public:
    using CoreProductItemRouteHandler::CoreProductItemRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/product/<id>/item/<uuid>/info": the item with the best quality the core can play it in
    now ("master", "preview", "previewWithNoise" or "none"); starts no download. */
class CoreGetProductItemInfoHandler : public CoreProductItemRouteHandler
{
public:
    using CoreProductItemRouteHandler::CoreProductItemRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/product/<id>/item/<uuid>/path" (path mode) and ".../content": the item's preview, the
    plain one else the noised one, even when the user's own file is on disk. A missing preview
    is asked for at the head of the preview agent's request queue and waited for, at most
    30 s, and no longer once the server stops. With "wav" "true" the content route decodes
    it to WAV; the path route refuses, as previews are not kept as WAV. */
class CoreGetProductItemFileHandler : public CoreProductItemRouteHandler
{
public:
    CoreGetProductItemFileHandler (CoreContext& coreContext, bool pathMode)
        : CoreProductItemRouteHandler (coreContext), pathOnly (pathMode)
    {
    }
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;

    /** The longest wait for the request queue to bring the preview. */
    static constexpr int queueWaitLimitMs = 30000;

private:
    const bool pathOnly;
};
