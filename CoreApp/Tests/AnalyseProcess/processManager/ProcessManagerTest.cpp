/*
 * Runs the real launcher in this process against real child processes and follows them from launch
 * to stop or restart. The tests see progress through the collected log, the heartbeat count and
 * the child's process id, and they pump messages while they wait. Each launch logs one "IPC server
 * started" line, so waiting for the second or third of them means waiting for the first or second
 * restart. A fake data connection records what the manager tells the decoding side. The last test
 * needs no manager and checks on small shell scripts how the end of a process is judged.
 */
#include "AnalyseProcess/processManager/ProcessManager.h"

#include "AnalyseProcess/processManager/ChildDataConnection.h"
#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/OrphanedChildProcesses.h"
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Records the manager's calls and lets a test claim that the decoding side no longer reads.
// Preparing for a new child clears that claim; if it stayed set, the fresh child would be reported
// as unread as well.
struct FakeDataConnection : ChildDataConnection
{
    void prepareForNewChild() override
    {
        ++preparations;
        stoppedReading = false;
    }
    bool hasStoppedReading() override { return stoppedReading; }
    void childEnded (bool crashed) override { ends.push_back (crashed); }

    int preparations = 0;
    bool stoppedReading = false;
    // One entry for each ended child, in order: true for a crash.
    std::vector<bool> ends;
};
} // namespace

/** The core's launcher in this process, with the host program as the child, both with the
    product's own intervals: these tests count launches, restarts and preparations and test no
    time-out, and with quartered intervals a child held up for 1.25 s on a loaded machine misses
    its heartbeats and is restarted once more than the test expects. */
class ProcessManagerTest : public testing::Test
{
protected:
    // Called by each test itself and not by the fixture, so that environment variables, leftover
    // folders or a planted link can be put in place first.
    std::unique_ptr<ProcessManager> makeManager()
    {
        return std::make_unique<ProcessManager> (world.childName, log.callback(), timing,
                                                 dualtest::DualProcessWorld::getHostExecutable());
    }

    /** Launches a child and waits until its heartbeats arrive. */
    void launchListeningChild (ProcessManager& manager)
    {
        ASSERT_TRUE (manager.launchChildProcess (uuid));
        // Taken after the launch and compared with later counts, so that a heartbeat counted
        // earlier cannot pass for one of the new child.
        const int before = manager.getMonitor().getHeartbeatCount();
        ASSERT_TRUE (
            svtest::pumpMessagesUntil ([&] { return manager.getMonitor().getHeartbeatCount() > before; }, 15000))
            << log.getLines().joinIntoString ("\n");
    }

    juce::File childExecutableFolder() const
    {
        return world.getPrivateRuntimeFolder().getChildFile ("dual_process_temp");
    }

    dualtest::DualProcessWorld world;
    // Declared after the world, so it is set after anything the world's constructor sets.
    const svtest::ScopedEnvironmentVariable productChildTimings{"SV_HOST_TIME_SCALE", "1"};
    dualtest::LogCollector log;
    DualProcessTiming timing;
    const juce::Uuid uuid;
};

TEST_F (ProcessManagerTest, childRunsFromALinkInThePrivateFolderWithExactArguments)
{
    auto manager = makeManager();
    launchListeningChild (*manager);

    const auto link = childExecutableFolder().getChildFile (world.childName);
    // Read from the running process, so this checks what the child was really given and not what
    // the manager meant to pass.
    EXPECT_EQ (OrphanedChildProcesses::getArguments (manager->getChildProcessId()),
               juce::StringArray (link.getFullPathName(), "--child", "--uuid", uuid.toString()));
    EXPECT_TRUE (uuid.toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (uuid.toString().length(), 32);
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), dualtest::DualProcessWorld::getHostExecutable());

    struct stat info
    {
    };
    for (const auto& folder : {world.getPrivateRuntimeFolder(), childExecutableFolder()})
    {
        // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
        ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_mode & 07777, 0700u) << folder.getFullPathName();
        EXPECT_EQ (info.st_uid, ::geteuid());
    }
    for (const auto* end : {"_in", "_out"})
        EXPECT_EQ (dualtest::modeOf (
                       world.getPrivateRuntimeFolder().getChildFile ("dualproc_keepalive_" + uuid.toString() + end)),
                   0600);
    EXPECT_GE (log.count ("Child connected"), 1);
    EXPECT_EQ (log.count ("ProcessManager: IPC server started with pipe: dualproc_keepalive_" + uuid.toString()), 1);
}

