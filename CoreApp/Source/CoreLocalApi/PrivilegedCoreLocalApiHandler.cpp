/*
 * Reads the Authorization header and passes the request to the wrapped handler only when the
 * server accepts the token. The other outcomes are answered here.
 */
#include "PrivilegedCoreLocalApiHandler.h"

#include "CoreLocalApiServer.h"

PrivilegedCoreLocalApiHandler::PrivilegedCoreLocalApiHandler (std::unique_ptr<CoreLocalApiHandler> innerHandler,
                                                              const CoreLocalApiServer& owner)
    : inner (std::move (innerHandler)), server (owner)
{
}

void PrivilegedCoreLocalApiHandler::handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    static const juce::String scheme ("Bearer ");
    const auto authorization = request.getHeader ("Authorization");

    // The scheme's seven characters and the outer blanks are cut off, so "Bearer  abc " is checked
    // as "abc". A wrong token gets 403 without the WWW-Authenticate header.
    if (authorization.isEmpty())
        response.sendErrorState (401, {"WWW-Authenticate: Bearer"}, "Authorization header required");
    else if (! authorization.startsWith (scheme))
        response.sendErrorState (401, {"WWW-Authenticate: Bearer"}, "Invalid authorization scheme");
    else if (server.isValidToken (authorization.substring (scheme.length()).trim()))
        inner->handleRequest (request, response);
    else
        response.sendErrorState (403, {}, "Invalid or expired token");
}
