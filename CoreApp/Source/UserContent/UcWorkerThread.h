#pragma once

#include "UserContent/UserContentInstructions.h"
#include "UserContent/UserContentUiEvents.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class ArchiveDatabase;
class CloudItem;
class DeepTaggerRules;
class LocalSampleDatabase;
class SvLogger;
class UcAnalysisPoolControl;
class UcIndexing;
class UserContentQueue;
class VectorEngineFactory;

namespace svsdk
{
class TagManager;
}
namespace tkf
{
class AppOptions;
}

/** The one thread that changes the user-content part of the library: it indexes folders,
    follows moves, archives removed items and feeds the analysis pool, in that order, and
    reports its status and statistics to the interface.

    Owned by the user-content facade, which builds it and its collaborators on the message
    thread, starts it in startup and stops it at shutdown. The message thread runs the UI timer
    and the asynchronous update; everything else runs on the thread. statsLock guards the UI
    statistics, currentInstruction and the roll-up.

    States: idle -> starting (after the start delay) -> indexing / moving / archiving /
    analysing / paused, and back to idle when no work waits; paused only leaves for analysing
    when analysis_speed changes and work waits. */
class UcWorkerThread : public juce::Thread, private juce::AsyncUpdater, private juce::Timer
{
public:
    UcWorkerThread (LocalSampleDatabase& database, ArchiveDatabase& archive, tkf::AppOptions& settings,
                    SvLogger& logger, UserContentQueue& queue, UcIndexing& indexer, UcAnalysisPoolControl& pool,
                    user_content::UiStats& uiStats, user_content::PerfStats& perfStats, UserContentUiEvents& uiEvents,
                    juce::CriticalSection& statsLock);
    ~UcWorkerThread() override;

    /** Called on the message thread each time the worker becomes idle or paused. */
    void setOnDormantFunction (std::function<void (user_content::Status)> function);
    /** Set before the thread starts. */
    void setTaggingContext (DeepTaggerRules* rules, svsdk::TagManager* tags, tkf::AppOptions* taggerSettings);
    /** The outside vector engine's version text when it is usable; empty otherwise. Set before
        the thread starts. */
    void setVectorEngineVersion (juce::String version) { vectorEngineVersion = std::move (version); }
    /** How many CPUs the slow speed divides; the machine's unless a test says otherwise. */
    void setNumCpus (int cpus) { numCpus = juce::jmax (1, cpus); }
    /** How long one archive slice may run before the rest of a folder goes back to the queue;
        archiveSliceMs unless a test says otherwise. Set before the thread starts. */
    void setArchiveSliceMs (int ms) { sliceMs = juce::jmax (1, ms); }

    bool isChangingTheLibrary() const;
    bool isActive() const;
    user_content::Status getStatus() const { return status.load(); }

    void startShutdown();
    void attemptShutdown();

    void run() override;

    /** Writes the roll-up entry when the period is over (or always when closing); restarts
        the period. Caller holds statsLock. */
    static void rollUpStatsAndSend (user_content::PerfStats& perf, const user_content::UiStats& ui, bool closingNow,
                                    juce::int64 periodMs = 8LL * 60 * 60 * 1000);

    static constexpr int startDelayMs = 5000;
    static constexpr int idleWaitMs = 60000;
    static constexpr int archiveSliceMs = 3000;
    /** How long work that lost writes (a full disk) waits before it is tried again. */
    static constexpr int lostWritesRetryMs = 5000;

private:
    void performOneTimeStartup();
    /** Flags the user's files that want vectors of the usable sound-signature engine, once
        per engine version. */
    void flagItemsForVectors();
    void flagItemsForReanalysis();
    void flagInBatches (const std::vector<juce::Uuid>& items, juce::uint64 bits, const juce::String& what);
    void indexingLoop();
    void processMove (const user_content::MoveInstruction& move);
    void archiveLoop();
    void processArchiveEntry (const juce::Uuid& uuid);
    void analysisLoop();
    /** False when results could not be written and wait for the next try. */
    bool writeBack (int& revisionSum);
    void reportStalledAnalyses();
    void updateUserContentFileCountsFromDB();
    void updateStatusAndTriggerUI (user_content::Status newStatus);
    void notifyUI() const;
    void bumpRevision (juce::int64& sum, juce::int64 change);
    int analysisSpeedSetting() const;

    /** Counts the writes to the library and the archive that failed for lack of space. */
    juce::uint32 lostWriteCount() const;
    /** The library or the archive cannot be written for lack of space now. */
    bool isLibraryUnwritable() const;
    /** Queues a scan that lost writes again: the folder's new root, or a full scan of it. */
    void scanAgainLater (const user_content::IndexInstruction& instruction);
    /** The pause after a pass that lost writes; wake-ups do not end it early. */
    void waitBeforeRetrying();

    void timerCallback() override;
    void handleAsyncUpdate() override;

    LocalSampleDatabase& database;
    ArchiveDatabase& archive;
    tkf::AppOptions& settings;
    SvLogger& logger;
    UserContentQueue& queue;
    UcIndexing& indexer;
    UcAnalysisPoolControl& pool;
    user_content::UiStats& uiStats;
    user_content::PerfStats& perfStats;
    UserContentUiEvents& uiEvents;
    juce::CriticalSection& statsLock;

    std::function<void (user_content::Status)> onDormant;
    std::unique_ptr<user_content::IndexInstruction> currentInstruction; // guarded by statsLock
    std::atomic<user_content::Status> status{user_content::idle};
    // Times the status has come to rest (idle or paused), and the count the dormant function was
    // last called for (message thread): two updates posted around one change call it once.
    std::atomic<juce::uint32> dormantEntries{0};
    juce::uint32 dormantEntriesReported = 0;
    bool lastWaitNotified = true;
    DeepTaggerRules* rules = nullptr;
    svsdk::TagManager* tagManager = nullptr;
    tkf::AppOptions* taggerSettings = nullptr;
    juce::String vectorEngineVersion;
    int numCpus = juce::SystemStats::getNumCpus();
    int sliceMs = archiveSliceMs;
    // Worker thread only: this pass lost writes; the library state the UI was last told.
    bool passLostWrites = false;
    bool toldUnwritable = false;
    // The lost-write count when the running scan began; the scan stops once it moves.
    std::atomic<juce::uint32> scanStartLostWrites{0};

    JUCE_DECLARE_NON_COPYABLE (UcWorkerThread)
};
