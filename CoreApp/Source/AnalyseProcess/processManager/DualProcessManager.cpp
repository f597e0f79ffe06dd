/*
 * Sets this process up as the core or as its child, as the command line says, and takes that role
 * down again. For a core, initialize first settles the single-instance question; then, under
 * initLock, it launches the child through ProcessManager or, in the child, connects back through
 * ParentHealthMonitor. The child builds the pipe name from the uuid on its command line. Loss of
 * the parent arrives in parentProcessDisconnected, which arms a timed exit and asks the
 * application to quit.
 */
#include "AnalyseProcess/processManager/DualProcessManager.h"

#include "AnalyseProcess/processManager/DualProcessInstanceHandler.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "AnalyseProcess/processManager/OrphanedChildProcesses.h"
#include "AnalyseProcess/processManager/ParentHealthMonitor.h"
#include "AnalyseProcess/processManager/ProcessElevation.h"
#include "AnalyseProcess/processManager/ProcessManager.h"
#include "AnalyseProcess/processManager/ProcessTable.h"
#include "CoreCommandLine.h"

#include <cstdlib>
#include <thread>

juce::Uuid DualProcessManager::processUUID = juce::Uuid::null();

DualProcessManager::DualProcessManager (const juce::String& appName, const juce::String& childName,
                                        DualProcessTiming timingToUse)
    : applicationName (appName), childProcessName (childName), timing (std::move (timingToUse))
{
}

DualProcessManager::~DualProcessManager()
{
    // After a failed start shutdown returns at once, so the resets below also clear a monitor or
    // process manager that the failed start left behind. After a normal run the single-instance
    // locks are kept until shutdown has returned.
    shutdown (2000);
    instanceHandler.reset();
    parentMonitor.reset();
    processManager.reset();
}

void DualProcessManager::setLogCallback (ProcessLogCallback callback)
{
    const std::lock_guard<std::mutex> guard (logLock);
    logCallback = std::move (callback);
}

void DualProcessManager::log (const juce::String& text) const
{
    makeForwardingCallback() (ProcessLogLevel::info, text);
}

void DualProcessManager::warn (const juce::String& text) const
{
    makeForwardingCallback() (ProcessLogLevel::warning, text);
}

ProcessLogCallback DualProcessManager::makeForwardingCallback() const
{
    // Whatever callback the manager holds at the time of each call, so that a later
    // setLogCallback reaches the monitors too.
    return [this] (ProcessLogLevel level, const juce::String& text)
    {
        // Copied under the lock but called outside it, so a callback may itself call
        // setLogCallback without a deadlock. The lambda captures this, so whoever holds it must
        // not use it after the manager has gone.
        ProcessLogCallback current;
        {
            const std::lock_guard<std::mutex> guard (logLock);
            current = logCallback;
        }
        if (current)
            current (level, text);
    };
}

bool DualProcessManager::isGoingToBeChild (const juce::String& commandLine)
{
    return CoreCommandLine (commandLine).has ("--child");
}

juce::Uuid DualProcessManager::getProcessUUID()
{
    return processUUID;
}

juce::String DualProcessManager::extractUUID (const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens (commandLine, " ", {});
    // The bound skips a last "--uuid" that has no value: "--child --uuid 12ab" gives "12ab", while
    // "--child --uuid" gives an empty string, which initializeAsChild rejects.
    for (int i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i] == "--uuid")
            return tokens[i + 1];
    return {};
}

bool DualProcessManager::initialize (const juce::String& commandLine)
{
    const bool goingToBeChild = isGoingToBeChild (commandLine);
    // A child must not ask for the instance locks: the core that launched it holds them, so it
    // would be turned away as a second launch.
    if (! goingToBeChild)
    {
        if (instanceHandler == nullptr)
            instanceHandler = std::make_unique<DualProcessInstanceHandler> (applicationName);

        const auto elevation = ProcessElevation::ofThisProcess();
        if (elevation.elevated)
            warn ("DualProcessManager: Core is running elevated (" + elevation.describe() + ")");

        const auto result = instanceHandler->sendCommandLineToPreexistingInstance();
        if (result == CoreInstanceLock::couldNotBeTaken)
        {
            warn ("DualProcessManager: single-instance lock " + CoreInstanceLock::describe (result) + " (" +
                  instanceHandler->getLock().getFailureReason() + "); starting without it");
        }
        else if (result == CoreInstanceLock::heldByAnotherProcess)
        {
            commandLineHandedOver = instanceHandler->getHandOverResult().wasOk();
            if (const auto& handOver = instanceHandler->getHandOverResult(); handOver.failed())
                warn ("DualProcessManager: could not hand the command line over: " + handOver.getErrorMessage());
            warn ("DualProcessManager: another Core is running (single-instance lock " +
                  CoreInstanceLock::describe (result) + "); quitting");
            runningCore = RunningCore::find (*ProcessTable::createForThisSystem(), instanceHandler->getLockFiles(),
                                             CoreInstanceLock::fileFor (applicationName).getFileName());
            return false;
        }
    }

    const std::lock_guard<std::mutex> guard (initLock);
    // A repeated call sets nothing up and returns true while the role is active. shuttingDown is
    // not cleared after shutdown, so an object that was shut down can't be initialised again;
    // after a failed start both flags are false and another try is possible.
    if (initialised || shuttingDown)
    {
        warn ("DualProcessManager: Already initialized or shutting down");
        return initialised;
    }

    // Set before the role is built, because armForcedExit reads it and the child's monitor can
    // report a lost parent as soon as it is connected.
    child = goingToBeChild;
    initialised = child ? initializeAsChild (extractUUID (commandLine)) : initializeAsParent();
    return initialised;
}

