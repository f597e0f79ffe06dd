/*
 * Keeps a list of requests in progress and reports from its own thread when the oldest takes too
 * long. A ScopedRequest puts its request on the list and takes it off by id, while run calls
 * reportIfSlow after every interval. The list is shared under the lock; the time of the last
 * report belongs to the checking thread alone and needs none.
 */
#include "CoreLocalApiRequestMonitor.h"

#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"

#include <algorithm>

CoreLocalApiRequestMonitor::ScopedRequest::ScopedRequest (CoreLocalApiRequestMonitor& m, const juce::String& route)
    : monitor (m), id (m.add (route))
{
}

CoreLocalApiRequestMonitor::ScopedRequest::~ScopedRequest()
{
    monitor.remove (id);
}

CoreLocalApiRequestMonitor::CoreLocalApiRequestMonitor (int workerCount, Clock clockToUse, int checkInterval)
    : juce::Thread ("local api request monitor"), workers (workerCount),
      clock (clockToUse ? std::move (clockToUse) : Clock ([] { return juce::Time::getMillisecondCounter(); })),
      checkIntervalMs (checkInterval)
{
    // Started last, when every member that run uses has been initialised.
    startThread (juce::Thread::Priority::low);
}

CoreLocalApiRequestMonitor::~CoreLocalApiRequestMonitor()
{
    // The thread has to end here, before the members it reads are destroyed.
    Sv::stopThreadAndExitOnFailure (*this);
}

juce::uint64 CoreLocalApiRequestMonitor::add (const juce::String& route)
{
    const auto now = clock();
    const std::lock_guard<std::mutex> guard (lock);
    const auto id = nextId++;
    inFlight.push_back ({id, route, now});
    return id;
}

void CoreLocalApiRequestMonitor::remove (juce::uint64 id)
{
    const std::lock_guard<std::mutex> guard (lock);
    inFlight.erase (std::remove_if (inFlight.begin(), inFlight.end(),
                                    [id] (const InFlightRequest& request) { return request.id == id; }),
                    inFlight.end());
}

void CoreLocalApiRequestMonitor::run()
{
    while (! threadShouldExit())
    {
        wait (checkIntervalMs);
        // Asked again after the wait, so that a stop during it ends the loop without one more
        // report.
        if (! threadShouldExit())
            reportIfSlow();
    }
}

bool CoreLocalApiRequestMonitor::reportIfSlow()
{
    const juce::uint32 now = clock();
    // Unsigned subtraction survives the counter's wrap: a last report at 4294960000 and now at
    // 52704 give 60000, so a report is due again. The flag is needed because a lastReportTime of 0
    // is also a valid time.
    if (reported && (juce::uint32) (now - lastReportTime) < reportIntervalMs)
        return false;

    std::vector<InFlightRequest> requests;
    {
        // Copied so that sorting and logging run without the lock and request threads are not held
        // up by them.
        const std::lock_guard<std::mutex> guard (lock);
        requests = inFlight;
    }

    const auto ageOf = [now] (const InFlightRequest& request) { return (juce::uint32) (now - request.start); };
    std::stable_sort (requests.begin(), requests.end(),
                      [&ageOf] (const InFlightRequest& a, const InFlightRequest& b) { return ageOf (a) > ageOf (b); });
    // After the sort the front has the greatest age, so it alone decides; 5000 ms counts as slow,
    // 4999 does not.
    if (requests.empty() || ageOf (requests.front()) < slowRequestMs)
        return false;

    juce::StringArray ages;
    for (const auto& request : requests)
        ages.add (request.route + " " + juce::String (ageOf (request) / 1000.0, 1) + " s");

    juce::StringPairArray fields;
    fields.set ("local_api_oldest_route", requests.front().route);
    fields.set ("local_api_oldest_ms_int", juce::String (ageOf (requests.front())));
    fields.set ("local_api_in_flight_int", juce::String ((int) requests.size()));
    fields.set ("local_api_workers_int", juce::String (workers));

    SvError ("local_api_slow_request", __FILE__, __LINE__, SvStructuredLogger::warning)
        .withStringArray (fields)
        .withAdditionalData (ages.joinIntoString (", "))
        .raise();

    // Set only after a report, so checks that find nothing slow do not put off the next one.
    reported = true;
    lastReportTime = now;
    return true;
}
