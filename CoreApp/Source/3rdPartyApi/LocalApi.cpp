#include "LocalApi.h"

#include "ApiLogger.h"
#include "LocalApiAccessLog.h"
#include "LocalApiChallenge.h"
#include "LocalApiRequest.h"
#include "LocalApiResponse.h"
#include "LocalApiUrlHandler.h"
#include "Handlers/DebugUrlHandler.h"

#include "CoreLocalApi/CivetWebLifetime.h"
#include "CoreLocalApi/LoopbackRequestGate.h"
#include "FastSHA256.h"
#include "Network/SvURL.h"
#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "ScopedSystemActivityController.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <civetweb.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <optional>

/** One registered route; its address is the callback data CivetWeb hands back, so it never
    moves, and it outlives its registration until CivetWeb has stopped. */
struct LocalApi::Route
{
    Route (const juce::String& p, std::unique_ptr<LocalApiUrlHandler> h, LocalApi& o)
        : pattern (p), owner (o), handler (std::move (h))
    {
    }

    const juce::String pattern;
    LocalApi& owner;

    // Guarded by lock: the handler is taken away only while no request runs in it.
    std::mutex lock;
    // Signalled when running falls to zero; removeHandler waits for it.
    std::condition_variable idle;
    // Null once removeHandler has taken it; dispatch then answers 502.
    std::unique_ptr<LocalApiUrlHandler> handler;
    // Requests that have picked up the handler and not yet left it, counted up in dispatch and
    // down by LeaveRoute.
    int running = 0;
};

namespace
{
const char* const handshakePattern = "/api/v1/auth";
const char* const testPagePattern = "/test";
// A parameter cut short at its NUL would be read as another value: a token or client id
// followed by anything at all.
const char* const parameterWithNulMessage = "Invalid request, a parameter holds a NUL character.";

// Sessions are stored under this hash, so the map's keys do not hold the tokens themselves.
// Storing and looking up both have to go through here to meet at the same key.
juce::String keyForToken (const juce::String& token)
{
    return tkf::FastSHA256 (token.toRawUTF8(), token.getNumBytesAsUTF8()).toHexString();
}

juce::String loopbackPorts (const juce::StringArray& ports)
{
    juce::StringArray withAddress;
    for (const auto& port : ports)
        withAddress.add ("127.0.0.1:" + port);
    return withAddress.joinIntoString (",");
}

/** Answers a request that is not read at all: one that did not decode, declares a body over
    the limit (refused before any of it is read; the connection closes with the answer) or has
    a parameter holding a NUL. Nothing when the request may be handled. */
std::optional<int> refuseUnreadable (const LocalApiRequest& request, LocalApiResponse& response)
{
    // Both dispatch and the handshake call this right after building the request, before they read
    // a parameter. An empty result means go on; otherwise the value is what the callback returns
    // to CivetWeb.
    if (! request.isValid())
        return response.sendErrorState (500, {}, "Internal error, Could not decode request.");
    if (request.declaresBodyOverLimit())
        return response.sendErrorState (413, {}, CoreLocalApiRequest::describeBodyLimit());
    if (request.hasParameterWithNul())
        return response.sendErrorState (400, {}, parameterWithNulMessage);
    return std::nullopt;
}

// Fills only what the caller left unset, so a test can bring its own secrets file or browser
// function.
LocalApi::Options withDefaults (LocalApi::Options options)
{
    if (options.clientSecretsFile == juce::File())
        options.clientSecretsFile = PluginClientTable::getDefaultFile();
    if (! options.openBrowser)
        options.openBrowser = [] (const juce::String& url)
        {
            return SvURL (url).launchInDefaultBrowser() ? juce::Result::ok()
                                                         : juce::Result::fail ("No browser could be opened for " + url);
        };
    return options;
}
} // namespace

LocalApi::LocalApi (int primary, int secondary) : LocalApi (primary, secondary, Options{}) {}

// clientTable is built from options, and members are initialised in the order of their
// declaration, so options has to be declared ahead of clientTable. start() comes last because it
// uses all of them.
LocalApi::LocalApi (int primary, int secondary, Options optionsToUse)
    : options (withDefaults (std::move (optionsToUse))), primaryPort (primary), secondaryPort (secondary),
      logger (std::make_unique<SvDebugLogger> ("Local API")), clientTable (options.clientSecretsFile, options.apiTest)
{
    start();
}

