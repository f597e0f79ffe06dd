#pragma once

#include "CoreLocalApi/CoreLocalApiServer.h"
#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>

/** Checks how the core local API server meets a taken port, over real sockets on 127.0.0.1:
    it retries until the port comes free and then answers on the routes added while it
    retried, it gives up after its retry window, and with the fallback allowed it takes
    another port at once. Each step takes a port itself with a listening socket. No fixture;
    message thread (the server's retry timer runs there too, between ticks). */
class CoreLocalApiServerSuite : public TestSuite
{
public:
    /** What the suite needs of a server; the real one is CoreLocalApiServer. */
    class Server
    {
    public:
        virtual ~Server() = default;
        /** Called on the message thread when the state changes; set before start. */
        virtual void setOnStateChanged (std::function<void()> callback) = 0;
        virtual void addRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler) = 0;
        virtual void start() = 0;
        virtual CoreLocalApiServer::State getState() const = 0;
        virtual int getPort() const = 0;
        virtual juce::String getToken() const = 0;
    };
    using ServerFactory = std::function<std::unique_ptr<Server> (const CoreLocalApiServer::Options& options)>;

    /** Checks CoreLocalApiServer. */
    CoreLocalApiServerSuite();
    explicit CoreLocalApiServerSuite (ServerFactory makeServer);

    juce::String name() const override { return "CoreLocalApiServerSuite"; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;

private:
    const ServerFactory makeServer;
};
