#pragma once

#include "CoreLocalApiHandler.h"
#include "CoreLocalApiRequestMonitor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct mg_connection;
struct mg_context;

namespace CivetWebLifetime
{
class ScopedLibrary;
}

/** The HTTP server through which the user-interface application drives the core: CivetWeb
    on 127.0.0.1 only, port 19285 when free, else any free port (or, with allowAnyPort
    off, retrying every 2 s within the retry window). It owns the route handlers, makes a
    new random access token on every successful start and refuses paths that match no
    route with 404.

    Owned by the service container, which sets onStateChanged, calls start() and then
    registers the routes, and publishes the port and token while the state is listening.
    start, stop, addRoute, the retry timer and onStateChanged belong to the message
    thread; the handlers run on CivetWeb's worker threads (numWorkers).

    States (getState), each change an atomic exchange:
        idle ──start──> listening
        idle ──start fails──> retrying ──a retry succeeds──> listening
                                       ──retry window over──> gaveUp
        any ──stop──> idle (silently: no onStateChanged)
    onStateChanged runs only when the value changes; nothing restarts the server by itself. */
class CoreLocalApiServer : private juce::Timer
{
public:
    static constexpr int defaultPort = 19285;
    static constexpr int retryIntervalMs = 2000;
    /** CivetWeb gives each connection one worker from its accept to the end of its reply,
        and waits up to the request time-out for the request header: a client that sends its
        header a byte at a time holds a worker for the whole time-out. So there are enough
        workers that 200 such local clients still leave room for every other request; an idle
        worker only waits on a condition variable (and holds its 16 KiB request buffer).
        Connections beyond the workers wait in CivetWeb's queue of 20 and then in the
        system's listen backlog of 200, so that is all the server ever holds. */
    static constexpr int numWorkers = 256;
    /** The wait for each read and write of a request, its header included; a body read
        waits CoreLocalApiRequest::bodyTimeoutMs at most. After its answer a connection is
        closed at once, whatever of a declared body was not read: a body that never comes
        holds no worker. */
    static constexpr int requestTimeoutMs = 10000;

    struct Options
    {
        int preferredPort = defaultPort;
        /** How long the retry timer keeps trying after start(). */
        double retryWindowMs = 30000.0;
        /** When the preferred port fails, try once more on any free port. */
        bool allowAnyPort = true;
    };

    enum State : int
    {
        idle = 0,
        retrying = 1,
        listening = 2,
        gaveUp = 3
    };

    /** One route; its address is what CivetWeb hands back, so entries never move. */
    struct RouteEntry
    {
        juce::String pattern; ///< as registered, e.g. "/api/v1/health$"
        std::unique_ptr<CoreLocalApiHandler> handler;
        CoreLocalApiServer* server = nullptr;
    };

    /** Starts the request monitor; nothing listens yet. */
    CoreLocalApiServer();
    explicit CoreLocalApiServer (Options options);
    ~CoreLocalApiServer() override;

    /** The first attempt, then the retry timer if needed. Called once. */
    void start();

    /** Shuts CivetWeb down and deletes every route; the state becomes idle silently. */
    void stop();

    /** Takes the handler. A pattern is a full path ending in "$" (CivetWeb's end anchor),
        so "/api/v1/sync/resync$" does not take "/api/v1/sync/resync/pid". Registered with
        CivetWeb at once while listening, else when an attempt succeeds. */
    void addRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler);

    /** True when the text is not empty and equals the current token; compared in constant
        time. Any thread. */
    bool isValidToken (const juce::String& text) const;

    /** The listening port, 0 when not running. Any thread. */
    int getPort() const noexcept { return port; }
    /** 64 lower-case hexadecimal digits; empty until the first successful start. Any thread. */
    juce::String getToken() const;
    State getState() const noexcept { return (State) state.load(); }

    /** The registered patterns, in order of addition. Message thread. */
    juce::StringArray getRoutePatterns() const;

    /** Why the latest attempt failed, for the log. */
    juce::String describeStartFailure() const;

    /** Called on the message thread after the state changed. Set it before start(). */
    std::function<void()> onStateChanged;

    /** The folder given to CivetWeb as its document root: private to this user, and never
        served from (unmatched paths answer 404). */
    static juce::File getDocumentRoot();

private:
    void timerCallback() override;
    bool tryToListen();
    bool tryToListenOn (int port);
    void registerRoute (RouteEntry& entry);
    void registerCatchAllLast();
    void setState (State newState);
    int serve (RouteEntry& entry, mg_connection* connection);
    void noteStartError (const juce::String& message);

    static int requestCallback (mg_connection* connection, void* routeEntry);
    static int notFoundCallback (mg_connection* connection, void* server);
    /** Before any route: a request for a host other than the loopback one gets 421. */
    static int refuseForeignHost (mg_connection* connection);
    static int logMessageCallback (const mg_connection* connection, const char* message);

    // Set at construction.
    const Options options;
    std::unique_ptr<CivetWebLifetime::ScopedLibrary> library; // from start() on
    CoreLocalApiRequestMonitor monitor{numWorkers};

    // Message thread (read by CivetWeb's threads: the context, the port and the state).
    std::atomic<mg_context*> context{nullptr};
    std::vector<std::unique_ptr<RouteEntry>> routes;
    std::atomic<int> port{0};
    std::atomic<int> state{idle};
    double startTimeMs = 0.0;
    int attemptCount = 0;

    // Written during an attempt, before any route can answer; read by request threads.
    mutable std::mutex tokenLock;
    juce::String token;

    // CivetWeb reports start errors from the thread that calls mg_start.
    mutable std::mutex startErrorLock;
    juce::String lastStartError;

    JUCE_DECLARE_NON_COPYABLE (CoreLocalApiServer)
};
