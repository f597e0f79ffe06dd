/*
 * Turns add and remove requests into library rows and server-queue actions on one worker thread.
 * The enqueue calls settle duplicates on the caller's thread, push an entry under queueLock and
 * call wakeThread; run then pops entries in order until the queue is empty. An add job makes three
 * passes: fetch missing catalogue files, move or clone the items the database knows, then walk the
 * files and folders from outside it. The later passes share one Capacity, updated as rows are
 * made, and one map of old items waiting to be replaced. Listeners hear of changes through
 * announce, called with the uuid of the folder whose content changed.
 */
#include "CloudStorage/CloudStorage.h"

#include "ByteCountFormat.h"
#include "CloudStorage/StorageQuotaProvider.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/FolderListing.h"
#include "Files/SvFileExtensions.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"
#include "ServerQueue/ServerQueueWriter.h"
#include "UserContent/FolderWalkPath.h"
#include "UserContent/UCDraggedFileAdd.h"
#include "UserContent/UserContentUiEvents.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace
{
// Bounds how many rows one removal transaction deletes: 120 items go as 50, 50 and 20.
constexpr size_t removalBatchSize = 50;
const juce::String intoItselfMessage = "Cannot drag a folder into itself or one of its subfolders";

// A null uuid marks an item known only by its path, so its name comes from the path; otherwise the
// database row supplies it.
juce::String draggedName (LocalSampleDatabase& database, const DraggedItem& item)
{
    return item.uuid.isNull() ? juce::File (item.fileName).getFileName()
                              : CloudItem (&database, item.uuid).getFileName();
}

/** The upload refuses anything but audio and MIDI, so such files are not added at all. */
bool isUploadableFile (const juce::File& file)
{
    return ! file.isHidden() && (Sv::hasAudioExtension (file, false) || Sv::hasMidiExtension (file));
}

// Post-order walk: an item is appended only after its children, so rows can be deleted in list
// order without leaving a child behind its folder. The set is shared between calls, so a file
// selected together with its folder is listed once.
void collectChildFirst (const CloudItem& item, std::vector<juce::Uuid>& list, std::set<juce::Uuid>& listed)
{
    if (! item.isValid() || listed.count (item.getUuid()) != 0)
        return;
    for (const auto& child : item.getAllChildren (CloudItem::foldersAndFiles))
        collectChildFirst (child, list, listed);
    listed.insert (item.getUuid());
    list.push_back (item.getUuid());
}
} // namespace

bool checkAllChildrenAreDownloaded (const CloudItem& item)
{
    return UCDraggedFileAdd::checkFullyDownloaded (item);
}

void buildListOfUuidsChildFirst (const CloudItem& item, std::vector<juce::Uuid>& list)
{
    // Seeded from the list, so an item already there is skipped with its whole subtree; its
    // children are taken to have been listed with it.
    std::set<juce::Uuid> listed (list.begin(), list.end());
    collectChildFirst (item, list, listed);
}

//==============================================================================
CloudStorage::CloudStorage (LocalSampleDatabase& db, ArchiveDatabase& archiveDb, StorageQuotaProvider& quotaProvider,
                            UserContentUiEvents& uiEvents, ServerQueueWriter* queueWriter,
                            SyncProcessorControl* syncProcessor, DownloadFunction downloadFunction,
                            std::function<void()> outsideItemsAdded)
    : juce::Thread ("Cloud Storage analysis Thread"), database (db), archive (archiveDb), quota (quotaProvider),
      events (uiEvents), writer (queueWriter), sync (syncProcessor), download (std::move (downloadFunction)),
      onOutsideItemsAdded (std::move (outsideItemsAdded))
{
    juce::ignoreUnused (archive, sync);
}

// The worker uses this object's members, so it must have ended before they are destroyed. Entries
// it never popped are then dropped unworked.
CloudStorage::~CloudStorage()
{
    // The job checks the flag between its steps and a download is aborted, so this is prompt.
    if (httpManager != nullptr)
        Sv::stopThreadAndExitOnFailure (*this, *httpManager);
    else
        Sv::stopThreadAndExitOnFailure (*this);
    const juce::ScopedLock sl (queueLock);
    queue.clear();
}

