/*
 * Runs CivetWeb on the loopback address and passes its requests to the stored route handlers. An
 * attempt to listen prepares the document root, starts CivetWeb, makes the token, publishes token,
 * port and context, and then registers the routes; a failed attempt leaves the context null and
 * the timer tries again. That context pointer is the shared sign of a running server: adding a
 * route, stopping and the log callback all branch on it. A request passes the host check first,
 * then its route entry leads back to the server object, which runs the handler and turns a missing
 * answer or an exception into an error status.
 */
#include "CoreLocalApiServer.h"

#include "CivetWebLifetime.h"
#include "LoopbackRequestGate.h"

#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"
#include "Logging/CoreLogger.h"

#include <civetweb.h>
#include <openssl/rand.h>

namespace
{
// Registered after the routes, so that a path no route takes gets 404 instead of
// CivetWeb's file serving.
const char* const catchAllPattern = "**";

constexpr int tokenBytes = 32;

/** Who holds a port, for the failure description; empty when it cannot be told. */
namespace LocalPortOwner
{
juce::String describe (int)
{
    return {};
}
} // namespace LocalPortOwner

/** 32 bytes from the system's cryptographic random source as 64 lower-case hex digits;
    empty when the source fails. */
juce::String makeToken()
{
    unsigned char bytes[tokenBytes];
    // RAND_bytes reports success with 1 only; any other result leaves the buffer unfit for use as
    // a token.
    if (RAND_bytes (bytes, tokenBytes) != 1)
        return {};
    // Group size 0 puts no spaces between the bytes: 0x0a, 0xff becomes "0aff".
    return juce::String::toHexString (bytes, tokenBytes, 0);
}

// Gathers the differing bits of all byte pairs instead of returning at the first mismatch, so the
// time does not tell how many leading characters agree. For "a0" and "a1" the loop computes 0x00 |
// (0x30 ^ 0x31) = 0x01, hence false. Only a difference in length returns early. Two empty strings
// compare equal, which is why isValidToken rejects empty text beforehand.
bool equalInConstantTime (const juce::String& a, const juce::String& b)
{
    const auto size = a.getNumBytesAsUTF8();
    if (size != b.getNumBytesAsUTF8())
        return false;
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    unsigned char difference = 0;
    for (size_t i = 0; i < size; ++i)
        difference |= (unsigned char) (x[i] ^ y[i]);
    return difference == 0;
}
} // namespace

CoreLocalApiServer::CoreLocalApiServer() : CoreLocalApiServer (Options{}) {}

CoreLocalApiServer::CoreLocalApiServer (Options optionsToUse) : options (optionsToUse) {}

CoreLocalApiServer::~CoreLocalApiServer()
{
    // CivetWeb's threads use this object through raw pointers, so they must have ended before the
    // members are destroyed.
    stop();
}

juce::File CoreLocalApiServer::getDocumentRoot()
{
    return Sv::getSvFilesFolderPath().getChildFile ("svcore_api");
}

void CoreLocalApiServer::start()
{
    // The library must be set up before the first mg_start and outlive the context; as a member it
    // is released only after the destructor has called stop().
    library = std::make_unique<CivetWebLifetime::ScopedLibrary>();
    // The retry window is counted from here, so the time taken by the first attempt is part of it.
    startTimeMs = juce::Time::getMillisecondCounterHiRes();
    attemptCount = 1;

    if (tryToListen())
    {
        SV_CORE_LOG (info, "CoreLocalApiServer: listening on 127.0.0.1:" + juce::String (port.load()));
        setState (listening);
        return;
    }

    SV_CORE_LOG (warn, "CoreLocalApiServer: could not listen on port " + juce::String (options.preferredPort) +
                           ", retrying for " + juce::String ((int) (options.retryWindowMs / 1000.0)) + " s. " +
                           describeStartFailure());
    setState (retrying);
    // Reached when every port tried has failed, so retries can also happen with allowAnyPort on.
    startTimer (retryIntervalMs);
}

