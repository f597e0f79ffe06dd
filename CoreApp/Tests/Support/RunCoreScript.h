#pragma once

#include "Network/CoreEndpoints.h"
#include "SharedTestEnvironment.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace svtest
{
/** scripts/run-core on free ports with what is built, in the environment's private home, with
    any further VARIABLE=value settings. No Secret Service is reachable, so the script brings
    its own bus and keyring; the developer's real keyring is never touched. */
inline juce::StringArray runCoreCommand (SharedTestEnvironment& environment, const juce::StringArray& settings = {})
{
    const auto home = environment.getTemporaryFolder().getChildFile ("home");
    home.createDirectory();
    juce::StringArray command{"env",
                              "SV_BUILD_DIR=" SV_BUILD_DIR,
                              "SV_RUN_CORE_SKIP_BUILD=1",
                              "SV_DEVCLOUD_WEB_PORT=0",
                              "SV_DEVCLOUD_API_PORT=0",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.getFullPathName() + "/no-bus"};
    command.addArray (settings);
    command.add (SV_SOURCE_DIR "/scripts/run-core");
    return command;
}

inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

/** The endpoints the core started by the script writes, once written; invalid when they are
    not there within the time. */
inline CoreEndpoints waitForEndpoints (SharedTestEnvironment& environment, int timeoutMs)
{
    const auto file = environment.getFilesFolder().getChildFile ("core_endpoints.json");
    if (! waitUntil ([&] { return file.existsAsFile(); }, timeoutMs))
        return {};
    return CoreEndpoints::read();
}
} // namespace svtest
