#pragma once

#include "AnalyseProcess/processManager/DualProcessTiming.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "AnalyseProcess/processManager/ProcessLogLevel.h"

#include <juce_events/juce_events.h>

#include <atomic>

class ChildDataConnection;

/** The core's end of the keep-alive pipe. It answers each heartbeat at once on the pipe's
    own thread, so a busy message thread never costs the child its acknowledgements, and it
    asks for a restart when the child is gone, stays silent for five watch ticks, never
    connects, or when the core's end of the decode pipe has stopped reading.
    Owned by ProcessManager and reused for every child. Pipe callbacks run on the pipe's
    thread; the watch timer, the restart callback and the data connection belong to the
    message thread, and a lost connection reaches them through an async update. */
class ChildHealthMonitor : public juce::InterprocessConnection, private juce::Timer, private juce::AsyncUpdater
{
public:
    ChildHealthMonitor (ProcessLogCallback logCallback, DualProcessTiming timing);
    ~ChildHealthMonitor() override;

    void setRestartCallback (std::function<void()> callback);
    void setDataConnection (ChildDataConnection* connection);

    /** Creates the pipe server for a new child; the framework reports it connected at once. */
    [[nodiscard]] juce::Result openPipe (const juce::String& pipeName);

    /** Starts the watch tick, once; it then runs until the monitor goes. */
    void startWatching();

    /** The high-resolution millisecond counter at the child's launch; 0 when no connection is awaited. */
    void setLaunchTime (double milliseconds) { launchTime = milliseconds; }

    bool sendCode (KeepAlivePipe::Code code);

    /** Heartbeats received since the monitor was made. */
    int getHeartbeatCount() const noexcept { return heartbeatCount; }

    static constexpr int watchIntervalMs = 1000;
    static constexpr int missedHeartbeatLimit = 5;
    static constexpr int connectDeadlineMs = 30000;

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void requestRestart();

    const ProcessLogCallback log;
    const DualProcessTiming timing;

    // message thread only
    std::function<void()> restartCallback;
    ChildDataConnection* dataConnection = nullptr;

    // shared with the pipe's thread
    std::atomic<int> missedHeartbeats{0};
    std::atomic<double> launchTime{0.0};
    std::atomic<int> heartbeatCount{0};
};
