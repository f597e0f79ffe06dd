/*
 * Publishes and looks up the running core's ports, token and process id through one JSON file.
 * write() makes the folder private first, then replaces the JSON file, and last the token-only
 * file. read() gives back either a fully checked set or the defaults, and
 * removeIfWrittenByThisProcess() relies on it to decide whether the file is this process's to
 * delete.
 */
#include "CoreEndpoints.h"
#include "Data/SvOutsideDocument.h"

#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"

#include <unistd.h>

namespace
{
// write() and read() share these keys, so renaming one cuts off processes built with the old name.
const juce::Identifier busPortKey{"busPort"};
const juce::Identifier apiPortKey{"apiPort"};
const juce::Identifier apiTokenKey{"apiToken"};
const juce::Identifier processIdKey{"processId"};
} // namespace

juce::File CoreEndpoints::getMachineFolder()
{
    return Sv::getSvFilesFolderPath();
}

juce::File CoreEndpoints::getFile()
{
    return getMachineFolder().getChildFile ("core_endpoints.json");
}

juce::File CoreEndpoints::getLegacyTokenFile()
{
    return getMachineFolder().getChildFile ("core_api_token");
}

int CoreEndpoints::getCurrentProcessId()
{
    return (int) ::getpid();
}

bool CoreEndpoints::makePrivate (const juce::File& file)
{
    return Sv::makeFilePrivate (file).wasOk();
}

bool CoreEndpoints::write() const
{
    if (Sv::createPrivateFolder (getMachineFolder()).failed())
        return false;

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (busPortKey, busPort);
    object->setProperty (apiPortKey, apiPort);
    object->setProperty (apiTokenKey, apiToken);
    object->setProperty (processIdKey, getCurrentProcessId());
    // The framework's multi-line form: CR LF line ends, two-space indent, no final line end.
    const auto json = juce::JSON::toString (juce::var (object.release()), false);

    if (Sv::replaceFilePrivately (getFile(), json).failed())
        return false;

    // The token-only file carries no port, so it is refreshed only when its readers' fixed port is
    // the right one.
    if (apiPort == defaultApiPort)
    {
        // Only for readers that know just the fixed ports: its failure leaves the result alone.
        [[maybe_unused]] const auto tokenWritten = Sv::replaceFilePrivately (getLegacyTokenFile(), apiToken);
    }
    return true;
}

CoreEndpoints CoreEndpoints::read()
{
    // Stays at its defaults until every check has passed, so a failed read never mixes file values
    // with defaults.
    CoreEndpoints endpoints;
    juce::var parsed;
    if (Sv::parseOutsideJson (getFile().loadFileAsString(), parsed).failed())
        return endpoints;
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return endpoints;

    // Kept at 64 bits until checked: 4294986580 cut to an int would pass as 19284. A missing key
    // gives 0, which is refused.
    const auto bus = (juce::int64) object->getProperty (busPortKey);
    const auto api = (juce::int64) object->getProperty (apiPortKey);
    const auto token = object->getProperty (apiTokenKey).toString();
    if (! isValidPort (bus) || ! isValidPort (api) || token.isEmpty())
        return endpoints;

    endpoints.busPort = (int) bus;
    endpoints.apiPort = (int) api;
    endpoints.apiToken = token;
    endpoints.processId = (int) object->getProperty (processIdKey);
    endpoints.valid = true;
    return endpoints;
}

void CoreEndpoints::removeIfWrittenByThisProcess()
{
    const auto endpoints = read();
    // Another core may have replaced the file since: if it holds id 530, process 412 leaves it
    // alone.
    if (endpoints.valid && endpoints.processId == getCurrentProcessId())
        getFile().deleteFile();
}
