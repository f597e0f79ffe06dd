#include "AnalyseProcess/processManager/DualProcessManager.h"

#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>

class DualProcessManagerTest : public testing::Test
{
protected:
    /** Starts a core host and waits until its child has connected. @returns the child's id. */
    int startCoreWithChild (SpawnedProcess*& core)
    {
        core = &world.startHost();
        if (! world.waitForHostLog ("host: core started", 5000) ||
            ! world.waitForHostLog ("DualProcessManager: Child connected to parent successfully", 5000))
            return 0;
        return dualtest::DualProcessWorld::childrenOf (core->getProcessId())[0];
    }

    juce::String hostLogText() const { return world.readHostLog().joinIntoString ("\n"); }

    dualtest::DualProcessWorld world;
    dualtest::LogCollector log;
};

TEST_F (DualProcessManagerTest, roleComesFromTheWholeChildArgument)
{
    EXPECT_TRUE (DualProcessManager::isGoingToBeChild ("--child --uuid 0a1b"));
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("/home/u/Samples/my--child-kit/kick.wav"));
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("stemvault://search?q=--child"));
    EXPECT_FALSE (DualProcessManager::isGoingToBeChild ("\"/home/u/a b/--child\""));
}

TEST_F (DualProcessManagerTest, uuidIsTheTokenAfterTheFirstUuidOptionThatHasOne)
{
    EXPECT_EQ (DualProcessManager::extractUUID ("--child --uuid 00ff --uuid 11ee"), "00ff");
    EXPECT_EQ (DualProcessManager::extractUUID ("--child --uuid"), "");
    EXPECT_EQ (DualProcessManager::extractUUID ("--child"), "");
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
    ASSERT_TRUE (core.openPipe (KeepAlivePipe::nameFor (uuid.toString())).wasOk());

    DualProcessTiming timing;
    timing.forcedExitEnabled = false; // this test process plays the child
    DualProcessManager child ("Stemvault Core", world.childName, timing);
    child.setLogCallback (log.callback());
    ASSERT_TRUE (child.initialize ("--child --uuid " + uuid.toString()));
    EXPECT_EQ (DualProcessManager::getProcessUUID(), uuid);
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return core.getHeartbeatCount() > 0; }, 3000));

    child.shutdown (2000);
    EXPECT_EQ (log.count ("DualProcessManager: Shutdown complete"), 1);
    EXPECT_FALSE (child.initialize ("--child --uuid " + uuid.toString()));
    EXPECT_EQ (log.count ("W DualProcessManager: Already initialized or shutting down"), 1);
}

TEST_F (DualProcessManagerTest, secondCoreHandsItsParametersToTheFirstAndQuits)
{
    SpawnedProcess* first = nullptr;
    ASSERT_NE (startCoreWithChild (first), 0) << hostLogText();

    const auto lockFile = world.temp.getChildFile ("data/Stemvault/Stemvault Core.lock");
    EXPECT_EQ (dualtest::modeOf (lockFile), 0600);
    EXPECT_EQ (lockFile.getSize(), 0);

    auto& second = world.startHost ({"--server", "dev", "stemvault://items/loop 1"});
    ASSERT_TRUE (
        world.waitForHostLog ("core W DualProcessManager: another Core is running (single-instance lock held by "
                              "another process); quitting",
                              5000))
        << hostLogText();
    ASSERT_TRUE (world.waitForHostLog ("host: anotherInstanceStarted: ", 5000)) << hostLogText();
    EXPECT_EQ (dualtest::countContaining (world.readHostLog(),
                                          "host: anotherInstanceStarted: --server dev \"stemvault://items/loop 1\""),
               1)
        << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return ! second.isRunning(); }, 5000));
    EXPECT_TRUE (first->isRunning());
    EXPECT_EQ (dualtest::countContaining (world.readHostLog(), "Initializing as parent process"), 1);
}

TEST_F (DualProcessManagerTest, killedChildIsRestartedWithGrowingDelays)
{
    SpawnedProcess* core = nullptr;
    int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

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
        ASSERT_TRUE (world.waitForHostLog ("core I Child disconnected", 3000, i + 1)) << hostLogText();
        ASSERT_TRUE (world.waitForHostLog (expected[i], 3000)) << hostLogText();
        if (i < 4)
        {
            ASSERT_TRUE (world.waitForHostLog ("Child connected to parent successfully", 5000, i + 2)) << hostLogText();
            child = dualtest::DualProcessWorld::waitForNewChild (core->getProcessId(), {child}, 1000);
            ASSERT_NE (child, 0);
        }
    }
}

TEST_F (DualProcessManagerTest, childWithABlockedMessageThreadIsCaughtByMissedHeartbeats)
{
    const svtest::ScopedEnvironmentVariable block ("SV_HOST_BLOCK_MS", "6000");
    const svtest::ScopedEnvironmentVariable once ("SV_HOST_BLOCK_ONCE",
                                                  world.temp.getChildFile ("blocked").getFullPathName());
    SpawnedProcess* core = nullptr;
    const int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    ASSERT_TRUE (world.waitForHostLog ("core W Too many missed heartbeats from child", 8000)) << hostLogText();
    const auto lines = world.readHostLog();
    const auto firstLoss = lines.indexOf ("core I Child disconnected");
    const auto missed = lines.indexOf ("core W Too many missed heartbeats from child");
    EXPECT_TRUE (firstLoss < 0 || firstLoss > missed) << hostLogText();

    EXPECT_TRUE (world.waitForHostLog ("Child connected to parent successfully", 5000, 2)) << hostLogText();
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
}

TEST_F (DualProcessManagerTest, childOfAKilledCoreQuitsOnItsOwn)
{
    SpawnedProcess* core = nullptr;
    const int child = startCoreWithChild (core);
    ASSERT_NE (child, 0) << hostLogText();

    core->kill();
    EXPECT_TRUE (world.waitForHostLog ("child I Connection to parent lost", 6000)) << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return dualtest::DualProcessWorld::hasEnded (child); }, 10000));
}

TEST_F (DualProcessManagerTest, analysisProcessLeftByAnEarlierCoreIsEnded)
{
    const int orphan = world.startAdoptedChild();
    ASSERT_GT (orphan, 0);
    ASSERT_FALSE (dualtest::DualProcessWorld::hasEnded (orphan));

    SpawnedProcess* core = nullptr;
    ASSERT_NE (startCoreWithChild (core), 0) << hostLogText();
    EXPECT_EQ (dualtest::countContaining (
                   world.readHostLog(),
                   "core W DualProcessManager: ended 1 analysis process(es) left running by an earlier Core"),
               1)
        << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return dualtest::DualProcessWorld::hasEnded (orphan); }, 2000));
}

TEST_F (DualProcessManagerTest, lockFolderThatCannotBeMadeStillLetsTheCoreStart)
{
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

    ASSERT_EQ (::kill (core->getProcessId(), SIGTERM), 0);
    ASSERT_TRUE (world.waitForHostLog ("core I DualProcessManager: Shutdown complete", 5000)) << hostLogText();
    const auto lines = world.readHostLog();
    EXPECT_EQ (dualtest::countContaining (lines, "child I Received shutdown signal from parent"), 1);
    EXPECT_EQ (dualtest::countContaining (lines, "core I ProcessManager: Child exited gracefully during shutdown"), 1);
    EXPECT_EQ (dualtest::countContaining (lines, "force killing"), 0);
    EXPECT_EQ (dualtest::countContaining (lines, "delay (restart #"), 0) << hostLogText();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return ! core->isRunning(); }, 5000));
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
}
