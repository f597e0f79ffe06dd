/*
 * Builds the command that starts a core through scripts/run-core and looks at what that core
 * leaves behind. The command and the wait for the endpoints file both work on the folders of the
 * same test environment, so they have to be given the same one. The other two helpers take plain
 * paths: one fills a folder with small sample files, the other reads a number from a database
 * file.
 */
#include "Support/RunCoreScript.h"

#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"

namespace svtest
{
juce::StringArray runCoreCommand (SharedTestEnvironment& environment, const juce::StringArray& extraEnvironment)
{
    const auto home = environment.getTemporaryFolder().getChildFile ("home");
    home.createDirectory();
    // env applies its assignments in order, so an entry of extraEnvironment that repeats a name
    // set here overrides it.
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

bool writePlaceholderKits (const juce::File& root, int folders, int filesPerFolder)
{
    for (int folder = 0; folder < folders; ++folder)
    {
        const auto kit = root.getChildFile ("Kit" + juce::String (folder).paddedLeft ('0', 2));
        if (! kit.createDirectory())
            return false;
        for (int file = 0; file < filesPerFolder; ++file)
            if (! kit.getChildFile ("loop_" + juce::String (file).paddedLeft ('0', 4) + ".wav").replaceWithText ("x"))
                return false;
    }
    return true;
}

int countIn (const juce::File& database, const std::string& sql)
{
    if (! database.existsAsFile())
        return -1;
    QueueFileConnection connection (database);
    const auto rows = connection.rows (sql);
    // A query without rows also gives -1; a first value that does not start with a number makes
    // std::stoi throw.
    return rows.empty() ? -1 : std::stoi (rows[0]);
}
} // namespace svtest
