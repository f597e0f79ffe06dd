/*
 * Drives one thread through repeated cycles and sleeps between them unless work is left over. The
 * public triggers leave their wish in atomics or in the inbound object and call notify(), so no
 * sync work runs on the caller's thread. A cycle checks the sign-in, drains the outbound queue,
 * then either goes back to sleep or runs an inbound pass through SyncInboundPasses. The pass sets
 * failureCount and inboundLostWrites, which decide how long the next wait is. Callbacks and the
 * first authStateChanged belong before start().
 */
#include "CoreSyncProcessor.h"

#include "CoreInboundSyncPasses.h"
#include "SyncClock.h"
#include "SyncInboundPasses.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Process/SvThreadStop.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreCloudDataUploader.h"
#include "Settings/SvOptions.h"
#include "Vectors/CoreCentroidSets.h"
#include "Vectors/ZezevaruVectorEngine.h"
#include "SvOptionKeys.h"
#include "notification_bus/NotificationBusServer.h"

namespace
{
// Times are a 32-bit millisecond count that wraps to 0 after about 49.7 days, so the code here
// takes elapsed time by unsigned subtraction instead of comparing two times directly.
class SystemSyncClock : public SyncClock
{
public:
    juce::uint32 nowMs() override { return juce::Time::getMillisecondCounter(); }
    // Returns true when notify() woke the thread and false when the time ran out; processQueue
    // picks its next step from that.
    bool wait (juce::Thread& thread, int ms) override { return thread.wait (ms); }
};

// Offline counts as signed in, so a server that cannot be reached does not shut the gate in
// runCycle and the thread goes on probing it.
bool isSignedIn (AuthState state)
{
    return state == AuthState::loggedIn || state == AuthState::loggedInOffline;
}
} // namespace

SyncClock& SyncClock::system()
{
    static SystemSyncClock clock;
    return clock;
}

//==============================================================================
CoreSyncProcessor::CoreSyncProcessor (CoreApi& cloudApi, CoreAccountInfo* account, NotificationBusServer& busServer,
                                      svsdk::TagManager& tagManager, LocalSampleDatabase& library)
    : CoreSyncProcessor (cloudApi, account, busServer, library,
                         [&]
                         {
                             Options options;
                             options.inbound =
                                 std::make_unique<CoreInboundSyncPasses> (cloudApi, busServer, tagManager, library);
                             return options;
                         }())
{
}

CoreSyncProcessor::CoreSyncProcessor (CoreApi& cloudApi, CoreAccountInfo* account, NotificationBusServer& busServer,
                                      LocalSampleDatabase& library, Options options)
    : juce::Thread ("sv core sync"), api (cloudApi), database (library), accountInfo (account), bus (busServer),
      clock (options.clock != nullptr ? *options.clock : SyncClock::system()),
      queueFile (options.queueFile != juce::File() ? options.queueFile
                                                   : Sv::getUserFileLocation ("server_queue.db", {}, true)),
      rejectedUploadsReport (options.rejectedUploadsReport != juce::File()
                                 ? options.rejectedUploadsReport
                                 : Sv::getUserFileLocation ("cloud_storage_rejected_uploads.txt", {}, true)),
      centroidSetsFolder (options.centroidSetsFolder != juce::File() ? options.centroidSetsFolder
                                                                     : ZezevaruVectorEngine::getDefaultConfigDirectory()),
      inbound (std::move (options.inbound))
{
    jassert (inbound != nullptr);
    uploader = options.uploader ? std::move (options.uploader)
                                : [this] (const juce::File& file, const juce::String& type)
    {
        const auto result = CoreCloudDataUploader (api).ensureUploaded (file, type);
        return UploadResult{result.outcome, result.sha, result.failedStep, result.httpStatus, result.message};
    };
    firstSyncCompleted = inbound->hasCompletedLibrarySyncBefore();
}

// The thread must end here: run() uses members that are destroyed before the juce::Thread base is.
CoreSyncProcessor::~CoreSyncProcessor()
{
    stop();
}

void CoreSyncProcessor::start()
{
    startThread();
}

void CoreSyncProcessor::stop()
{
    if (isThreadRunning())
        Sv::stopThreadAndExitOnFailure (*this, api.getHttpManager());
}

void CoreSyncProcessor::setOnTagTreeRefetch (std::function<void()> refetch)
{
    const std::lock_guard<std::mutex> guard (refetchLock);
    onTagTreeRefetch = std::move (refetch);
}

