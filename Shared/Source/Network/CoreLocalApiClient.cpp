/*
 * Turns a path and an optional JSON body into one blocking HTTP request to the core on this
 * machine. Both public request methods go through send(), which picks the endpoints, adds the
 * token header and turns the outcome into a Reply.
 */
#include "Network/CoreLocalApiClient.h"

#include "Network/SvURL.h"
#include "Network/SvWebInputStream.h"

CoreLocalApiClient::CoreLocalApiClient (int timeout, std::optional<CoreEndpoints> fixedEndpoints)
    : timeoutMs (timeout), endpoints (std::move (fixedEndpoints))
{
}

juce::String CoreLocalApiClient::urlFor (const CoreEndpoints& endpoints, const juce::String& path)
{
    return "http://127.0.0.1:" + juce::String (endpoints.apiPort) + path;
}

CoreLocalApiClient::Reply CoreLocalApiClient::get (const juce::String& path) const
{
    return send (path, nullptr, timeoutMs);
}

CoreLocalApiClient::Reply CoreLocalApiClient::postJsonForResponse (const juce::String& path, const juce::String& json,
                                                                   int timeout) const
{
    // 0 and negative values fall back to timeoutMs; 1 is the smallest time-out taken as given.
    return send (path, &json, timeout < 1 ? timeoutMs : timeout);
}

CoreLocalApiClient::Reply CoreLocalApiClient::send (const juce::String& path, const juce::String* json,
                                                    int connectionTimeoutMs) const
{
    // Reading per request lets a long-lived client follow a core that restarted with another port
    // or token.
    const auto target = endpoints ? *endpoints : CoreEndpoints::read();
    // A failed read() leaves the token empty, so this also covers a missing or rejected file.
    if (target.apiToken.isEmpty())
        return {};

    // The URL is taken as it stands: the caller has escaped its query already.
    auto url = SvURL::createWithoutParsing (urlFor (target, path));
    juce::String headers = "Authorization: Bearer " + target.apiToken;
    // The pointer, not the text, selects the method: an empty string still makes a POST.
    if (json != nullptr)
    {
        headers << "\r\nContent-Type: application/json";
        url = url.withPOSTData (*json);
    }

    Reply reply;
    auto stream = url.createInputStream (json != nullptr, nullptr, nullptr, headers, connectionTimeoutMs, nullptr,
                                         &reply.status, 5, json != nullptr ? "POST" : juce::String());
    if (stream == nullptr)
    {
        // An HTTP answer without a readable body keeps its status; a cancel (998) or a
        // request that never started (-1) had no answer.
        const bool answered = reply.status >= 100 && reply.status <= 599;
        // A 404 without a stream stays 404, while 998 becomes 0.
        return {answered ? reply.status : 0, {}};
    }
    reply.body = stream->readEntireStreamAsString();
    return reply;
}
