/*
 * Tests the pairing of a Core with its analysis child at two levels. The first tests call
 * DualProcessManager inside the test process, for argument parsing and the child role; the others
 * start real host processes, kill, block or stop them, and follow what happens through the log
 * that both roles append to. startCoreWithChild brings a pair up, and the steps after it wait for
 * log lines rather than for fixed times.
 */
#include "AnalyseProcess/processManager/DualProcessManager.h"

#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

/** Core hosts and their children run with the product's own intervals, except in the tests of
    a time-out, which halve them: with the quartered intervals of the other process tests a child
    held up for 1.25 s on a loaded machine misses its heartbeats and is restarted, which the tests
    that count restarts would see. */
class DualProcessManagerTest : public testing::Test
{
protected:
    /** For the tests of a time-out: the hosts started afterwards halve every interval. */
    void halveIntervals() { halvedIntervals.emplace ("SV_HOST_TIME_SCALE", "0.5"); }

    /** Starts a core host and waits until its child has connected. @returns the child's id. */
    int startCoreWithChild (SpawnedProcess*& core)
    {
        core = &world.startHost();
        if (! world.waitForHostLog ("host: core started", 15000) ||
            ! world.waitForHostLog ("DualProcessManager: Child connected to parent successfully", 15000))
            return 0;
        // juce::Array returns 0 for an index out of range, so a child that is already gone gives
        // the same 0 as a time-out.
        return dualtest::DualProcessWorld::childrenOf (core->getProcessId())[0];
    }

    juce::String hostLogText() const { return world.readHostLog().joinIntoString ("\n"); }

    dualtest::DualProcessWorld world;
    // Has to follow world, whose constructor sets the scale to 0.25; this later value replaces it,
    // and halvedIntervals can replace it in turn. Hosts inherit the environment when they start,
    // so halveIntervals has no effect on one already running.
    const svtest::ScopedEnvironmentVariable productIntervals{"SV_HOST_TIME_SCALE", "1"};
    std::optional<svtest::ScopedEnvironmentVariable> halvedIntervals;
    dualtest::LogCollector log;
};

TEST_F (DualProcessManagerTest, roleComesFromTheWholeChildArgument)
{
    EXPECT_TRUE (DualProcessManager::isGoingToBeChild ("--child --uuid 0a1b"));
    // A search for the bare text would turn a launch with this path or link into a child process.
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("/home/u/Samples/my--child-kit/kick.wav"));
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("stemvault://search?q=--child"));
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("\"/home/u/a b/--child\""));
}

TEST_F (DualProcessManagerTest, uuidIsTheTokenAfterTheFirstUuidOptionThatHasOne)
{
    EXPECT_EQ (DualProcessManager::extractUUID ("--child --uuid 00ff --uuid 11ee"), "00ff");
    EXPECT_EQ (DualProcessManager::extractUUID ("--child --uuid"), "");
    EXPECT_EQ (DualProcessManager::extractUUID ("--child"), "");
    // Option and value have to be separate arguments; the form with an equals sign is not
    // recognised.
    EXPECT_EQ (DualProcessManager::extractUUID ("--uuid=00ff --child"), "");
}

TEST_F (DualProcessManagerTest, childWithoutUuidRefusesToStart)
{
    for (const auto* commandLine : {"--child", "--child --uuid", "stemvault://item/1 --child --uuid"})
    {
        DualProcessManager manager ("Stemvault Core", world.childName);
        manager.setLogCallback (log.callback());
        EXPECT_FALSE (manager.initialize (commandLine)) << commandLine;
        EXPECT_TRUE (manager.isChild());
    }
    EXPECT_EQ (log.count ("W DualProcessManager: No UUID provided to child"), 3);
    EXPECT_EQ (log.count ("single-instance"), 0) << "a child never takes the single-instance lock";
}