void LocalApi::start()
{
    // Private to this user, in the files folder: a shared temporary folder could be made
    // (and filled) by another user first. Nothing is ever served from it.
    const auto documentRoot = Sv::getSvFilesLocation().getChildFile ("svlapi");
    auto rootResult = Sv::createPrivateFolder (documentRoot);
    if (rootResult.wasOk())
        rootResult = Sv::checkPrivateFolder (documentRoot, true);
    // A folder that fails the check does not end the start; it is remembered and keeps the start
    // from counting as clean below.
    if (rootResult.failed())
        startedCleanly = false;

    startOptions.set ("document_root", documentRoot.getFullPathName());
    startOptions.set ("listening_ports", loopbackPorts ({juce::String (primaryPort), juce::String (secondaryPort)}));
    startOptions.set ("num_threads", juce::String (numWorkerThreads));
    startOptions.set ("request_timeout_ms", juce::String (requestTimeoutMs));
    // CivetWeb appends to it with the usual mode; it is made for the owner only first.
    const auto errorLog = Sv::getLogsLocation().getChildFile ("LocalApiError.log");
    [[maybe_unused]] const auto privateLog = Sv::preparePrivateFile (errorLog);
    startOptions.set ("error_log_file", errorLog.getFullPathName());
    startOptions.set ("enable_auth_domain_check", "no");
    startOptions.set ("access_control_list", "-0.0.0.0/0,+127.0.0.1");
    // The array holds names and values in turn and ends with a null, hence the step of two.
    for (auto* option = LoopbackRequestGate::noCrossOriginOptions; *option != nullptr; option += 2)
        startOptions.set (option[0], option[1]);

    // CivetWeb's own access log would keep every token; ours cuts them.
    if ((bool) Sv::getAppOptions()[Sv::optionDebugLogging])
        accessLog = std::make_unique<LocalApiAccessLog>();

    // A missing secrets file is only reported, at info level; the server starts all the same.
    if (! options.clientSecretsFile.existsAsFile())
        SvError ("Local API: no plug-in client secrets configured (" + options.clientSecretsFile.getFullPathName() +
                     ")",
                 __FILE__, __LINE__, SvStructuredLogger::info)
            .raise();

    // Has to exist before the first mg_start below, and stays a member for as long as the server
    // may run.
    library = std::make_unique<CivetWebLifetime::ScopedLibrary>();
    logger->debug ({});
    logger->debug ("Starting LOCAL API on " + startOptions["listening_ports"]);
    logger->debug ("------------------");

    // One port that cannot be bound makes the whole start fail, so a second attempt goes without
    // the secondary port.
    context = attemptCivetWebStart (startOptions);
    if (context == nullptr)
    {
        // Read before the second attempt, which clears the collected reason.
        const auto firstFailure = getStartFailure();
        startOptions.set ("listening_ports", loopbackPorts ({juce::String (primaryPort)}));
        context = attemptCivetWebStart (startOptions);
        // Set only when dropping the secondary port helped; if both attempts fail, that port was
        // not shown to be the cause.
        if (context != nullptr)
            secondaryPortFailure = firstFailure;
        // CivetWeb's reason names the address that could not be bound and the system's error.
        const auto message =
            context != nullptr
                ? "Local API could not start, falling back to port " + juce::String (primaryPort) +
                      " only fixed this. (" + firstFailure + ")"
                : "Local API could not start, reducing port to " + juce::String (primaryPort) +
                      " only did not fix it: " + getStartFailure();
        SvError (message, __FILE__, __LINE__, SvStructuredLogger::warning).raise();
    }

    // Joins the folder check with the server start. The test page depends on this result, while
    // the handshake route further down needs just a running server.
    startedCleanly = startedCleanly && context != nullptr;
    if (startedCleanly)
    {
        logger->debug ("LOCAL API Started cleanly");
        if (options.apiTest)
        {
            // Registered like any other route, so the page needs a session token too.
            [[maybe_unused]] const bool added = addRouteHandler (testPagePattern, new DebugUrlHandler());
            const auto address =
                "http://127.0.0.1:" + juce::String (primaryPort) + "/api/v1/auth?plug=svTest&instance=1";
            const auto opened = options.openBrowser (address);
            if (opened.failed())
                logger->warn (opened.getErrorMessage());
        }
    }

    if (context != nullptr)
        authRouteSetup (handshakePattern);
}