// Tries first and checks the window afterwards, so one last attempt is made once the window is
// over. With the default 30000 ms and punctual 2000 ms ticks, the callbacks at 2 to 28 s return to
// wait, and the one at 30 s gives up if it fails too, after 1 + 15 = 16 attempts.
void CoreLocalApiServer::timerCallback()
{
    ++attemptCount;
    if (tryToListen())
    {
        stopTimer();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startTimeMs) / 1000.0;
        SV_CORE_LOG (info, "CoreLocalApiServer: listening on 127.0.0.1:" + juce::String (port.load()) + " after " +
                               juce::String (attemptCount) + " attempts, " + juce::String (seconds, 1) + " s");
        setState (listening);
        return;
    }

    if (juce::Time::getMillisecondCounterHiRes() - startTimeMs < options.retryWindowMs)
        return;

    stopTimer();
    SV_CORE_LOG (error, "CoreLocalApiServer: gave up listening on port " + juce::String (options.preferredPort) +
                            " after " + juce::String (attemptCount) + " attempts. " + describeStartFailure());
    setState (gaveUp);
}

bool CoreLocalApiServer::tryToListen()
{
    if (tryToListenOn (options.preferredPort))
        return true;
    if (! options.allowAnyPort)
        return false;

    // Both attempts write to the same error text, so the reason for the first must be copied
    // before the second starts.
    const auto firstFailure = describeStartFailure(); // the second try clears it
    // Port 0 asks the system to choose a free port; the number it chose is read back after the
    // start.
    if (! tryToListenOn (0))
        return false;

    SV_CORE_LOG (warn, "CoreLocalApiServer: port " + juce::String (options.preferredPort) +
                           " is taken, so listening on " + juce::String (port.load()) + " instead. " + firstFailure);
    return true;
}

// Makes one complete attempt on one port. On failure the token, port and context keep their
// earlier values and the reason, if known, is in lastStartError, so the caller can simply try
// again.
bool CoreLocalApiServer::tryToListenOn (int portToTry)
{
    {
        const std::lock_guard<std::mutex> guard (startErrorLock);
        lastStartError.clear();
    }

    const auto documentRoot = getDocumentRoot();
    // The folder must pass both the creation and the separate check before CivetWeb is started
    // with it.
    auto folderResult = Sv::createPrivateFolder (documentRoot);
    if (folderResult.wasOk())
        folderResult = Sv::checkPrivateFolder (documentRoot, true);
    if (folderResult.failed())
    {
        noteStartError ("unsafe document root " + folderResult.getErrorMessage());
        return false;
    }

    // These strings are named locals because the option array holds raw pointers into them, which
    // must stay valid until mg_start returns.
    const auto rootPath = documentRoot.getFullPathName();
    const auto listeningPorts = "127.0.0.1:" + juce::String (portToTry);
    const juce::String workers (numWorkers), requestTimeout (requestTimeoutMs);
    std::vector<const char*> civetOptions{"document_root",
                                          rootPath.toRawUTF8(),
                                          "listening_ports",
                                          listeningPorts.toRawUTF8(),
                                          "num_threads",
                                          workers.toRawUTF8(),
                                          "request_timeout_ms",
                                          requestTimeout.toRawUTF8(),
                                          "enable_auth_domain_check",
                                          "no",
                                          "access_control_list",
                                          "-0.0.0.0/0,+127.0.0.1",
                                          "enable_directory_listing",
                                          "no"};
    for (auto* option = LoopbackRequestGate::noCrossOriginOptions; *option != nullptr; ++option)
        civetOptions.push_back (*option);
    civetOptions.push_back (nullptr);

    mg_callbacks callbacks{};
    callbacks.log_message = logMessageCallback;
    callbacks.begin_request = refuseForeignHost;
    // Passing this as user data lets logMessageCallback find the server. The context is still null
    // during the call, which is how that callback recognises start errors.
    auto* started = mg_start (&callbacks, this, civetOptions.data());
    if (started == nullptr)
        return false;

    auto newToken = makeToken();
    if (newToken.isEmpty())
    {
        // The context has not been stored yet, so stop() would not find this instance; it has to
        // be ended here.
        mg_stop (started);
        noteStartError ("the system's random source gave no access token");
        return false;
    }

    int actualPort = portToTry;
    mg_server_port ports[2] = {};
    // One listening address was configured, so one entry is expected; with any other count the
    // requested port number is kept.
    if (mg_get_server_ports (started, 2, ports) == 1)
        actualPort = ports[0].port;

    {
        // The token is in place before the loop below registers the first handler, so no route can
        // run against an earlier or empty token.
        const std::lock_guard<std::mutex> guard (tokenLock);
        token = std::move (newToken);
    }
    port = actualPort;
    // Must come before the registrations, because registerRoute and registerCatchAllLast read the
    // context from this member.
    context = started;

    for (auto& entry : routes)
        registerRoute (*entry);
    registerCatchAllLast();
    return true;
}

