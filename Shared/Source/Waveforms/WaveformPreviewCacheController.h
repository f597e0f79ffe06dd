#pragma once

#include "Waveforms/WaveformPreviewCache.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>

class WaveformApiInterface;
class WaveformClock;
class WaveformPreviewQueue;

/** The core's waveform cache, one per signed-in account. It owns and starts the fetch queue,
    chooses for each missing overview between a local analysis, a noAudio row and the server,
    and holds the cache at its size on the thread "Waveform Preview Cache Cleanup", which a
    message-thread timer starts 30 s after construction and then 300 s after each run.

    Cleanup states: scheduled (timer running) -> running (thread) -> scheduled again; a run
    that finds the database closed or whose eviction fails leaves the timer stopped, so the
    cleanup ends for the life of this controller. */
class WaveformPreviewCacheController : public WaveformPreviewCache, private juce::Thread, private juce::Timer
{
public:
    /** startQueue false leaves the fetch queue's thread stopped, for tests that drive its
        steps themselves. */
    WaveformPreviewCacheController (WaveformApiInterface& api, std::function<bool()> canRequestFromServer,
                                    const juce::File& file, WaveformClock& clock, bool startQueue = true);
    WaveformPreviewCacheController (WaveformApiInterface& api, std::function<bool()> canRequestFromServer,
                                    const juce::File& file);
    ~WaveformPreviewCacheController() override;

    using WaveformPreviewCache::loadAndAddToCache;
    void loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha) override;
    bool clearCache() override;
    /** Deletes the rows of one lastTouched generation (-1: the transient rows). */
    bool selectiveClearCache (juce::int64 lastTouched) const;

    /** Stops the timer and runs one cleanup on the calling thread, as the cleanup thread does;
        for tests and benchmarks. */
    void runCleanupNow();
    bool isCleanupScheduled() const { return isTimerRunning(); }
    WaveformPreviewQueue& getQueue() const noexcept { return *queue; }

    static constexpr int firstCleanupMs = 30000;
    static constexpr int cleanupIntervalMs = 300000;
    static constexpr juce::int64 maximumRows = 50000;
    static constexpr juce::int64 evictionTarget = 49950;
    static constexpr juce::int64 maximumRowsPerStep = 1000;
    static constexpr juce::int64 churnWindowMs = 60000;
    static constexpr size_t churnWarningEvictions = 49980;

private:
    void run() override;
    void timerCallback() override;
    void runCleanup();
    /** One step of the eviction in its own transaction; false when the delete failed. */
    bool evictOldest (juce::int64 rows);
    void noteEvictions (juce::int64 rows);

    WaveformClock& clock;
    std::unique_ptr<WaveformPreviewQueue> queue;
    std::deque<juce::int64> evictionTimes;
    bool churnWarned = false;

    JUCE_DECLARE_NON_COPYABLE (WaveformPreviewCacheController)
};
