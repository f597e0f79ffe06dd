/*
 * Runs the life of one child process: it finds or creates the executable, launches it, opens the
 * keep-alive pipe, and later stops or restarts it. The monitor's restart callback and the
 * watcher's exit report both lead to restartChild, which stops the old child, waits out the
 * back-off and launches again with the same uuid. One timer serves the grace period and the
 * restart delay in turn, and the flags terminating and restartPending tell timerCallback which of
 * them has run out. The state has no lock, so everything but the exit callback belongs on the
 * message thread.
 */
#include "AnalyseProcess/processManager/ProcessManager.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/processManager/ChildDataConnection.h"
#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "Files/SvFileLocations.h"

namespace
{
constexpr int quickRestartWindowMs = 10000;
constexpr int executableCleanupDelayMs = 100;

const char* const childExecutableFolderName = "dual_process_temp";

/** "dual_process_temp" in the user's private runtime folder, both created 0700 when missing;
    refused when another user owns either, one of them is a link, or the runtime folder
    itself is not safe. */
juce::Result prepareChildExecutableFolder (juce::File& folder)
{
    const auto runtime = SvPrivateRuntimeFolder::forCurrentUser();
    if (auto result = runtime.prepare(); result.failed())
        return result;
    folder = runtime.getFolder().getChildFile (childExecutableFolderName);
    return SvPrivateRuntimeFolder (folder).prepare();
}
} // namespace

ProcessManager::ProcessManager (const juce::String& name, ProcessLogCallback logCallback, DualProcessTiming timingToUse,
                                juce::File coreExecutable)
    : log (std::move (logCallback)), timing (std::move (timingToUse)), childName (name),
      executablePath (coreExecutable != juce::File()
                          ? coreExecutable
                          : juce::File::getSpecialLocation (juce::File::currentExecutableFile)),
      monitor (std::make_unique<ChildHealthMonitor> (log, timing)), backoff (timing.scaled (quickRestartWindowMs))
{
    // Leftovers of an earlier run go before this object creates a link of its own in the same
    // folder.
    cleanupStaleChildExecutables();
    monitor->setRestartCallback (
        [this]
        {
            // Stopping a child disconnects the monitor with notification; these flags keep that
            // loss from being taken for a failure and starting a new child.
            if (! terminating && ! stoppedForGood)
                restartChild();
        });
}

ProcessManager::~ProcessManager()
{
    stopTimer();
    // If a graceful stop is already under way, this call ends it at once by force.
    terminateChildProcess();
    cancelPendingUpdate();
}

void ProcessManager::info (const juce::String& text) const
{
    if (log)
        log (ProcessLogLevel::info, text);
}

void ProcessManager::warn (const juce::String& text) const
{
    if (log)
        log (ProcessLogLevel::warning, text);
}

void ProcessManager::setChildDataConnection (ChildDataConnection* connection)
{
    dataConnection = connection;
    monitor->setDataConnection (connection);
}

int ProcessManager::getChildProcessId() const
{
    return childProcess != nullptr ? childProcess->getProcessId() : 0;
}

void ProcessManager::cleanupStaleChildExecutables()
{
    const auto runtime = SvPrivateRuntimeFolder::forCurrentUser();
    const auto folder = runtime.getFolder().getChildFile (childExecutableFolderName);
    // The runtime folder is checked before anything inside it is touched; having nothing to clean
    // up is no reason for a warning.
    if (runtime.verify().failed() || ! folder.isDirectory())
        return;

    // Only a folder of our own is emptied; anything else is left for the launch to refuse.
    if (SvPrivateRuntimeFolder (folder).prepare().wasOk() && folder.deleteRecursively())
        info ("ProcessManager: Cleaned up stale child executable directory");
    else
        warn ("ProcessManager: Could not clean up temp directory (may be in use)");
}

