#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** The store product routes. Product information comes from the local product database;
    prices come from the cloud at request time. A product object holds "productId",
    "productName", "description", "shortDescription", "labelName", "mainGenre", "releasedAt",
    "techSpec", "coverImageUrl", "bannerImageUrl", "demoSongUrl" and "free" (the string
    "true" only when the product's free column is 1). A product id without a row gives that
    id, empty texts and "false". Product ids go through CoreItemServiceHelpers::extractProductId.
    Each answers 503 while a service it needs has not started. Request threads. */
class CoreProductRouteHandler : public LocalApiUrlHandler
{
public:
    explicit CoreProductRouteHandler (CoreContext& coreContext) : context (coreContext) {}

protected:
    CoreContext& context;
};

/** "/api/v1/item/<uuid>/productInfo": the product object of the item's product; 404 for an item
    without one. */
class CoreGetItemProductInfoHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/product/<id>/info": the product object with the user's prices ("originalPrice",
    "priceNowForUser", "priceNowForUserInPounds", "recommendPointPurchase",
    "isPurchasedAlready", "isPartialPurchase"), asked of the cloud on this thread; without
    them, and a warning logged, when the price request fails. */
class CoreGetProductInfoHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/product/<id>/demoSong": {"demoSongUrl"}. */
class CoreGetProductDemoSongHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/products": every enabled product, highest id first; "contentType" keeps those
    whose content types hold exactly that entry (letter case counts). */
class CoreGetAllProductsHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/products/owned": as "/api/v1/products", over the products of the library's items. */
class CoreGetOwnedProductsHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};

/** "/api/v1/product/<id>/purchaseWithCash": opens the web shop's purchase page of the product
    in the user's browser and answers 200 "Purchase URL opened". The address carries the
    access token and is never logged. */
class CorePurchaseWithCashHandler : public CoreProductRouteHandler
{
public:
    using CoreProductRouteHandler::CoreProductRouteHandler;
    void handleRequest (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) override;
};
