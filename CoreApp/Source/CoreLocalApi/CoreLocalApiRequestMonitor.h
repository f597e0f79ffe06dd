#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

/** Watches the requests in progress on the core local API and, when the oldest has run
    for 5 s or more, writes one WARNING "local_api_slow_request" to the structured log
    listing every request in progress with its age; at most one such report a minute. It
    only reports, never cancels. The server owns one; request threads add and remove
    their requests, the monitor's own low-priority thread "local api request monitor"
    checks once a second. */
class CoreLocalApiRequestMonitor : private juce::Thread
{
public:
    /** Milliseconds since system start, wrapping; by default the framework's counter. */
    using Clock = std::function<juce::uint32()>;

    struct InFlightRequest
    {
        juce::uint64 id = 0;
        juce::String route; ///< the route pattern without its trailing "$"
        juce::uint32 start = 0;
    };

    /** Registers a request for its lifetime. */
    class ScopedRequest
    {
    public:
        ScopedRequest (CoreLocalApiRequestMonitor& monitor, const juce::String& route);
        ~ScopedRequest();

    private:
        CoreLocalApiRequestMonitor& monitor;
        const juce::uint64 id;
        JUCE_DECLARE_NON_COPYABLE (ScopedRequest)
    };

    static constexpr juce::uint32 slowRequestMs = 5000;
    static constexpr juce::uint32 reportIntervalMs = 60000;
    static constexpr int defaultCheckIntervalMs = 1000;

    /** Starts the thread. @param workers the server's worker count, only reported. */
    explicit CoreLocalApiRequestMonitor (int workers, Clock clock = {}, int checkIntervalMs = defaultCheckIntervalMs);
    ~CoreLocalApiRequestMonitor() override;

    /** Any thread; returns the request's id. */
    juce::uint64 add (const juce::String& route);
    /** Any thread. */
    void remove (juce::uint64 id);

    /** The check the thread makes every interval; true when it wrote a report. */
    bool reportIfSlow();

private:
    void run() override;

    // Set at construction.
    const int workers;
    const Clock clock;
    const int checkIntervalMs;

    // Guarded by lock, which covers list work only.
    std::mutex lock;
    std::vector<InFlightRequest> inFlight;
    juce::uint64 nextId = 1;

    // Monitor thread only (and callers of reportIfSlow, which tests make with the thread idle).
    bool reported = false;
    juce::uint32 lastReportTime = 0;
};
