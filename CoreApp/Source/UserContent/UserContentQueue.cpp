/*
 * Holds pending scans, moves, archivals and user-requested analysis in four lists and hands them
 * out with that precedence. An add filters the request, appends it under the lock and calls the
 * wake function once the lock is released, so the woken thread need not wait for the adder. Scans,
 * moves and archivals leave oldest first, priority analysis newest first. Further analysis work is
 * not stored here: it is read from the database by flag on each request, so handing it out removes
 * nothing.
 */
#include "UserContentQueue.h"

#include "AppOptions.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "Logging/SvStructuredLogger.h"
#include "SvOptionKeys.h"

namespace
{
constexpr int libraryFolderWarningQuietMs = 10000;
// Only whether the result is empty matters to hasAnalysisWork, so this merely caps how much the
// database returns.
constexpr int hasAnalysisWorkProbeCount = 12;
// The value of the analysis speed setting at which identifyWork reports paused instead of
// analysing.
constexpr int analysisPausedSpeed = 3;

CloudItemFlags analysisPendingMask()
{
    return CloudItemFlags (CloudItemFlags::analysisFlags);
}

/** Removes and returns the oldest entry; whenEmpty when there is none. */
template <typename Entry> Entry takeOldest (std::deque<Entry>& entries, Entry whenEmpty)
{
    if (entries.empty())
        return whenEmpty;
    // The entry is moved out before pop_front destroys its slot. For the instruction lists this
    // hands ownership of the object to the caller.
    auto oldest = std::move (entries.front());
    entries.pop_front();
    return oldest;
}

// True for the same path in any letter case or for a folder at any depth below. The equality test
// is needed because isAChildOf is false for the folder itself.
bool covers (const juce::File& queued, const juce::File& folder)
{
    return queued.getFullPathName().equalsIgnoreCase (folder.getFullPathName()) || folder.isAChildOf (queued);
}
} // namespace

UserContentQueue::UserContentQueue (tkf::AppOptions& settingsToRead, LocalSampleDatabase& library,
                                    std::function<void()> wake)
    : settings (settingsToRead), database (library), wakeFunction (std::move (wake))
{
    // The adding methods call this without checking it, and calling an empty std::function throws.
    jassert (wakeFunction != nullptr);
}

UserContentQueue::~UserContentQueue()
{
    // The timer has to stop while the members still exist, since its callback uses the lock and
    // the warning flag.
    stopTimer();
}

//==============================================================================
void UserContentQueue::addIndexInstruction (const juce::File& folder, user_content::IndexingOptimisation optimisation)
{
    {
        const juce::ScopedLock guard (lock);
        // The returns inside this block leave the whole method, so a refused or absorbed request
        // does not wake the worker.
        if (! Sv::FileStatus::of (folder).exists || isCoveredByQueuedInstruction (folder, optimisation))
            return;

        auto uuid = database.localFileToUUID (folder.getFullPathName(), nullptr);
        const CloudItem item (&database, uuid);
        if (item.isValid() && ! item.isUserContent())
        {
            raiseLibraryFolderWarning (folder);
            return;
        }

        // A folder the database does not know yet, such as one just created, is placed through its
        // parent. With /m known and /m/a new, the uuid used from here on is that of /m.
        if (uuid.isNull())
            uuid = database.localFileToUUID (folder.getParentDirectory().getFullPathName(), nullptr);

        // Neither the folder nor its parent is known. For /m/a/b with only /m known, the loop
        // starts at /m/a, steps up to /m, finds it and returns. If it reaches the file-system
        // root, which is its own parent, without a match, the folder is reported as outside the
        // roots.
        if (uuid.isNull())
        {
            // A folder more than one level below the nearest known folder is dropped without a
            // word: the scan of that known folder will find it.
            for (auto ancestor = folder.getParentDirectory(); ancestor.getParentDirectory() != ancestor;)
            {
                ancestor = ancestor.getParentDirectory();
                if (! database.localFileToUUID (ancestor.getFullPathName(), nullptr).isNull())
                    return;
            }
            reportFolderOutsideRoots (folder);
            return;
        }

        // The uuid found may belong to a folder deep in the tree, so the instruction stores what
        // getAncestorFor returns for it as its root.
        indexInstructions.push_back (std::make_unique<user_content::IndexInstruction> (
            user_content::IndexInstruction{folder, database.getAncestorFor (uuid), optimisation}));
    }
    wakeFunction();
}

// Reads indexInstructions, so the caller must hold the lock. With /a queued as useFolderHash, a
// useFolderHash request for /a/b is absorbed, but a forceScan is queued as well, because the
// waiting scan might be skipped on an unchanged hash. The check looks one way only: a new request
// for /a does not remove a queued /a/b.
bool UserContentQueue::isCoveredByQueuedInstruction (const juce::File& folder,
                                                     user_content::IndexingOptimisation optimisation) const
{
    for (const auto& queued : indexInstructions)
    {
        if (! covers (queued->folder, folder))
            continue;
        if (optimisation == user_content::useFolderHash)
            return true;
        if (optimisation == user_content::forceScan && queued->optimisation == user_content::forceScan)
            return true;
    }
    return false;
}

