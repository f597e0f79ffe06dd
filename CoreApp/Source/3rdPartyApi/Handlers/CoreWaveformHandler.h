#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** "/api/v1/item/<uuid>/waveform": the waveform overview of a library item, as the
    CoreContext's waveform cache holds it: {"message", "outcome", "waveform" (Base64, empty
    without data)}. Never waits for the server: with nothing cached the cache queues a fetch
    and the answer is "loading"; the plug-in asks again. 500 for the outcome "failed", 200 for
    every other. Any worker thread; no state of its own. */
class CoreGetItemWaveformHandler : public LocalApiUrlHandler
{
public:
    explicit CoreGetItemWaveformHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
