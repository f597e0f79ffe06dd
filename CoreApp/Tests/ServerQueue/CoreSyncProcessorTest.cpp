/*
 * Checks when the sync thread runs a cycle, what that cycle does and how long it waits afterwards.
 * Typically a test builds the processor, sets the pass hooks, scripted answers and hold threshold,
 * and only then starts the thread, which uses them as it runs. The test clock lets waits below the
 * threshold run out and holds the longer ones, so a held clock marks the point where recorded
 * waits, statuses and pass counts can be compared. A trigger, queue insert or sign-in can then end
 * the held wait.
 */
#include "ServerQueue/CoreSyncProcessor.h"

#include "CentroidSetTestSupport.h"
#include "SyncProcessorTestWorld.h"
#include "Files/SvOutOfSpace.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace svtest;

namespace
{
class CoreSyncProcessorTest : public SyncProcessorTestWorld
{
protected:
    static int count (const std::vector<int>& waits, int ms)
    {
        return (int) std::count (waits.begin(), waits.end(), ms);
    }

    void scriptTimestamp (int status)
    {
        server.setScriptedAnswer (devcloud::Port::api, "/api/timestamp.xml", answer (status, "<error/>"));
    }
};
} // namespace

// The active interval is 30000 ms doubled per failure: three failures give 240000, and five would
// give 960000, so the cap of 900000 applies. Twenty would give over 31 thousand million, more than
// a 32-bit int holds, so the cap has to work without overflow.
TEST_F (CoreSyncProcessorTest, thePollIntervalDoublesPerFailureWhileActiveAndIsCapped)
{
    struct Case
    {
        int failures, active, idle;
    };
    for (const auto& c :
         {Case{0, 30000, 900000}, Case{1, 60000, 900000}, Case{2, 120000, 900000}, Case{3, 240000, 900000},
          Case{4, 480000, 900000}, Case{5, 900000, 900000}, Case{20, 900000, 900000}})
    {
        EXPECT_EQ (CoreSyncProcessor::computePollIntervalMs (true, c.failures), c.active) << c.failures;
        EXPECT_EQ (CoreSyncProcessor::computePollIntervalMs (false, c.failures), c.idle) << c.failures;
    }
}

TEST_F (CoreSyncProcessorTest, theThreadInstallsTheShippedCentroidSetsWhenItStarts)
{
    ASSERT_TRUE (centroidSetsFolder.createDirectory());
    for (auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
        ASSERT_TRUE (CentroidSetFile::write (randomCentroidSet (feature, 64, (unsigned) feature),
                                             centroidSetsFolder.getChildFile (toString (feature) + ".svvc"))
                         .wasOk());
    auto& sync = makeProcessor();
    sync.start();
    juce::StringArray lines;
    EXPECT_TRUE (eventually ([&]
    {
        // Lines are gathered over all polls; the wait ends at the first poll that finds one, and
        // the check below then wants exactly one summary.
        lines.addArray (logLinesWith ("CoreCentroidSets: "));
        return ! lines.isEmpty();
    }));
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].contains ("CoreCentroidSets: 2 files in zaziz, 2 installed, 0 already present, 0 unreadable"))
        << lines[0];
    auto* vectors = database->getVectorsTable();
    const int engine = vectors->engineId (VectorsTable::serverZezevaru);
    EXPECT_EQ (vectors->centroidSetsFor (engine, VectorFeature::harmony).size(), 1u);
    EXPECT_EQ (vectors->centroidSetsFor (engine, VectorFeature::rhythm).size(), 1u);
}

// The thread is not started here, so these are the values from construction; the signed-in state
// is the one makeProcessor begins with by default.
TEST_F (CoreSyncProcessorTest, aFreshInstallReportsNothingDoneYet)
{
    auto& sync = makeProcessor();
    const auto status = sync.getStatusSnapshot();
    EXPECT_FALSE (status.completedFirstSync);
    EXPECT_EQ (status.progress, 0.0);
    EXPECT_EQ (status.timestamp, 0);
    EXPECT_EQ (status.statusMessage, "");
    EXPECT_EQ (sync.getLastAuthState(), AuthState::loggedIn);
}

// The three calls come at 0, 89 and 180 seconds. The second is within ninety seconds of the first
// and does nothing; the third is 91 seconds after the second, so two wake-ups remain.
TEST_F (CoreSyncProcessorTest, appActivityWakesOncePerNinetySeconds)
{
    auto& sync = makeProcessor();
    coreLog.takeLines();
    sync.noteAppActive();
    clock.advance (89000);
    sync.noteAppActive();
    clock.advance (91000);
    sync.noteAppActive();

    const auto lines = coreLog.takeLines();
    EXPECT_EQ (linesContaining (lines, "CoreSyncProcessor: App active, polling every 30 s").size(), 2);
    EXPECT_EQ (linesContaining (lines, "CoreSyncProcessor: triggerSync requested").size(), 2);
}