void UserContentQueue::raiseLibraryFolderWarning (const juce::File& folder)
{
    // Repeated requests for the folder stay silent while the flag is set; timerCallback clears it.
    if (libraryFolderWarningShown)
        return;

    libraryFolderWarningShown = true;
    SvError ("The Stemvault Library Folder has been added as User content.\n"
             "Remove this folder from User Content OR change the Library Folder under Preferences > Options > "
             "Library Folder.\n\n" +
                 folder.getFullPathName(),
             __FILE__, __LINE__, SvStructuredLogger::error)
        .raise();
    startTimer (libraryFolderWarningQuietMs);
}

void UserContentQueue::reportFolderOutsideRoots (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    // Each path is reported once in the queue's lifetime, as nothing removes entries. The
    // comparison is case-sensitive, so another spelling of the same path is reported again.
    if (foldersReportedOutsideRoots.contains (path))
        return;
    foldersReportedOutsideRoots.add (path);

    juce::StringArray roots;
    for (const auto& root : database.getUserContentBaseFolders())
        roots.add (CloudItem (&database, root).getLocalFile());

    SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                     "Tried to add a scan instruction for a folder that was not under an existing "
                                     "root.  " +
                                         path + "  Roots: " + roots.joinIntoString ("; "));
}

void UserContentQueue::addNewUserContentRoot (const juce::File& folder)
{
    const auto status = Sv::FileStatus::of (folder);
    if (! status.exists)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "addNewUserContentRoot called with non-existent folder: " +
                                             folder.getFullPathName());
        return;
    }
    if (! status.isDirectory)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "addNewUserContentRoot called with non-directory: " +
                                             folder.getFullPathName());
        return;
    }

    {
        const juce::ScopedLock guard (lock);
        // Only an equal path counts as a duplicate here, whatever the queued instruction's kind. A
        // folder inside or above a queued one is still added.
        for (const auto& queued : indexInstructions)
            if (queued->folder.getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
                return;

        // The null root uuid is what marks the folder as a root to be created.
        indexInstructions.push_back (std::make_unique<user_content::IndexInstruction> (
            user_content::IndexInstruction{folder, juce::Uuid::null(), user_content::forceScan}));
    }
    wakeFunction();
}

void UserContentQueue::addMoveInstruction (const juce::File& from, const juce::File& to)
{
    {
        const juce::ScopedLock guard (lock);
        moveInstructions.push_back (
            std::make_unique<user_content::MoveInstruction> (user_content::MoveInstruction{from, to}));
    }
    wakeFunction();
}

void UserContentQueue::deleteUserContentItem (const juce::Uuid& uuid)
{
    {
        const juce::ScopedLock guard (lock);
        archiveTargets.push_back (uuid);
    }
    wakeFunction();
}

void UserContentQueue::deleteUserContentRoot (const juce::Uuid& uuid)
{
    const CloudItem item (&database, uuid);
    // An item that is invalid or sits deeper in the tree is ignored, so this cannot queue a mere
    // subfolder.
    if (item.isValid() && item.getParentUuid() == LocalSampleDatabase::rootDirUuid)
        deleteUserContentItem (uuid);
}

void UserContentQueue::deleteUserContentRoot (const juce::File& folder)
{
    deleteUserContentRoot (database.localFileToUUID (folder.getFullPathName(), nullptr));
}

std::vector<juce::File> UserContentQueue::getQueuedIndexFolders() const
{
    const juce::ScopedLock guard (lock);
    std::vector<juce::File> folders;
    // Instructions with a null uuid are folders still to become roots, so they are left out.
    for (const auto& instruction : indexInstructions)
        if (! instruction->rootUuid.isNull())
            folders.push_back (instruction->folder);
    return folders;
}

bool UserContentQueue::isScheduledForArchival (const juce::Uuid& uuid) const
{
    const juce::ScopedLock guard (lock);
    return std::find (archiveTargets.begin(), archiveTargets.end(), uuid) != archiveTargets.end();
}

void UserContentQueue::addPriorityAnalyseItem (const CloudItem& item)
{
    if (! item.awaitingAnalysis())
        return;
    {
        const juce::ScopedLock guard (lock);
        // Newest goes to the back, and readers start from the back. Duplicates are not filtered,
        // so an item added twice is handed out twice.
        priorityAnalysisItems.push_back (item.getUuid());
    }
    wakeFunction();
}

//==============================================================================
bool UserContentQueue::hasPriorityAnalysisWork() const
{
    const juce::ScopedLock guard (lock);
    return ! priorityAnalysisItems.empty();
}

