#include "SvServerEndpoints.h"

namespace Sv
{
const ServerEndpointSet& getServerEndpointSet (int selection) noexcept
{
    static const ServerEndpointSet liveSet { liveAuthUrl, liveApiUrl, liveHarrowlightUrl };
    static const ServerEndpointSet stagingSet { stagingAuthUrl, stagingApiUrl, stagingHarrowlightUrl };
    static const ServerEndpointSet devSet { devAuthUrl, devApiUrl, devHarrowlightUrl };
    static const ServerEndpointSet localSet { localAuthUrl, localApiUrl, localHarrowlightUrl };

    switch (selection)
    {
        case staging: return stagingSet;
        case development: return devSet;
        case local: return localSet;
        default: return liveSet;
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
