#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class CoreLocalApiHandler;
class CoreLocalApiServer;
class CoreLocalApiServices;
class NotificationBusServer;

namespace tkf
{
class AppOptions;
}

/** What a route family needs to build its handlers: the services, the settings store and
    the bus, and the two ways to add a route, open to any local client or behind the
    bearer-token gate. Used on the message thread while the routes are registered. */
class CoreLocalApiRouteTable
{
public:
    CoreLocalApiRouteTable (CoreLocalApiServer& server, CoreLocalApiServices& services, tkf::AppOptions& options,
                            NotificationBusServer& bus);

    void addOpenRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler);
    void addGatedRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler);

    CoreLocalApiServer& getServer() const noexcept { return server; }
    CoreLocalApiServices& getServices() const noexcept { return services; }
    tkf::AppOptions& getOptions() const noexcept { return options; }
    NotificationBusServer& getBus() const noexcept { return bus; }

private:
    CoreLocalApiServer& server;
    CoreLocalApiServices& services;
    tkf::AppOptions& options;
    NotificationBusServer& bus;
};

/** Builds every handler of the core local API and adds it to the server, in the fixed
    order of the route families below: 43 routes under "/api/v1/", five of them open
    ("health", "core/status", "sync/status", "usercontent/status",
    "userNotifications/list"), the others behind the token gate. Called once, right after
    the server's start(). Message thread. */
void registerCoreLocalApiRoutes (CoreLocalApiServer& server, CoreLocalApiServices& services, tkf::AppOptions& options,
                                 NotificationBusServer& bus);

/** The route families, in registration order; each lives with its handlers. */
void registerCoreRoutes (CoreLocalApiRouteTable& table);              ///< 1-12: health, quit, update, options, sync
void registerUserContentRoutes (CoreLocalApiRouteTable& table);       ///< 13-23
void registerCloudStorageRoutes (CoreLocalApiRouteTable& table);      ///< 24-25
void registerWaveformRoutes (CoreLocalApiRouteTable& table);          ///< 26-27
void registerUserNotificationsRoutes (CoreLocalApiRouteTable& table); ///< 28-30
void registerListenRoutes (CoreLocalApiRouteTable& table);            ///< 31-36
void registerUiRoutes (CoreLocalApiRouteTable& table);                ///< 37
void registerCloudDataRoutes (CoreLocalApiRouteTable& table);         ///< 38-39
void registerVectorsRoutes (CoreLocalApiRouteTable& table);           ///< 40-43