// Name clashes are judged here, against the folder as it is now, while the job itself may run
// later. An invalid target is still queued, and the worker reports it.
void CloudStorage::enqueueStorageAdd (const CloudItem& target, const std::vector<DraggedItem>& items,
                                      DuplicatePolicy policy)
{
    auto entry = std::make_unique<QueueEntry>();
    entry->type = QueueType::add;
    entry->target = target.getUuid();
    entry->policy = policy;
    entry->items = items;
    // Filters the entry's own copy; the caller's list stays as it was.
    target.removeItemsThatCannotBeChildren (entry->items);

    if (policy != keepBoth && target.isValid())
    {
        const auto duplicates = database.findDuplicatesInTargetFolder (target, entry->items);
        if (! duplicates.isEmpty())
        {
            const auto children = target.getAllChildren (CloudItem::foldersAndFiles);
            if (policy == replace)
            {
                // Carried with the add job: each is removed only once its replacement is accepted.
                for (const auto& child : children)
                    if (duplicates.contains (child.getFileName()))
                        entry->uuids.push_back (child.getUuid());
            }
            else
            {
                // Skip drops what clashes with a child, and every later repeat among the
                // dragged items; the first of a repeated name is kept.
                std::set<juce::String> taken, seen;
                for (const auto& child : children)
                    taken.insert (child.getFileName().toLowerCase());
                std::vector<DraggedItem> kept;
                for (const auto& item : entry->items)
                {
                    const auto name = draggedName (database, item).toLowerCase();
                    // The comparison ignores case, and insert reports true only for a name's first
                    // appearance. With Kick.wav in the folder, dragging kick.wav, Snare.wav and
                    // snare.wav keeps just Snare.wav.
                    if (taken.count (name) == 0 && seen.insert (name).second)
                        kept.push_back (item);
                }
                entry->items = std::move (kept);
            }
        }
    }

    {
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::move (entry));
    }
    // The entry has to be in the queue before this call, because wakeThread only decides whether a
    // worker will look at the queue again.
    wakeThread();
}

// Items that are not cloud-stored, and those directly under rootDirUuid, are left out silently. If
// nothing remains, the entry is still queued and the job simply removes nothing.
void CloudStorage::enqueueStorageRemove (const std::vector<CloudItem>& items)
{
    auto entry = std::make_unique<QueueEntry>();
    entry->type = QueueType::remove;
    entry->target = juce::Uuid::null();
    for (const auto& item : items)
        if (item.isCloudStoredItem() && item.getParentUuid() != LocalSampleDatabase::rootDirUuid)
            entry->uuids.push_back (item.getUuid());
    {
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::move (entry));
    }
    wakeThread();
}

// Relies on workerEnding being set in the same lock hold in which the worker finds the queue
// empty. If the flag is false after a push, the running worker has another pop ahead of it and
// will see the entry; if it is true, that thread will not look again, even though isThreadRunning
// may still say it runs.
void CloudStorage::wakeThread()
{
    // Held through the wait and the start, so that two requests arriving together cannot both
    // start the thread.
    const juce::ScopedLock starting (startLock);
    if (isThreadRunning())
    {
        bool ending;
        {
            const juce::ScopedLock sl (queueLock);
            ending = workerEnding;
        }
        if (! ending)
            return;               // it will find the new job
        waitForThreadToExit (-1); // it saw an empty queue and is returning
    }
    {
        const juce::ScopedLock sl (queueLock);
        // Cleared before the start, not after: a quick worker may empty the queue and set the flag
        // again at once, and a late clear would wipe that out, leaving a later job to a thread
        // that has finished.
        workerEnding = false;
    }
    startThread (juce::Thread::Priority::low);
}

bool CloudStorage::isIdle() const
{
    const juce::ScopedLock sl (queueLock);
    return queue.empty() && ! working;
}

