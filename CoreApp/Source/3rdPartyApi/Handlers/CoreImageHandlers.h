#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

class CloudItem;

/** "/api/v1/item/<uuid>/image" and ".../imgpath" (answerWithPath): the picture of a library
    item, always as PNG, or where its file lies. User content takes the folder picture the
    user-content image cache chooses; anything else its product's cover, or the cover of a
    pack that holds an identical copy of it. The imgpath route answers a path even when no
    file is there. Request threads; a missing cover is downloaded on the request's thread. */
class CoreGetItemImageHandler : public LocalApiUrlHandler
{
public:
    CoreGetItemImageHandler (CoreContext& context, bool answerWithPath);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

    /** The product id (above 0) of the first other copy of the item's content in the library
        that is not user content, or -1: a loose file that the user also owns in a pack gets
        that pack's cover. */
    static int findProductIdOfCopyInPack (const CloudItem& item);

private:
    CoreContext& context;
    const bool answerWithPath;
};

/** "/api/v1/product/<id>/image" and ".../imgpath" (answerWithPath): a product's cover as PNG, or
    where its file lies; 404 on both routes when there is none. Request threads; a missing cover
    is downloaded on the request's thread. */
class CoreGetProductImageHandler : public LocalApiUrlHandler
{
public:
    CoreGetProductImageHandler (CoreContext& context, bool answerWithPath);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
    const bool answerWithPath;
};

/** "/api/v1/collection/<uuid>/image" and ".../imgpath" (answerWithPath): a collection's picture
    as PNG, or where its file lies: the stored picture of a collection the core holds, else the
    server's picture of it, fetched through the remote image cache. A stored row whose picture
    field names no cached picture (a web address, a path) has no picture. Request threads. */
class CoreGetCollectionImageHandler : public LocalApiUrlHandler
{
public:
    CoreGetCollectionImageHandler (CoreContext& context, bool answerWithPath);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
    const bool answerWithPath;
};
