/*
 * Small checks that request handlers run before their own work. A check that fails has already
 * sent the error answer, so the caller must return without sending another. Those that return text
 * signal failure by an empty string.
 */
#include "CoreLocalApiHandler.h"


#include <nlohmann/json.hpp>

bool requireMethod (const CoreLocalApiRequest& request, CoreLocalApiResponse& response,
                    CoreLocalApiRequest::Method method)
{
    if (request.getMethod() == method)
        return true;
    response.sendErrorState (405, {}, "Method not allowed");
    return false;
}

bool requirePost (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    return requireMethod (request, response, CoreLocalApiRequest::httpPost);
}

juce::String requireParam (const CoreLocalApiRequest& request, CoreLocalApiResponse& response, const juce::String& name)
{
    const auto value = request.getSimpleUrlParam (name);
    // A parameter given without a value counts as missing too.
    if (value.isEmpty())
        response.sendErrorState (400, {}, "Missing '" + name + "' param");
    return value;
}

juce::String requireGetPath (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    // An empty result may mean a 405 or a 400 was sent; the caller need not tell them apart.
    if (! requireMethod (request, response, CoreLocalApiRequest::httpGet))
        return {};
    const auto path = request.getSimpleUrlParam ("path");
    if (path.isEmpty())
        response.sendErrorState (400, {}, "Missing 'path' parameter");
    return path;
}

juce::String requireBody (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    const auto body = request.readIncomingDataAsString();
    if (body.isEmpty())
        response.sendErrorState (400, {}, "Missing JSON body");
    return body;
}

int sendStatusOk (CoreLocalApiResponse& response)
{
    // The nested braces form one name and value pair.
    return response.sendSimpleJson ({{"status", "ok"}}, 200, false);
}
