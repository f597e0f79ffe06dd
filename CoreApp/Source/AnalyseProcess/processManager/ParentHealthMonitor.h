#pragma once

#include "AnalyseProcess/processManager/DualProcessTiming.h"
#include "AnalyseProcess/processManager/KeepAlivePipe.h"
#include "AnalyseProcess/processManager/ProcessLogLevel.h"

#include <juce_events/juce_events.h>

#include <atomic>

class DualProcessManager;

/** The analysis child's end of the keep-alive pipe. A heartbeat thread sends a heartbeat every
    second while the child's message thread has stamped the time within the last 10 s, so a
    child whose message thread hangs falls silent and the core restarts it. The child quits
    when the core asks it to or when the core is gone: the pipe times out, or a heartbeat can
    no longer be written because nobody reads the core's end.
    Owned by DualProcessManager in the child. The stamp timer runs on the message thread, the
    heartbeat thread sends, and pipe callbacks arrive on the pipe's own thread. */
class ParentHealthMonitor : public juce::InterprocessConnection, private juce::Thread, private juce::Timer
{
public:
    ParentHealthMonitor (ProcessLogCallback logCallback, DualProcessTiming timing);

    /** Stops the heartbeat and disconnects with notification, which tells the manager. */
    ~ParentHealthMonitor() override;

    /** The manager told when the core goes away; set before connecting. */
    void setManager (DualProcessManager* manager) { owner = manager; }

    [[nodiscard]] juce::Result connect (const juce::String& pipeName, int waitMs);

    /** Starts the heartbeat thread and the message thread's stamp; message thread. */
    void startHeartbeat();

    static constexpr int heartbeatIntervalMs = 1000;
    static constexpr int stampIntervalMs = 2500;
    static constexpr int messageThreadSilenceLimitMs = 10000;

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;
    void timerCallback() override;
    void run() override;
    void tellManagerParentIsGone();

    const ProcessLogCallback log;
    const DualProcessTiming timing;
    DualProcessManager* owner = nullptr; // set once, before the pipe connects

    // written on the message thread, read on the heartbeat thread
    std::atomic<juce::uint32> messageThreadStamp;
};
