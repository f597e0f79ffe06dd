#pragma once

#include "LocalApiSession.h"
#include "PluginClientTable.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class LocalApiAccessLog;
class LocalApiUrlHandler;
class SvDebugLogger;
struct mg_connection;
struct mg_context;

namespace CivetWebLifetime
{
class ScopedLibrary;
}

/** The plug-in API's HTTP server: CivetWeb with numWorkerThreads workers on 127.0.0.1 at the two
    fixed ports (the first alone when the pair cannot be opened). It keeps the route table,
    checks every request's "auth" token against the sessions before dispatching it to its
    route's handler, and owns the client handshake ("/api/v1/auth") and the sessions.

    Created and destroyed by the plug-in API start-up step on the message thread, which also
    registers and removes the routes; the handshake and the handlers run on CivetWeb's
    worker threads; the session pass runs on the message thread.

    States:
        not running: both starts failed; every addRouteHandler fails, no handshake route.
        running: requests are answered from the start; a blocking handshake waits for
                 routesReady, which the start-up step sets once the routes are in (never
                 cleared).
        stopping: markStopping() was called; handlers and waits end promptly, routes are
                  removed, then the destructor stops CivetWeb and drops the sessions. */
class LocalApi : private juce::Timer
{
public:
    static constexpr int canonicalPrimaryPort = 45757;
    static constexpr int canonicalSecondaryPort = 52274;
    /** CivetWeb gives each connection one worker from its accept to the end of its answer,
        and waits up to the request time-out for the request header: a client that sends its
        header a byte at a time holds a worker for the whole time-out. So beside the 20
        workers the plug-ins' own requests need (a blocking handshake or a lingering search
        holds one for seconds) there is room for 200 such local clients and more; an idle
        worker only waits on a condition variable (and holds its 16 KiB request buffer).
        Connections beyond the workers wait in CivetWeb's queue of 20 and then in the
        system's listen backlog of 200, so that is all the server ever holds. */
    static constexpr int numWorkerThreads = 256;
    /** The wait for each read and write of a request, its header included; a body read waits
        CoreLocalApiRequest::bodyTimeoutMs at most, and a connection closes with its answer. */
    static constexpr int requestTimeoutMs = 20000;
    static constexpr int sessionPassIntervalMs = 2000;

    using PluginId = PluginClientTable::PluginId;

    /** The seams; the defaults are the product's. */
    struct Options
    {
        /** The test client and test page of --apitest. */
        bool apiTest = false;
        /** Empty: PluginClientTable::getDefaultFile(). */
        juce::File clientSecretsFile;
        LocalApiSession::Clock clock;
        /** How often, and how far apart, a blocking handshake looks at routesReady. */
        int blockChecks = 201;
        int blockPauseMs = 100;
        /** Opens the test page's handshake in a browser; empty: the default browser. */
        std::function<juce::Result (const juce::String&)> openBrowser;
        /** A client looping on the handshake must not grow the table for the core's life. */
        int maxSessionsPerClient = 64;
        int maxSessions = 1024;
    };

    LocalApi (int primaryPort, int secondaryPort);
    LocalApi (int primaryPort, int secondaryPort, Options options);
    ~LocalApi() override;

    bool isRunning() const noexcept { return context != nullptr; }
    bool hasStartedCleanly() const noexcept { return startedCleanly; }
    /** The CivetWeb options of the start that is in use (or of the last attempt). */
    const juce::StringPairArray& getStartOptions() const noexcept { return startOptions; }
    int getPrimaryPort() const noexcept { return primaryPort; }
    int getSecondaryPort() const noexcept { return secondaryPort; }
    /** Why the latest start attempt failed, as CivetWeb told it (the address it could not
        bind and the system's error), or "CivetWeb gave no reason". Message thread. */
    juce::String getStartFailure() const;
    /** Why the secondary port is not held while the primary one is (the first start's
        failure, after which the server started on the primary port alone); empty when both
        listen or the server does not run. Message thread. */
    const juce::String& getSecondaryPortFailure() const noexcept { return secondaryPortFailure; }

