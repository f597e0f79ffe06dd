#pragma once

#include "3rdPartyApi/LocalApi.h"

#include "Network/RawHttpClient.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/PluginApiHarness.h"

#include <nlohmann/json.hpp>

#include <csignal>

// What the tests of a core started by scripts/run-core use to talk to its plug-in API.
namespace svtest
{
/** A plug-in client of the running core: its handshake on the fixed port, then requests. */
class RunCorePluginClient
{
public:
    bool handshake()
    {
        const auto reply = get ("/api/v1/auth?plug=" + juce::String (PluginApiHarness::client) + "&instance=1&block=true");
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        if (reply.status != 200 || ! json.is_object() || ! json.contains ("randomString"))
            return false;
        token = PluginApiHarness::tokenFor (juce::String (json["randomString"].get<std::string>()),
                                            PluginApiHarness::clientSecret);
        return true;
    }

    /** The path with the session token added. */
    juce::String withToken (const juce::String& path) const
    {
        return path + (path.containsChar ('?') ? "&auth=" : "?auth=") + token;
    }

    /** The route's answer. */
    HttpReply route (const juce::String& path) const { return get (withToken (path)); }

    /** The answer parsed; null when it is not JSON (an error text). */
    nlohmann::json json (const juce::String& path) const
    {
        const auto parsed = nlohmann::json::parse (route (path).body.toStdString(), nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }

private:
    static HttpReply get (const juce::String& pathAndQuery)
    {
        return sendRawHttp (LocalApi::canonicalPrimaryPort,
                            "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    juce::String token;
};

/** Ends the core when the test leaves early, and waits for the script: killing the script
    instead would leave the cloud server and the script's session daemons running, holding
    the runner's output pipe and whatever the script inherited. */
struct RunCoreStopper
{
    ~RunCoreStopper()
    {
        if (processId > 0 && ::kill (processId, SIGTERM) == 0)
            script.waitForExit (30000);
    }
    ChildProcessRunner& script;
    int processId = 0;
};
} // namespace svtest
