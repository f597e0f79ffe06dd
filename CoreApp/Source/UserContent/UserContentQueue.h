#pragma once

#include "UserContent/UserContentInstructions.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class CloudItem;
class LocalSampleDatabase;

namespace tkf
{
class AppOptions;
}

/** The work waiting for the user-content worker: folders to index, moves to follow, items to
    archive and the items whose analysis the user asked for first. Other analysis work lives in
    the items' flag words and is found by asking the database.

    Owned by the user-content facade. The message thread, the facade's pool threads and the
    worker (with the indexer running on it) add and take work; one recursive lock guards every
    list and the warning state, and the wake function is always called after it is released.
    The queue does no work itself. */
class UserContentQueue : private juce::Timer
{
public:
    /** @param wakeFunction called after every addition, on the adding thread; never empty. */
    UserContentQueue (tkf::AppOptions& settings, LocalSampleDatabase& database, std::function<void()> wakeFunction);
    ~UserContentQueue() override;

    /** Asked by the indexer between folders and between files: true stops the scan. The worker
        replaces it once, before it starts; it is never called under the lock. */
    std::function<bool()> shouldExitEarlyFunction = [] { return false; };

    //==============================================================================
    /** Queues a scan of the folder unless a queued instruction covers it: useFolderHash is
        absorbed by any covering instruction, forceScan only by a covering forceScan, other
        values never. The library folder and folders outside every root are refused. */
    void addIndexInstruction (const juce::File& folder, user_content::IndexingOptimisation optimisation);
    /** Queues the folder to become a root (forceScan), unless it is queued already. */
    void addNewUserContentRoot (const juce::File& folder);
    void addMoveInstruction (const juce::File& from, const juce::File& to);
    /** Queues the item for archival (a uuid may stand twice). */
    void deleteUserContentItem (const juce::Uuid& uuid);
    /** Queues the item for archival only when it is a root (a child of the library root). */
    void deleteUserContentRoot (const juce::Uuid& uuid);
    void deleteUserContentRoot (const juce::File& folder);
    bool isScheduledForArchival (const juce::Uuid& uuid) const;
    /** The folders of the queued scans of existing roots, in queue order; they stay queued. */
    std::vector<juce::File> getQueuedIndexFolders() const;
    /** Puts the item first in the analysis order, only when it still awaits analysis. */
    void addPriorityAnalyseItem (const CloudItem& item);

    //==============================================================================
    bool hasPriorityAnalysisWork() const;
    /** Takes the whole priority list, the most recently added first. */
    std::vector<juce::Uuid> getPriorityAnalysisItemsInReverseOrder();
    /** Priority items first, else whether the database has any item awaiting analysis. */
    bool hasAnalysisWork() const;
    /** Up to count items: the priority list newest first, then the database's items awaiting
        analysis (which may repeat a priority item). */
    std::vector<juce::Uuid> getAnalysisItemList (int count);
    /** Up to count items awaiting analysis, straight from the database. */
    std::vector<juce::Uuid> getSomeItemsWithoutHash (int count) const;

    /** What the worker does next, other than analysis. */
    enum NonAnalysisAction : int
    {
        indexAction = 0,
        moveAction = 1,
        archiveAction = 2,
        noAction = 3
    };
    NonAnalysisAction identifyNonAnalysisAction() const;
    std::unique_ptr<user_content::IndexInstruction> getNextIndexInstruction();
    std::unique_ptr<user_content::MoveInstruction> getNextMoveInstruction();
    /** The null uuid when none waits. */
    juce::Uuid getNextArchiveTarget();
    /** Takes the next index, move or archive work, else names the analysis work. */
    user_content::ScannerWorkItem identifyWork (int analysisCount);

    /** Ends the library-folder warning's quiet period (normally 10 s after it was raised). */
    void timerCallback() override;

private:
    /** Whether the folder lies inside a queued instruction's folder that absorbs the request. */
    bool isCoveredByQueuedInstruction (const juce::File& folder, user_content::IndexingOptimisation optimisation) const;
    void raiseLibraryFolderWarning (const juce::File& folder);
    void reportFolderOutsideRoots (const juce::File& folder);
    std::vector<juce::Uuid> itemsAwaitingAnalysis (int count) const;

    // Set once at construction.
    tkf::AppOptions& settings;
    LocalSampleDatabase& database;
    const std::function<void()> wakeFunction;

    // Guarded by lock.
    mutable juce::CriticalSection lock;
    bool libraryFolderWarningShown = false;
    juce::StringArray foldersReportedOutsideRoots;
    std::deque<std::unique_ptr<user_content::IndexInstruction>> indexInstructions;
    std::deque<std::unique_ptr<user_content::MoveInstruction>> moveInstructions;
    std::deque<juce::Uuid> archiveTargets;
    std::vector<juce::Uuid> priorityAnalysisItems;

    JUCE_DECLARE_NON_COPYABLE (UserContentQueue)
};
