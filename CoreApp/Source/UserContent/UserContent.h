#pragma once

#include "AppOptions.h"
#include "Logging/SvDebugLogger.h"
#include "SvFileWatcher.h"
#include "UserContent/Analysis/UcAnalysisPoolControl.h"
#include "UserContent/MountedVolumeListChangeDetector.h"
#include "UserContent/UcImageCache.h"
#include "UserContent/UserContentControl.h"
#include "UserContent/UserContentUiEvents.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

class ArchiveDatabase;
class DeepTaggerRules;
class LocalSampleDatabase;
class ServerQueueWriter;
class SampleLoadControllerInterface;
class UcAnalysisPoolControl;
class UcIndexing;
class UcWorkerThread;
class UserContentQueue;
class VectorEngineFactory;

namespace svsdk
{
class TagManager;
}

/** The user-content engine as the rest of the core sees it: it keeps the user's sample-folder
    roots watched and marked online or offline, turns root requests and folder events into
    queue work, and owns the queue, indexer, analysis pool, rule sets and worker thread.

    Built by the user-content engines' start-up step on the message thread once the library
    exists; startup() runs once the tag manager exists. Timers, the watcher, settings and
    mount-table changes all arrive on the message thread; the API's request threads only touch
    the lists under their own locks and the (thread-safe) queue. */