juce::File ProcessManager::createOrGetChildExecutable()
{
    if (! executablePath.existsAsFile())
    {
        warn ("ProcessManager: Executable file does not exist: " + executablePath.getFullPathName());
        return {};
    }
    if (childExecutable != juce::File() && childExecutable.existsAsFile())
        return childExecutable;

    const auto fileName = childName + executablePath.getFileExtension();
    const auto preInstalled = executablePath.getSiblingFile (fileName);
    // A file installed beside the core wins over a link: for the name "Worker" and the core
    // /opt/app/Core that is /opt/app/Worker. The last test matters when the child's name equals
    // the core's own, as the sibling would then be the core itself.
    if (childName.isNotEmpty() && preInstalled.existsAsFile() && preInstalled != executablePath)
    {
        info ("ProcessManager: Using pre-installed child executable: " + preInstalled.getFullPathName());
        childExecutable = preInstalled;
        ownsChildExecutable = false;
        return childExecutable;
    }
    if (childName.isEmpty())
    {
        info ("ProcessManager: Child process name is empty");
        // Returned without being stored or marked as owned, so the cleanup can never delete the
        // core's own executable.
        return executablePath;
    }

    juce::File folder;
    if (const auto folderResult = prepareChildExecutableFolder (folder); folderResult.failed())
    {
        warn ("ProcessManager: Failed to create temp directory for child executable");
        warn ("ProcessManager: " + folderResult.getErrorMessage());
        // The empty file turns into an empty path, which SpawnedProcess::start refuses, so the
        // launch fails there.
        return {};
    }

    const auto target = folder.getChildFile (fileName);
    // exists() follows links and is false for one whose target is gone, hence the second test;
    // without it a dangling link would stay in the way.
    if (target.exists() || target.isSymbolicLink())
    {
        if (target.isSymbolicLink() && target.getLinkedTarget() == executablePath)
        {
            info ("ProcessManager: Reusing existing symbolic link");
            childExecutable = target;
            ownsChildExecutable = true;
            return childExecutable;
        }
        info ("ProcessManager: Removing stale symbolic link");
        target.deleteFile();
    }

    if (executablePath.createSymbolicLink (target, true))
    {
        info ("ProcessManager: Created symbolic link for child executable at: " + target.getFullPathName());
    }
    else
    {
        warn ("ProcessManager: Failed to create symbolic link, trying file copy");
        // A copy needs the execute permission to be launched. If either step fails, the partial
        // file is removed and the child runs from the core's own path.
        if (! executablePath.copyFileTo (target) || ! target.setExecutePermission (true))
        {
            warn ("ProcessManager: Failed to create child executable");
            target.deleteFile();
            return executablePath;
        }
        info ("ProcessManager: Created copy of executable for child at: " + target.getFullPathName());
    }
    childExecutable = target;
    ownsChildExecutable = true;
    return childExecutable;
}

void ProcessManager::cleanupChildExecutable()
{
    if (ownsChildExecutable && (childExecutable.exists() || childExecutable.isSymbolicLink()))
    {
        // The pause, scaled by the timing, gives the system time to let go of the ended child's
        // file; it blocks the calling thread.
        juce::Thread::sleep (timing.scaled (executableCleanupDelayMs));
        if (childExecutable.deleteFile())
            info ("ProcessManager: Deleted child executable: " + childExecutable.getFullPathName());
        else
            warn ("ProcessManager: Failed to delete child executable (file may be locked): " +
                  childExecutable.getFullPathName());
    }
    // An owned path is forgotten so that the next launch creates it anew; a pre-installed one
    // stays stored and is reused.
    if (ownsChildExecutable)
        childExecutable = juce::File();
    ownsChildExecutable = false;
}

