#pragma once

#include "Waveforms/PreviewAudioAnalyser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <optional>
#include <functional>
#include <vector>

class CloudItem;
class SqliteDB;
class SvDebugLogger;
class WaveformApiInterface;
class WaveformClock;

/** One queued piece of work of the waveform fetch queue. */
struct WPQTask
{
    enum Kind : int32_t
    {
        parseAndAddFile = 0, ///< analyse `file`
        addNoPreview = 1,    ///< store a noAudio record
        addFromApi = 2       ///< ask the server
    };

    juce::MemoryBlock hash;
    juce::File file;
    int32_t kind = addFromApi;
};

/** The one background thread ("sv waveform preview fetch") that fills the waveform cache: it
    analyses local audio files, records items without audio, and asks the cloud in throttled
    batches for the overviews it has computed. Local analyses run one per pass, so a backlog
    of files never holds a server batch back by more than one analysis.

    Owned, started (low priority) and stopped by WaveformPreviewCacheController. Request
    threads only append tasks under the lock and wake the thread; everything else happens on
    the queue's thread with its own database connection. */
class WaveformPreviewQueue : public juce::Thread
{
public:
    /** One fingerprint waiting for the server. */
    struct PendingApiLoadRequest
    {
        juce::MemoryBlock hash;
        juce::String waveform;
    };

    /** canRequestFromServer may be empty; when set it says whether server requests may be
        made now. Does not start the thread. */
    WaveformPreviewQueue (SqliteDB& database, SvDebugLogger& debugLogger, WaveformApiInterface& api,
                          std::function<bool()> canRequestFromServer, WaveformClock& clock);
    ~WaveformPreviewQueue() override;

    /** Queues a local analysis unless one for the same fingerprint is queued already. */
    void scanUserItemPreviewAndAdd (const juce::MemoryBlock& hash, const juce::File& file);
    void addNoPreviewEntry (const juce::MemoryBlock& hash);
    /** A fingerprint that is not 32 bytes is ignored; the item is not used. */
    void getFromApiAndAdd (const juce::MemoryBlock& hash, const CloudItem& item);
    void addJobToQueue (const WPQTask& task);
    /** Whether the cache has a row for the fingerprint; a failed read counts as no. */
    bool cacheContains (const juce::MemoryBlock& hash) const;

    void run() override;

    //==============================================================================
    // Steps of the queue's thread. Public so that a test can drive them one at a time on its
    // own thread while the queue's thread is not running.

    /** Handles every queued server and no-preview task and, when allowed, the first local
        analysis; true when something was taken or an exit was requested. */
    bool drainWorkQueue (bool allowLocalAnalysis);
    /** Sends the pending server requests as one batch, unless throttled. */
    void processPendingRequests();
    bool serverRequestsThrottled() const;

    std::vector<WPQTask> getQueuedTasks() const;
    size_t getNumPendingRequests() const noexcept { return pendingRequests.size(); }
    juce::int64 getNextServerRequestMs() const noexcept { return nextServerRequestMs; }
    int getLastTouchedCounter() const noexcept { return lastTouchedCounter; }

    static constexpr int maxSamplesPerRead = 2147483647;
    static constexpr int minimumSamples = 256;

private:
    void processParseAndAddFile (const WPQTask& task);
    void processAddNoPreview (const WPQTask& task);
    void processAddFromApi (const WPQTask& task);
    /** The overview of the reader's audio, or nothing when the read failed or the thread is
        asked to exit; a file too long for one read is noAudio. */
    std::optional<WaveformPreviewData> analyseLocalFile (juce::AudioFormatReader& reader, const juce::String& path);

    void addCacheEntry (const juce::MemoryBlock& hash, const juce::MemoryBlock& data);
    void addTransientCacheEntry (const juce::MemoryBlock& hash, const juce::MemoryBlock& data);
    void postponeEntry (const PendingApiLoadRequest& request);
    void decodeAndInsertEntry (const PendingApiLoadRequest& request);
    int getCounter() const;
    /** now + ms on the 32-bit millisecond counter, kept non-negative. */
    juce::int64 millisecondCounterIn (int ms) const;
    void waitFor (int ms);

    juce::CriticalSection lock;
    std::deque<WPQTask> tasks;
    std::vector<PendingApiLoadRequest> pendingRequests;
    juce::int64 nextServerRequestMs = -1;
    int lastTouchedCounter = -1;
    int insertsSinceCounterStep = 0;
    const PreviewAudioAnalyser analyser{200.0, 3500.0};
    juce::AudioFormatManager formatManager;
    SqliteDB& database;
    SvDebugLogger& logger;
    WaveformApiInterface& api;
    const std::function<bool()> canRequestFromServer;
    WaveformClock& clock;

    JUCE_DECLARE_NON_COPYABLE (WaveformPreviewQueue)
};