void CoreLocalApiServer::stop()
{
    // Ends the retries first, also when nothing is listening yet. A second call is harmless: the
    // context is then null and only the clean-up at the end is repeated.
    stopTimer();
    if (auto* running = context.load())
    {
        SV_CORE_LOG (debug, "CoreLocalApiServer: stopping");
        for (auto& entry : routes)
            mg_set_request_handler (running, entry->pattern.toRawUTF8(), nullptr, nullptr);
        mg_set_request_handler (running, catchAllPattern, nullptr, nullptr);
        CivetWebLifetime::stopPromptly (running, port.load());
        context = nullptr;
        port = 0;
        SV_CORE_LOG (debug, "CoreLocalApiServer: stopped");
    }
    // CivetWeb holds raw pointers to these entries, so they are deleted only after it has been
    // shut down.
    routes.clear();
    // Stored directly, since setState would run onStateChanged.
    state = idle;
}

void CoreLocalApiServer::addRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler)
{
    // The entry is stored before it is registered, so that CivetWeb gets its final heap address;
    // growth of the vector later moves only the owning pointers.
    routes.push_back (std::make_unique<RouteEntry> (RouteEntry{pattern, std::move (handler), this}));
    if (context.load() != nullptr)
    {
        registerRoute (*routes.back());
        registerCatchAllLast();
    }
}

void CoreLocalApiServer::registerRoute (RouteEntry& entry)
{
    mg_set_request_handler (context.load(), entry.pattern.toRawUTF8(), requestCallback, &entry);
    SV_CORE_LOG (debug, "CoreLocalApiServer: registered route " + entry.pattern);
}

void CoreLocalApiServer::registerCatchAllLast()
{
    // CivetWeb tries patterns in order of registration: moving the catch-all to the end
    // keeps every route, also one added while running, in front of it.
    auto* running = context.load();
    // Setting a pattern that is already registered would replace its handler in place and keep its
    // old position, so it is removed first and then appended.
    mg_set_request_handler (running, catchAllPattern, nullptr, nullptr);
    mg_set_request_handler (running, catchAllPattern, notFoundCallback, this);
}

bool CoreLocalApiServer::isValidToken (const juce::String& text) const
{
    // Takes a copy under the lock and compares outside it. Before the first successful start the
    // token is empty, so all text is refused.
    const auto current = getToken();
    return text.isNotEmpty() && current.isNotEmpty() && equalInConstantTime (text, current);
}

juce::String CoreLocalApiServer::getToken() const
{
    const std::lock_guard<std::mutex> guard (tokenLock);
    return token;
}

juce::StringArray CoreLocalApiServer::getRoutePatterns() const
{
    juce::StringArray patterns;
    // The catch-all is not in this list, as it is registered with CivetWeb directly.
    for (const auto& entry : routes)
        patterns.add (entry->pattern);
    return patterns;
}

// Takes startErrorLock, which is not recursive, so it must not be called while that lock is held.
juce::String CoreLocalApiServer::describeStartFailure() const
{
    juce::String description;
    {
        const std::lock_guard<std::mutex> guard (startErrorLock);
        description = lastStartError.isNotEmpty() ? lastStartError : juce::String ("CivetWeb gave no reason.");
    }
    const auto owner = LocalPortOwner::describe (options.preferredPort);
    if (owner.isNotEmpty())
        description << " Port held by " << owner << ".";
    return description;
}

void CoreLocalApiServer::setState (State newState)
{
    // The exchange returns the old value, so an unchanged state stays silent. The callback runs
    // inside this call, and on listening the port and token are already published.
    if (state.exchange (newState) != newState && onStateChanged)
        onStateChanged();
}

void CoreLocalApiServer::noteStartError (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (startErrorLock);
    // One attempt can report several errors; "a" followed by "b" is kept as "a; b".
    if (lastStartError.isNotEmpty())
        lastStartError << "; ";
    lastStartError << message.trim();
}

