/*
 * Maps a selection number to its token, API and web site addresses, and a command-line word to
 * such a number. A look-up first asks the override map under the lock, then falls back to sets
 * that are built once and never change. Callers get references, not copies, so the sets have to
 * stay where they are.
 */
#include "SvServerEndpoints.h"

#include <map>
#include <mutex>

namespace Sv
{
namespace
{
// Guards both the override map and anyOverride.
std::mutex overridesLock;
// Node-based, so a reference handed out stays valid while other selections are added.
std::map<int, ServerEndpointSet>& overrides()
{
    // Built on first use, so the map exists however early the first call comes.
    static std::map<int, ServerEndpointSet> sets;
    return sets;
}
bool anyOverride = false;

/** A port from the environment (1 to 65535), else the fallback. */
int portFromEnvironment (const char* name, int fallback)
{
    const auto text = juce::SystemStats::getEnvironmentVariable (name, {});
    const auto port = text.getIntValue();
    // The digit test refuses text such as "3000x", which getIntValue would read as 3000. Empty
    // text passes it but yields 0, so it takes the fallback, as does "70000".
    return text.containsOnly ("0123456789") && port > 0 && port <= 65535 ? port : fallback;
}

/** The local selection stays on the loopback interface; only its ports may move, for a
    development cloud started on free ports. */
ServerEndpointSet makeLocalSet()
{
    const auto web = "http://127.0.0.1:" + juce::String (portFromEnvironment ("SV_DEVCLOUD_WEB_PORT", 3000));
    const auto api = "http://127.0.0.1:" + juce::String (portFromEnvironment ("SV_DEVCLOUD_API_PORT", 3001));
    // The token endpoint shares the web port: with a web port of 4000 and no API port set, the
    // ports are 4000, 3001 and 4000.
    return {web + "/oauth/token", api, web};
}
} // namespace

void overrideServerEndpointSetForTesting (int selection, const ServerEndpointSet& set)
{
    const std::lock_guard<std::mutex> hold (overridesLock);
    overrides()[selection] = set;
    anyOverride = true;
}

void clearServerEndpointOverridesForTesting()
{
    const std::lock_guard<std::mutex> hold (overridesLock);
    // Destroys the override sets, so no reference obtained from one may be used afterwards.
    overrides().clear();
    anyOverride = false;
}

const ServerEndpointSet& getServerEndpointSet (int selection) noexcept
{
    {
        const std::lock_guard<std::mutex> hold (overridesLock);
        if (anyOverride)
        {
            const auto found = overrides().find (selection);
            if (found != overrides().end())
                return found->second;
        }
    }

    static const ServerEndpointSet liveSet{liveAuthUrl, liveApiUrl, liveHarrowlightUrl};
    static const ServerEndpointSet stagingSet{stagingAuthUrl, stagingApiUrl, stagingHarrowlightUrl};
    static const ServerEndpointSet devSet{devAuthUrl, devApiUrl, devHarrowlightUrl};
    static const ServerEndpointSet localSet = makeLocalSet();

    switch (selection)
    {
    case staging:
        return stagingSet;
    case development:
        return devSet;
    case local:
        return localSet;
    default:
        return liveSet;
    }
}

std::optional<ServerSelection> parseServerSelection (const juce::String& value)
{
    const auto lower = value.toLowerCase();
    if (lower == "live")
        return live;
    if (lower == "staging" || lower == "stage")
        return staging;
    if (lower == "development" || lower == "dev")
        return development;
    if (lower == "local")
        return local;
    return std::nullopt;
}
} // namespace Sv
