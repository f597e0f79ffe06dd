#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

#include <juce_core/juce_core.h>

/** The test page "/test" of --apitest: what the server saw of the request, and example
    links for the routes, each carrying the caller's token. Every text taken from the
    request is HTML-escaped, and the token is percent-encoded inside the links. */
class DebugUrlHandler : public LocalApiUrlHandler
{
public:
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

    /** The page for a request; for tests of the escaping. */
    static juce::String buildPage (const LocalApiRequest& request);

    /** "&", "<", ">", '"' and "'" as character references. */
    static juce::String escapeHtml (const juce::String& text);
};