TEST_F (ProcessManagerTest, blockingStopOfAListeningChildWaitsForItAndRemovesTheLink)
{
    auto manager = makeManager();
    launchListeningChild (*manager);
    const int child = manager->getChildProcessId();

    // Returns only when the child has ended, so the checks that follow look at the log and the
    // process without waiting.
    manager->terminateChildProcess (2000);
    EXPECT_EQ (log.count ("ProcessManager: Child exited gracefully during shutdown"), 1);
    EXPECT_EQ (log.count ("force killing"), 0);
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
    EXPECT_EQ (log.count ("ProcessManager: Deleted child executable: "), 1);
    EXPECT_FALSE (childExecutableFolder().getChildFile (world.childName).isSymbolicLink());

    // Lets messages still queued after the stop be handled before the check.
    svtest::pumpMessagesFor (300);
    EXPECT_EQ (manager->getChildProcessId(), 0) << "a blocking stop is never followed by a restart";
}

TEST_F (ProcessManagerTest, blockingStopKillsAChildThatCannotQuit)
{
    // Both variables must be set before the launch, since the child receives its environment then.
    const svtest::ScopedEnvironmentVariable block ("SV_HOST_BLOCK_MS", "5000");
    const svtest::ScopedEnvironmentVariable once ("SV_HOST_BLOCK_ONCE",
                                                  world.temp.getChildFile ("blocked").getFullPathName());
    auto manager = makeManager();
    launchListeningChild (*manager);
    // Without this wait the stop could reach the child before it blocks, and it would quit in
    // time.
    ASSERT_TRUE (world.waitForHostLog ("host: blocking the message thread", 10000));
    const int child = manager->getChildProcessId();

    // The 500 ms of grace run out while the child is held up for 5000 ms, so the manager has to
    // kill it.
    manager->terminateChildProcess (500);
    EXPECT_EQ (log.count ("ProcessManager: Child didn't exit gracefully - force killing"), 1);
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (child));
}

TEST_F (ProcessManagerTest, decodeSideThatStopsReadingGetsAFreshChild)
{
    // Declared before the manager and so destroyed after it; the manager holds only a pointer to
    // it.
    FakeDataConnection decodeSide;
    auto manager = makeManager();
    // Set before the launch, so that the first child is counted in `preparations` too.
    manager->setChildDataConnection (&decodeSide);
    launchListeningChild (*manager);
    EXPECT_EQ (decodeSide.preparations, 1);
    const int first = manager->getChildProcessId();

    decodeSide.stoppedReading = true;
    ASSERT_TRUE (log.waitFor ("Core stopped reading the analysis process's data connection - restarting the analysis "
                              "process",
                              10000));
    // The first such line came from the original launch, the second belongs to the replacement.
    ASSERT_TRUE (log.waitFor ("ProcessManager: IPC server started", 15000, 2));
    EXPECT_EQ (decodeSide.preparations, 2);
    EXPECT_NE (manager->getChildProcessId(), first);
    EXPECT_TRUE (dualtest::DualProcessWorld::hasEnded (first));
    // The original launch is not a restart, so numbering begins at 1, and with no restart before
    // it nothing counts as quick.
    EXPECT_EQ (log.count ("ProcessManager: Using 1s delay (restart #1, quick restarts: 0)"), 1);

    // Read after the relaunch, so only further heartbeats, sent by the new child, can end the
    // wait.
    const int heartbeats = manager->getMonitor().getHeartbeatCount();
    EXPECT_TRUE (
        svtest::pumpMessagesUntil ([&] { return manager->getMonitor().getHeartbeatCount() > heartbeats; }, 15000));
    manager->setChildDataConnection (nullptr);
}

TEST_F (ProcessManagerTest, restartRequestedWhileOneIsUnderWayIsIgnored)
{
    auto manager = makeManager();
    launchListeningChild (*manager);

    // No messages are pumped between the two calls, so the first restart is still under way at the
    // second. A single delay line at the end shows that only one restart was scheduled.
    manager->restartChild();
    manager->restartChild();
    EXPECT_EQ (log.count ("ProcessManager: Ignoring restart request - one is already under way"), 1);
    EXPECT_TRUE (log.waitFor ("ProcessManager: IPC server started", 15000, 2));
    EXPECT_EQ (log.count ("delay (restart #"), 1);
}

