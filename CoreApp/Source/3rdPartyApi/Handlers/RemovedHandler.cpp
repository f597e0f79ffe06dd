/*
 * Answers each request with 410 and a text ending in the reason given at construction.
 */
#include "RemovedHandler.h"

#include "3rdPartyApi/LocalApiResponse.h"

RemovedHandler::RemovedHandler (const juce::String& text) : message (text) {}

void RemovedHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&)
{
    response.sendErrorState (410, {}, "Method Removed - " + message);
}
