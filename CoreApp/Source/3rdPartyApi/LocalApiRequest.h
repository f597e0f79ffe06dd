#pragma once

#include "CoreLocalApi/CoreLocalApiRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <utility>
#include <vector>

struct mg_connection;
struct mg_request_info;

/** One decoded plug-in API request: method code, path parts, the route's wildcards, URL
    parameters and the Content-Type header, taken once from CivetWeb's request information;
    the body is read on demand, once. Lives on the stack of the dispatch, on one CivetWeb
    worker thread.
    @see LocalApiResponse, LocalApiUrlHandler */
class LocalApiRequest
{
public:
    // Both local APIs code methods and parameters alike.
    using Method = CoreLocalApiRequest::Method;
    using Parameter = CoreLocalApiRequest::Parameter;

    /** Decodes the request.
        @param routePattern the route's pattern as registered, with "*" for each wildcard part.
        @param serverStopping the server's stopping flag, read by isServerStopping(). */
    LocalApiRequest (mg_connection* connection, const juce::String& routePattern,
                     const std::atomic<bool>* serverStopping = nullptr);

    /** False when CivetWeb had no request information; everything else is then empty. */
    bool isValid() const noexcept { return valid; }

    int identifyMethod() const noexcept { return method; }
    juce::String getMethodString() const;

    /** The first value of the parameter (exact name), or empty. */
    juce::String getSimpleUrlParam (const juce::String& name) const;
    /** Every value of the parameter, in order. */
    std::vector<juce::String> getSetOfSimpleUrlParams (const juce::String& name) const;
    const std::vector<Parameter>& getAllParams() const noexcept { return parameters; }

    juce::String getUriPart (int index) const { return pathParts[index]; }
    /** The path part standing where the pattern's index-th "*" stands; empty when out of range. */
    juce::String getUriWildcard (int index) const { return wildcards[index]; }
    int getNumUriParts() const noexcept { return pathParts.size(); }

    /** The decoded path without the query string. */
    juce::String uriToSimpleString() const;
    /** The raw query string, empty when there is none. */
    juce::String getQueryString() const;
    const juce::String& getContentType() const noexcept { return contentType; }

    /** The whole body as UTF-8, read in pieces of 4,096 bytes until the client sends no more.
        @throws CoreLocalApiRequest::BodyTooLarge past CoreLocalApiRequest::maxBodyBytes, which
                the server answers with 413.
        @throws CoreLocalApiRequest::BodyTimedOut when the body stops arriving for
                CoreLocalApiRequest::bodyTimeoutMs, which the server answers with 408. */
    juce::String readIncomingDataAsString() const;
    /** Whether the request declares a body longer than CoreLocalApiRequest::maxBodyBytes. */
    bool declaresBodyOverLimit() const noexcept;

    /** Whether a parameter's name or value holds a NUL ("%00"): such a text would end there,
        so the request is refused rather than read as something shorter. */
    bool hasParameterWithNul() const noexcept { return parameterWithNul; }

    /** True once the core has begun to stop the server: waits must end now. */
    bool isServerStopping() const noexcept { return stopping != nullptr && stopping->load(); }

    /** Percent-decoding: "%" with two hex digits becomes that byte, "+" stays "+". */
    static juce::String urlDecode (const juce::String& text);

private:
    void decodeUrlParams();

    mg_connection* connection;
    const mg_request_info* info = nullptr;
    const std::atomic<bool>* stopping;
    bool valid = false, parameterWithNul = false;
    int method = CoreLocalApiRequest::httpOther;
    juce::StringArray pathParts, wildcards;
    std::vector<Parameter> parameters;
    juce::String contentType;
};
