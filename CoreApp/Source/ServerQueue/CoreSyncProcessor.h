#pragma once

#include "AuthState.h"
#include "AuthStateListener.h"
#include "CoreDiskQueueReader.h"
#include "CoreRejectedUploads.h"
#include "SyncProcessorControl.h"
#include "Network/ServerOutcome.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CoreAccountInfo;
class CoreApi;
class CoreCollections;
class CoreUserNotifications;
class LocalSampleDatabase;
class NotificationBusServer;
class SyncClock;
class SyncInboundPasses;

namespace svsdk
{
class TagManager;
}

/** The core's sync thread, "sv core sync". Each cycle it works the outbound queue
    (server_queue.db, levels 2 then 8) and, when due, runs an inbound pass: server
    timestamp, product database, library, collections, pack favourites, server vectors and
    slices of the vector index upkeep. Between passes it sleeps for a poll interval that
    shortens while the user-interface application is in use and lengthens after failures.
    It broadcasts its state on "syncStatus".

    Made by the sync processor's start-up step, which wires the callbacks and calls
    authStateChanged before start(); destroyed by that step. The triggers and the status
    are safe from any thread and never wait for the sync thread.

    Cycle states (phase): idle -> updatingServer (every cycle past the sign-in gate) ->
    [syncingLibrary -> syncingCollections -> groupingSounds] -> idle. An outbound-only wake
    goes updatingServer -> idle without the bracketed inbound phases. */
class CoreSyncProcessor : public juce::Thread, public AuthStateListener, public SyncProcessorControl
{
public:
    enum class SyncPhase
    {
        idle = 0,
        updatingServer = 1,
        syncingLibrary = 2,
        syncingCollections = 3,
        groupingSounds = 4
    };

    /** What uploading a Cloud Storage file gave: the outcome, the fingerprint the server now
        holds, the step that failed (1 presign, 2 upload, 3 complete) and its HTTP status. */
    struct UploadResult
    {
        ServerOutcome outcome = ServerOutcome::connectionError;
        juce::String fingerprint;
        int failedStep = 0;
        int httpStatus = 0;
        juce::String message;
    };
    using Uploader = std::function<UploadResult (const juce::File& file, const juce::String& contentType)>;

    /** Everything a test may replace; empty members take the product's own. */
    struct Options
    {
        std::unique_ptr<SyncInboundPasses> inbound;
        SyncClock* clock = nullptr;
        juce::File queueFile;
        juce::File rejectedUploadsReport;
        /** Where the shipped centroid sets lie; empty: the sound-signature configuration folder. */
        juce::File centroidSetsFolder;
        Uploader uploader;
    };

    CoreSyncProcessor (CoreApi& api, CoreAccountInfo* accountInfo, NotificationBusServer& bus,
                       svsdk::TagManager& tagManager, LocalSampleDatabase& database);
    CoreSyncProcessor (CoreApi& api, CoreAccountInfo* accountInfo, NotificationBusServer& bus,
                       LocalSampleDatabase& database, Options options);
    /** Stops the thread, dropping its open transfers. */
    ~CoreSyncProcessor() override;

    /** Starts the sync thread. */
    void start();
    /** Stops the sync thread (dropping its open transfers) and waits for it; the triggers
        and the status stay safe to call afterwards. */
    void stop();

    /** Run after a drain that worked user changes: refetches the tag tree. The tag manager's
        step clears it before the tag manager goes; any thread. */
    void setOnTagTreeRefetch (std::function<void()> refetch);

    // Wiring, before start().
    /** Told, on the sync thread, the sign-in state a timestamp probe found. */
    std::function<void (AuthState)> onProbedAuthState;
    CoreUserNotifications* userNotifications = nullptr;
    /** Uploads a Cloud Storage file's audio; by default through the cloud data uploader. */
    Uploader uploader;

    // SyncProcessorControl
    void wakeUp() override;
    void triggerSync() override;
    void noteAppActive() override;
    void triggerFullResync (bool removeCloudStorage) override;
    void triggerPidResync() override;
    void triggerPidResyncForMissingProducts (int missingCount) override;
    void triggerCollectionsResync() override;
    NotificationBus::Payload::SyncStatus getStatusSnapshot() const override;

    // AuthStateListener
    void authStateChanged (AuthState state) override;

    AuthState getLastAuthState() const override { return authState.load(); }
    bool hasCompletedFirstSync() const noexcept { return firstSyncCompleted.load(); }
    double getProgress() const noexcept { return progress.load(); }
    juce::int64 getLastServerTimestamp() const noexcept { return lastServerTimestamp.load(); }
    CoreCollections* getCollections() const;

