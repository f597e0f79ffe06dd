#include "Support/RunCoreScript.h"

#include "SharedTestEnvironment.h"

namespace svtest
{
juce::StringArray runCoreCommand (SharedTestEnvironment& environment, const juce::StringArray& extraEnvironment)
{
    const auto home = environment.getTemporaryFolder().getChildFile ("home");
    home.createDirectory();
    juce::StringArray command{"env", "SV_BUILD_DIR=" SV_BUILD_DIR, "SV_RUN_CORE_SKIP_BUILD=1", "SV_DEVCLOUD_WEB_PORT=0",
                              "SV_DEVCLOUD_API_PORT=0",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.getFullPathName() + "/no-bus"};
    command.addArray (extraEnvironment);
    command.add (SV_SOURCE_DIR "/scripts/run-core");
    return command;
}

CoreEndpoints waitForEndpoints (SharedTestEnvironment& environment, int timeoutMs)
{
    const auto file = environment.getFilesFolder().getChildFile ("core_endpoints.json");
    if (! waitUntil ([&] { return file.existsAsFile(); }, timeoutMs))
        return {};
    return CoreEndpoints::read();
}
} // namespace svtest
