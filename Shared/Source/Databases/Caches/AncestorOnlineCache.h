#pragma once

#include "Databases/CloudItemNotifier.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class LocalSampleDatabase;

/** Whether the user-content roots of one item database are online (their folders can be
    reached), kept in the table UserContentRootOnlineStatus. While no root is offline a
    mirrored all-online flag answers without touching the database. Status writes are queued,
    coalesced per root and written on a thread pool once one is given (before that, on the
    caller's thread).

    Owned by its LocalSampleDatabase, which subscribes it to its notifier once the schema is
    current. Any thread may ask and queue writes. The pool, when given, must outlive the cache;
    the destructor waits for a drain that is queued or running and writes what is left itself. */
class AncestorOnlineCache : public CloudItemNotifier::Listener
{
public:
    struct PendingWrite
    {
        juce::Uuid root;
        bool remove = false; ///< delete the row instead of storing a status
        bool online = true;
    };

    explicit AncestorOnlineCache (LocalSampleDatabase& database);
    ~AncestorOnlineCache() override;

    /** Once per object: joins the notifier's global listeners and refreshes the mirror. */
    void subscribeToNotifier();
    /** Reads whether any root is stored offline; a failed read keeps the mirror. */
    void refreshAllOnlineMirror();
    /** Any delivered change refreshes the mirror. */
    void cloudItemDataChanged (CloudItemNotifier& notifier, juce::uint32 flags) override;

    /** True while no root is known offline; otherwise the stored status (no row: offline). */
    bool isOnline (const juce::Uuid& root) const;
    bool isAllOnline() const noexcept { return allOnline.load (std::memory_order_relaxed); }

    /** Going offline clears the mirror at once; the write itself is queued. */
    void setOnlineStatus (const juce::Uuid& root, bool online);
    void addUserContentRoot (const juce::Uuid& root, bool online);
    /** Queues the deletion of the root's row; the mirror stays as it is. */
    void removeUserContentRoot (const juce::Uuid& root);

    /** From now on queued writes run on this pool. */
    void setWriteThreadPool (juce::ThreadPool* pool);

    /** Performs one write on the calling thread (the drain and the synchronous path use it). */
    void writeOnlineStatusSync (const juce::Uuid& root, bool online);
    void writeRemovalSync (const juce::Uuid& root);

private:
    class DrainJob;

    void enqueue (const PendingWrite& write);
    void perform (const PendingWrite& write);
    void drain();
    void jobFinished (bool ran);

    LocalSampleDatabase& database;
    std::atomic<bool> allOnline{true};
    std::atomic<bool> subscribed{false};
    std::atomic<juce::ThreadPool*> writePool{nullptr};

    std::mutex pendingLock;
    std::condition_variable jobsGone;
    // Guarded by pendingLock.
    std::vector<PendingWrite> pendingWrites;
    bool drainScheduled = false;
    int liveJobs = 0;

    /** Serialises this cache's database writes. */
    std::mutex writeLock;

    JUCE_DECLARE_NON_COPYABLE (AncestorOnlineCache)
};