LocalApi::~LocalApi()
{
    logger->debug ("Local API shutdown");
    stopTimer();
    if (context != nullptr)
    {
        logger->debug ("Stopping CW");
        // Comes before the routes are cleared, because CivetWeb's threads hold plain pointers to
        // the Route objects and to this object.
        CivetWebLifetime::stopPromptly (context, primaryPort);
        context = nullptr;
        logger->debug ("CW stopped ok");
    }

    logger->debug ("removing Routes");
    routes.clear();
    // Routes taken out by removeHandler were kept until now for requests that arrived late.
    removedRoutes.clear();
    logger->debug ("Routes removed ok");

    const juce::ScopedLock sl (sessionLock);
    if (! sessions.empty())
        logger->debug ("Clearing " + juce::String ((int) sessions.size()) + " remaining session(s)");
    sessions.clear();
    retiredSessions.clear();
}

mg_context* LocalApi::attemptCivetWebStart (const juce::StringPairArray& optionList)
{
    // CivetWeb takes its options as one array of char pointers, name and value in turn:
    // {"num_threads", "8", ..., null}.
    std::vector<std::string> texts;
    for (int i = 0; i < optionList.size(); ++i)
    {
        texts.push_back (optionList.getAllKeys()[i].toStdString());
        texts.push_back (optionList.getAllValues()[i].toStdString());
    }
    // Pointers are taken only after texts is complete. Adding to texts can move its strings, and
    // earlier pointers would then dangle.
    std::vector<const char*> pointers;
    for (const auto& text : texts)
        pointers.push_back (text.c_str());
    // The null ends the list for mg_start, which gets no length.
    pointers.push_back (nullptr);

    {
        // Each attempt starts empty, so the reason reported belongs to the latest attempt alone.
        const std::lock_guard<std::mutex> guard (startFailureLock);
        startFailure.clear();
    }
    mg_callbacks callbacks{};
    callbacks.log_access = logAccessCallback;
    callbacks.log_message = logMessageCallback;
    callbacks.begin_request = refuseForeignHost;
    // Messages are collected only while mg_start runs; what CivetWeb logs later is not a start
    // failure.
    collectingStartFailure = true;
    // Passing this makes it the context's user data, from which the static callbacks get back to
    // the object.
    auto* started = mg_start (&callbacks, this, pointers.data());
    collectingStartFailure = false;
    return started;
}

juce::String LocalApi::getStartFailure() const
{
    const std::lock_guard<std::mutex> guard (startFailureLock);
    // Copied under the lock, as the callback may be appending from another thread.
    return startFailure.isNotEmpty() ? startFailure : juce::String ("CivetWeb gave no reason");
}

int LocalApi::refuseForeignHost (mg_connection* connection)
{
    // CivetWeb calls this for each request before it looks for a handler. Returning 0 lets the
    // request go on to its route; any other value tells CivetWeb that the answer has been given.
    const auto refusal = LoopbackRequestGate::refusalFor (connection);
    if (! refusal)
        return 0;
    auto* api = static_cast<LocalApi*> (mg_get_user_data (mg_get_context (connection)));
    CivetWebLifetime::closeAfterAnswer (connection);
    LocalApiResponse response (connection, *api->logger);
    return response.sendErrorState (refusal->status, refusal->headers, refusal->message);
}

int LocalApi::logMessageCallback (const mg_connection* connection, const char* message)
{
    auto* api = connection != nullptr ? static_cast<LocalApi*> (mg_get_user_data (mg_get_context (connection)))
                                      : nullptr;
    // The flag keeps later messages out of the text. Several messages of one attempt are joined,
    // as in "first; second".
    if (api != nullptr && api->collectingStartFailure.load())
    {
        const std::lock_guard<std::mutex> guard (api->startFailureLock);
        if (api->startFailure.isNotEmpty())
            api->startFailure << "; ";
        api->startFailure << juce::String::fromUTF8 (message != nullptr ? message : "").trim();
    }
    return 0; // CivetWeb writes it to its error log as well
}

