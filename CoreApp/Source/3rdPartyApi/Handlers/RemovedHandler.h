#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

#include <juce_core/juce_core.h>

/** Stands where a route was withdrawn: answers 410 "Method Removed - " and the reason. */
class RemovedHandler : public LocalApiUrlHandler
{
public:
    explicit RemovedHandler (const juce::String& message);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    const juce::String message;
};