int CoreLocalApiServer::logMessageCallback (const mg_connection* connection, const char* message)
{
    if (connection == nullptr)
        return 0;
    auto* server = static_cast<CoreLocalApiServer*> (mg_get_user_data (mg_get_context (connection)));
    if (server == nullptr || server->context.load() != nullptr)
        return 0; // CivetWeb logs it its own way
    server->noteStartError (juce::String::fromUTF8 (message != nullptr ? message : ""));
    // A non-zero result tells CivetWeb that the message has been dealt with.
    return 1;
}

int CoreLocalApiServer::requestCallback (mg_connection* connection, void* routeEntry)
{
    // This is the entry address given in registerRoute; a static callback has no object of its
    // own, so the entry carries the server pointer.
    auto* entry = static_cast<RouteEntry*> (routeEntry);
    return entry->server->serve (*entry, connection);
}

int CoreLocalApiServer::refuseForeignHost (mg_connection* connection)
{
    const auto refusal = LoopbackRequestGate::refusalFor (connection);
    // Returning 0 lets CivetWeb go on to the route handlers, while a non-zero result means the
    // request has been answered.
    if (! refusal)
        return 0;
    CivetWebLifetime::closeAfterAnswer (connection);
    CoreLocalApiResponse response (connection);
    return response.sendErrorState (refusal->status, refusal->headers, refusal->message);
}

int CoreLocalApiServer::notFoundCallback (mg_connection* connection, void*)
{
    CivetWebLifetime::closeAfterAnswer (connection);
    CoreLocalApiResponse response (connection);
    return response.sendErrorState (404, {}, "Not found");
}

// A negative status code means that nothing has been sent yet. Each error path after the handler
// has started checks it, so a handler that answers and then throws does not cause a second reply.
int CoreLocalApiServer::serve (RouteEntry& entry, mg_connection* connection)
{
    const CoreLocalApiRequest::BodyMemoryScope bodyMemory;
    // Held until the function returns, so the request counts as in flight through the handler and
    // any error reply. The end anchor is dropped from the name: "/api/v1/health$" becomes
    // "/api/v1/health".
    const CoreLocalApiRequestMonitor::ScopedRequest inFlight (
        monitor, entry.pattern.endsWithChar ('$') ? entry.pattern.dropLastCharacters (1) : entry.pattern);

    CivetWebLifetime::closeAfterAnswer (connection);
    CoreLocalApiResponse response (connection);
    if (connection == nullptr)
        return response.sendErrorState (500, {}, "Internal error: null mg_connection");

    const CoreLocalApiRequest request (connection, entry.pattern, entry.handler->getMaxBodyBytes());
    if (! request.isValid())
        return response.sendErrorState (500, {}, "Internal error: could not decode request");
    const auto bodyLimitText = CoreLocalApiRequest::describeBodyLimit (request.getMaxBodyBytes());
    // Refused by its declared length before any route, its token check included, runs.
    if (request.declaresBodyOverLimit())
        return response.sendErrorState (413, {}, bodyLimitText);

    const auto reportThrow = [&] (const juce::String& what)
    {
        SV_CORE_LOG (warn, "CoreLocalApiServer: handler for " + entry.pattern + " threw: " + what);
        if (response.getStatusCode() < 0)
            response.sendErrorState (500, {}, "Internal error");
    };

    try
    {
        // A handler that returns without answering gets 501 below, so the client still receives a
        // reply. The two body exceptions have their own clauses ahead of the general ones, which
        // would otherwise turn 413 and 408 into 500.
        entry.handler->handleRequest (request, response);
        if (response.getStatusCode() < 0)
            return response.sendErrorState (501, {}, "No content set by handler for: " + request.uriToSimpleString());
    }
    catch (const CoreLocalApiRequest::BodyTooLarge&)
    {
        if (response.getStatusCode() < 0)
            response.sendErrorState (413, {}, bodyLimitText);
    }
    catch (const CoreLocalApiRequest::BodyTimedOut&)
    {
        if (response.getStatusCode() < 0)
            response.sendErrorState (408, {}, CoreLocalApiRequest::describeBodyTimeout());
    }
    catch (const std::exception& e)
    {
        reportThrow (e.what());
    }
    catch (...)
    {
        reportThrow ("unknown exception");
    }
    return response.getStatusCode();
}