CoreCollections* CoreSyncProcessor::getCollections() const
{
    return inbound->getCollections();
}

juce::uint32 CoreSyncProcessor::now() const
{
    return clock.nowMs();
}

//==============================================================================
void CoreSyncProcessor::wakeUp()
{
    outboundOnlyWake = true;
    notify();
}

void CoreSyncProcessor::triggerSync()
{
    SV_CORE_LOG (debug, "CoreSyncProcessor: triggerSync requested");
    // Clearing the flag makes the woken cycle run an inbound pass even when the poll interval has
    // not passed.
    outboundOnlyWake = false;
    notify();
}

// Inside the 90 s window a call only renews the time, so steady activity does not start a sync per
// call. The first call, or one after a longer gap, also triggers a sync, because the thread may be
// sleeping on the 900 s interval. Calls at 0, 60 and 140 s trigger once; the next at 240 s
// triggers again.
void CoreSyncProcessor::noteAppActive()
{
    const auto start = now();
    if (appActiveSeen.load())
    {
        const auto elapsed = start - lastAppActiveMs.load();
        lastAppActiveMs = now();
        if (elapsed < (juce::uint32) appActiveWindowMs)
            return;
    }
    else
    {
        // The time goes in before the flag, so a thread that sees appActiveSeen set does not read
        // the initial 0.
        lastAppActiveMs = start;
        appActiveSeen = true;
    }
    SV_CORE_LOG (debug, "CoreSyncProcessor: App active, polling every 30 s");
    triggerSync();
}

void CoreSyncProcessor::triggerFullResync (bool removeCloudStorage)
{
    SV_CORE_LOG (info, juce::String ("CoreSyncProcessor: triggerResync requested (removeCloudStorage=") +
                           (removeCloudStorage ? "true" : "false") + ")");
    inbound->requestFullResync (removeCloudStorage);
    packFavouritesRequested = true;
    notify();
}

void CoreSyncProcessor::triggerPidResync()
{
    SV_CORE_LOG (info, "CoreSyncProcessor: PID resync requested");
    inbound->requestPidResync();
    notify();
}

void CoreSyncProcessor::triggerPidResyncForMissingProducts (int missingCount)
{
    if (inbound->requestPidResyncForMissingProducts (missingCount))
        notify();
}

void CoreSyncProcessor::triggerCollectionsResync()
{
    SV_CORE_LOG (info, "CoreSyncProcessor: collections resync requested");
    inbound->requestCollectionsResync();
    notify();
}

void CoreSyncProcessor::authStateChanged (AuthState state)
{
    // exchange gives the old value in one step, so only a change from signed out to signed in
    // wakes the thread from its gate wait; moving between online and offline does not.
    const bool was = authenticated.exchange (isSignedIn (state));
    authState = state;
    if (authenticated.load() && ! was)
    {
        SV_CORE_LOG (debug, "CoreSyncProcessor: auth state became authenticated, waking up");
        notify();
    }
}

NotificationBus::Payload::SyncStatus CoreSyncProcessor::getStatusSnapshot() const
{
    NotificationBus::Payload::SyncStatus status;
    status.completedFirstSync = firstSyncCompleted.load();
    status.progress = progress.load();
    status.timestamp = lastServerTimestamp.load();
    status.statusMessage = getStatusText (phase.load());
    return status;
}

juce::String CoreSyncProcessor::getStatusText (SyncPhase value)
{
    switch (value)
    {
    case SyncPhase::idle:
        return {};
    case SyncPhase::updatingServer:
        return "Updating server";
    case SyncPhase::syncingLibrary:
        return "Syncing library";
    case SyncPhase::syncingCollections:
        return "Syncing collections";
    case SyncPhase::groupingSounds:
        return "Grouping sounds";
    }
    return {};
}

//==============================================================================
int CoreSyncProcessor::computePollIntervalMs (bool appRecentlyActive, int failures)
{
    constexpr juce::int64 cap = 900000;
    const juce::int64 base = appRecentlyActive ? 30000 : cap;
    // The shift is bounded so that many failures cannot overflow: 900000 << 16 is about 5.9e10,
    // beyond an int but well within int64. With the application in use, 0 to 5 failures give 30,
    // 60, 120, 240, 480 and 900 s, the last cut down from 960.
    const auto shift = juce::jlimit (0, 16, failures);
    return (int) std::min (cap, base << shift);
}

