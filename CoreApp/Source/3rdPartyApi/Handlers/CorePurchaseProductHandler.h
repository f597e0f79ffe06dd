#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** "/api/v1/product/<id>/purchase": buys the product with the account's points, writes the
    order's items into the library, asks the account information to fetch again (the
    balance changed) and answers 200 "Purchase completed". The store's refusals answer 504
    (no order id: perhaps bought already), 503 (store busy), 403 (refused), 500 (no answer
    or anything else), each text followed by the store's own error message. The order's
    download gives up when the server stops; the store has taken the order by then, so the
    answer stays "Purchase completed" and the next library sync brings the items. Request
    threads; the whole purchase runs before the answer. */
class CorePurchaseProductHandler : public LocalApiUrlHandler
{
public:
    explicit CorePurchaseProductHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
