#pragma once

#include "Search/BackgroundSearch.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

/** Keeps dropped searches whose worker threads still run, and deletes each on the message
    thread once its thread has ended, checking on a timer. Nothing here waits for a thread. */
class ThreadCleanupQueue : private juce::Timer
{
public:
    static constexpr int defaultIntervalMs = 4510;

    explicit ThreadCleanupQueue (int checkIntervalMs = defaultIntervalMs);
    /** Deletes every queued search, running or not (their destructors stop their threads). */
    ~ThreadCleanupQueue() override;

    /** Takes the search and (re)starts the check timer. Any thread. */
    void add (std::unique_ptr<BackgroundSearch> search);
    int size() const;

private:
    void timerCallback() override;

    const int intervalMs;
    juce::CriticalSection lock;
    std::vector<std::unique_ptr<BackgroundSearch>> searches;
};