int CoreSyncProcessor::getPollIntervalMs() const
{
    return computePollIntervalMs (isAppRecentlyActive(), failureCount.load());
}

bool CoreSyncProcessor::isAppRecentlyActive() const
{
    return appActiveSeen.load() && now() - lastAppActiveMs.load() < (juce::uint32) appActiveWindowMs;
}

// The interval runs from the start of the last pass, not its end, and a pass whose timestamp
// request failed counts as well.
bool CoreSyncProcessor::isInboundSyncDue() const
{
    // A pass that lost writes is due again soon, whatever woke the thread meanwhile.
    const auto interval = inboundLostWrites ? lostWritesRetryMs : getPollIntervalMs();
    return ! inboundStarted || now() - lastInboundStartMs >= (juce::uint32) interval;
}

// Asking uses up the request flag and records a fetch as started now, so call it only when the
// fetch follows at once. Due after a request, on the first call, or from 900000 ms after the last
// fetch.
bool CoreSyncProcessor::isPackFavouritesFetchDue()
{
    const auto start = now();
    const bool requested = packFavouritesRequested.exchange (false);
    if (! requested && packFavouritesFetched && start - lastPackFavouritesFetchMs <= 899999u)
        return false;
    packFavouritesFetched = true;
    lastPackFavouritesFetchMs = start;
    return true;
}

bool CoreSyncProcessor::hasOutboundEntries()
{
    return queueReader.isOpen() && (queueReader.front (2).has_value() || queueReader.front (8).has_value());
}

// Leaves authenticated alone, since both possible values count as signed in. The callback hears of
// changes only, not of each probe.
void CoreSyncProcessor::setProbedAuthState (bool reachable)
{
    const auto newState = reachable ? AuthState::loggedIn : AuthState::loggedInOffline;
    if (authState.exchange (newState) != newState && onProbedAuthState)
        onProbedAuthState (newState);
}

void CoreSyncProcessor::broadcastSyncStatus (SyncPhase newPhase)
{
    phase = newPhase;
    bus.broadcast ("syncStatus", getStatusSnapshot().encode(), {});
}

bool CoreSyncProcessor::waitUnlessExiting (int ms)
{
    if (threadShouldExit())
        return false;
    return clock.wait (*this, ms);
}

//==============================================================================
void CoreSyncProcessor::run()
{
    SV_CORE_LOG (debug, "CoreSyncProcessor: thread started");
    // Before any pass, so the vector index has centroids for the vectors this run brings.
    CoreCentroidSets::installShipped (database, centroidSetsFolder);

    if (queueFile.existsAsFile() && ! queueReader.open (queueFile))
        SV_CORE_LOG (warn, "CoreSyncProcessor: could not open queue DB on startup");

    while (! threadShouldExit())
    {
        runCycle();
        ++cycles;
    }

    queueReader.close();
    SV_CORE_LOG (debug, "CoreSyncProcessor: thread exiting");
}

void CoreSyncProcessor::runCycle()
{
    if (! authenticated.load() || static_cast<bool> (Sv::getAppOptions()[Sv::optionDisableSync]))
    {
        // A sign-in cuts this wait short through authStateChanged; turning the sync option back on
        // is noticed within 10 s.
        waitUnlessExiting (gateRetryMs);
        return;
    }

    // A queue file that does not exist yet is no obstacle: the drain returns at once and the
    // inbound pass can still run. One that exists but cannot be opened ends the cycle.
    if (! queueReader.isOpen() && queueFile.existsAsFile() && ! queueReader.open (queueFile))
    {
        waitUnlessExiting (getPollIntervalMs());
        return;
    }

    if (hasOutboundEntries())
    {
        // The probe only refreshes the online or offline state; its result does not hold back the
        // drain.
        juce::int64 ignored = -1;
        setProbedAuthState (api.requestTimeStamp (ignored) == ServerOutcome::completed);
    }

    broadcastSyncStatus (SyncPhase::updatingServer);
    drainOutbound();
    if (threadShouldExit())
        return;

    // The due check matters only for an outbound-only wake; a triggered sync or a plain timeout
    // goes straight to the inbound pass. exchange clears the flag, so one wake affects one cycle.
    if (outboundOnlyWake.exchange (false) && ! isInboundSyncDue())
    {
        broadcastSyncStatus (SyncPhase::idle);
        waitUnlessExiting (getPollIntervalMs());
        return;
    }

    if (runInboundPass())
        return;

    const auto interval = inboundLostWrites ? lostWritesRetryMs : getPollIntervalMs();
    SV_CORE_LOG (debug, "CoreSyncProcessor: next inbound sync in " + juce::String (interval / 1000) + " s");
    waitUnlessExiting (interval);
}

