#pragma once

class LocalApiRequest;
class LocalApiResponse;
class LocalApiSession;
class SvLogger;
struct CoreContext;

/** Base of every plug-in API route handler. Concrete handlers are constructed with the
    core's CoreContext and read its members at request time. handleRequest runs on one of
    the HTTP server's worker threads, possibly on several at once, and answers the request
    exactly once before it returns.
    @see LocalApi::addRouteHandler, ScopedLocalApiRoute */
class LocalApiUrlHandler
{
public:
    virtual ~LocalApiUrlHandler() = default;

    virtual void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                                SvLogger& logger) = 0;

    /** The server has begun to stop (LocalApi::markStopping): a handler whose requests wait for
        transfers ends them now, so that removing its route does not wait for them. Called on
        the thread that stops the server while requests may be running; must not block. */
    virtual void serverStopping() {}
};
