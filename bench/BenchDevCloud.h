#pragma once

#include "DevCloudServer.h"
#include "Network/SvServerEndpoints.h"

#include <juce_core/juce_core.h>

/** The development cloud server of a benchmark program: started once, on system-chosen
    loopback ports, from the fixture folder the program was built with. */
inline devcloud::DevCloudServer& getBenchDevCloud()
{
    static devcloud::DevCloudServer server;
    static const bool started = []
    {
        auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
        return server.start (options).empty();
    }();
    juce::ignoreUnused (started);
    return server;
}

/** Points the local server selection at a running development cloud. */
inline void pointLocalSelectionAt (devcloud::DevCloudServer& server)
{
    const auto web = juce::String (server.getBaseUrl (devcloud::Port::web));
    Sv::overrideServerEndpointSetForTesting (Sv::local,
                                             {web + "/oauth/token", server.getBaseUrl (devcloud::Port::api), web});
}