TEST_F (CoreSyncProcessorTest, aQueueInsertAfterAPassDrainsWithoutAnInboundPassButATriggerRunsOne)
{
    auto& sync = makeProcessor();
    clock.holdWaitsFromMs = 600000;
    sync.start();
    ASSERT_TRUE (eventually ([&] { return passes->libraryPasses == 1 && clock.holding; }));
    EXPECT_TRUE (sync.hasCompletedFirstSync());
    EXPECT_EQ (bus.getStatuses(),
               (juce::StringArray{"Updating server", "Syncing library", "Syncing collections", "Grouping sounds", ""}));
    EXPECT_EQ (sync.getStatusSnapshot().progress, 1.0);
    EXPECT_GT (sync.getLastServerTimestamp(), 1700000000);

    bus.clear();
    clock.advance (10000);
    writer->enqueue (new ServerQueueActionUpdateItem (juce::Uuid(), "moved.wav", juce::Uuid()));
    // The row can be gone before the closing status is sent and the thread waits again, so all
    // three conditions are needed before the comparison.
    ASSERT_TRUE (eventually ([&] { return rowsAt (8) == 0 && bus.getStatuses().size() == 2 && clock.holding; }));
    EXPECT_EQ (bus.getStatuses(), (juce::StringArray{"Updating server", ""}));
    EXPECT_EQ (passes->libraryPasses.load(), 1);

    sync.triggerSync();
    EXPECT_TRUE (eventually ([&] { return passes->libraryPasses == 2; }));
}

TEST_F (CoreSyncProcessorTest, theFirstCycleRunsAnInboundPassEvenWhenWokenForTheQueue)
{
    auto& sync = makeProcessor();
    clock.holdWaitsFromMs = 600000;
    // Given before the start, so the first cycle begins with a queue wake-up pending, which on a
    // later cycle would lead to a drain without an inbound pass.
    sync.wakeUp();
    sync.start();
    EXPECT_TRUE (eventually ([&] { return passes->libraryPasses >= 1; }));
}

TEST_F (CoreSyncProcessorTest, aFailedTimestampCountsAFailureAndBroadcastsNothingMore)
{
    scriptTimestamp (500);
    auto& sync = makeProcessor();
    // Low enough to hold both the idle wait of 900000 ms and the 120000 ms wait that follows the
    // second failure.
    clock.holdWaitsFromMs = 50000;
    sync.start();
    ASSERT_TRUE (eventually ([&] { return clock.holding.load(); }));

    EXPECT_EQ (sync.getFailureCount(), 1);
    EXPECT_EQ (passes->libraryPasses.load(), 0);
    EXPECT_EQ (bus.getStatuses(), juce::StringArray{"Updating server"});
    // One failure is counted, yet the wait stays at 900000 ms because only the active interval
    // grows.
    EXPECT_EQ (clock.getWaits(), std::vector<int>{900000});
    EXPECT_EQ (sync.getLastAuthState(), AuthState::loggedInOffline);
    EXPECT_FALSE (logLinesWith ("CoreSyncProcessor: failed to get server timestamp").isEmpty());

    // While the application is in use the interval doubles per failure.
    sync.noteAppActive();
    ASSERT_TRUE (eventually ([&] { return sync.getFailureCount() == 2 && clock.holding; }));
    // Two failures while active: 30000 doubled twice.
    EXPECT_EQ (clock.getWaits().back(), 120000);
}

// A pass whose database writes failed for lack of space is no fault of the server: it counts
// no failure and the next pass comes 5 s later, until one whose writes go in.
TEST_F (CoreSyncProcessorTest, aPassThatLostWritesForLackOfSpaceIsTriedAgainSoonWithoutABackOff)
{
    auto& sync = makeProcessor();
    passes->libraryResult = 1; // as the library sync answers a pass that lost writes
    // The hook runs before its pass is added to libraryPasses, so it sees 0, 1 and 2: the first
    // two passes report a full disk, and the third clears the result and succeeds.
    passes->onLibraryPass = [&]
    {
        if (passes->libraryPasses < 2)
            database->getDatabase().noteWriteFailed (SQLITE_FULL, nullptr);
        else
            passes->libraryResult = 0;
    };
    clock.holdWaitsFromMs = 600000;
    sync.start();
    ASSERT_TRUE (eventually ([&] { return passes->libraryPasses == 3 && clock.holding; }));

    EXPECT_EQ (clock.getWaits(), (std::vector<int>{CoreSyncProcessor::lostWritesRetryMs,
                                                   CoreSyncProcessor::lostWritesRetryMs, 900000}));
    EXPECT_EQ (sync.getFailureCount(), 0);
    EXPECT_TRUE (sync.hasCompletedFirstSync());
    EXPECT_EQ (logLinesWith ("CoreSyncProcessor: the databases could not be written for lack of disk space").size(), 2);
    Sv::OutOfSpace::forgetWhereRoomIsBack (0); // the test's disk has room: nothing stays failing
}