    /** The wait between inbound passes: 30 s while the application is in use, else 900 s,
        doubled per consecutive failure and capped at 900 s. */
    static int computePollIntervalMs (bool appRecentlyActive, int failures);
    static juce::String getStatusText (SyncPhase phase);

    static constexpr int appActiveWindowMs = 90000;
    static constexpr int gateRetryMs = 10000;
    /** The wait after an inbound pass whose database writes failed for lack of space: the
        pass is tried again then, without a back-off, until the writes go in. */
    static constexpr int lostWritesRetryMs = 5000;
    /** The largest back-off multiplier of the outbound queue. */
    static constexpr int maxRetryCount = 5;

    // For tests.
    int getRetryCount() const noexcept { return retryCount.load(); }
    int getFailureCount() const noexcept { return failureCount.load(); }
    /** Completed cycles of the run loop. */
    int getCycleCount() const noexcept { return cycles.load(); }
    const juce::File& getQueueFile() const noexcept { return queueFile; }

private:
    void run() override;
    void runCycle();
    /** true when the cycle is over without the poll wait: the pass already waited after a
        failed timestamp, or the index upkeep ran into its deadline with work left. */
    bool runInboundPass();
    bool waitUnlessExiting (int ms);

    int getPollIntervalMs() const;
    bool isAppRecentlyActive() const;
    bool isInboundSyncDue() const;
    bool isPackFavouritesFetchDue();
    bool hasOutboundEntries();
    void setProbedAuthState (bool reachable);
    void broadcastSyncStatus (SyncPhase newPhase);
    juce::uint32 now() const;

    // Outbound queue: CoreSyncProcessorOutbound.cpp.
    void drainOutbound();
    bool processQueue (int priority);
    ServerOutcome processEntry (const QueueEntry& entry);
    /** Turns a request's outcome into the queue's: an expired sign-in or a time-out keeps
        the entry, and a 401 asks for the account to be checked again. */
    ServerOutcome forQueue (ServerOutcome outcome);
    ServerOutcome dispatch (int type, const juce::ValueTree& action);
    ServerOutcome dispatchCreateItem (const juce::ValueTree& action);
    ServerOutcome uploadForCreate (const juce::ValueTree& action, juce::String& sha256);
    ServerOutcome dispatchUpdateCollection (const juce::ValueTree& action);
    void triggerAccountLoad();
    void removeRejectedUpload (const juce::String& uuid, const juce::String& fileName, const juce::File& localFile,
                               CoreRejectedUploads::Reason reason);
    void postRejectedUploads();

    // Set once at construction.
    CoreApi& api;
    LocalSampleDatabase& database;
    CoreAccountInfo* const accountInfo;
    NotificationBusServer& bus;
    SyncClock& clock;
    const juce::File queueFile;
    const juce::File rejectedUploadsReport;
    const juce::File centroidSetsFolder;
    std::unique_ptr<SyncInboundPasses> inbound;

    // Any thread.
    std::mutex refetchLock;
    std::function<void()> onTagTreeRefetch; // guarded by refetchLock
    std::atomic<bool> authenticated{false};
    std::atomic<AuthState> authState{AuthState::loggedOut};
    std::atomic<bool> outboundOnlyWake{false};
    std::atomic<bool> appActiveSeen{false};
    std::atomic<juce::uint32> lastAppActiveMs{0};
    std::atomic<bool> packFavouritesRequested{false};
    std::atomic<bool> firstSyncCompleted{false};
    std::atomic<SyncPhase> phase{SyncPhase::idle};
    std::atomic<double> progress{0.0};
    std::atomic<juce::int64> lastServerTimestamp{0};
    std::atomic<int> failureCount{0};
    std::atomic<int> retryCount{1};
    std::atomic<int> cycles{0};

    // Sync thread only.
    CoreDiskQueueReader queueReader;
    bool packFavouritesFetched = false;
    juce::uint32 lastPackFavouritesFetchMs = 0;
    bool inboundStarted = false;
    juce::uint32 lastInboundStartMs = 0;
    bool inboundLostWrites = false; // the last inbound pass lost writes: the next is due soon
    juce::Random random;
    CoreRejectedUploads rejectedUploads;
    bool rejectedUploadsPending = false;

    JUCE_DECLARE_NON_COPYABLE (CoreSyncProcessor)
};