std::vector<juce::Uuid> UserContentQueue::getPriorityAnalysisItemsInReverseOrder()
{
    const juce::ScopedLock guard (lock);
    // Items added as A, B, C come back as C, B, A. Copying and clearing under one lock means an
    // item added meanwhile is not lost.
    std::vector<juce::Uuid> items (priorityAnalysisItems.rbegin(), priorityAnalysisItems.rend());
    priorityAnalysisItems.clear();
    return items;
}

bool UserContentQueue::hasAnalysisWork() const
{
    const juce::ScopedLock guard (lock);
    return ! priorityAnalysisItems.empty() || ! itemsAwaitingAnalysis (hasAnalysisWorkProbeCount).empty();
}

std::vector<juce::Uuid> UserContentQueue::getAnalysisItemList (int count)
{
    const juce::ScopedLock guard (lock);
    std::vector<juce::Uuid> items;
    // A negative count is raised to zero first, since the cast to size_t would turn it into a huge
    // reservation.
    items.reserve ((size_t) juce::jmax (0, count));
    while (count > 0 && ! priorityAnalysisItems.empty())
    {
        items.push_back (priorityAnalysisItems.back());
        priorityAnalysisItems.pop_back();
        --count;
    }
    // By now count holds only what the priority items left over. With a count of 5 and two
    // priority items, up to 3 come from the database; at zero none are asked for.
    for (const auto& uuid : itemsAwaitingAnalysis (count))
        items.push_back (uuid);
    return items;
}

std::vector<juce::Uuid> UserContentQueue::getSomeItemsWithoutHash (int count) const
{
    return itemsAwaitingAnalysis (count);
}

std::vector<juce::Uuid> UserContentQueue::itemsAwaitingAnalysis (int count) const
{
    if (count <= 0)
        return {};
    return database.getItemsWithFlag (analysisPendingMask(), count);
}

//==============================================================================
UserContentQueue::NonAnalysisAction UserContentQueue::identifyNonAnalysisAction() const
{
    const juce::ScopedLock guard (lock);
    if (! indexInstructions.empty())
        return indexAction;
    if (! moveInstructions.empty())
        return moveAction;
    if (! archiveTargets.empty())
        return archiveAction;
    return noAction;
}

std::unique_ptr<user_content::IndexInstruction> UserContentQueue::getNextIndexInstruction()
{
    const juce::ScopedLock guard (lock);
    return takeOldest (indexInstructions, {});
}

std::unique_ptr<user_content::MoveInstruction> UserContentQueue::getNextMoveInstruction()
{
    const juce::ScopedLock guard (lock);
    return takeOldest (moveInstructions, {});
}

juce::Uuid UserContentQueue::getNextArchiveTarget()
{
    const juce::ScopedLock guard (lock);
    return takeOldest (archiveTargets, juce::Uuid::null());
}

user_content::ScannerWorkItem UserContentQueue::identifyWork (int analysisCount)
{
    // Held throughout so that the choice and the taking are one step. The getNext methods lock
    // again on the same thread, which works because the lock is recursive.
    const juce::ScopedLock guard (lock);
    user_content::ScannerWorkItem work;
    if ((work.indexInstruction = getNextIndexInstruction()) != nullptr)
        work.status = user_content::indexing;
    else if ((work.moveInstruction = getNextMoveInstruction()) != nullptr)
        work.status = user_content::moving;
    else if (! archiveTargets.empty())
    {
        work.archiveTarget = getNextArchiveTarget();
        work.status = user_content::archiving;
    }
    else if (! priorityAnalysisItems.empty())
    {
        // The priority items are copied, not taken: they stay queued until getAnalysisItemList or
        // getPriorityAnalysisItemsInReverseOrder removes them. The speed setting is not consulted
        // here, so requested items are reported as analysing even when it stands at paused.
        work.analysisItems.assign (priorityAnalysisItems.rbegin(), priorityAnalysisItems.rend());
        work.status = user_content::analysing;
    }
    else if (analysisCount != 0)
    {
        // Reached only when all four lists are empty. A count of zero skips the query and leaves
        // the status at its initial idle. When paused, the items found are still returned with the
        // status.
        work.analysisItems = database.getItemsWithFlag (analysisPendingMask(), analysisCount);
        if (work.analysisItems.empty())
            work.status = user_content::idle;
        else
            work.status = (int) settings[Sv::optionAnalysisSpeed] == analysisPausedSpeed ? user_content::paused
                                                                                         : user_content::analysing;
    }
    return work;
}

void UserContentQueue::timerCallback()
{
    const juce::ScopedLock guard (lock);
    libraryFolderWarningShown = false;
    // JUCE timers repeat until stopped, so this makes it fire once per warning.
    stopTimer();
}
