#pragma once

#include "CloudStorage/CloudStorageControl.h"
#include "Databases/Items/CloudItem.h"
#include "Logging/SvDebugLogger.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ArchiveDatabase;
class CurlManager;
class LocalSampleDatabase;
class ServerQueueWriter;
class StorageQuotaProvider;
class SyncProcessorControl;
class UserContentUiEvents;

/** The cloud-storage engine: adds dragged items to a Cloud Storage folder and removes Cloud
    Storage items. Requests are queued in memory and worked on the engine's own thread, which
    runs only while jobs are queued: it writes the rows, queues the server actions through the
    queue writer, keeps within the account's quota and tells the user when it is full. No file
    is copied: a new file row names its source in "_donorFile", read later by the upload.

    Made and destroyed by the user-content engines' start-up step; the enqueue calls come from
    the local API's request threads. The queue is the only state they share with the thread.
    Jobs live in memory only: what is still queued at destruction is lost, what was written
    stays. */
class CloudStorage final : public CloudStorageControl, private juce::Thread
{
public:
    /** Fetches a catalogue item's file; blocks until done, giving up when shouldAbort answers
        true. False when the file could not be fetched. */
    using DownloadFunction = std::function<bool (const CloudItem& item, const std::function<bool()>& shouldAbort)>;

    /** Nothing starts until the first enqueue. onOutsideItemsAdded is called on the engine's
        thread after a job that held files or folders from outside the library. */
    CloudStorage (LocalSampleDatabase& database, ArchiveDatabase& archive, StorageQuotaProvider& quota,
                  UserContentUiEvents& events, ServerQueueWriter* writer, SyncProcessorControl* sync,
                  DownloadFunction download, std::function<void()> onOutsideItemsAdded);
    /** Stops the thread between two steps of its job (a running download is aborted). */
    ~CloudStorage() override;

    void enqueueStorageAdd (const CloudItem& target, const std::vector<DraggedItem>& items,
                            DuplicatePolicy policy) override;
    void enqueueStorageRemove (const std::vector<CloudItem>& items) override;
    /** Stopping also drops the HTTP transfers the engine's thread started (a catalogue
        download), so the stop never waits for one. Before the first enqueue. */
    void abortTransfersOnStop (CurlManager& manager) { httpManager = &manager; }

    /** Starts the thread unless it is working; a thread about to end is waited for and started again. */
    void wakeThread();

    /** No job is queued or being worked. Any thread. */
    bool isIdle() const;

    /** The name, with "(copy)" put before its extension as often as needed, so that no child
        of the parent has it (ignoring case): Kick.wav beside kick.wav becomes Kick(copy).wav. */
    static juce::String suggestNonDuplicateName (const CloudItem& parent, const juce::String& name);

    enum class QueueType
    {
        add,
        remove
    };

    struct QueueEntry
    {
        QueueType type = QueueType::add;
        juce::Uuid target;
        std::vector<DraggedItem> items;
        DuplicatePolicy policy = keepBoth;
        /** remove: the items; add with the replace policy: the children to replace, each
            removed only once its replacement is accepted. */
        std::vector<juce::Uuid> uuids;
    };

    /** The running account of one add job; full whenever used >= limit. */
    struct Capacity
    {
        juce::int64 limit = 0, used = 0;
        int rejected = 0, accepted = 0;

        bool isFull() const noexcept { return used >= limit; }
    };

private:
    void run() override;
    std::unique_ptr<QueueEntry> popNextItemFromQueue();
    void processAddWorkItem (const QueueEntry& entry);
    void processRemoveWorkItem (const std::vector<juce::Uuid>& uuids);
    /** With the replace policy: removes the old items of the name once the dragged item's
        bytes fit (counting the room they free); false, with nothing removed, when they do not. */
    bool makeRoomFor (const juce::String& name, const CloudItem& dragged,
                      std::map<juce::String, std::vector<CloudItem>>& replacements, Capacity& capacity, bool addsBytes);
    void moveOrCopy (const CloudItem& target, Capacity& capacity, const CloudItem& item, const juce::String& name);
    void processLocalSourceItem (const CloudItem& parent, const CloudItem& source, Capacity& capacity,
                                 const juce::String& name);
    void processExternalSourceItem (const CloudItem& parent, const juce::File& file, Capacity& capacity,
                                    const juce::String& name, class FolderWalkPath& walkPath);
    void tellOverQuota (const Capacity& capacity);
    void announce (const juce::Uuid& folder) const;

    // Set once at construction.
    LocalSampleDatabase& database;
    ArchiveDatabase& archive; // kept for the owner; the jobs do not use it
    StorageQuotaProvider& quota;
    UserContentUiEvents& events;
    ServerQueueWriter* const writer;
    SyncProcessorControl* const sync; // kept for the owner; the queue writer wakes the sync thread
    const DownloadFunction download;
    const std::function<void()> onOutsideItemsAdded;
    SvDebugLogger logger{"Cloud Storage"};
    CurlManager* httpManager = nullptr;

    // Guarded by queueLock.
    mutable juce::CriticalSection queueLock;
    std::deque<std::unique_ptr<QueueEntry>> queue;
    bool workerEnding = true;
    bool working = false;

    juce::CriticalSection startLock; // one starter at a time

    JUCE_DECLARE_NON_COPYABLE (CloudStorage)
};

/** Folder or file: true when its local file exists, and for a folder every child is, depth
    first, stopping at the first that is not; an empty folder counts as downloaded. */
bool checkAllChildrenAreDownloaded (const CloudItem& item);
/** Appends the item's subtree, children before their folder, skipping what the list holds. */
void buildListOfUuidsChildFirst (const CloudItem& item, std::vector<juce::Uuid>& list);
