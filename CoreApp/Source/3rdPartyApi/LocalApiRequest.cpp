/*
 * Decodes a CivetWeb request once, in the constructor, into path parts, wildcards, parameters and
 * content type, which the lookups then read. The method, path and query getters convert CivetWeb's
 * text anew on each call, and the body is left unread until asked for. Query and method decoding
 * is delegated to CoreLocalApiRequest.
 */
#include "LocalApiRequest.h"

#include "CoreLocalApi/CoreLocalApiRequest.h"
#include "Data/SvUtf8Text.h"

#include <civetweb.h>

namespace
{
// The two local APIs decode paths, queries and methods alike; the core local API's
// request holds the one implementation.
juce::StringArray splitPath (const juce::String& path)
{
    // Empty and blank parts are dropped, so `/api//v1/` and `/api/v1` both give `api`, `v1`, and
    // pattern and path indexes line up.
    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
        if (part.trim().isNotEmpty())
            parts.add (part);
    return parts;
}

juce::String textOf (const char* text)
{
    // A null pointer becomes empty text; otherwise the text ends at its first NUL.
    return text != nullptr ? Sv::textFromUntrustedUtf8 (text, std::strlen (text)) : juce::String();
}
} // namespace

LocalApiRequest::LocalApiRequest (mg_connection* conn, const juce::String& routePattern,
                                  const std::atomic<bool>* serverStopping)
    : connection (conn), info (conn != nullptr ? mg_get_request_info (conn) : nullptr), stopping (serverStopping)
{
    // Without request information the members keep their defaults and valid stays false.
    if (info == nullptr)
        return;

    valid = true;
    pathParts = splitPath (uriToSimpleString());
    method = CoreLocalApiRequest::methodFromText (getMethodString());

    const auto patternParts = splitPath (routePattern);
    for (int i = 0; i < patternParts.size(); ++i)
        if (patternParts[i] == "*")
            wildcards.add (pathParts[i]);

    decodeUrlParams();
    contentType = textOf (mg_get_header (connection, "Content-Type"));
}

void LocalApiRequest::decodeUrlParams()
{
    // CivetWeb hands the query over undecoded, and only "%00" decodes to a NUL.
    const auto query = getQueryString();
    // Checked on the raw query, since a decoded NUL would already have cut the text short. `%2500`
    // does not match: it decodes to the literal characters `%00`.
    parameterWithNul = query.contains ("%00");
    for (auto& [name, value] : CoreLocalApiRequest::parseQueryString (query))
        parameters.emplace_back (std::move (name), std::move (value));
}

juce::String LocalApiRequest::getMethodString() const
{
    return info != nullptr ? textOf (info->request_method) : juce::String();
}

juce::String LocalApiRequest::uriToSimpleString() const
{
    if (info == nullptr)
        return {};
    // CivetWeb can leave local_uri null, so the URI as requested is the fallback.
    return textOf (info->local_uri != nullptr ? info->local_uri : info->request_uri);
}

juce::String LocalApiRequest::getQueryString() const
{
    return info != nullptr ? textOf (info->query_string) : juce::String();
}

juce::String LocalApiRequest::getSimpleUrlParam (const juce::String& name) const
{
    // Names match case-sensitively; for `a=1&a=2` this returns `1`, while getSetOfSimpleUrlParams
    // returns both. An absent parameter and an empty value look the same here.
    for (const auto& [parameterName, value] : parameters)
        if (parameterName == name)
            return value;
    return {};
}

std::vector<juce::String> LocalApiRequest::getSetOfSimpleUrlParams (const juce::String& name) const
{
    std::vector<juce::String> values;
    for (const auto& [parameterName, value] : parameters)
        if (parameterName == name)
            values.push_back (value);
    return values;
}

juce::String LocalApiRequest::readIncomingDataAsString() const
{
    return CoreLocalApiRequest::readBody (connection, info);
}

bool LocalApiRequest::declaresBodyOverLimit() const noexcept
{
    return CoreLocalApiRequest::declaresBodyOverLimit (info);
}

juce::String LocalApiRequest::urlDecode (const juce::String& text)
{
    return CoreLocalApiRequest::urlDecode (text);
}
