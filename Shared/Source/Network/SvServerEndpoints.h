#pragma once

#include "SvURL.h"

#include <optional>

/** The maker's servers in their four environments. Only the token endpoint, the cloud API
    base and the web site base differ per selection; the single endpoints serve every one.
    Hosts live under the reserved domain "example", so a build never talks to a server
    that nobody here runs; the local selection is the loopback one. No base ends in "/". */
namespace Sv
{
/** The number stored under "server_selection"; any other value selects live. */
enum ServerSelection : int
{
    live = 0,
    staging = 1,
    development = 2,
    local = 3
};

inline const juce::String liveAuthUrl{"https://auth.stemvault.example/oauth/token"};
inline const juce::String liveApiUrl{"https://api.stemvault.example"};
inline const juce::String liveHarrowlightUrl{"https://www.harrowlight.example"};

inline const juce::String stagingAuthUrl{"https://staging.harrowlight.example/oauth/token"};
inline const juce::String stagingApiUrl{"https://api.staging.stemvault.example"};
inline const juce::String stagingHarrowlightUrl{"https://staging.harrowlight.example"};

inline const juce::String devAuthUrl{"https://dev.harrowlight.example/oauth/token"};
inline const juce::String devApiUrl{"https://api.dev.stemvault.example"};
inline const juce::String devHarrowlightUrl{"https://dev.harrowlight.example"};

inline const juce::String localAuthUrl{"http://127.0.0.1:3000/oauth/token"};
inline const juce::String localApiUrl{"http://127.0.0.1:3001"};
inline const juce::String localHarrowlightUrl{"http://127.0.0.1:3000"};

inline const SvURL crashReportUrl{"https://logs.harrowlight.example/public/crashreport_v2.php"};
inline const SvURL eventsUrl{"https://logs.harrowlight.example/api/events_v1"};
inline const SvURL manualUrl{"http://www.harrowlight.example/sv/resources/StemvaultUserGuide.pdf"};
inline const SvURL forgotUrl{"https://www.stemvault.example/cloud/passwords"};
inline const SvURL signupUrl{"https://www.stemvault.example/cloud/sign_up"};
inline const SvURL accountPageUrl{"http://www.stemvault.example/cloud/myaccount"};
inline const SvURL productInfoUrl{"http://productinfo.harrowlight.example/"};
inline const juce::String stemvaultDemoServer{"https://demo.harrowlight.example/"};
inline const juce::String productSiteUrlBase{"https://www.harrowlight.example/products/"};

/** The three bases of one selection. */
struct ServerEndpointSet
{
    juce::String authUrl;
    juce::String apiUrl;
    juce::String websiteUrl;
};

/** 1 staging, 2 development, 3 local; every other value, 0 and out-of-range alike, live.
    The local set's ports come from SV_DEVCLOUD_WEB_PORT and SV_DEVCLOUD_API_PORT when they
    hold a port (read once), so the core finds a development cloud started on free ports. */
const ServerEndpointSet& getServerEndpointSet (int selection) noexcept;

/** Test seam: makes the look-up answer the set for that selection (tests point "local" at
    their server's chosen ports); nothing restores the shipped set. Set it before any
    transfer uses the selection. */
void overrideServerEndpointSetForTesting (int selection, const ServerEndpointSet& set);
void clearServerEndpointOverridesForTesting();

/** The selection named by a `--server` value ("live", "staging"/"stage",
    "development"/"dev", "local"; case-insensitive), or nothing for an unknown value. */
std::optional<ServerSelection> parseServerSelection (const juce::String& value);
} // namespace Sv
