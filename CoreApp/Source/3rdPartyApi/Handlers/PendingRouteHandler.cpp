/*
 * Answers each request with 503 and a fixed text, reading neither request nor session.
 */
#include "PendingRouteHandler.h"

#include "3rdPartyApi/LocalApiResponse.h"

void PendingRouteHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&,
                                         SvLogger&)
{
    response.sendErrorState (503, {}, "Route not started yet");
}