TEST_F (CoreSyncProcessorTest, disablingSyncStopsAllTrafficAndEnablingResumesAtTheNextGateCheck)
{
    Sv::getAppOptions().setOption (Sv::optionDisableSync, true);
    auto& sync = makeProcessor();
    sync.start();
    // No hold threshold is set in this test, so the gate waits run out by themselves and the cycle
    // count keeps rising.
    ASSERT_TRUE (eventually ([&] { return sync.getCycleCount() >= 3; }));
    EXPECT_TRUE (server.getRecordedRequests().empty());
    EXPECT_EQ (passes->productPasses.load(), 0);
    EXPECT_TRUE (bus.getStatuses().isEmpty());
    for (auto wait : clock.getWaits())
        EXPECT_EQ (wait, CoreSyncProcessor::gateRetryMs);

    Sv::getAppOptions().setOption (Sv::optionDisableSync, false);
    EXPECT_TRUE (eventually ([&] { return passes->libraryPasses >= 1; }));
}

TEST_F (CoreSyncProcessorTest, aSignedOutProcessorWaitsAtTheGateUntilASignIn)
{
    auto& sync = makeProcessor (AuthState::loggedOut);
    // The gate wait itself is held, so it does not run out and let the thread look again; the
    // sign-in has to end it.
    clock.holdWaitsFromMs = CoreSyncProcessor::gateRetryMs;
    sync.start();
    ASSERT_TRUE (eventually ([&] { return clock.holding.load(); }));
    EXPECT_EQ (passes->productPasses.load(), 0);

    sync.authStateChanged (AuthState::loggedInOffline);
    EXPECT_TRUE (eventually ([&] { return passes->libraryPasses >= 1; }));
}

TEST_F (CoreSyncProcessorTest, indexUpkeepPastTheDeadlineStartsTheNextCycleAtOnce)
{
    auto& sync = makeProcessor();
    std::atomic<int> slices{0};
    // The first pass's upkeep never finishes (each slice takes 100 s); the second finishes.
    passes->maintain = [&]
    {
        clock.advance (100000);
        ++slices;
        // True asks for another slice. libraryPasses is 1 during the first upkeep, which therefore
        // goes on until the deadline, and 2 during the second, which ends after one slice.
        return passes->libraryPasses.load() < 2;
    };
    clock.holdWaitsFromMs = 600000;
    sync.start();
    ASSERT_TRUE (eventually ([&] { return passes->libraryPasses == 2 && clock.holding; }))
        << passes->libraryPasses.load() << " " << clock.getWaits().size() << " " << slices.load();

    // Nine slices of 100000 ms fill the idle interval of 900000 ms, and the second pass adds one.
    EXPECT_GE (slices.load(), 10);
    EXPECT_EQ (count (clock.getWaits(), 900000), 1) << "only after the upkeep that finished";
    // The first cycle added no wait at all, so the only one recorded belongs to the second.
    EXPECT_EQ (clock.getWaits().size(), 1u);
}

TEST_F (CoreSyncProcessorTest, resyncRequestsReachThePassesAndARefusedOneWakesNobody)
{
    auto& sync = makeProcessor();
    sync.triggerFullResync (true);
    sync.triggerPidResync();
    sync.triggerCollectionsResync();
    // The requests reach the passes in the calling thread, before the processor is started.
    EXPECT_EQ (passes->resyncs.load(), 3);

    passes->acceptMissingProducts = false;
    clock.holdWaitsFromMs = 600000;
    sync.start();
    // The requests' wake-up ends the first wait: the second pass is the one that waits.
    ASSERT_TRUE (eventually ([&] { return passes->libraryPasses == 2 && clock.holding; }));
    EXPECT_EQ (passes->favouritesFetches.load(), 1) << "the full resync asked for the favourites";
    sync.triggerPidResyncForMissingProducts (3);
    // That nothing happens cannot be waited for, so the thread gets 50 ms of real time in which a
    // wrong wake-up would show.
    juce::Thread::sleep (50);
    EXPECT_TRUE (clock.holding.load());
    EXPECT_EQ (passes->libraryPasses.load(), 2);
}