//==============================================================================
bool LocalApi::addRouteHandler (const juce::String& pattern, LocalApiUrlHandler* handler)
{
    // Takes ownership at once, so the handler is deleted even when the registration is refused.
    return addRouteHandler (pattern, std::unique_ptr<LocalApiUrlHandler> (handler));
}

bool LocalApi::addRouteHandler (const juce::String& pattern, std::unique_ptr<LocalApiUrlHandler> handler)
{
    if (handler == nullptr)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "tried to register null handler for route: " + pattern);
        return false;
    }

    logger->debug ("Adding Handler to route: " + pattern);
    if (context == nullptr)
    {
        SvError ("Ccould not register vaultbridge route.", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (pattern)
            .raise (*logger);
        return false;
    }

    // Patterns are compared as exact text, and a second handler for the same pattern is refused
    // rather than replacing the first. The route's lock is needed because its handler pointer is
    // read.
    for (const auto& route : routes)
    {
        if (route->pattern != pattern)
            continue;
        const std::lock_guard<std::mutex> guard (route->lock);
        SvError (route->handler != nullptr ? "Route with non-null handler exists for route."
                                           : "Route with deleted handler exists for route.",
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (pattern)
            .raise (*logger);
        return false;
    }

    // Stored before it is registered, because a request can arrive as soon as CivetWeb knows the
    // pattern. The unique_ptr keeps the Route at its address when the vector grows.
    routes.push_back (std::make_unique<Route> (pattern, std::move (handler), *this));
    mg_set_request_handler (context, pattern.toRawUTF8(), handlerMethod, routes.back().get());
    return true;
}

LocalApiUrlHandler* LocalApi::getHandler (const juce::String& pattern) const
{
    // The pointer returned is not counted in running, so it does not hold up removeHandler and
    // must not be used after the route is removed.
    for (const auto& route : routes)
        if (route->pattern == pattern)
            return route->handler.get();
    return nullptr;
}

void LocalApi::markStopping()
{
    // Set before the handlers are told, so code they wake already sees it; requests read the same
    // flag through the pointer they get. serverStopping is called while requests may be running in
    // the handler, so it can overlap handleRequest on another thread.
    stopping = true;
    for (auto& route : routes)
    {
        const std::lock_guard<std::mutex> guard (route->lock);
        if (route->handler != nullptr)
            route->handler->serverStopping();
    }
}

bool LocalApi::removeHandler (const juce::String& pattern)
{
    const auto found = std::find_if (routes.begin(), routes.end(),
                                     [&pattern] (const auto& route) { return route->pattern == pattern; });
    if (found == routes.end())
    {
        logger->debug ("Attempt failed to remove handler for route: " + pattern);
        return false;
    }

    logger->debug ("Removing handler for route: " + pattern);
    // Unregistering first keeps new requests from being matched while the wait below lets the
    // running ones finish. The wait has no time limit, so a handler must not remove its own route
    // while it handles a request.
    if (context != nullptr)
        mg_set_request_handler (context, pattern.toRawUTF8(), nullptr, nullptr);

    // Declared outside the block so that the handler is destroyed at the end of the method, after
    // the route's lock has been released.
    std::unique_ptr<LocalApiUrlHandler> handler;
    {
        auto& route = **found;
        std::unique_lock<std::mutex> guard (route.lock);
        route.idle.wait (guard, [&route] { return route.running == 0; });
        handler = std::move (route.handler);
    }
    // A request that CivetWeb matched just before the pattern went may still arrive: the
    // Route stays until CivetWeb stops and answers it as a route without handler.
    removedRoutes.push_back (std::move (*found));
    routes.erase (found);
    return true;
}

juce::StringArray LocalApi::getRoutePatterns() const
{
    juce::StringArray patterns;
    for (const auto& route : routes)
        patterns.add (route->pattern);
    return patterns;
}

//==============================================================================
int LocalApi::handlerMethod (mg_connection* connection, void* route)
{
    auto& theRoute = *static_cast<Route*> (route);
    return theRoute.owner.dispatch (theRoute, connection);
}

int LocalApi::dispatch (Route& route, mg_connection* connection)
{
    // Declared ahead of the request and therefore destroyed after it, so the scope covers the
    // request's whole life.
    const CoreLocalApiRequest::BodyMemoryScope bodyMemory;
    ApiLogger apiLogger (ApiLogger::makeRequestId(), *logger);
    CivetWebLifetime::closeAfterAnswer (connection);
    LocalApiResponse response (connection, apiLogger);
    if (connection == nullptr)
        return response.sendErrorState (500, {}, "Internal error, Null mg_connection.");

    const LocalApiRequest request (connection, route.pattern, &stopping);
    if (const auto refused = refuseUnreadable (request, response))
        return *refused;

    const auto path = request.uriToSimpleString();
    apiLogger.debug ("New request to route: " + path);

    // Lookup and count happen under one lock. Between the two steps removeHandler could otherwise
    // see zero requests and take the handler away.
    LocalApiUrlHandler* handler = nullptr;
    {
        const std::lock_guard<std::mutex> guard (route.lock);
        handler = route.handler.get();
        if (handler != nullptr)
            ++route.running;
    }
    if (handler == nullptr)
        return response.sendErrorState (502, {}, "Internal error, Null route handler.");

    // Counts the request out on every way out of dispatch, early return or exception. It is
    // declared before the session pointer, so that pointer is let go before removeHandler can be
    // woken.
    struct LeaveRoute
    {
        Route& route;
        ~LeaveRoute()
        {
            const std::lock_guard<std::mutex> guard (route.lock);
            if (--route.running == 0)
                route.idle.notify_all();
        }
    } leaveRoute{route};

    // Holding this shared_ptr for the whole call raises the session's use count, which keeps it
    // from being retired meanwhile.
    const auto session = getSessionForToken (request.getSimpleUrlParam ("auth"));
    if (session == nullptr)
    {
        apiLogger.debug ("Auth Token missing or did not resolve to an active session.");
        return response.sendErrorState (401, {"WWW-Authenticate: custom"}, "Authentication Failed or Timed out");
    }

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const tkf::ScopedSystemActivityController activity ("LocalApiTask for " + session->getPluginFriendlyName());

    const auto reportThrow = [&] (const juce::String& message)
    {
        SvError ("Local API handler threw", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (route.pattern + ": " + message)
            .raise();
        // A status of zero or more means an answer has already gone out. A second one cannot
        // follow it, so the exception is only reported.
        if (response.getStatus() >= 0)
            return response.getStatus();
        return response.sendErrorState (500, {}, "Internal error");
    };

    // The two body exceptions are caught ahead of the general ones to get their own statuses, 413
    // and 408, instead of 500. Nothing may escape from here, since the caller is CivetWeb's C
    // code.
    try
    {
        handler->handleRequest (request, response, *session, apiLogger);
    }
    catch (const CoreLocalApiRequest::BodyTooLarge&)
    {
        if (response.getStatus() < 0)
            return response.sendErrorState (413, {}, CoreLocalApiRequest::describeBodyLimit());
        return response.getStatus();
    }
    catch (const CoreLocalApiRequest::BodyTimedOut&)
    {
        if (response.getStatus() < 0)
            return response.sendErrorState (408, {}, CoreLocalApiRequest::describeBodyTimeout());
        return response.getStatus();
    }
    catch (const std::exception& e)
    {
        return reportThrow (e.what());
    }
    catch (...)
    {
        return reportThrow ("unknown exception");
    }

    apiLogger.debug ("Time to process and complete " + path + " : " +
                     juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - startMs)) + "ms");
    // A handler that returns without answering would leave the client with nothing, so it gets a
    // 501 naming the path.
    if (response.getStatus() < 0)
        return response.sendErrorState (501, {},
                                        "Internal error, No content was set by handling function. Route: " + path);
    return response.getStatus();
}

