/*
 * Joins the fixed client list with the secrets in a JSON file to build the table for a handshake.
 * A file that is missing, readable by others or not a JSON object gives an empty table, while a
 * bad entry drops just its own client. Nothing is cached between calls except the keys of the
 * warnings already raised.
 */
#include "PluginClientTable.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvError.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace
{
struct KnownClient
{
    const char* clientId;
    const char* friendlyName;
};

const KnownClient knownClients[] = {{"HLContentKitbox", "Stemvault Kitbox"},
                                    {"HLContentVerse", "Stemvault Verse"},
                                    {"deviousmachines", "Devious Machines"},
                                    {"stemvaultpocket", "Stemvault Pocket"},
                                    {"elektron", "Elektron"},
                                    {"svTest", "Test Plugin"}};

const char* const testClientId = "svTest";

bool isReadableByOthers (const juce::File& file)
{
    struct stat info
    {
    };
    // A file whose mode cannot be read counts as readable by others and is refused. Mode 0640 is
    // refused for its group bit; 0600 passes.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return true;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}
} // namespace

PluginClientTable::PluginClientTable (juce::File secretFile, bool testClient)
    : file (std::move (secretFile)), withTestClient (testClient)
{
}

juce::File PluginClientTable::getDefaultFile()
{
    return Sv::getSvFilesLocation().getChildFile ("plugin_clients.json");
}

bool PluginClientTable::isValidSecret (const juce::String& secret)
{
    if (secret.length() != 12)
        return false;
    // The ranges are spelled out so that only ASCII passes; an accented letter is refused.
    for (auto c : secret)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

void PluginClientTable::warnOnce (const juce::String& key, const juce::String& message, const juce::String& clientId)
{
    {
        // The lock covers only the set of keys and is released before the report is raised.
        const std::lock_guard<std::mutex> guard (warnedLock);
        if (! warned.insert (key).second)
            return;
    }
    SvError report (message, __FILE__, __LINE__, SvStructuredLogger::warning);
    report.withFilename (file.getFullPathName());
    if (clientId.isNotEmpty())
        report.withAdditionalData (clientId);
    report.raise();
}

std::vector<PluginClientTable::PluginId> PluginClientTable::getKnownPlugins()
{
    // A missing file is not reported; there are simply no clients.
    if (! file.existsAsFile())
        return {};
    if (isReadableByOthers (file))
    {
        warnOnce ("mode", "Local API: plug-in client secrets refused, the file may be read by other users");
        return {};
    }

    nlohmann::json secrets;
    try
    {
        secrets = nlohmann::json::parse (file.loadFileAsString().toStdString());
    }
    catch (const nlohmann::json::exception&)
    {
        warnOnce ("parse", "Local API: plug-in client secrets file is not valid JSON");
        return {};
    }
    if (! secrets.is_object())
    {
        warnOnce ("parse", "Local API: plug-in client secrets file is not a JSON object");
        return {};
    }

    std::vector<PluginId> table;
    // Walking the fixed list sets the table's order and ignores unknown ids in the file.
    for (const auto& client : knownClients)
    {
        const juce::String clientId (client.clientId);
        if (clientId == testClientId && ! withTestClient)
            continue;
        const auto entry = secrets.find (client.clientId);
        if (entry == secrets.end())
            continue;
        // Reading a number or null as a string would throw, so such a value becomes an empty
        // string, which isValidSecret refuses.
        const auto secret =
            entry->is_string() ? juce::String::fromUTF8 (entry->get<std::string>().c_str()) : juce::String();
        if (! isValidSecret (secret))
        {
            // The key contains the client id, so each client's bad secret gets its own report.
            warnOnce ("secret:" + clientId, "Local API: plug-in client secret ignored, it must be 12 letters or digits",
                      clientId);
            continue;
        }
        table.push_back ({clientId, secret, client.friendlyName});
    }
    return table;
}
