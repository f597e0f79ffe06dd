#include "Databases/Caches/AncestorOnlineCache.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/SvError.h"

#include <algorithm>

namespace
{
const juce::String noRootOfflineSql{"SELECT NOT EXISTS(SELECT 1 FROM UserContentRootOnlineStatus WHERE online = 0)"};
const juce::String rootOnlineSql{"SELECT online FROM UserContentRootOnlineStatus WHERE itemuuid = ?"};
const juce::String updateStatusSql{
    "UPDATE UserContentRootOnlineStatus SET online = ? WHERE itemuuid = ? AND online != ?"};
const juce::String insertStatusSql{"INSERT OR IGNORE INTO UserContentRootOnlineStatus (itemuuid, online) VALUES (?, ?)"};
const juce::String deleteStatusSql{"DELETE FROM UserContentRootOnlineStatus WHERE itemuuid = ?"};

/** Runs the statement once; true when it changed at least one row. */
bool changesRows (SqlStatement& statement)
{
    return statement.step() && statement.getNumRowsChanged() > 0;
}

/** A write's transaction: the caller's own when its thread holds one - skipping the write
    there would leave the table saying online while the mirror says offline - else a new one. */
struct WriteTransaction
{
    explicit WriteTransaction (SqliteDB& db) : joinsCallers (db.isTransactionOpenOnCallingThread()), own (db) {}

    /** False, with a warning, when no transaction could be begun. */
    bool isOpen (const juce::Uuid& root, const char* skipped) const
    {
        if (joinsCallers || own.hasBegun())
            return true;
        SvError (juce::String ("AncestorOnlineCache: could not begin a transaction; ") + skipped, __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withUuid (root)
            .raise();
        return false;
    }

    /** Whether the write is stored (or will be, with the caller's commit). */
    bool commit() { return joinsCallers || own.commit(); }

    const bool joinsCallers;
    SqlScopedTransaction own;
};
} // namespace

//==============================================================================
/** One drain of the queue on the pool. It tells the cache when it is gone - run or not - so
    the cache never goes while a job that points at it is still in the pool. */
class AncestorOnlineCache::DrainJob : public juce::ThreadPoolJob
{
public:
    explicit DrainJob (AncestorOnlineCache& cache) : juce::ThreadPoolJob ("AncestorOnlineCache drain"), owner (cache)
    {
    }

    ~DrainJob() override { owner.jobFinished (ran); }

