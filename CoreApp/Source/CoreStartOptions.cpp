/*
 * Turns the core's start-up inputs into two results: a stored option and a filled identity record.
 * The server choice passes from the parsed command line through Sv::parseServerSelection into the
 * application options, and a value that does not parse leaves through the returned result before
 * anything is stored.
 */
#include "CoreStartOptions.h"

#include "CoreCommandLine.h"
#include "Logging/CoreLogger.h"
#include "Network/SvServerEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

juce::Result applyServerSelection (const juce::String& commandLine)
{
    const CoreCommandLine options (commandLine);
    const auto& arguments = options.getArguments();
    const auto index = arguments.indexOf ("--server");
    // The second test covers "--server" as the last argument, where there is no value to read;
    // that counts as not given.
    if (index < 0 || index + 1 >= arguments.size())
        return juce::Result::ok();

    const auto& value = arguments[index + 1];
    const auto selection = Sv::parseServerSelection (value.toLowerCase());
    if (! selection.has_value())
    {
        const auto message =
            "Unknown --server value: " + value + ". Valid options: live, staging, dev, local. Exiting.";
        SV_CORE_LOG (error, message);
        return juce::Result::fail (message);
    }

    Sv::getAppOptions().setOption (Sv::optionServerSelection, (int) *selection);
    return juce::Result::ok();
}

NotificationBus::HandshakeInfo makeBusIdentity (const juce::String&)
{
    NotificationBus::HandshakeInfo identity;
    identity.version = Sv::appVersion;
    identity.buildId = Sv::getBuildId();
    identity.osUsername = juce::SystemStats::getLogonName();
    identity.processType = "core";
    return identity;
}
