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

int sendStatusOk (CoreLocalApiResponse& response)
{
    return response.sendSimpleJson ({{"status", "ok"}}, 200, false);
}
