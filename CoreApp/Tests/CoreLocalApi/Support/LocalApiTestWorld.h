#pragma once

#include "CoreLocalApi/CoreLocalApiServer.h"
#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"

#include <functional>

namespace svtest
{
/** A handler made of a function, for routes that tests make up. */
class LambdaHandler final : public CoreLocalApiHandler
{
public:
    using Function = std::function<void (const CoreLocalApiRequest&, CoreLocalApiResponse&)>;
    explicit LambdaHandler (Function f) : function (std::move (f)) {}
    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        function (request, response);
    }

private:
    Function function;
};

/** A private home with logging, and an API server listening on a free port. Message thread. */
class LocalApiTestWorld
{
public:
    LocalApiTestWorld() : LocalApiTestWorld (withAnyPort()) {}

    explicit LocalApiTestWorld (CoreLocalApiServer::Options options)
    {
        environment.startLogging();
        server = std::make_unique<CoreLocalApiServer> (options);
        server->onStateChanged = [this] { states.add (server->getState()); };
    }

    static CoreLocalApiServer::Options withAnyPort()
    {
        CoreLocalApiServer::Options options;
        options.preferredPort = 0;
        return options;
    }

    void addRoute (const juce::String& pattern, LambdaHandler::Function function)
    {
        server->addRoute (pattern, std::make_unique<LambdaHandler> (std::move (function)));
    }

    HttpReply send (const juce::String& method, const juce::String& path, const juce::StringArray& headers = {},
                    const juce::String& body = {}) const
    {
        return sendHttp (server->getPort(), method, path, headers, body);
    }

    /** The lines of core.log that contain the text. */
    juce::StringArray logLines (const juce::String& text) const
    {
        return linesContaining (environment.readCoreLog(), text);
    }

    SharedTestEnvironment environment;
    std::unique_ptr<CoreLocalApiServer> server;
    juce::Array<int> states; ///< each state onStateChanged saw
};
} // namespace svtest