TEST_F (DualProcessManagerTest, childConnectsHeartbeatsAndCannotBeInitialisedAgainAfterShutdown)
{
    const juce::Uuid uuid;
    ChildHealthMonitor core ({}, {});
    // The test plays the Core here. The pipe, named after the UUID, is opened first so that the
    // child finds it when it connects.
    ASSERT_TRUE (core.openPipe (KeepAlivePipe::nameFor (uuid.toString())).wasOk());

    DualProcessTiming timing;
    timing.forcedExitEnabled = false; // this test process plays the child
    DualProcessManager child ("Stemvault Core", world.childName, timing);
    child.setLogCallback (log.callback());
    ASSERT_TRUE (child.initialize ("--child --uuid " + uuid.toString()));
    EXPECT_EQ (DualProcessManager::getProcessUUID(), uuid);
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return core.getHeartbeatCount() > 0; }, 10000));

    child.shutdown (2000);
    EXPECT_EQ (log.count ("DualProcessManager: Shutdown complete"), 1);
    // Shutdown is final: the same manager can't be started again, even with a valid UUID.
    EXPECT_FALSE (child.initialize ("--child --uuid " + uuid.toString()));
    EXPECT_EQ (log.count ("W DualProcessManager: Already initialized or shutting down"), 1);
}

TEST_F (DualProcessManagerTest, secondCoreHandsItsParametersToTheFirstAndQuits)
{
    SpawnedProcess* first = nullptr;
    // The first Core has to be up before the second starts, or either could win the lock.
    ASSERT_NE (startCoreWithChild (first), 0) << hostLogText();

    const auto lockFile = world.temp.getChildFile ("data/Stemvault/Stemvault Core.lock");
    EXPECT_EQ (dualtest::modeOf (lockFile), 0600);
    EXPECT_EQ (lockFile.getSize(), 0);

    // The last argument contains a space, so it must arrive quoted to remain one argument.
    auto& second = world.startHost ({"--server", "dev", "stemvault://items/loop 1"});
    ASSERT_TRUE (
        world.waitForHostLog ("core W DualProcessManager: another Core is running (single-instance lock held by "
                              "another process); quitting",
                              15000))
        << hostLogText();
    // Waits for the prefix alone, then checks the whole line, so a wrong command line fails at
    // once instead of running into the time-out.
    ASSERT_TRUE (world.waitForHostLog ("host: anotherInstanceStarted: ", 15000)) << hostLogText();
    EXPECT_EQ (dualtest::countContaining (world.readHostLog(),
                                          "host: anotherInstanceStarted: --server dev \"stemvault://items/loop 1\""),
               1)
        << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return ! second.isRunning(); }, 15000));
    EXPECT_TRUE (first->isRunning());
    EXPECT_EQ (dualtest::countContaining (world.readHostLog(), "Initializing as parent process"), 1);
}

TEST_F (DualProcessManagerTest, killedChildIsRestartedWithGrowingDelays)
{
    SpawnedProcess* core = nullptr;
    int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    // The delay stays at 1 s for up to three quick restarts and jumps to 20 s at the fourth.
    const char* const expected[] = {
        "ProcessManager: Using 1s delay (restart #1, quick restarts: 0)",
        "ProcessManager: Using 1s delay (restart #2, quick restarts: 1)",
        "ProcessManager: Using 1s delay (restart #3, quick restarts: 2)",
        "ProcessManager: Using 1s delay (restart #4, quick restarts: 3)",
        "ProcessManager: Using 20s delay (restart #5, quick restarts: 4)",
    };
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ (::kill (child, SIGKILL), 0);
        // Log lines accumulate, so round i needs i + 1 disconnections. Connections need i + 2,
        // because the one from startCoreWithChild is already there: after the first kill, 1
        // disconnection and 2 connections.
        ASSERT_TRUE (world.waitForHostLog ("core I Child disconnected", 10000, i + 1)) << hostLogText();
        ASSERT_TRUE (world.waitForHostLog (expected[i], 10000)) << hostLogText();
        // The last round ends at the logged delay, without sitting through the 20 s.
        if (i < 4)
        {
            ASSERT_TRUE (world.waitForHostLog ("Child connected to parent successfully", 15000, i + 2)) << hostLogText();
            // The killed process is passed as known so that its id can't be taken for the
            // replacement's.
            child = dualtest::DualProcessWorld::waitForNewChild (core->getProcessId(), {child}, 5000);
            ASSERT_NE (child, 0);
        }
    }
}