//==============================================================================
void CloudStorage::run()
{
    const SqlScopedConnectionManager connection (database.getDatabase(), false);
    while (! threadShouldExit())
    {
        // On null the flag workerEnding has already been set inside the call, so run can return
        // directly.
        const auto entry = popNextItemFromQueue();
        if (entry == nullptr)
            return;
        if (entry->type == QueueType::remove)
            processRemoveWorkItem (entry->uuids);
        else
            processAddWorkItem (*entry);
        const juce::ScopedLock sl (queueLock);
        working = false;
    }
    // Reached only when the thread was asked to stop; the queue may still hold entries.
    const juce::ScopedLock sl (queueLock);
    workerEnding = true;
}

std::unique_ptr<CloudStorage::QueueEntry> CloudStorage::popNextItemFromQueue()
{
    const juce::ScopedLock sl (queueLock);
    if (queue.empty())
    {
        workerEnding = true;
        return nullptr;
    }
    auto entry = std::move (queue.front());
    queue.pop_front();
    // Set in the same lock hold that takes the entry out, so isIdle cannot see an empty queue
    // while a job is about to begin.
    working = true;
    return entry;
}

//==============================================================================
void CloudStorage::processAddWorkItem (const QueueEntry& entry)
{
    // Looked up again by uuid, since the folder may have gone while the job waited. The job then
    // ends before any old item is removed.
    const CloudItem target (&database, entry.target);
    if (! target.isValid() || ! target.isDirectory())
    {
        SvError ("Cannot drag to an item that is not a folder. ", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (target.getFileName())
            .raise();
        return;
    }

    // The quota is read once per job; from here on the job keeps used up to date itself, adding
    // files it creates and subtracting items it replaces.
    Capacity capacity;
    capacity.limit = quota.getStorageLimit();
    capacity.used = quota.getStorageUsed();

    // Keyed by exact file name. Children sharing a name sit in one entry and are replaced
    // together; those deleted since the request are passed over.
    std::map<juce::String, std::vector<CloudItem>> replacements;
    for (const auto& uuid : entry.uuids)
        if (const CloudItem old (&database, uuid); old.isValid())
            replacements[old.getFileName()].push_back (old);

    // Catalogue items are fetched first, so the second pass finds their files.
    for (const auto& dragged : entry.items)
    {
        if (threadShouldExit())
            return;
        if (dragged.uuid.isNull())
            continue;
        const CloudItem item (&database, dragged.uuid);
        // Only catalogue items without a local file are fetched. The result is not looked at here,
        // because the next pass checks whether the item is complete before using it.
        if (item.isValid() && ! item.isCloudStoredItem() && ! item.isUserContent() && download != nullptr &&
            ! Sv::FileStatus::of (juce::File (item.getLocalFile())).exists)
            download (item, [this] { return threadShouldExit(); });
    }

    std::vector<juce::File> outside;
    for (const auto& dragged : entry.items)
    {
        if (threadShouldExit())
            return;
        // A dragged path that the library already knows is treated as that library item; only
        // paths without a uuid count as outside files.
        const auto uuid = dragged.uuid.isNull() ? database.localFileToUUID (dragged.fileName, nullptr) : dragged.uuid;
        const CloudItem item (&database, uuid);
        const auto name = uuid.isNull() ? juce::File (dragged.fileName).getFileName() : item.getFileName();

        juce::int64 credit = 0;
        if (const auto found = replacements.find (name); found != replacements.end())
            for (const auto& old : found->second)
                credit += old.getRecursiveSize();
        // The bytes the old items would free count in the item's favour: with limit 100 and used
        // 100, an old item of 30 leaves 70 and the job goes on, while no old item gives 100 and
        // stops it. Stopping ends the whole job, including the outside files collected so far.
        if (capacity.used - credit >= capacity.limit)
        {
            tellOverQuota (capacity);
            announce (target.getUuid());
            return;
        }

        if (uuid.isNull())
        {
            // Outside files wait until the library items are done, so those get the remaining room
            // first.
            outside.emplace_back (dragged.fileName);
            continue;
        }
        // A folder moved below itself would become its own ancestor. Only this item is skipped;
        // the rest of the job goes on.
        if (item.isDirectory() && (item == target || item.isParentOf (target)))
        {
            SvError (intoItselfMessage, __FILE__, __LINE__, SvStructuredLogger::error)
                .withFilename (item.getFullPath())
                .withAdditionalData (target.getFullPath())
                .raise();
            continue;
        }
        if (! (item.isCloudStoredItem() || item.isUserContent() || checkAllChildrenAreDownloaded (item)))
        {
            SvError ("processAddWorkItem: store-content source not fully downloaded, validation bypassed: " +
                         item.getFileName(),
                     __FILE__, __LINE__, SvStructuredLogger::warning)
                .raise();
            continue;
        }
        // A copy that cannot be made must not cost the item it would replace.
        if (item.awaitingAnalysis() || ! makeRoomFor (name, item, replacements, capacity, ! item.isCloudStoredItem()))
        {
            // Nothing is added on this path: the call logs an item awaiting analysis, or counts it
            // as rejected. When makeRoomFor refuses, used is at or above the limit even before any
            // credit, so the call finds the account full too.
            processLocalSourceItem (target, item, capacity, name);
            continue;
        }
        // The name is chosen after makeRoomFor has removed the old item, so a replacement for
        // Kick.wav keeps that name instead of becoming Kick(copy).wav.
        moveOrCopy (target, capacity, item, suggestNonDuplicateName (target, name));
    }

    FolderWalkPath walkPath;
    for (const auto& file : outside)
    {
        // Leaves the loop rather than the method, so that what was already added is still reported
        // below.
        if (threadShouldExit())
            break;
        const auto name = file.getFileName();
        const auto status = Sv::FileStatus::of (file);
        // Room is made only for something that would really be added. Without these tests a
        // missing or unsuitable file would remove the old item and put nothing in its place.
        if (status.exists && (status.isDirectory || isUploadableFile (file)) &&
            ! makeRoomFor (name, {}, replacements, capacity, true))
        {
            capacity.rejected += 1;
            continue;
        }
        processExternalSourceItem (target, file, capacity, suggestNonDuplicateName (target, name), walkPath);
    }
    if (! outside.empty() && onOutsideItemsAdded)
        onOutsideItemsAdded();

    // Reaching the limit alone is not reported; something must also have been refused for lack of
    // room.
    if (capacity.isFull() && capacity.rejected > 0)
        tellOverQuota (capacity);
    announce (target.getUuid());
}

// The dragged item's own size plays no part: it is accepted while used, less the credit, is below
// the limit, and may carry the total past it. A move passes addsBytes as false and is not refused
// for quota.
bool CloudStorage::makeRoomFor (const juce::String& name, const CloudItem& dragged,
                                std::map<juce::String, std::vector<CloudItem>>& replacements, Capacity& capacity,
                                bool addsBytes)
{
    const auto found = replacements.find (name);
    if (found == replacements.end())
        return ! addsBytes || ! capacity.isFull();

    std::vector<juce::Uuid> uuids;
    juce::int64 credit = 0;
    for (const auto& old : found->second)
    {
        // An old item that holds the dragged one goes only with it: keep both instead.
        if (dragged.isValid() && (old == dragged || old.isParentOf (dragged)))
            continue;
        uuids.push_back (old.getUuid());
        credit += old.getRecursiveSize();
    }
    if (addsBytes && capacity.used - credit >= capacity.limit)
        return false; // refused: the old item stays
    // Each name is replaced once per job. A second dragged item of the same name finds no entry
    // here and is given a "(copy)" name instead of removing the first.
    replacements.erase (found);
    processRemoveWorkItem (uuids);
    capacity.used -= credit;
    return true;
}

// Cloud-stored items are moved by changing their parent; anything else is cloned and its source
// stays.
void CloudStorage::moveOrCopy (const CloudItem& target, Capacity& capacity, const CloudItem& item,
                               const juce::String& name)
{
    if (! item.isCloudStoredItem())
    {
        processLocalSourceItem (target, item, capacity, name);
        return;
    }

    // A move adds no bytes: the quota is neither checked nor changed.
    SqlScopedTransaction transaction (database.getDatabase());
    if (! item.setParent (target))
    {
        SvError ("Could not move cloud storage item", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withUuid (item.getUuid())
            .withAdditionalData (target.getFullPath())
            .raise();
        return;
    }
    // Only a synced item is renamed and reported to the server queue. A failed rename is logged
    // and the move stands.
    if (item.isSyncEnabled())
    {
        if (name != item.getFileName() && ! item.setFileName (name))
            SvError ("Could not renmame cloud storage item as part of move", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .withUuid (item.getUuid())
                .withAdditionalData (name)
                .raise();
        if (writer != nullptr)
            writer->enqueue (new ServerQueueActionUpdateItem (item));
    }
    transaction.commit();
}

// Clones the source, then calls itself for each child with the new clone as parent. Only the top
// item has a name checked against its siblings; children go into a folder that was just made and
// pass an empty name.
void CloudStorage::processLocalSourceItem (const CloudItem& parent, const CloudItem& source, Capacity& capacity,
                                           const juce::String& name)
{
    if (source.awaitingAnalysis())
    {
        SvError ("processLocalSourceItem: source awaiting analysis, validation bypassed: " + source.getFileName(),
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
        return;
    }
    // Tested again for each child, so a folder can be cloned in part. With limit 100, used 90 and
    // three files of 20, the first raises used to 110 and the other two are rejected. A refused
    // folder counts once, since its children are not visited.
    if (capacity.isFull())
    {
        capacity.rejected += 1;
        return;
    }
    capacity.accepted += 1;

    CloudItem clone;
    {
        // This scope ends before the children are cloned, so each item has its own transaction
        // instead of one spanning the whole tree.
        SqlScopedTransaction transaction (database.getDatabase());
        clone = CloudItem::createCloudStorageClone (&database, source, parent, name);
        if (clone.isValid())
        {
            // A folder's size is not added, because each file inside adds its own when its turn
            // comes.
            if (! source.isDirectory())
                capacity.used += source.getSize();
            clone.setSyncEnabled (writer);
        }
    }
    // Without a valid clone there is no parent to put the children under, so the subtree is left
    // out.
    if (! clone.isValid() || ! source.isDirectory())
        return;
    for (const auto& child : source.getAllChildren (CloudItem::foldersAndFiles))
    {
        if (threadShouldExit())
            return;
        processLocalSourceItem (clone, child, capacity, {});
    }
}

// Mirrors processLocalSourceItem for files on disk: check, count, create a row, then recurse into
// folders. What is missing, unsuitable or a looping link returns before the counters are touched,
// so it cannot set off the over-quota message.
void CloudStorage::processExternalSourceItem (const CloudItem& parent, const juce::File& file, Capacity& capacity,
                                              const juce::String& name, FolderWalkPath& walkPath)
{
    if (! Sv::FileStatus::of (file).exists)
    {
        SvError ("Cannot add non-existent file to storage.", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (file.getFullPathName())
            .raise();
        return;
    }
    if (threadShouldExit())
        return;

    const bool isFolder = Sv::FileStatus::of (file).isDirectory;
    if (! isFolder && ! isUploadableFile (file))
    {
        logger.debug ("Not audio or MIDI, left out of cloud storage: " + file.getFullPathName());
        return;
    }
    // A folder link pointing back to one of the folders now being walked would otherwise recurse
    // without end.
    if (isFolder && ! walkPath.enter (file))
    {
        SvError ("Folder link skipped: it leads back to a folder being added", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withFilename (file.getFullPathName())
            .raise();
        return;
    }
    // Undoes the enter call on every return below, early ones included. It is created only after
    // enter succeeded, and holds null for a file, which never entered.
    struct LeaveWalk
    {
        FolderWalkPath* path;
        ~LeaveWalk()
        {
            if (path != nullptr)
                path->leave();
        }
    } leave{isFolder ? &walkPath : nullptr};

    if (capacity.isFull())
    {
        capacity.rejected += 1;
        return;
    }
    capacity.accepted += 1;

    if (! isFolder)
    {
        // Asked afresh, as the file may have gone since the first look. By now it has been counted
        // as accepted, so that figure counts attempts rather than rows made.
        if (! Sv::FileStatus::of (file).existsAsFile())
        {
            SvError ("File added to cloud storage does not exist. ", __FILE__, __LINE__, SvStructuredLogger::error)
                .withFilename (file.getFullPathName())
                .raise();
            return;
        }
        // The server hears of the file once its hash is known (setSyncForDirectCloudStorageAdd).
        if (CloudItem::createCloudStorageFromFile (&database, file, parent, name).isValid())
            capacity.used += Sv::FileStatus::of (file).size;
        announce (parent.getUuid());
        return;
    }

    CloudItem folder;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        folder = CloudItem::createCloudStorageFromFile (&database, file, parent, name);
        if (folder.isValid())
            folder.setSyncEnabled (writer);
    }
    announce (parent.getUuid());
    // No folder row means no parent for the entries, so nothing inside is walked.
    if (! folder.isValid())
        return;

    // The folder's own listing: names that are not UTF-8 must never reach the framework's.
    std::vector<juce::File> entries;
    // Entries whose names start with a dot are left out, folders with all they contain. The item
    // the user dragged does not pass through this test.
    for (const auto& entry : FolderEntry::list (file))
        if (! entry.file.getFileName().startsWithChar ('.'))
            entries.push_back (entry.file);
    // A fixed order by name means that, when the quota runs out inside a folder, which files get
    // in does not depend on how the disk lists them.
    std::sort (entries.begin(), entries.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    for (const auto& child : entries)
    {
        if (threadShouldExit())
            return;
        processExternalSourceItem (folder, child, capacity, {}, walkPath);
    }
    announce (parent.getUuid());
}

// Works in two phases: while the rows still exist, sync is turned off for the requested items and
// their parents and subtrees are noted; then the rows are deleted. It does not look at the stop
// flag, so a removal once begun runs to its end. Also used by makeRoomFor to clear replaced items.
void CloudStorage::processRemoveWorkItem (const std::vector<juce::Uuid>& uuids)
{
    std::vector<juce::Uuid> childFirst;
    std::set<juce::Uuid> listed, parents;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        for (const auto& uuid : uuids)
        {
            const CloudItem item (&database, uuid);
            if (! item.isValid())
                continue;
            item.setSyncDisabled (writer);
            // Read before the row is deleted. Being a set, it has each parent announced once,
            // however many of its children go.
            parents.insert (item.getParentUuid());
            collectChildFirst (item, childFirst, listed);
        }
    }
    for (size_t start = 0; start < childFirst.size(); start += removalBatchSize)
    {
        SqlScopedTransaction transaction (database.getDatabase());
        const auto end = std::min (childFirst.size(), start + removalBatchSize);
        for (auto i = start; i < end; ++i)
            CloudItem (&database, childFirst[i]).removeFromLibrary();
    }
    for (const auto& parent : parents)
        announce (parent);
}

//==============================================================================
juce::String CloudStorage::suggestNonDuplicateName (const CloudItem& parent, const juce::String& name)
{
    std::unordered_set<std::string> taken;
    for (const auto& child : parent.getAllChildren (CloudItem::foldersAndFiles))
        taken.insert (child.getFileName().toLowerCase().toStdString());

    // Splits at the last dot, so Loop.v2.wav gives the stem Loop.v2 and the extension .wav; a name
    // without a dot is all stem.
    const auto dot = name.lastIndexOfChar ('.');
    auto stem = dot >= 0 ? name.substring (0, dot) : name;
    const auto extension = dot >= 0 ? name.substring (dot) : juce::String();
    auto candidate = stem + extension;
    // The stem grows on every round, so the loop ends: with Kick.wav and Kick(copy).wav present,
    // Kick.wav becomes Kick(copy)(copy).wav.
    while (taken.count (candidate.toLowerCase().toStdString()) != 0)
    {
        stem += "(copy)";
        candidate = stem + extension;
    }
    return candidate;
}

void CloudStorage::tellOverQuota (const Capacity& capacity)
{
    // The user is told the limit, not the amount in use.
    events.onStorageOverQuota (tkf::bytesToFormattedString (capacity.limit, 2));
}

void CloudStorage::announce (const juce::Uuid& folder) const
{
    database.getNotifier().cloudItemWasModified (folder, CloudItemNotifier::structureChanged);
}