int LocalApi::logAccessCallback (const mg_connection* connection, const char* message)
{
    auto* api = static_cast<LocalApi*> (mg_get_user_data (mg_get_context (connection)));
    // A non-zero result tells CivetWeb not to write its own access log, so 1 is returned even when
    // there is no log of ours.
    if (api == nullptr || api->accessLog == nullptr)
        return 1;
    const auto* info = mg_get_request_info (connection);
    if (info == nullptr)
        return 1;
    // Fields CivetWeb has no value for are null and become empty text.
    const auto text = [] (const char* t) { return juce::String::fromUTF8 (t != nullptr ? t : ""); };
    api->accessLog->write (text (info->remote_addr), text (info->request_method),
                           text (info->local_uri != nullptr ? info->local_uri : info->request_uri),
                           text (info->query_string), text (message));
    return 1;
}

//==============================================================================
void LocalApi::authRouteSetup (const juce::String& pattern)
{
    logger->debug ("Adding Auth Handler to route: " + pattern);
    authPattern = pattern;
    // Registered straight with CivetWeb and not through addRouteHandler: the handshake has no
    // session yet, which dispatch would demand. For the same reason it is not in routes, and
    // getRoutePatterns and removeHandler do not know it.
    mg_set_request_handler (context, pattern.toRawUTF8(), authCallback, this);
}