bool ProcessManager::launchChildProcess (const juce::Uuid& uuid)
{
    if (executablePath == juce::File())
    {
        warn ("ProcessManager: Cannot find executable path");
        return false;
    }
    // At most one child exists at a time: the old one gets up to 500 ms to exit and is then
    // killed, all before this call goes on.
    if (childProcess != nullptr)
        terminateChildProcess (gracefulStopMs);

    // Cleared only after the blocking stop above, which sets it; the other way round, the new
    // child would never be restarted.
    stoppedForGood = false;
    childUuid = uuid;
    pipeName = KeepAlivePipe::nameFor (uuid.toString());

    const auto executable = createOrGetChildExecutable();
    if (dataConnection != nullptr)
        dataConnection->prepareForNewChild();

    // The count at launch is the baseline: only a higher value later proves that this child, not
    // an earlier one, has sent a heartbeat.
    heartbeatsBeforeLaunch = monitor->getHeartbeatCount();
    const juce::StringArray arguments{executable.getFullPathName(), "--child", "--uuid", uuid.toString()};
    // The callback runs on the watcher's thread, so it does no more than post an update. That is
    // handled on the message thread after this method returns, when childProcess is already set
    // even if the child ended at once.
    const auto started = SpawnedProcess::start (
        arguments, [this] { triggerAsyncUpdate(); }, childProcess);
    if (started.failed())
    {
        warn ("ProcessManager: Failed to launch child process");
        warn ("ProcessManager: " + started.getErrorMessage());
        return false;
    }
    info ("ProcessManager: Child process launched successfully with UUID: " + uuid.toString());

    monitor->setLaunchTime (juce::Time::getMillisecondCounterHiRes());
    const auto pipe = monitor->openPipe (pipeName);
    if (pipe.wasOk())
    {
        monitor->startWatching();
        info ("ProcessManager: IPC server started with pipe: " + pipeName);
        return true;
    }

    warn ("ProcessManager: Failed to start IPC server");
    warn ("ProcessManager: " + pipe.getErrorMessage());
    terminateChildProcess();
    return false;
}

void ProcessManager::handleAsyncUpdate()
{
    // The framework's FIFOs never report the end of the process on the other side, so the
    // child's exit is turned into the lost connection that the monitor acts on.
    if (childProcess != nullptr && ! terminating && ! childProcess->isRunning() && monitor->isConnected())
        monitor->disconnect (-1, juce::InterprocessConnection::Notify::yes);
}

void ProcessManager::sendShutdownIfChildListens()
{
    // A child that never sent a heartbeat has not opened its end; writing to it would wait
    // for the whole pipe time-out on the message thread.
    if (monitor->getHeartbeatCount() > heartbeatsBeforeLaunch)
        monitor->sendCode (KeepAlivePipe::shutdown);
}

void ProcessManager::restartChild()
{
    if (terminating || restartPending)
    {
        info ("ProcessManager: Ignoring restart request - one is already under way");
        return;
    }

    // Each accepted request takes one step of the back-off, while a request ignored above does not
    // lengthen the delay.
    const auto step = backoff.next (juce::Time::currentTimeMillis());
    warn (RestartBackoff::describe (step));
    restartPending = true;
    restartDelayMs = timing.scaled (step.delayMs);

    // A child that is already gone is cleaned up at once, and the delay starts below. For a
    // running child this sets terminating and uses the timer for the grace period, so
    // timerCallback starts the delay afterwards: a delay of 1000 ms then means a launch about 1500
    // ms from now.
    terminateChildProcess();
    if (! terminating)
        startTimer (restartDelayMs);
}

void ProcessManager::timerCallback()
{
    // JUCE timers repeat, and each expiry here stands for a single step.
    stopTimer();
    if (terminating)
    {
        terminateChildProcess();
        if (restartPending)
            startTimer (restartDelayMs);
    }
    else if (restartPending)
    {
        restartPending = false;
        // When the process could not be started, this takes the next back-off step and tries again
        // later.
        if (! launchChildProcess (childUuid))
            restartChild();
    }
}

