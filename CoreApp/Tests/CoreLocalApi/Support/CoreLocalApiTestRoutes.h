#pragma once

#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

#include "BusWatcher.h"
#include "FakeCoreLocalApiServices.h"
#include "LocalApiTestWorld.h"

namespace svtest
{
/** A test world with the whole route table over fake services, a bus that listens on a
    free port and a user notifications store on it. Message thread. */
class CoreLocalApiTestRoutes
{
public:
    CoreLocalApiTestRoutes()
    {
        services.notifications = &notifications;
        world.server->start();
        registerCoreLocalApiRoutes (*world.server, services, Sv::getAppOptions(), bus);
        token = world.server->getToken();
    }

    static NotificationBus::HandshakeInfo coreIdentity() { return BusWatcher::identity ("core"); }

    HttpReply send (const juce::String& method, const juce::String& path, const juce::String& body = {}) const
    {
        return world.send (method, path, {bearer (token)}, body);
    }

    LocalApiTestWorld world;
    FakeCoreLocalApiServices services;
    BusWatcher busWatcher;
    NotificationBusServer& bus = busWatcher.server;
    CoreUserNotifications notifications{bus};
    juce::String token;
};
} // namespace svtest
