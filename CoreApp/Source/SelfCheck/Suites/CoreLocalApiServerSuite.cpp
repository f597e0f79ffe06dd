#include "CoreLocalApiServerSuite.h"

#include "CoreLocalApi/CoreLocalApiResponse.h"

namespace
{
// Limits the connect and each single wait for data, not the whole exchange.
constexpr int socketWaitMs = 2000;
// Added to the retry window before a server that is still retrying counts as failed: a 3000 ms
// window fails after 8000 ms.
constexpr int retryGraceMs = 5000;
constexpr int reasonResponseChars = 300;
const char* const okRoute = "/test/ok$";

class RealServer : public CoreLocalApiServerSuite::Server
{
public:
    explicit RealServer (const CoreLocalApiServer::Options& options) : server (options) {}

    void setOnStateChanged (std::function<void()> callback) override { server.onStateChanged = std::move (callback); }
    void addRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler) override
    {
        server.addRoute (pattern, std::move (handler));
    }
    void start() override { server.start(); }
    CoreLocalApiServer::State getState() const override { return server.getState(); }
    int getPort() const override { return server.getPort(); }
    juce::String getToken() const override { return server.getToken(); }

private:
    CoreLocalApiServer server;
};

class OkHandler : public CoreLocalApiHandler
{
public:
    void handleRequest (const CoreLocalApiRequest&, CoreLocalApiResponse& response) override
    {
        response.sendText ("ok");
    }
};

