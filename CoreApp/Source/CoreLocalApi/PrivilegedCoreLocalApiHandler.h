#pragma once

#include "CoreLocalApiHandler.h"

#include <memory>

class CoreLocalApiServer;

/** The bearer-token gate in front of a route: the inner handler runs only for a request
    whose "Authorization" header is "Bearer " and the server's current token (blanks around
    the token are ignored). 401 "Authorization header required" or "Invalid authorization
    scheme" (with "WWW-Authenticate: Bearer") when the header or its scheme is missing,
    403 "Invalid or expired token" otherwise. Owns the inner handler; holds no state. */
class PrivilegedCoreLocalApiHandler : public CoreLocalApiHandler
{
public:
    PrivilegedCoreLocalApiHandler (std::unique_ptr<CoreLocalApiHandler> inner, const CoreLocalApiServer& server);

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override;
    juce::int64 getMaxBodyBytes() const override { return inner->getMaxBodyBytes(); }

private:
    const std::unique_ptr<CoreLocalApiHandler> inner;
    const CoreLocalApiServer& server;
};