TEST_F (DualProcessManagerTest, childWithABlockedMessageThreadIsCaughtByMissedHeartbeats)
{
    // Halved, the child stops its heartbeats once its message thread has been silent for 5 s, and
    // the core misses them 2.5 s later: the block lasts well beyond both.
    halveIntervals();
    const svtest::ScopedEnvironmentVariable block ("SV_HOST_BLOCK_MS", "12000");
    // The first child creates the marker and blocks; its replacement finds the marker, stays
    // responsive and can make the second connection awaited below.
    const svtest::ScopedEnvironmentVariable once ("SV_HOST_BLOCK_ONCE",
                                                  world.temp.getChildFile ("blocked").getFullPathName());
    SpawnedProcess* core = nullptr;
    const int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    ASSERT_TRUE (world.waitForHostLog ("core W Too many missed heartbeats from child", 30000)) << hostLogText();
    const auto lines = world.readHostLog();
    // indexOf compares whole lines and gives -1 when there is none. A disconnection logged before
    // the missed heartbeats would mean that something else had ended the connection first.
    const auto firstLoss = lines.indexOf ("core I Child disconnected");
    const auto missed = lines.indexOf ("core W Too many missed heartbeats from child");
    EXPECT_TRUE (firstLoss < 0 || firstLoss > missed) << hostLogText();

    EXPECT_TRUE (world.waitForHostLog ("Child connected to parent successfully", 15000, 2)) << hostLogText();
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
}

TEST_F (DualProcessManagerTest, childOfAKilledCoreQuitsOnItsOwn)
{
    halveIntervals();
    SpawnedProcess* core = nullptr;
    const int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    // A killed Core sends no shutdown signal, so the child has to notice the lost connection by
    // itself.
    core->kill();
    EXPECT_TRUE (world.waitForHostLog ("child I Connection to parent lost", 20000)) << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return dualtest::DualProcessWorld::hasEnded (child); }, 30000));
}

TEST_F (DualProcessManagerTest, analysisProcessLeftByAnEarlierCoreIsEnded)
{
    const int orphan = world.startAdoptedChild();
    ASSERT_GT (orphan, 0);
    // Makes sure the leftover is alive beforehand; otherwise its absence at the end would prove
    // nothing.
    ASSERT_FALSE (dualtest::DualProcessWorld::hasEnded (orphan));

    SpawnedProcess* core = nullptr;
    ASSERT_NE (startCoreWithChild (core), 0) << hostLogText();
    EXPECT_EQ (dualtest::countContaining (
                   world.readHostLog(),
                   "core W DualProcessManager: ended 1 analysis process(es) left running by an earlier Core"),
               1)
        << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return dualtest::DualProcessWorld::hasEnded (orphan); }, 10000));
}

TEST_F (DualProcessManagerTest, lockFolderThatCannotBeMadeStillLetsTheCoreStart)
{
    // With a file where the data folder belongs, the lock can't be made; the Core warns and runs
    // without it rather than refusing to start.
    world.temp.getChildFile ("data").replaceWithText ("not a folder");
    SpawnedProcess* core = nullptr;
    ASSERT_NE (startCoreWithChild (core), 0) << hostLogText();
    EXPECT_EQ (dualtest::countContaining (world.readHostLog(),
                                          "core W DualProcessManager: single-instance lock could not be taken (can't "
                                          "create " +
                                              world.temp.getChildFile ("data/Stemvault").getFullPathName() +
                                              "); starting without it"),
               1)
        << hostLogText();
}

TEST_F (DualProcessManagerTest, coreShutdownStopsItsChildWithoutKillingIt)
{
    SpawnedProcess* core = nullptr;
    const int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    // The host's signal watcher turns SIGTERM into quit(), and the host's shutdown then destroys
    // the manager, which stops the child.
    ASSERT_EQ (::kill (core->getProcessId(), SIGTERM), 0);
    ASSERT_TRUE (world.waitForHostLog ("core I DualProcessManager: Shutdown complete", 15000)) << hostLogText();
    const auto lines = world.readHostLog();
    EXPECT_EQ (dualtest::countContaining (lines, "child I Received shutdown signal from parent"), 1);
    EXPECT_EQ (dualtest::countContaining (lines, "core I ProcessManager: Child exited gracefully during shutdown"), 1);
    EXPECT_EQ (dualtest::countContaining (lines, "force killing"), 0);
    // An exit that the Core asked for must not be taken for a crash and trigger a restart.
    EXPECT_EQ (dualtest::countContaining (lines, "delay (restart #"), 0) << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return ! core->isRunning(); }, 15000));
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
}