/** One plain HTTP/1.0 exchange; the response is everything read until the server closed. */
bool answersOk (int port, juce::String& response)
{
    // Blocks the calling thread until the exchange ends. If the connect fails, the response is
    // left as it was, so the caller's failure text may quote an empty string.
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", port, socketWaitMs))
        return false;
    const juce::String request ("GET /test/ok HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8());

    juce::MemoryOutputStream received;
    char buffer[1024];
    // The result is 1 when data or a close is waiting, 0 on a timeout and -1 on an error. The last
    // two also end the loop, and whatever has arrived by then is judged.
    while (socket.waitUntilReady (true, socketWaitMs) == 1)
    {
        // The last argument makes read return what is there instead of waiting for 1024 bytes,
        // which a short response would never fill.
        const auto n = socket.read (buffer, (int) sizeof (buffer), false);
        if (n <= 0)
            break;
        received.write (buffer, (size_t) n);
    }
    response = received.toString();
    // The request is HTTP/1.0, but the status line must say HTTP/1.1. The body is what follows the
    // first blank line, trimmed.
    return response.startsWith ("HTTP/1.1 200") &&
           response.fromFirstOccurrenceOf ("\r\n\r\n", false, false).trim() == "ok";
}

juce::String quotedStart (const juce::String& response)
{
    return "\"" + response.substring (0, reasonResponseChars) + "\"";
}

/** Holds a port of the system's choice on 127.0.0.1 from its construction on. */
struct PortBlocker
{
    // Port 0 lets the system pick a free one. A failure to listen is not reported here; it shows
    // as a port below 1, which both steps check in poll.
    PortBlocker() { [[maybe_unused]] const auto listening = socket.createListener (0, "127.0.0.1"); }
    int port() const { return socket.getBoundPort(); }

    juce::StreamingSocket socket;
};

class TakenPortStep : public TestStep
{
public:
    TakenPortStep (juce::String stepName, int releaseAfterMs, double retryWindowMs,
                   CoreLocalApiServer::State expectedState, const CoreLocalApiServerSuite::ServerFactory& factory)
        : stepName (std::move (stepName)), releaseMs (releaseAfterMs), windowMs (retryWindowMs),
          expected (expectedState), makeServer (factory)
    {
    }

    juce::String name() const override { return stepName; }

    void start() override
    {
        takenPort = blocker.port();
        server = makeServer ({takenPort, windowMs, false});
        // Set before start so that state changes during start are counted too. The callback
        // captures this step, so the server must not outlive it.
        server->setOnStateChanged ([this] { ++notifications; });
        server->addRoute (okRoute, std::make_unique<OkHandler>());
        server->start();
        // The port is held by the blocker, so listening at this point means the port wasn't really
        // taken and the test proves nothing; poll then fails the step.
        startedAtOnce = server->getState() == CoreLocalApiServer::listening;
    }

    Status poll (int, int elapsedMs) override
    {
        if (startedAtOnce || takenPort < 1)
            return fail ("the test could not take a port first");
        // A negative releaseMs keeps the port taken for the whole step. With 2500, the first poll
        // at or after 2500 ms frees it, and later polls merely close a closed socket.
        if (releaseMs >= 0 && elapsedMs >= releaseMs)
            blocker.socket.close();

        // Read once, so that all the decisions below are about the same state even if the server
        // changes it meanwhile.
        const auto state = server->getState();
        if (state == expected)
        {
            // The route is requested just for a server that listens; one that gave up has no port
            // to ask.
            if (state == CoreLocalApiServer::listening && ! answersOk (server->getPort(), lastResponse))
                return fail ("listening, but the route added while retrying doesn't answer: " +
                             quotedStart (lastResponse));
            // Two calls are the minimum; more are accepted.
            if (notifications >= 2)
                return succeeded;
            return fail ("onStateChanged called " + juce::String (notifications) + " times, expected 2");
        }
        // Still retrying is normal until the window and the grace have passed. Any other
        // unexpected state, such as giving up when listening was expected, ends the step at once.
        if (state == CoreLocalApiServer::retrying)
            return elapsedMs <= (int) windowMs + retryGraceMs ? running : fail ("still retrying after the retry limit");
        return fail ("ended in the wrong state");
    }

    void tearDown() override
    {
        // The server goes first: while the blocker still holds the port, a retry can't take it
        // during the shutdown.
        server.reset();
        blocker.socket.close();
    }

private:
    Status fail (const juce::String& reason)
    {
        failureReason = reason;
        return failed;
    }

    const juce::String stepName;
    const int releaseMs;
    const double windowMs;
    const CoreLocalApiServer::State expected;
    const CoreLocalApiServerSuite::ServerFactory& makeServer;
    PortBlocker blocker;
    std::unique_ptr<CoreLocalApiServerSuite::Server> server;
    int takenPort = 0;
    juce::String lastResponse;
    int notifications = 0;
    bool startedAtOnce = false;
};

class FallbackPortStep : public TestStep
{
public:
    explicit FallbackPortStep (const CoreLocalApiServerSuite::ServerFactory& factory) : makeServer (factory) {}

    juce::String name() const override { return "takes another port when its own is taken"; }

    void start() override
    {
        takenPort = blocker.port();
        // Same retry window as the step that gives up, but with the last option true, so the
        // server may take another port instead of waiting.
        server = makeServer ({takenPort, 3000.0, true});
        server->addRoute (okRoute, std::make_unique<OkHandler>());
        server->start();
        // Recorded right after start, because the fallback must happen within that call and not
        // after a retry.
        startedAtOnce = server->getState() == CoreLocalApiServer::listening;
    }

    Status poll (int, int) override
    {
        // The tests run in order and the first that fails gives the reason. The request comes
        // last, so it is sent only once the port is known to be valid and different from the taken
        // one.
        if (takenPort <= 0)
            failureReason = "the test could not take a port first";
        else if (! startedAtOnce || server->getState() != CoreLocalApiServer::listening)
            failureReason = "not listening straight away";
        else if (server->getPort() <= 0 || server->getPort() == takenPort)
            failureReason = "listening on port " + juce::String (server->getPort()) + ", expected one other than " +
                            juce::String (takenPort);
        else if (server->getToken().isEmpty())
            failureReason = "no token";
        else if (juce::String response; ! answersOk (server->getPort(), response))
            failureReason = "the route doesn't answer on the new port: " + quotedStart (response);
        return failureReason.isEmpty() ? succeeded : failed;
    }

    void tearDown() override
    {
        server.reset();
        blocker.socket.close();
    }

private:
    const CoreLocalApiServerSuite::ServerFactory& makeServer;
    PortBlocker blocker;
    std::unique_ptr<CoreLocalApiServerSuite::Server> server;
    int takenPort = 0;
    bool startedAtOnce = false;
};
} // namespace

CoreLocalApiServerSuite::CoreLocalApiServerSuite()
    : CoreLocalApiServerSuite ([] (const CoreLocalApiServer::Options& options)
                               { return std::make_unique<RealServer> (options); })
{
}

CoreLocalApiServerSuite::CoreLocalApiServerSuite (ServerFactory factory) : makeServer (std::move (factory)) {}

TestSuite::Steps CoreLocalApiServerSuite::createSteps()
{
    Steps steps;
    // Freed at about 2500 ms, the port leaves the server some 12,500 ms of its window to notice.
    steps.push_back (std::make_unique<TakenPortStep> ("listens once a taken port is released", 2500, 15000.0,
                                                      CoreLocalApiServer::listening, makeServer));
    // With -1 the port is never released, so the server must give up by itself; the step waits up
    // to 8000 ms for that.
    steps.push_back (std::make_unique<TakenPortStep> ("gives up when the port stays taken", -1, 3000.0,
                                                      CoreLocalApiServer::gaveUp, makeServer));
    steps.push_back (std::make_unique<FallbackPortStep> (makeServer));
    return steps;
}