int LocalApi::authCallback (mg_connection* connection, void* api)
{
    return static_cast<LocalApi*> (api)->authHandlerMethod (connection);
}

std::vector<LocalApi::PluginId> LocalApi::getKnownPlugins()
{
    return clientTable.getKnownPlugins();
}

bool LocalApi::waitForRoutesReady() const
{
    // Waits at most blockChecks times blockPauseMs, holding this worker thread: 10 checks with
    // pauses of 100 ms make one second. A stopping server ends the wait early, and the result is
    // then false unless the routes were ready.
    for (int check = 0; check < options.blockChecks; ++check)
    {
        if (routesReady || stopping)
            return routesReady;
        juce::Thread::sleep (options.blockPauseMs);
    }
    return routesReady;
}

int LocalApi::authHandlerMethod (mg_connection* connection)
{
    CivetWebLifetime::closeAfterAnswer (connection);
    LocalApiResponse response (connection, *logger);
    if (connection == nullptr)
        return response.sendErrorState (500, {}, "Internal error, Null mg_connection.");

    const LocalApiRequest request (connection, "api/v1/auth/", &stopping);
    if (const auto refused = refuseUnreadable (request, response))
        return *refused;

    const auto clientId = request.getSimpleUrlParam ("plug");
    const auto instance = request.getSimpleUrlParam ("instance");
    const auto block = request.getSimpleUrlParam ("block");
    // The instance only has to be present; the client is identified by "plug" alone.
    if (clientId.isEmpty() || instance.isEmpty())
        return response.sendErrorState (403, {}, "Credentials missing");

    // A local copy of the list, so client stays valid through the wait below and up to addSession.
    const auto known = getKnownPlugins();
    const auto client =
        std::find_if (known.begin(), known.end(), [&clientId] (const PluginId& id) { return id.clientId == clientId; });
    if (client == known.end())
        return response.sendErrorState (403, {}, "Credentials not accepted");

    // Asked for only by "block=true", and only after the client id was accepted, so an unknown id
    // cannot occupy a worker thread with waiting.
    if (block.equalsIgnoreCase ("true") && ! waitForRoutesReady())
        return response.sendErrorState (403, {}, "Timeout waiting for routes to register");

    const auto challenge = LocalApiChallenge::make();
    if (challenge.isEmpty())
        return response.sendErrorState (500, {}, "Internal error, the system's random source failed.");
    // Outside apiTest the token itself is not sent. The client gets the challenge and has to
    // derive the same token with its own copy of the secret.
    const auto token = LocalApiChallenge::tokenFor (challenge, client->secret);

    bool firstSighting = false;
    {
        // The lock lets just one of several simultaneous handshakes report a client as new; the
        // report itself is made after the lock is released.
        const std::lock_guard<std::mutex> guard (clientsSeenLock);
        firstSighting = ! clientsSeen.contains (clientId);
        if (firstSighting)
            clientsSeen.add (clientId);
    }
    if (firstSighting)
        SvError ("plugin_connected", __FILE__, __LINE__, SvStructuredLogger::info)
            .withAdditionalData (clientId)
            .raise();

    // Stored before the answer goes out, so the client's next request already finds its session.
    addSession (token, client->clientId, client->friendlyName);

    nlohmann::json answer{{"randomString", challenge.toStdString()}};
    // Test mode hands over the finished token and a ready link, so that a browser can go on
    // without knowing the secret.
    if (options.apiTest)
    {
        answer["hiddenKey"] = token.toStdString();
        answer["examplePage"] =
            ("http://127.0.0.1:" + juce::String (primaryPort) + testPagePattern + "?auth=" + token).toStdString();
    }
    response.sendSimpleJson (answer, 200, false);
    return 200;
}

