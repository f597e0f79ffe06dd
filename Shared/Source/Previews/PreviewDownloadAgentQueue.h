#pragma once

#include "Data/SvUuidHash.h"
#include "PreviewDownloadQueue.h"

#include <deque>
#include <unordered_set>

class SvDebugLogger;

/** One of the preview agent's three request queues, in request order. Each entry counts the
    shared requests that asked for it, so a request can be withdrawn without cancelling
    another caller's. Any thread: one lock guards every operation; the agent downloads the
    first entry with no lock held and removes it afterwards with markFirstComplete. */
class PreviewDownloadAgentQueue : public PreviewDownloadQueue
{
public:
    struct QueueEntry
    {
        juce::Uuid uuid;
        juce::String hash;
        int requestCount = 1;
    };

    /** A run of repeats longer than this for one uuid is a request loop and is refused. */
    static constexpr int maxRepeatedRequests = 10;

    /** @param agentThread woken by each accepted request
        @param debugLog    the agent's debug log */
    PreviewDownloadAgentQueue (juce::Thread& agentThread, SvDebugLogger& debugLog);

    void requestPreviewFile (const juce::Uuid& uuid, const juce::String& hash, bool exclusive);
    /** MIDI files are asked for like audio: the server decides what their preview is. */
    void requestPreviewFile (const juce::Uuid& uuid, const juce::String& hash, bool exclusive, bool isMidi) override;

    /** Withdraws one request for a queued entry; the first entry may be downloading and stays. */
    void cancelRequestFor (const juce::Uuid& uuid);
    /** Withdraws one request for the entry wherever it stands. */
    void releaseRequest (const juce::Uuid& uuid);
    /** Removes the first entry of the uuid whatever its count; true when one was found. */
    bool remove (const juce::Uuid& uuid);
    bool contains (const juce::Uuid& uuid) const;
    bool isDownloading() const { return ! isEmpty(); }
    bool isEmpty() const;
    int size() const;
    /** A copy of the first entry; the queue must not be empty. */
    QueueEntry peekFirst() const;
    /** Removes the first entry when it has this uuid. */
    void markFirstComplete (const juce::Uuid& uuid);
    /** A copy of every entry, first to last; for tests and diagnostics. */
    std::deque<QueueEntry> getEntries() const;

private:
    std::deque<QueueEntry>::iterator find (const juce::Uuid& uuid);
    void erase (std::deque<QueueEntry>::iterator entry);

    juce::Thread& agentThread;
    SvDebugLogger& log;

    mutable juce::CriticalSection lock;
    std::deque<QueueEntry> entries; // guarded by lock
    /** The uuids in entries (each is there at most once), so that a burst of requests is
        not quadratic in the queue's length. Guarded by lock. */
    std::unordered_set<juce::Uuid, Sv::UuidHashFunctionClass> queued;
    juce::Uuid lastAccepted{juce::Uuid::null()}; // guarded by lock
    int repeatCount = 0;                         // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (PreviewDownloadAgentQueue)
};
