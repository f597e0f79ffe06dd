#pragma once

#include "Logging/SvDebugLogger.h"
#include "Network/ServerOutcome.h"
#include "PreviewDownloadAgentQueue.h"
#include "Threads/LockFreeCallQueueV2.h"

#include <juce_events/juce_events.h>

#include <atomic>

class CloudItemLite;
class LocalSampleDatabase;
class PreviewApiInterface;
class PreviewDownloadLinkCache;

/** Downloads the audio previews of catalogue items into the preview cache on its thread
    "sv Preview Agent", from three queues: the foreground queue (downloadPreview), the request
    queue that other components fill directly, and the background queue, which is served only
    when the other two are empty. Listeners hear about each finished download on the message
    thread. It also deletes old previews, once per run, when it is idle two minutes after
    start. Owned by the core's preview start-up step, which destroys it before the link cache. */
class PreviewDownloadAgent : private juce::Thread, private juce::Timer, private juce::AsyncUpdater
{
public:
    /** Extension of MIDI preview files in the preview cache. */
    inline static const juce::Identifier midiPreviewExtension{"midprev"};

    enum class DownloadResult
    {
        /** The file is in the cache. */
        downloaded = 0,
        /** The server answered the download with a status from 400 to 499. */
        notAvailable = 1,
        /** No link, no answer, another status, an empty or cut-off body, or a failed write. */
        failed = 2
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A download ended; the file is empty unless one was written. Message thread. */
        virtual void previewDownloadFolderUpdated (const juce::File& file, const juce::String& hash, bool noise,
                                                   DownloadResult result) = 0;
    };

    /** One download: asks the link cache for the link and writes the body to the cache file.
        Runs on the calling thread; the agent's thread and the plug-in API's request threads
        make their own. */
    class Downloader
    {
    public:
        /** Reads of the server's error text stop here; the rest is not needed to explain it. */
        static constexpr int maxErrorTextBytes = 64 * 1024;

        Downloader (const juce::Uuid& uuid, const juce::String& hash, PreviewDownloadLinkCache& linkCache,
                    SvLogger& log);
        DownloadResult download();
        /** The file written; empty when nothing was. */
        const juce::File& getCacheFile() const noexcept { return cacheFile; }
        bool isNoised() const noexcept { return noised; }
        /** The status of the preview's answer; 0 when none came (or there was no link). */
        int getStatusCode() const noexcept { return statusCode; }
        /** After an answer with another status than 200: its body, or "No server output
            available" when it had none. Empty otherwise. */
        const juce::String& getErrorText() const noexcept { return errorText; }

    private:
        const juce::Uuid uuid;
        const juce::String hash;
        PreviewDownloadLinkCache& linkCache;
        SvLogger& log;
        int statusCode = 0;
        juce::File cacheFile;
        juce::String errorText;
        bool noised = false;
    };

    static constexpr int housekeepingDelayMs = 120000;
    static constexpr int idleWaitMs = 5000;
    static constexpr int notificationQueueBytes = 8192;

    /** Creates the cache folder, deletes every noised preview left from an earlier run and
        starts the thread and the housekeeping timer. */
    PreviewDownloadAgent (PreviewApiInterface& api, PreviewDownloadLinkCache& linkCache);
    ~PreviewDownloadAgent() override;

    /** Queues the item's preview in the foreground; true when it is there, is coming, or was
        queued, false for a null uuid or an item that has no preview. Any thread. */
    bool downloadPreview (const CloudItemLite& item, LocalSampleDatabase& database, bool exclusive);
    /** Queues the item's preview in the background unless it is there or asked for already. */
    void downloadPreviewInBackground (const CloudItemLite& item, LocalSampleDatabase& database);
    void cancelPreviewDownload (const CloudItemLite& item);
    /** Withdraws one background request, unless that download is running. */
    void cancelBackgroundDownload (const CloudItemLite& item);
    /** True when the item needs no download: its own audio file is on disk, or its preview is
        in the cache. noPreview is set for a library item that cannot have one. */
    bool previewAlreadyAvailable (const CloudItemLite& item, LocalSampleDatabase& database, bool& noPreview) const;

    static juce::File getFilenameForHash (const juce::String& hash, bool noise);
    void removeShopPreview (const juce::String& hash) const;
    void removeAllShopPreviews() const;
    /** Deletes a file of the preview cache that cannot be used; leaves any other file alone. */
    void removeProblemFile (const juce::File& file) const;
    /** Plain previews older than 45 days, noised ones older than 2. */
    void removeOldFiles() const;
    void removeOldFiles (const juce::String& pattern, int days) const;
    /** Deletes and re-creates the folder, with the thread stopped; queued requests stay. */
    void clearCache();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    const juce::File& getCacheFolder() const noexcept { return folder; }

    PreviewDownloadAgentQueue foregroundQueue{*this, log};
    /** Filled by other components, such as CloudItem::downloadPreview for the plug-in API. */
    PreviewDownloadAgentQueue requestQueue{*this, log};
    PreviewDownloadAgentQueue backgroundQueue{*this, log};

    /** The housekeeping timer's work: due at the next idle moment. Public for tests. */
    void timerCallback() override;

private:
    void run() override;
    void handleAsyncUpdate() override;
    void downloadNextInBackground();
    void downloadAudio (const PreviewDownloadAgentQueue::QueueEntry& entry);
    void postNotification (const juce::File& file, const juce::String& hash, bool noise, DownloadResult result);
    void notifyListeners (const juce::File& file, const juce::String& hash, bool noise, DownloadResult result);
    void createFolder();

    // Set once at construction.
    PreviewApiInterface& api;
    PreviewDownloadLinkCache& linkCache;
    const juce::File folder;
    SvDebugLogger log{"PreviewDownloadAgent"};

    juce::CriticalSection backgroundLock;
    juce::Uuid backgroundDownload{juce::Uuid::null()}; // guarded by backgroundLock

    /** Written by the timer (message thread), read and cleared by the agent thread. */
    std::atomic<bool> housekeepingDue{false};

    juce::CriticalSection listenerLock;
    juce::Array<Listener*> listeners; // guarded by listenerLock

    /** One writer (the agent thread), one reader (the message thread). */
    tkf::LockFreeCallQueueV2 notifications{notificationQueueBytes};

    JUCE_DECLARE_NON_COPYABLE (PreviewDownloadAgent)
};
