/*
 * Runs a LocalApi server for tests and plays the client that talks to it. The constructor starts
 * logging, writes the secret file and only then creates the server; a test next adds routes, gets
 * a token from handshake() and sends requests through get(). The secret file and the computed
 * tokens draw on one table, so both ends agree on each client's secret.
 */
#include "PluginApiHarness.h"

#include "3rdPartyApi/Core3rdPartyApiHandlers.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "Files/SvFileLocations.h"
#include "Logging/SvStructuredLogger.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "Support/LogMessages.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <sys/stat.h>

namespace svtest
{
namespace
{
// Rows of client id and secret. The first row must stay equal to client and clientSecret in the
// header, since handshake() uses that id by default.
const char* const testSecrets[][2] = {{"HLContentKitbox", "Kitbox0Secre"}, {"HLContentVerse", "Verse1Secret"},
                                      {"deviousmachines", "Devious2Secr"}, {"stemvaultpocket", "Pocket3Secre"},
                                      {"elektron", "Elektron4Sec"},        {"svTest", "svTest5Secre"}};
} // namespace

PluginApiHarness::PluginApiHarness() : PluginApiHarness (findFreePort(), findFreePort()) {}

PluginApiHarness::PluginApiHarness (int primary, int secondary) : PluginApiHarness (primary, secondary, Setup{}) {}

PluginApiHarness::PluginApiHarness (int primary, int secondary, Setup setup) : primaryPort (primary)
{
    environment.startLogging();
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, setup.debugLogging);
    if (setup.writeSecretFile)
        writeSecretFile (PluginClientTable::getDefaultFile(),
                         setup.secretFileText.isNotEmpty() ? setup.secretFileText : testSecretTable());
    server = std::make_unique<LocalApi> (primary, secondary, setup.options);
}

PluginApiHarness::~PluginApiHarness()
{
    // The server is null here if the test already called destroyServer(). The route table was
    // built over the server, so it is released first.
    if (server != nullptr)
        server->markStopping();
    routeTable.reset();
    server.reset();
}

void PluginApiHarness::destroyServer()
{
    routeTable.reset();
    server.reset();
}

void PluginApiHarness::addRouteTable()
{
    routeTable = std::make_unique<Core3rdPartyApiHandlers> (*server, context);
    // Raised only once the handlers' constructor has returned; removeRouteTable() leaves the flag
    // as it is.
    server->routesReady = true;
}

void PluginApiHarness::removeRouteTable()
{
    routeTable.reset();
}

void PluginApiHarness::addRoute (const juce::String& pattern, LambdaUrlHandler::Function function)
{
    server->addRouteHandler (pattern, std::make_unique<LambdaUrlHandler> (std::move (function)));
}

HttpReply PluginApiHarness::handshakeReply (const juce::String& query)
{
    return get ("/api/v1/auth?" + query);
}

juce::String PluginApiHarness::handshake (const juce::String& clientId)
{
    const auto reply = handshakeReply ("plug=" + clientId + "&instance=1");
    if (reply.status != 200)
        return {};
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no object
    // and so ends as an empty token.
    const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
    if (! json.is_object() || ! json.contains ("randomString"))
        return {};
    return tokenFor (juce::String (json["randomString"].get<std::string>()), secretFor (clientId));
}

HttpReply PluginApiHarness::get (const juce::String& pathAndQuery)
{
    return sendRawHttp (primaryPort, "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

juce::StringArray PluginApiHarness::logMessages() const
{
    return messagesOf (environment.readCoreLog());
}

juce::StringArray PluginApiHarness::debugLines() const
{
    // No quote characters are passed, so a quotation mark in a log line cannot hide a line break.
    juce::StringArray lines;
    lines.addTokens (Sv::getLogsLocation().getChildFile ("LocalAPI.log").loadFileAsString(), "\n", {});
    for (auto& line : lines)
        line = line.trimCharactersAtEnd ("\r");
    lines.removeEmptyStrings();
    return lines;
}

juce::String PluginApiHarness::secretFor (const juce::String& clientId)
{
    for (const auto& [id, secret] : testSecrets)
        if (clientId == id)
            return secret;
    return {};
}

juce::String PluginApiHarness::tokenFor (const juce::String& challenge, const juce::String& secret)
{
    const auto text = (challenge + secret).toStdString();
    // The 32 digest bytes become 64 hex digits; group size 0 keeps spaces out of the token.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256 (reinterpret_cast<const unsigned char*> (text.data()), text.size(), digest);
    return juce::String::toHexString (digest, SHA256_DIGEST_LENGTH, 0);
}

juce::String PluginApiHarness::testSecretTable()
{
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [id, secret] : testSecrets)
        table[id] = secret;
    return table.dump();
}

void PluginApiHarness::writeSecretFile (const juce::File& file, const juce::String& text, int mode)
{
    // The folder must exist before the write, and the mode is set last because replaceWithText
    // puts a new file in place of the old one.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
}
} // namespace svtest
