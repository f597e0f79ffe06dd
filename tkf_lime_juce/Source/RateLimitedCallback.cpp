/*
 * Uses the running timer as the mark of an open window: handleAsyncUpdate either calls at once or
 * sets pending, which timerCallback settles.
 */
#include "RateLimitedCallback.h"

namespace tkf
{
RateLimitedCallback::RateLimitedCallback (std::function<void()> f, int limit)
    : function (std::move (f)), rateLimitMs (limit)
{
    jassert (function != nullptr);
}

RateLimitedCallback::~RateLimitedCallback()
{
    stopTimer();
    cancelPendingUpdate();
    function = nullptr;
}

void RateLimitedCallback::trigger()
{
    triggerAsyncUpdate();
}

void RateLimitedCallback::handleAsyncUpdate()
{
    if (isTimerRunning())
    {
        pending = true;
        return;
    }

    if (function)
        function();
    // Started after the call, so the window counts from the function's return.
    startTimer (rateLimitMs);
}

void RateLimitedCallback::timerCallback()
{
    stopTimer();
    if (pending)
    {
        pending = false;
        if (function)
            function();
    }
}
} // namespace tkf
