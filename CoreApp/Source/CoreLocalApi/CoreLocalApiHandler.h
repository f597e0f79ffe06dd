#pragma once

#include "CoreLocalApiRequest.h"
#include "CoreLocalApiResponse.h"

/** A route of the core local API. The server owns each handler through its route until
    the server stops; a handler holds references to the services it uses and keeps no
    state for a request.

    handleRequest runs on one of CivetWeb's worker threads, for several requests at once.
    It writes exactly one reply: a handler that writes nothing gets 501 from the server,
    one that throws before writing gets 500 "Internal error". Checks come in this order:
    the method (405 "Method not allowed"), required parameters (400 "Missing 'name'
    param" or "Missing JSON body"), the service being started (503 with a route's own
    message), then the action, answered with sendStatusOk. Work for the message thread is
    posted (see CoreLocalApiMessageThreadPoster) and not waited for. */
class CoreLocalApiHandler
{
public:
    virtual ~CoreLocalApiHandler() = default;
    virtual void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) = 0;

    /** The largest body the route reads; a larger one gets 413 "Request body too large: the
        limit is <n> bytes", by its declared length before the route (its token check
        included) runs. A route with small bodies keeps them small, so that nobody can make
        it hold and parse megabytes. */
    virtual juce::int64 getMaxBodyBytes() const { return CoreLocalApiRequest::maxBodyBytes; }
};

/** True for the method; otherwise answers 405 "Method not allowed" and returns false. */
bool requireMethod (const CoreLocalApiRequest& request, CoreLocalApiResponse& response,
                    CoreLocalApiRequest::Method method);

/** requireMethod for POST. */
bool requirePost (const CoreLocalApiRequest& request, CoreLocalApiResponse& response);

/** The query parameter's value; when it is missing or empty, answers 400 "Missing '<name>'
    param" and returns empty text. */
juce::String requireParam (const CoreLocalApiRequest& request, CoreLocalApiResponse& response,
                           const juce::String& name);

/** GET's "path" query parameter, for the job state routes; after answering 405 for another
    method or 400 "Missing 'path' parameter" for none, empty text. */
juce::String requireGetPath (const CoreLocalApiRequest& request, CoreLocalApiResponse& response);

/** The body as text; when it is empty, answers 400 "Missing JSON body" and returns empty
    text. @throws CoreLocalApiRequest::BodyTooLarge */
juce::String requireBody (const CoreLocalApiRequest& request, CoreLocalApiResponse& response);

/** 200 with the JSON object {"status": "ok"}. */
int sendStatusOk (CoreLocalApiResponse& response);