bool CoreSyncProcessor::runInboundPass()
{
    const auto lostWritesBefore = SqliteDB::countAllWritesFailedForLackOfSpace();
    inboundLostWrites = false;
    inboundStarted = true;
    lastInboundStartMs = now();
    juce::int64 timestamp = -1;
    const auto outcome = api.requestTimeStamp (timestamp);
    setProbedAuthState (outcome == ServerOutcome::completed);
    if (outcome != ServerOutcome::completed)
    {
        // Counted before the wait so the back-off includes this failure: with the application in
        // use, the first one waits 60 s instead of 30.
        ++failureCount;
        SV_CORE_LOG (warn, "CoreSyncProcessor: failed to get server timestamp");
        waitUnlessExiting (getPollIntervalMs());
        return true;
    }

    const auto goOn = [this] { return ! threadShouldExit() && authenticated.load(); };
    const SyncInboundPasses::ShouldStop shouldStop = [goOn] { return ! goOn(); };
    const SyncInboundPasses::Pause pauseOneSecond = [this]
    {
        if (! threadShouldExit())
            clock.wait (*this, 1000);
    };
    const SyncInboundPasses::ReportProgress reportLibraryProgress = [this]
    {
        progress = 0.7 * inbound->getLibraryProgress();
        broadcastSyncStatus (SyncPhase::syncingLibrary);
    };

    inbound->syncProducts (timestamp, shouldStop);
    const int libraryResult = inbound->syncLibrary (timestamp, shouldStop, pauseOneSecond, reportLibraryProgress);

    // Starts as non-zero so a pass stopped before the collections step cannot count as a success
    // below.
    int collectionsResult = 1;
    if (goOn())
    {
        broadcastSyncStatus (SyncPhase::syncingCollections);
        collectionsResult = inbound->syncCollections (timestamp, shouldStop, pauseOneSecond);
    }

    // goOn() is tested first because the due check uses up the request flag; a stopped pass leaves
    // the request for the next one.
    if (goOn() && isPackFavouritesFetchDue())
        inbound->syncPackFavourites();

    bool more = false;
    if (libraryResult == 0 && goOn())
    {
        progress = 0.0;
        broadcastSyncStatus (SyncPhase::groupingSounds);
        inbound->fetchVectors (shouldStop, pauseOneSecond);
        more = inbound->maintainVectorIndex (shouldStop);
    }

    // Index slices until the next poll deadline, draining new outbound changes between them.
    bool skipWait = false;
    const auto deadline = now() + (juce::uint32) getPollIntervalMs();
    while (more)
    {
        // The signed difference keeps the test right when the counter wraps. skipWait lets the
        // next cycle start at once, as the poll time has already been spent on index work.
        if (! goOn() || (juce::int32) (now() - deadline) >= 0)
        {
            skipWait = true;
            break;
        }
        drainOutbound();
        more = inbound->maintainVectorIndex (shouldStop);
    }

    progress = 0.3 * inbound->getCollectionsProgress() + 0.7 * inbound->getLibraryProgress();
    // Writes that failed for lack of space are no fault of the server: the pass is tried
    // again soon, without a back-off.
    inboundLostWrites = SqliteDB::countAllWritesFailedForLackOfSpace() != lostWritesBefore;
    database.getDatabase().checkpointPassively();
    if (inboundLostWrites)
        SV_CORE_LOG (warn, "CoreSyncProcessor: the databases could not be written for lack of disk space; the sync is "
                           "tried again in " + juce::String (lostWritesRetryMs / 1000) + " s");
    // The timestamp is published only when library and collections both gave 0 and no write was
    // lost.
    if (libraryResult == 0 && collectionsResult == 0 && ! inboundLostWrites)
    {
        failureCount = 0;
        lastServerTimestamp = timestamp;
        if (! firstSyncCompleted.exchange (true))
            SV_CORE_LOG (info, "CoreSyncProcessor: first sync completed");
        progress = 1.0;
    }
    else if (goOn() && ! inboundLostWrites)
    {
        // A pass cut short by a sign-out or a thread stop does not lengthen the back-off.
        ++failureCount;
    }

    broadcastSyncStatus (SyncPhase::idle);
    return skipWait;
}
