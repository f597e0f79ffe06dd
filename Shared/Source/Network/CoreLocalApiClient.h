#pragma once

#include "Network/CoreEndpoints.h"

#include <juce_core/juce_core.h>

#include <optional>

/** A minimal client of the core local API on the loopback interface, authenticated with the
    bearer token of the core's endpoints file (read afresh for every request unless fixed
    endpoints are given). It sends through the project's HTTP client and keeps no state
    between requests but its settings; one request at a time, on the caller's thread. */
class CoreLocalApiClient
{
public:
    /** An HTTP answer: status 0 and no body when nothing answered or nothing was sent. */
    struct Reply
    {
        int status = 0;
        juce::String body;
    };

    /** @param timeoutMs the connection time-out of requests that do not name their own
        @param fixedEndpoints used instead of the endpoints file when given */
    explicit CoreLocalApiClient (int timeoutMs = 2000, std::optional<CoreEndpoints> fixedEndpoints = {});

    /** @param path begins with "/" and may carry a query */
    Reply get (const juce::String& path) const;

    /** @param timeoutMs below 1: the client's own */
    Reply postJsonForResponse (const juce::String& path, const juce::String& json, int timeoutMs) const;

    /** "http://127.0.0.1:" + the API port + path. */
    static juce::String urlFor (const CoreEndpoints& endpoints, const juce::String& path);

    int timeoutMs = 2000;
    std::optional<CoreEndpoints> endpoints;

private:
    Reply send (const juce::String& path, const juce::String* json, int connectionTimeoutMs) const;
};