//==============================================================================
std::shared_ptr<LocalApiSession> LocalApi::addSession (const juce::String& token, const juce::String& clientId,
                                                       const juce::String& friendlyName)
{
    {
        const juce::ScopedLock sl (sessionLock);
        const auto key = keyForToken (token);
        // An existing session is kept and not replaced; the lookup at the end then returns that
        // one.
        if (sessions.count (key) > 0)
        {
            SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                             "Possible hash collision, the local API auth token already has a session");
        }
        else
        {
            // The new entry gets the highest serial, so eviction prefers any older session that is
            // not in use.
            sessions[key] = {std::make_shared<LocalApiSession> (clientId, friendlyName, logger.get(), options.clock),
                             ++useSerial};
            evictSessionsOver (clientId);
        }
    }
    // Going through the lookup marks the session as used and starts the timer for the session
    // pass.
    return getSessionForToken (token);
}

void LocalApi::evictSessionsOver (const juce::String& clientId)
{
    const auto ofClient = [&clientId] (const LocalApiSession& s) { return s.getClientId() == clientId; };
    int clientCount = 0;
    for (const auto& [key, entry] : sessions)
        if (ofClient (*entry.session))
            ++clientCount;

    // Each check retires at most one session, which suits one check per added session: with a
    // limit of 2, the client's third session retires one. If all candidates are in use, none goes
    // and the count stays above the limit for now.
    if (clientCount > options.maxSessionsPerClient)
        retireLeastRecentlyUsed (ofClient);
    // The size is read again here, so a session retired just above already counts.
    if ((int) sessions.size() > options.maxSessions)
        retireLeastRecentlyUsed ([] (const LocalApiSession&) { return true; });
}

void LocalApi::retireLeastRecentlyUsed (const std::function<bool (const LocalApiSession&)>& among)
{
    // Needs sessionLock held by the caller. With it held no request can fetch a session from the
    // map, so a use count of 1 cannot rise during the search.
    auto oldest = sessions.end();
    for (auto entry = sessions.begin(); entry != sessions.end(); ++entry)
    {
        // A session a request is using is never taken away under it.
        if (entry->second.session.use_count() > 1 || ! among (*entry->second.session))
            continue;
        if (oldest == sessions.end() || entry->second.lastUse < oldest->second.lastUse)
            oldest = entry;
    }
    if (oldest == sessions.end())
        return;

    // Destroyed by the next session pass, on the message thread, like its items.
    retiredSessions.push_back (std::move (oldest->second.session));
    sessions.erase (oldest);
}

std::shared_ptr<LocalApiSession> LocalApi::getSessionForToken (const juce::String& token)
{
    if (token.isEmpty())
        return {};

    const juce::ScopedLock sl (sessionLock);
    const auto found = sessions.find (keyForToken (token));
    if (found == sessions.end())
        return {};
    found->second.session->notifyUsed();
    // A serial orders the uses strictly, even when two fall within the same clock tick.
    found->second.lastUse = ++useSerial;
    startTimer (sessionPassIntervalMs);
    // The copy is made while the lock is still held, so the session cannot be retired between
    // lookup and use.
    return found->second.session;
}

void LocalApi::timerCallback()
{
    const juce::ScopedLock sl (sessionLock);
    // This pass calls cleanUp but removes nothing from the map; entries leave it by eviction, by
    // cleanupSessions or at shutdown.
    for (auto& [key, entry] : sessions)
        entry.session->cleanUp();

    // A count of 1 means that only this list still holds the session. The lambda takes it by
    // reference, since a copy would raise the count to 2 and nothing would be erased.
    retiredSessions.erase (std::remove_if (retiredSessions.begin(), retiredSessions.end(),
                                           [] (const auto& session) { return session.use_count() == 1; }),
                           retiredSessions.end());
}

void LocalApi::cleanupSessions()
{
    const juce::ScopedLock sl (sessionLock);
    logger->debug ("Clearing session list");
    // A request that is still running keeps its session through its own shared_ptr, but its token
    // no longer resolves for later requests.
    sessions.clear();
    retiredSessions.clear();
    logger->debug ("Session list cleared ok");
}

int LocalApi::getNumSessions() const
{
    const juce::ScopedLock sl (sessionLock);
    return (int) sessions.size();
}
