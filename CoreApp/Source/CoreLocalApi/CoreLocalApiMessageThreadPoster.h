#pragma once

#include <functional>
#include <memory>

/** Posts work from a request thread to the message thread on behalf of a handler, and
    drops what is still pending once the handler is gone: the server destroys its handlers
    on the message thread when it stops, and the services a posted call uses may go with
    them. A handler holds one as a member. Post from any thread. */
class CoreLocalApiMessageThreadPoster
{
public:
    CoreLocalApiMessageThreadPoster();
    ~CoreLocalApiMessageThreadPoster();

    void post (std::function<void()> work) const;

private:
    std::shared_ptr<int> alive; // only ever reset on the message thread, where the posted calls run
};
