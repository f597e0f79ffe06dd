#pragma once

#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/LocalApiUrlHandler.h"
#include "Startup/CoreContext.h"

#include "Network/RawHttpClient.h"
#include "Support/SharedTestEnvironment.h"

#include <functional>
#include <memory>

class Core3rdPartyApiHandlers;
class LocalApiRequest;
class LocalApiResponse;
class LocalApiSession;
class SvLogger;

namespace svtest
{
/** A route handler made of a function, for routes that tests make up. */
class LambdaUrlHandler final : public LocalApiUrlHandler
{
public:
    using Function = std::function<void (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&)>;
    explicit LambdaUrlHandler (Function f) : function (std::move (f)) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override
    {
        function (request, response, session, logger);
    }

private:
    Function function;
};

/** A plug-in API server on two loopback ports of the test's choosing (never the fixed
    ones), in a private home with logging and debug logging on, with a client-secret file
    of test secrets, over a CoreContext whose members stay empty until a test sets them.
    It performs handshakes and sends raw requests. Message thread. */
class PluginApiHarness
{
public:
    /** A client of the test secret table and its secret. */
    static constexpr const char* client = "HLContentKitbox";
    static constexpr const char* clientSecret = "Kitbox0Secre";

    /** Setup for the server: options and, before it starts, the secret file's text. */
    struct Setup
    {
        LocalApi::Options options;
        /** Empty: the test table (every known client, svTest included). */
        juce::String secretFileText;
        bool writeSecretFile = true;
        bool debugLogging = true;
    };

    PluginApiHarness();
    PluginApiHarness (int primaryPort, int secondaryPort);
    PluginApiHarness (int primaryPort, int secondaryPort, Setup setup);
    ~PluginApiHarness();

    LocalApi& api() { return *server; }
    int port() const noexcept { return primaryPort; }

    /** Registers the 42 routes over the context, as the start-up step does. */
    void addRouteTable();
    void removeRouteTable();
    void addRoute (const juce::String& pattern, LambdaUrlHandler::Function function);

    /** The handshake's reply for the query (without "?"). */
    HttpReply handshakeReply (const juce::String& query);
    /** A successful handshake of the client; the token the test computes, empty on failure. */
    juce::String handshake (const juce::String& clientId = client);

    /** GET of the path and query as they are. */
    HttpReply get (const juce::String& pathAndQuery);

    /** Structured log messages, and the "Local API" debug log's lines. */
    juce::StringArray logMessages() const;
    juce::StringArray debugLines() const;

    /** Destroys the server now (its shutdown reports go to the log). */
    void destroyServer();

    /** The test secret of a known client. */
    static juce::String secretFor (const juce::String& clientId);
    /** SHA-256 of challenge and secret, computed apart from the server's code. */
    static juce::String tokenFor (const juce::String& challenge, const juce::String& secret);
    /** The secret file text of the test table. */
    static juce::String testSecretTable();
    /** Writes the text as a file of mode 0600 (or the given mode). */
    static void writeSecretFile (const juce::File& file, const juce::String& text, int mode = 0600);

    SharedTestEnvironment environment;
    CoreContext context;

private:
    int primaryPort = 0;
    std::unique_ptr<LocalApi> server;
    std::unique_ptr<Core3rdPartyApiHandlers> routeTable;
};
} // namespace svtest