bool DualProcessManager::initializeAsChild (const juce::String& uuidText)
{
    log ("DualProcessManager: Initializing as child process");
    if (uuidText.isEmpty())
    {
        warn ("DualProcessManager: No UUID provided to child");
        return false;
    }

    processUUID = juce::Uuid (uuidText);
    log ("DualProcessManager: Child using UUID: " + processUUID.toString());

    // Uses the argument's own text, since toString writes a uuid without dashes and could give
    // another name than the text does.
    const auto pipeName = KeepAlivePipe::nameFor (uuidText);
    log ("DualProcessManager: Using pipe name: " + pipeName);

    parentMonitor = std::make_unique<ParentHealthMonitor> (makeForwardingCallback(), timing);
    // Must come before connect, or a connection lost right after opening would find no manager to
    // tell.
    parentMonitor->setManager (this);

    const auto connected = parentMonitor->connect (pipeName, childConnectTimeoutMs);
    if (connected.failed())
    {
        warn ("DualProcessManager: Failed to connect to parent via pipe: " + pipeName);
        warn ("DualProcessManager: " + connected.getErrorMessage());
        return false;
    }
    parentMonitor->startHeartbeat();
    log ("DualProcessManager: Child connected to parent successfully");
    return true;
}

bool DualProcessManager::initializeAsParent()
{
    log ("DualProcessManager: Initializing as parent process");
    processUUID = juce::Uuid();
    log ("DualProcessManager: Generated UUID: " + processUUID.toString());

    auto table = ProcessTable::createForThisSystem();
    int ended = 0;
    // Leftover children are killed before the new one is launched. A kill that fails is only left
    // out of the count, and the start goes on.
    for (const auto orphan : OrphanedChildProcesses (childProcessName, table.get()).findOrphans())
        if (table->kill (orphan))
            ++ended;
    if (ended > 0)
        warn ("DualProcessManager: ended " + juce::String (ended) +
              " analysis process(es) left running by an earlier Core");

    processManager = std::make_unique<ProcessManager> (childProcessName, makeForwardingCallback(), timing);
    const bool launched = processManager->launchChildProcess (processUUID);
    if (! launched)
        warn ("DualProcessManager: Failed to launch child process");
    return launched;
}

void DualProcessManager::setChildDataConnection (ChildDataConnection* connection)
{
    if (processManager != nullptr)
        processManager->setChildDataConnection (connection);
}

void DualProcessManager::parentProcessDisconnected()
{
    // Comes before the quit request and regardless of the flags below, because quitting needs a
    // working message thread and the timed exit doesn't.
    armForcedExit();
    if (initialised && ! shuttingDown)
    {
        log ("DualProcessManager: Parent disconnected - child exiting");
        juce::JUCEApplicationBase::quit();
    }
}

void DualProcessManager::armForcedExit()
{
    // The monitor can report the same loss from run and from connectionLost; exchange lets only
    // the first call start the exit thread. It is tested last, so a core never sets the flag.
    if (! child || ! timing.forcedExitEnabled || forcedExitArmed.exchange (true))
        return;

    log ("DualProcessManager: Parent gone - forcing exit in " + juce::String (forcedExitDelayMs / 1000) +
         " s if shutdown hasn't finished");
    // The thread captures just the delay, so the manager may be destroyed while it sleeps. _Exit
    // skips static destructors and atexit handlers, which might block. If the process ends sooner,
    // the thread ends with it. A timeScale of 0.01 makes the wait 100 ms.
    std::thread (
        [delay = timing.scaled (forcedExitDelayMs)]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
            std::_Exit (1);
        })
        .detach();
}

void DualProcessManager::shutdown (int timeoutMs)
{
    const std::lock_guard<std::mutex> guard (initLock);
    if (! initialised || shuttingDown)
        return;

    // Set before the teardown, because dropping the monitor disconnects with notification and can
    // lead to parentProcessDisconnected. The flag keeps that from being treated as a lost parent
    // and requesting another quit, though it still arms the forced exit.
    shuttingDown = true;
    log ("DualProcessManager: Initiating shutdown");
    if (processManager != nullptr)
    {
        processManager->terminateChildProcess (timeoutMs);
        processManager.reset();
    }
    parentMonitor.reset();
    initialised = false;
    log ("DualProcessManager: Shutdown complete");
}
