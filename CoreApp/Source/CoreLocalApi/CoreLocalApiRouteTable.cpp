/*
 * Passes route handlers on to the server, an open one as it is and a gated one wrapped in a second
 * handler first, so that the server stores and runs both kinds alike while one function walks the
 * route families in turn.
 */
#include "CoreLocalApiRouteTable.h"

#include "CoreLocalApiServer.h"
#include "PrivilegedCoreLocalApiHandler.h"

CoreLocalApiRouteTable::CoreLocalApiRouteTable (CoreLocalApiServer& s, CoreLocalApiServices& services_,
                                                tkf::AppOptions& options_, NotificationBusServer& bus_)
    : server (s), services (services_), options (options_), bus (bus_)
{
}

void CoreLocalApiRouteTable::addOpenRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler)
{
    server.addRoute (pattern, std::move (handler));
}

void CoreLocalApiRouteTable::addGatedRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler)
{
    server.addRoute (pattern, std::make_unique<PrivilegedCoreLocalApiHandler> (std::move (handler), server));
}

void registerCoreLocalApiRoutes (CoreLocalApiServer& server, CoreLocalApiServices& services, tkf::AppOptions& options,
                                 NotificationBusServer& bus)
{
    // The table is a local that ends with this function, so a handler must keep references to what
    // the table hands out, not to the table itself.
    CoreLocalApiRouteTable table (server, services, options, bus);
    registerCoreRoutes (table);
    registerUserContentRoutes (table);
    registerCloudStorageRoutes (table);
    registerWaveformRoutes (table);
    registerUserNotificationsRoutes (table);
    registerListenRoutes (table);
    registerUiRoutes (table);
    registerCloudDataRoutes (table);
    registerVectorsRoutes (table);
}