TEST_F (ProcessManagerTest, staleChildFolderIsClearedWhenTheManagerIsMade)
{
    ASSERT_TRUE (childExecutableFolder().createDirectory().wasOk());
    // A file inside shows that a folder that is not empty is removed as well.
    ASSERT_TRUE (childExecutableFolder().getChildFile ("leftover").replaceWithText ("x"));

    auto manager = makeManager();
    EXPECT_EQ (log.count ("ProcessManager: Cleaned up stale child executable directory"), 1);
    EXPECT_FALSE (childExecutableFolder().exists());
}

TEST_F (ProcessManagerTest, plantedRuntimeFolderOfAnotherOwnerIsRefused)
{
    // As root the planted folder can belong to another user; otherwise a link to a folder stands in.
    const auto planted = world.getPrivateRuntimeFolder();
    ASSERT_TRUE (planted.isDirectory());
    // Only a process with the right to give files away gets past this; for other users chown fails
    // and the link is made instead.
    if (::chown (planted.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
    {
        // The real folder has to go first, since the link takes its path.
        planted.deleteRecursively();
        ASSERT_TRUE (world.temp.getChildFile ("elsewhere").createDirectory().wasOk());
        // Makes `planted` a link that points to "elsewhere", not the other way round. The target
        // belongs to this user, so a refusal must be due to the link itself.
        ASSERT_TRUE (world.temp.getChildFile ("elsewhere").createSymbolicLink (planted, true));
    }

    auto manager = makeManager();
    EXPECT_FALSE (manager->launchChildProcess (uuid));
    EXPECT_EQ (log.count ("ProcessManager: Failed to create temp directory for child executable"), 1);
    EXPECT_EQ (log.count ("ProcessManager: Failed to launch child process"), 1);
    EXPECT_EQ (manager->getChildProcessId(), 0);
    // Looks through the link as well, so a folder made inside "elsewhere" would be noticed.
    EXPECT_FALSE (planted.getChildFile ("dual_process_temp").exists());
}

// A child killed from outside (or ending by itself) did not crash; one that died of a fault
// signal did, and so did one whose crash handler reported it before ending it with SIGKILL.
TEST_F (ProcessManagerTest, theDataConnectionIsToldWhetherTheChildCrashedOrWasKilled)
{
    FakeDataConnection decodeSide;
    const auto report = world.getPrivateRuntimeFolder().getSiblingFile ("crash_report.txt");
    auto manager = makeManager();
    manager->setCrashReport (report);
    manager->setChildDataConnection (&decodeSide);
    launchListeningChild (*manager);

    // Both rounds end the child with the same SIGKILL; only the report, written in the second
    // round, makes the difference between false and true.
    for (const bool reported : {false, true})
    {
        // Read again in each round, because the restart has replaced the child.
        const int child = manager->getChildProcessId();
        // Written before the kill, with the id of the very child that is about to end, so that it
        // is there when the manager judges the end.
        if (reported)
            ASSERT_TRUE (report.replaceWithText ("Version:1\r\nProcess:Core analysis [" + juce::String (child) +
                                                 "]\r\nSignal:11\r\n"));
        ASSERT_EQ (::kill (child, SIGKILL), 0);
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return decodeSide.ends.size() == (reported ? 2u : 1u); }, 15000))
            << log.getLines().joinIntoString ("\n");
        EXPECT_EQ (decodeSide.ends.back(), reported);
        // Launch 1 was the original, 2 follows the first kill and 3 the second. Without this wait
        // the second round could begin before there is a new child to kill.
        ASSERT_TRUE (log.waitFor ("ProcessManager: IPC server started", 15000, reported ? 3 : 2));
    }
    manager->setChildDataConnection (nullptr);
}

TEST (SpawnedProcessTest, onlyAFaultSignalCountsAsACrash)
{
    // `$$` is the shell's own id, so each script ends itself by the signal. An exit code other
    // than 0 is no crash either.
    const std::pair<const char*, bool> cases[] = {
        {"kill -SEGV $$", true}, {"kill -ABRT $$", true}, {"kill -KILL $$", false}, {"kill -TERM $$", false}, {"exit 3", false}};
    for (const auto& [script, crash] : cases)
    {
        SCOPED_TRACE (script);
        std::unique_ptr<SpawnedProcess> process;
        ASSERT_TRUE (SpawnedProcess::start ({"/bin/sh", "-c", script}, {}, process).wasOk());
        // How the process ended is known only once it no longer runs.
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! process->isRunning(); }, 10000));
        EXPECT_EQ (process->endedByCrash(), crash);
    }
}
