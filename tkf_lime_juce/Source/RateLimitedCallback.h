#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tkf
{
/** Runs a function on the message thread at most once per rate-limit window: the first
    trigger of a quiet period calls at once (leading call), triggers during the window
    collapse into one call when it closes (trailing call). The timer is not restarted
    after a trailing call, so the next trigger is again a leading call.
    trigger() may be called from any thread; everything else on the message thread. */
class RateLimitedCallback : private juce::Timer, private juce::AsyncUpdater
{
public:
    RateLimitedCallback (std::function<void()> function, int rateLimitMs);
    ~RateLimitedCallback() override;

    void trigger();

    /** Takes effect from the next leading call. */
    void setRateLimit (int milliseconds) noexcept { rateLimitMs = milliseconds; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    std::function<void()> function;
    int rateLimitMs;
    bool pending = false;
};
} // namespace tkf