    /** Takes the handler; false (and the handler deleted) when the server does not run, the
        handler is null or the pattern is already registered. Message thread. */
    bool addRouteHandler (const juce::String& pattern, LocalApiUrlHandler* handler);
    bool addRouteHandler (const juce::String& pattern, std::unique_ptr<LocalApiUrlHandler> handler);
    /** The handler of the first route with exactly this pattern, or null. */
    LocalApiUrlHandler* getHandler (const juce::String& pattern) const;
    /** Unregisters the pattern, waits for the requests still running in its handler (they
        end promptly once the server is stopping), then deletes the handler. */
    bool removeHandler (const juce::String& pattern);
    /** The registered patterns in registration order (the handshake is not among them). */
    juce::StringArray getRoutePatterns() const;

    /** Set by the start-up step once the routes are registered; never cleared. */
    std::atomic<bool> routesReady{false};

    /** Asks every handler and wait to end: sets the flag requests read, then tells every
        registered handler (LocalApiUrlHandler::serverStopping). Called before anything is
        removed. Message thread. */
    void markStopping();
    bool isStopping() const noexcept { return stopping.load(); }

    /** The known clients with a valid secret; built anew from the secrets file. */
    std::vector<PluginId> getKnownPlugins();

    std::shared_ptr<LocalApiSession> addSession (const juce::String& token, const juce::String& clientId,
                                                 const juce::String& friendlyName);
    /** The token's session, marked used (the session pass then runs 2 s later), or null. */
    std::shared_ptr<LocalApiSession> getSessionForToken (const juce::String& token);
    /** Destroys every session. */
    void cleanupSessions();
    int getNumSessions() const;

    /** The session pass the timer runs; for tests that drive the clock. Message thread. */
    void runSessionPass() { timerCallback(); }

    SvDebugLogger& getLogger() noexcept { return *logger; }

private:
    struct Route;

    void timerCallback() override;
    void start();
    mg_context* attemptCivetWebStart (const juce::StringPairArray& options);
    void authRouteSetup (const juce::String& pattern);
    int authHandlerMethod (mg_connection* connection);
    int dispatch (Route& route, mg_connection* connection);
    void evictSessionsOver (const juce::String& clientId);
    void retireLeastRecentlyUsed (const std::function<bool (const LocalApiSession&)>& among);
    bool waitForRoutesReady() const;

    static int handlerMethod (mg_connection* connection, void* route);
    static int authCallback (mg_connection* connection, void* api);
    static int logAccessCallback (const mg_connection* connection, const char* message);
    static int logMessageCallback (const mg_connection* connection, const char* message);
    /** Before any route, the handshake included: a request for another host gets 421. */
    static int refuseForeignHost (mg_connection* connection);

    // Set at construction.
    const Options options;
    const int primaryPort, secondaryPort;
    std::unique_ptr<SvDebugLogger> logger;
    PluginClientTable clientTable;
    std::unique_ptr<LocalApiAccessLog> accessLog;
    std::unique_ptr<CivetWebLifetime::ScopedLibrary> library;
    juce::StringPairArray startOptions;
    bool startedCleanly = true;
    mg_context* context = nullptr;
    int listeningPort = 0;
    juce::String authPattern;

    std::atomic<bool> stopping{false};

    // What CivetWeb reports while an attempt to start runs (on the thread that starts it).
    std::atomic<bool> collectingStartFailure{false};
    mutable std::mutex startFailureLock;
    juce::String startFailure;
    juce::String secondaryPortFailure;

    // Message thread (registration and removal); the dispatch gets its Route from CivetWeb.
    std::vector<std::unique_ptr<Route>> routes;
    std::vector<std::unique_ptr<Route>> removedRoutes; // kept until CivetWeb has stopped

    // Guarded by clientsSeenLock.
    std::mutex clientsSeenLock;
    juce::StringArray clientsSeen;

    // Guarded by sessionLock; keyed by the token's SHA-256, so that a lookup's timing tells
    // nothing about the tokens.
    struct SessionEntry
    {
        std::shared_ptr<LocalApiSession> session;
        juce::uint64 lastUse = 0; ///< useSerial at the latest lookup: the order of use, even when the clock stands
    };
    juce::CriticalSection sessionLock;
    std::map<juce::String, SessionEntry> sessions;
    juce::uint64 useSerial = 0;
    std::vector<std::shared_ptr<LocalApiSession>> retiredSessions;

    JUCE_DECLARE_NON_COPYABLE (LocalApi)
};
