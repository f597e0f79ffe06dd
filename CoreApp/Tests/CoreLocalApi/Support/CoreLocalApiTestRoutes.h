#pragma once

#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "notification_bus/NotificationBusServer.h"

#include "FakeCoreLocalApiServices.h"
#include "LocalApiTestWorld.h"

namespace svtest
{
/** A test world with the whole route table over fake services and a bus that listens on a
    free port. Message thread. */
class CoreLocalApiTestRoutes
{
public:
    CoreLocalApiTestRoutes() : bus (anyPort())
    {
        bus.setLocalInfo (coreIdentity());
        bus.start();
        world.server->start();
        registerCoreLocalApiRoutes (*world.server, services, Sv::getAppOptions(), bus);
        token = world.server->getToken();
    }

    static NotificationBus::HandshakeInfo coreIdentity()
    {
        return {Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), "core"};
    }

    HttpReply send (const juce::String& method, const juce::String& path, const juce::String& body = {}) const
    {
        return world.send (method, path, {bearer (token)}, body);
    }

    LocalApiTestWorld world;
    FakeCoreLocalApiServices services;
    NotificationBusServer bus;
    juce::String token;

private:
    static NotificationBusServer::Environment anyPort()
    {
        NotificationBusServer::Environment environment;
        environment.preferredPort = 0;
        return environment;
    }
};
} // namespace svtest