class UserContent : public UserContentControl,
                    private tkf::SvFileWatcherCallback,
                    private juce::MultiTimer,
                    private tkf::AppOptions::Listener,
                    private MountedVolumeListChangeDetector,
                    private juce::AsyncUpdater
{
public:
    /** @param writer, vectorEngines, decoder may be null; without a decoder audio files end
               analysed untagged
        @param pool the analysis pool (owned); null makes the real one
        @param watcher the folder watcher; null makes the platform's */
    UserContent (LocalSampleDatabase& database, ArchiveDatabase& archive, tkf::AppOptions& settings,
                 UserContentUiEvents& uiEvents, ServerQueueWriter* writer, VectorEngineFactory* vectorEngines = nullptr,
                 SampleLoadControllerInterface* decoder = nullptr, std::unique_ptr<UcAnalysisPoolControl> pool = {},
                 std::unique_ptr<tkf::SvFileWatcher> watcher = {});
    ~UserContent() override;

    /** Builds the rule sets and, unless the process runs with --noUserContent, starts the
        worker and sets up the existing roots one per tick. */
    void startup (svsdk::TagManager& tags, const juce::StringArray& commandLine = {});
    DeepTaggerRules* getDeepTaggerRules() const { return rules.get(); }

    // UserContentControl
    void addNewUserContentRoot (const juce::File& folder, const juce::Uuid& replaces) override;
    void asyncAddNewUserContentRoot (const juce::File& folder) override;
    void replaceRootsWithParent (const juce::File& parent, const std::vector<juce::Uuid>& roots) override;
    void removeUserContentRoot (const CloudItem& root) override;
    void rescanExistingFolder (const CloudItem& item, user_content::IndexingOptimisation optimisation) override;
    void cancelUserContentRootIndexing (const juce::File& folder, bool deleteRoot) override;
    void addItemsToUserContent (const juce::Uuid& target, const std::vector<DraggedItem>& items) override;
    void addToPriorityQueue (const CloudItem& item) override;
    void startWorkerWakeTimer (int intervalMs) override;

    void addNewUserContentRoot (const juce::File& folder);
    void scheduleOnlineCheck (const CloudItem& item);

    // Folder events, also called directly by tests.
    void fileEventCallback (tkf::FileAction action, const std::string& oldPath, const std::string& newPath) override;
    void handleDelete (const juce::File& path);
    void handleModified (const juce::File& path);

    void mountedVolumeListChanged() override;
    /** Feeds a mount-table change as the platform watcher does. */
    void simulateMountTableChange() { mountTableChanged(); }

    UserContentQueue& getQueue() { return *queue; }
    /** The drag-in jobs' pool (two threads). */
    juce::ThreadPool& getJobPool() { return jobPool; }
    UcWorkerThread& getWorker() { return *worker; }
    bool isStartupComplete() const { return startupComplete.load(); }
    tkf::SvFileWatcher& getWatcher() { return *watcher; }

    /** Why a folder cannot be a root (the file-system root, a pseudo file system), or empty. */
    static juce::String whyFolderCannotBeRoot (const juce::File& folder);

    /** Timer ids, exposed so tests can see what is pending. */
    enum TimerId : int
    {
        setUpRootsTimer = 0,
        rewatchTimer = 1,
        pendingAddsTimer = 2,
        wakeWorkerTimer = 3,
        watcherUpdateTimer = 4,
        parentAddsTimer = 5,
        returnedRootsTimer = 6
    };

    /** How often offline roots are looked for on disk again, once start-up is complete. */
    static constexpr int returnedRootsCheckMs = 3000;

    static constexpr int maxMissingFoldersListed = 5;

private:
    struct PendingParentAdd
    {
        juce::File parent;
        std::vector<juce::Uuid> childRoots;
    };

    void timerCallback (int timerId) override;
    void setUpNextRoot();
    void watchesComplete();
    void addPendingParents();
    /** Sets up again every offline root whose folder is there now (a drive plugged in again,
        a folder renamed back), unless watching it failed. */
    void setUpReturnedRoots();
    void optionsChanged (const juce::Identifier& key) override;
    void handleAsyncUpdate() override;
    bool shouldIgnore (const juce::File& path);
    juce::String rootPathOf (const juce::Uuid& root) const;
    /** True when the root has no finished scan on record (no folder hash). */
    bool lastScanWasCutOff (const juce::Uuid& root) const;
    /** The setting scan_on_startup: on unless set off. */
    bool scanOnStartup() const;
    /** Whether the root's folder is there to be watched (RootVolume::isThere). */
    bool isRootThere (const juce::Uuid& root) const;
    /** At a root's set-up: marks it when a volume is mounted on it, and takes the folders kept
        for it at the last stop, queued for a scan unless told not to (the whole root is). */
    void rescanKeptFolders (const juce::Uuid& root, const juce::File& rootFolder, bool scan);
    /** At an orderly stop: the folders whose changes the watcher saw and the worker did not
        scan yet are kept with their roots, to be scanned once each root is set up again. */
    void keepUnscannedFoldersForNextStart();

    tkf::AppOptions& settings;
    SvDebugLogger logger{"User Content"};
    juce::CriticalSection eventLock;
    std::unique_ptr<juce::WildcardFileFilter> ignoreFilter; // guarded by eventLock
    UserContentUiEvents& uiEvents;
    LocalSampleDatabase& database;
    ArchiveDatabase& archive;
    ServerQueueWriter* writer;
    std::unique_ptr<UserContentQueue> queue;
    user_content::PerfStats perfStats;
    user_content::UiStats uiStats;
    juce::CriticalSection statsLock;
    UcImageCache pictures;
    std::unique_ptr<UcIndexing> indexer;
    std::unique_ptr<DeepTaggerRules> rules;
    std::unique_ptr<UcAnalysisPoolControl> pool;
    std::unique_ptr<UcWorkerThread> worker;
    svsdk::TagManager* tagManager = nullptr;
    std::unique_ptr<tkf::SvFileWatcher> watcher;
    int watchRetryCount = 0;
    juce::StringArray missingFolders;
    std::set<juce::Uuid> unwatchableRoots; // message thread: the last watch of these failed

    juce::CriticalSection rootsLock;
    std::vector<juce::Uuid> rootsToSetUp;
    juce::CriticalSection rewatchLock;
    juce::Array<juce::File> foldersToRewatch;
    juce::CriticalSection pendingAddsLock;
    juce::Array<juce::File> pendingRootAdds;
    std::vector<PendingParentAdd> pendingParentAdds;
    std::atomic<bool> startupComplete{false};
    bool workerStarted = false;
    // Last, so it is destroyed first: its jobs use the database and nothing else here.
    juce::ThreadPool jobPool{2};

    JUCE_DECLARE_NON_COPYABLE (UserContent)
};
