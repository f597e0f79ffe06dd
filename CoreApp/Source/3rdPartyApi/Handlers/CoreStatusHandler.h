#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** "/api/v1/status": {"isProbablyOnline": true} exactly when the sync processor has
    started and the sign-in state it last saw is loggedIn. Never fails. */
class CoreStatusHandler : public LocalApiUrlHandler
{
public:
    explicit CoreStatusHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
