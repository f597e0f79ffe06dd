#pragma once

#include "AnalyseProcess/processManager/DualProcessTiming.h"
#include "AnalyseProcess/processManager/ProcessLogLevel.h"
#include "AnalyseProcess/processManager/RunningCore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class ChildDataConnection;
class DualProcessInstanceHandler;
class ParentHealthMonitor;
class ProcessManager;

/** Decides from the command line whether this process is the core or its analysis child,
    and sets that role up. In the core: one core per user (a second launch hands over its
    command line and quits), analysis children left by an earlier core are ended, and the
    analysis child is launched and kept alive. In the child: the keep-alive connection to the
    core, and quitting when the core goes.

    The application owns exactly one, in both roles. initialize and shutdown run on the
    message thread; parentProcessDisconnected may come from the child's pipe or heartbeat
    thread and touches only the atomic flags, the log and the quit request. */
class DualProcessManager
{
public:
    DualProcessManager (const juce::String& applicationName, const juce::String& childProcessName,
                        DualProcessTiming timing = {});

    /** shutdown (2000), then releases the single-instance locks. */
    virtual ~DualProcessManager();

    void setLogCallback (ProcessLogCallback callback);

    /** Whether the command line has the argument "--child" (a whole argument: a file or URL
        that merely contains the text does not count). */
    static bool isGoingToBeChild (const juce::String& commandLine);

    /** Sets up the role. @returns false when the application must quit: another core runs
        (and was handed this command line), the child has no uuid or cannot reach its core,
        or the core cannot launch its child. */
    bool initialize (const juce::String& commandLine);

    bool isChild() const noexcept { return child; }

    /** The core that held the single-instance locks when initialize found another running;
        null otherwise. */
    const RunningCore* getRunningCore() const noexcept { return runningCore ? &*runningCore : nullptr; }
    /** Whether a launch beside a running core handed its command line over to it. */
    bool handedTheCommandLineOver() const noexcept { return commandLineHandedOver; }

    /** The uuid a core made for itself and its child; null before initialize. */
    static juce::Uuid getProcessUUID();

    /** The core's decode side for the child launcher; null detaches it. Core role only. */
    void setChildDataConnection (ChildDataConnection* connection);

    /** Ends the role once: the core stops its child (shutdown message, kill after timeoutMs),
        the child drops its keep-alive connection. */
    void shutdown (int timeoutMs);

    /** Called by the keep-alive connection when the core is gone: the child quits, and ends
        itself 10 s later if quitting has not finished. */
    virtual void parentProcessDisconnected();

    /** The token after the first "--uuid" that has one; empty otherwise. Blanks separate tokens. */
    static juce::String extractUUID (const juce::String& commandLine);

    /** The core's process manager; null in the child or before initialize. */
    ProcessManager* getProcessManager() noexcept { return processManager.get(); }

    static constexpr int childConnectTimeoutMs = 5000;
    static constexpr int forcedExitDelayMs = 10000;

private:
    bool initializeAsChild (const juce::String& uuidText);
    bool initializeAsParent();
    void armForcedExit();
    void log (const juce::String& text) const;
    void warn (const juce::String& text) const;
    ProcessLogCallback makeForwardingCallback() const;

    const juce::String applicationName;
    const juce::String childProcessName;
    const DualProcessTiming timing;

    // message thread, under initLock
    bool child = false;
    std::unique_ptr<ProcessManager> processManager;
    std::unique_ptr<ParentHealthMonitor> parentMonitor;
    std::unique_ptr<DualProcessInstanceHandler> instanceHandler;
    std::optional<RunningCore> runningCore;
    bool commandLineHandedOver = false;
    std::mutex initLock;

    std::atomic<bool> initialised{false};
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> forcedExitArmed{false};

    mutable std::mutex logLock;
    ProcessLogCallback logCallback; // guarded by logLock

    static juce::Uuid processUUID;
};
