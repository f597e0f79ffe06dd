#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** Stands in a row of the route table whose handler is not in this build yet: answers
    503 "Route not started yet", so the table keeps its order and a plug-in sees a route
    that exists but cannot serve. The issue that builds the route replaces its row. */
class PendingRouteHandler : public LocalApiUrlHandler
{
public:
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;
};
