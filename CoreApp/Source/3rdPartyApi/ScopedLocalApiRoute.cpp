/*
 * Ties a route to an object's lifetime: both constructors end in addRouteHandler, the destructor
 * in removeHandler.
 */
#include "ScopedLocalApiRoute.h"

#include "LocalApi.h"
#include "LocalApiUrlHandler.h"

ScopedLocalApiRoute::ScopedLocalApiRoute (LocalApi& api, const juce::String& routePattern, LocalApiUrlHandler* handler)
    : ScopedLocalApiRoute (api, routePattern, std::unique_ptr<LocalApiUrlHandler> (handler))
{
}

// Members initialise in declaration order, so pattern is ready when addRouteHandler is given it.
ScopedLocalApiRoute::ScopedLocalApiRoute (LocalApi& api, const juce::String& routePattern,
                                          std::unique_ptr<LocalApiUrlHandler> handler)
    : server (api), pattern (routePattern), registered (server.addRouteHandler (pattern, std::move (handler)))
{
}

ScopedLocalApiRoute::~ScopedLocalApiRoute()
{
    server.removeHandler (pattern);
}
