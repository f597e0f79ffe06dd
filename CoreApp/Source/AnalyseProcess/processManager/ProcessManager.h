#pragma once

#include "AnalyseProcess/processManager/DualProcessTiming.h"
#include "AnalyseProcess/processManager/ProcessLogLevel.h"
#include "AnalyseProcess/processManager/RestartBackoff.h"

#include <juce_events/juce_events.h>

#include <memory>

class ChildDataConnection;
class ChildHealthMonitor;
class SpawnedProcess;

/** Launches the analysis child in the core, stops it, and restarts it with a back-off when it
    dies, hangs or stops serving. The child is this executable run under the child's name:
    either a file of that name beside the executable, or a link to the executable in the
    folder "dual_process_temp" of the user's private runtime folder (never a folder that
    another user could enter).

    States (one timer serves the graceful-stop wait and the restart delay):
        no child           -> child running      launchChildProcess
        child running      -> terminating        graceful stop of a running child (500 ms timer)
        child running      -> no child           blocking stop, or graceful stop of a child that is gone
        terminating        -> no child           timer: kill if still running, clean up
        any                -> restart pending    restartChild (timer = back-off delay, after a kill if terminating)
        restart pending    -> child running      timer: launch; a failed launch restarts again
    Message thread only, apart from the child's exit report, which comes back through an async update. */
class ProcessManager : private juce::Timer, private juce::AsyncUpdater
{
public:
    /** @param coreExecutable the program the child runs; empty means this executable. */
    ProcessManager (const juce::String& childName, ProcessLogCallback logCallback, DualProcessTiming timing = {},
                    juce::File coreExecutable = {});

    /** Stops the timer and stops the child gracefully. */
    ~ProcessManager() override;

    /** Starts a child with the arguments "--child", "--uuid" and the uuid's 32 digits, then
        opens the keep-alive pipe for it. Restarts reuse the uuid. */
    bool launchChildProcess (const juce::Uuid& uuid);

    /** Graceful stop: sends the shutdown message and kills the child 500 ms later if it still runs. */
    void terminateChildProcess();

    /** Blocking stop for application shutdown: sends the shutdown message, waits up to
        timeoutMs for the child to exit, then kills it. No restart follows. */
    void terminateChildProcess (int timeoutMs);

    void restartChild();

    /** The core's decode side; null detaches it. The pointer is not owned. */
    void setChildDataConnection (ChildDataConnection* connection);

    ChildHealthMonitor& getMonitor() noexcept { return *monitor; }
    const juce::File& getExecutablePath() const noexcept { return executablePath; }

    /** The running child's process id; 0 without a child. */
    int getChildProcessId() const;

    /** Where the crash handler of this program's processes writes its reports; the default is
        "crash_report.txt" in the logs folder. */
    void setCrashReport (juce::File file) { crashReport = std::move (file); }

    /** Whether the newest entries of the crash report name the analysis child of that id. */
    static bool crashReportNames (const juce::File& report, int processId);

    static constexpr int gracefulStopMs = 500;
    static constexpr int blockingStopPollMs = 50;

private:
    juce::File createOrGetChildExecutable();
    void cleanupChildExecutable();
    void cleanupStaleChildExecutables();
    void sendShutdownIfChildListens();
    /** Drops the ended child and tells the data connection how it ended. */
    void endChild();
    void timerCallback() override;
    void handleAsyncUpdate() override; // the child process ended
    void info (const juce::String& text) const;
    void warn (const juce::String& text) const;

    const ProcessLogCallback log;
    const DualProcessTiming timing;
    const juce::String childName;
    const juce::File executablePath;

    std::unique_ptr<ChildHealthMonitor> monitor;
    std::unique_ptr<SpawnedProcess> childProcess;
    ChildDataConnection* dataConnection = nullptr;
    juce::String pipeName;
    juce::Uuid childUuid;
    RestartBackoff backoff;
    bool terminating = false;
    bool stoppedForGood = false; // by a blocking stop, until the next launch
    bool restartPending = false;
    int restartDelayMs = 0;
    juce::File childExecutable;
    bool ownsChildExecutable = false;
    int heartbeatsBeforeLaunch = 0;
    juce::File crashReport; // empty: the one in the logs folder
};