    JobStatus runJob() override
    {
        owner.drain();
        ran = true;
        return jobHasFinished;
    }

private:
    AncestorOnlineCache& owner;
    bool ran = false;
};

//==============================================================================
AncestorOnlineCache::AncestorOnlineCache (LocalSampleDatabase& db) : database (db) {}

AncestorOnlineCache::~AncestorOnlineCache()
{
    std::vector<PendingWrite> leftovers;
    {
        std::unique_lock<std::mutex> lock (pendingLock);
        jobsGone.wait (lock, [this] { return liveJobs == 0; });
        leftovers.swap (pendingWrites);
    }
    // Jobs that a closing pool dropped unrun leave their writes here.
    for (const auto& write : leftovers)
        perform (write);

    if (subscribed)
        database.getNotifier().globalListeners.remove (this);
}

void AncestorOnlineCache::subscribeToNotifier()
{
    bool expected = false;
    if (! subscribed.compare_exchange_strong (expected, true))
        return;
    database.getNotifier().globalListeners.add (this);
    refreshAllOnlineMirror();
}

void AncestorOnlineCache::refreshAllOnlineMirror()
{
    SqlScopedStatement select (database.getDatabase(), noRootOfflineSql);
    if (select->step() && ! select->isDone())
        allOnline = select->getColumnInt (0) != 0;
}

void AncestorOnlineCache::cloudItemDataChanged (CloudItemNotifier&, juce::uint32)
{
    refreshAllOnlineMirror();
}

bool AncestorOnlineCache::isOnline (const juce::Uuid& root) const
{
    if (isAllOnline())
        return true;

    SqlScopedStatement select (database.getDatabase(), rootOnlineSql);
    select->bind (1, root);
    return select->step() && ! select->isDone() && select->getColumnInt (0) != 0;
}

void AncestorOnlineCache::setOnlineStatus (const juce::Uuid& root, bool online)
{
    if (! online)
        allOnline = false;
    enqueue ({root, false, online});
}

void AncestorOnlineCache::addUserContentRoot (const juce::Uuid& root, bool online)
{
    setOnlineStatus (root, online);
}

void AncestorOnlineCache::removeUserContentRoot (const juce::Uuid& root)
{
    enqueue ({root, true, true});
}

void AncestorOnlineCache::setWriteThreadPool (juce::ThreadPool* pool)
{
    writePool = pool;
}

//==============================================================================
void AncestorOnlineCache::enqueue (const PendingWrite& write)
{
    auto* pool = writePool.load();
    if (pool == nullptr)
    {
        perform (write);
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        const auto same = std::find_if (pendingWrites.begin(), pendingWrites.end(),
                                        [&write] (const PendingWrite& pending) { return pending.root == write.root; });
        if (same != pendingWrites.end())
            *same = write; // the latest wish wins, in the place of the first
        else
            pendingWrites.push_back (write);

        if (drainScheduled)
            return; // the queued or running drain picks it up
        drainScheduled = true;
        ++liveJobs;
    }
    pool->addJob (new DrainJob (*this), true);
}

void AncestorOnlineCache::drain()
{
    for (;;)
    {
        PendingWrite write;
        {
            const std::lock_guard<std::mutex> lock (pendingLock);
            if (pendingWrites.empty())
            {
                drainScheduled = false;
                return;
            }
            write = pendingWrites.front();
            pendingWrites.erase (pendingWrites.begin());
        }
        perform (write);
    }
}

void AncestorOnlineCache::jobFinished (bool ran)
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    --liveJobs;
    if (! ran)
        drainScheduled = false; // dropped by its pool: the next write schedules a new drain
    jobsGone.notify_all();
}

void AncestorOnlineCache::perform (const PendingWrite& write)
{
    if (write.remove)
        writeRemovalSync (write.root);
    else
        writeOnlineStatusSync (write.root, write.online);
}

//==============================================================================
void AncestorOnlineCache::writeOnlineStatusSync (const juce::Uuid& root, bool online)
{
    WriteTransaction transaction (database.getDatabase());
    if (! transaction.isOpen (root, "online status not written"))
        return;

    bool changed = false;
    {
        // Taken only once this thread holds SQLite's write lock, so it never waits on a
        // thread that waits for that lock.
        const std::lock_guard<std::mutex> guard (writeLock);
        const int status = online ? 1 : 0;
        {
            SqlScopedStatement update (database.getDatabase(), updateStatusSql);
            update->bind (1, status);
            update->bind (2, root);
            update->bind (3, status);
            changed = changesRows (*update);
        }
        if (! changed)
        {
            SqlScopedStatement insert (database.getDatabase(), insertStatusSql);
            insert->bind (1, root);
            insert->bind (2, status);
            changed = changesRows (*insert);
        }
    }

    if (transaction.commit() && changed)
        database.getNotifier().cloudItemWasModified (root, CloudItemNotifier::dataChanged);
}

void AncestorOnlineCache::writeRemovalSync (const juce::Uuid& root)
{
    WriteTransaction transaction (database.getDatabase());
    if (! transaction.isOpen (root, "root not removed"))
        return;

    const std::lock_guard<std::mutex> guard (writeLock);
    SqlScopedStatement remove (database.getDatabase(), deleteStatusSql);
    remove->bind (1, root);
    [[maybe_unused]] const bool removed = remove->step();
}