void ProcessManager::terminateChildProcess()
{
    if (childProcess == nullptr)
        return;

    // Second phase of a graceful stop, reached from the timer or from another call during the
    // grace period; the child has had its chance and is killed if it still runs.
    if (terminating)
    {
        stopTimer();
        if (childProcess->isRunning())
        {
            warn ("ProcessManager: Force killing child process");
            childProcess->kill();
        }
        endChild();
        terminating = false;
        cleanupChildExecutable();
    }
    else if (childProcess->isRunning())
    {
        // Set before the disconnect, whose notification would otherwise count as a lost child and
        // ask for a restart.
        terminating = true;
        info ("ProcessManager: Initiating graceful child shutdown");
        sendShutdownIfChildListens();
        monitor->disconnect (-1, juce::InterprocessConnection::Notify::yes);
        startTimer (timing.scaled (gracefulStopMs));
    }
    else
    {
        // No grace period is needed, so the whole stop finishes within this call and terminating
        // stays false.
        info ("ProcessManager: Child process already terminated - cleaning up");
        monitor->disconnect (-1, juce::InterprocessConnection::Notify::yes);
        endChild();
        cleanupChildExecutable();
    }
}

void ProcessManager::terminateChildProcess (int timeoutMs)
{
    // A blocking stop is final: no restart may follow it.
    stopTimer();
    // Both flags change before the disconnect below, so neither a waiting restart nor the
    // notification can bring the child back. The stopped timer also ends a graceful stop in
    // progress, whose work this method takes over.
    restartPending = false;
    stoppedForGood = true;

    if (childProcess != nullptr)
    {
        if (childProcess->isRunning())
        {
            info ("ProcessManager: Blocking shutdown - sending shutdown signal to child");
            sendShutdownIfChildListens();
            monitor->disconnect (-1, juce::InterprocessConnection::Notify::yes);

            // A timeout of 0 or less skips the waiting loop, and a child that still runs is killed
            // right after the shutdown message.
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
            while (childProcess->isRunning() && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (blockingStopPollMs);

            if (! childProcess->isRunning())
            {
                info ("ProcessManager: Child exited gracefully during shutdown");
            }
            else
            {
                warn ("ProcessManager: Child didn't exit gracefully - force killing");
                childProcess->kill();
            }
        }
        else
        {
            info ("ProcessManager: Child already terminated during shutdown");
            monitor->disconnect (-1, juce::InterprocessConnection::Notify::yes);
        }
        endChild();
    }
    terminating = false;
    cleanupChildExecutable();
}

bool ProcessManager::crashReportNames (const juce::File& report, int processId)
{
    // The crash handler writes "Process:Core analysis [<pid>]" and then ends the crashing
    // process with SIGKILL, so its end alone looks like a kill from outside. The report's tail
    // is enough: it is the newest entry.
    constexpr juce::int64 tailBytes = 65536;
    juce::FileInputStream in (report);
    if (! in.openedOk())
        return false;
    // A report of 100000 bytes is read from 34464 on; one shorter than the tail is read from its
    // start.
    const auto start = juce::jmax ((juce::int64) 0, in.getTotalLength() - tailBytes);
    if (! in.setPosition (start))
        return false;
    // The brackets make the id match whole: 23 is not found in "[123]" or "[234]".
    return in.readEntireStreamAsString().contains ("Process:Core analysis [" + juce::String (processId) + "]");
}

// Needs a child: the callers check for null first. The report is read only when the exit signal
// alone does not show a crash.
void ProcessManager::endChild()
{
    const auto report =
        crashReport != juce::File() ? crashReport : Sv::getLogsLocation().getChildFile ("crash_report.txt");
    const bool crashed = childProcess->endedByCrash() || crashReportNames (report, childProcess->getProcessId());
    if (crashed)
        warn ("ProcessManager: The child process crashed");
    // The exit status and the id have to be read before this, as both go with the object; the data
    // connection hears of the end only once the child is dropped.
    childProcess.reset();
    if (dataConnection != nullptr)
        dataConnection->childEnded (crashed);
}
