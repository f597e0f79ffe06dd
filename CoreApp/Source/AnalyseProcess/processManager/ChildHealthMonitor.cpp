/*
 * Watches the child over the keep-alive pipe and calls the restart callback when it seems lost.
 * Pipe callbacks clear the miss counter and answer heartbeats, while the timer adds a miss per
 * tick and checks the data connection or, without a connection, the launch deadline. The counters
 * and the launch time are atomic because both threads use them.
 */
#include "AnalyseProcess/processManager/ChildHealthMonitor.h"

#include "AnalyseProcess/processManager/ChildDataConnection.h"

ChildHealthMonitor::ChildHealthMonitor (ProcessLogCallback logCallback, DualProcessTiming timingToUse)
    : juce::InterprocessConnection (false, KeepAlivePipe::magicNumber), log (std::move (logCallback)),
      timing (std::move (timingToUse))
{
}

ChildHealthMonitor::~ChildHealthMonitor()
{
    stopTimer();
    // Disconnecting may still call connectionLost, which queues an async update, so the pending
    // update is cancelled last.
    disconnect (-1, Notify::yes);
    cancelPendingUpdate();
}

void ChildHealthMonitor::setRestartCallback (std::function<void()> callback)
{
    restartCallback = std::move (callback);
}

void ChildHealthMonitor::setDataConnection (ChildDataConnection* connection)
{
    dataConnection = connection;
}

juce::Result ChildHealthMonitor::openPipe (const juce::String& pipeName)
{
    return KeepAlivePipe::create (*this, pipeName);
}

void ChildHealthMonitor::startWatching()
{
    // Starting a running timer again would restart its countdown.
    if (! isTimerRunning())
        startTimer (timing.scaled (watchIntervalMs));
}

bool ChildHealthMonitor::sendCode (KeepAlivePipe::Code code)
{
    return sendMessage (KeepAlivePipe::encode (code));
}

void ChildHealthMonitor::connectionMade()
{
    if (log)
        log (ProcessLogLevel::info, "Child connected");
    missedHeartbeats = 0;
    launchTime = 0.0;
}

void ChildHealthMonitor::connectionLost()
{
    if (log)
        log (ProcessLogLevel::info, "Child disconnected");
    triggerAsyncUpdate();
}

void ChildHealthMonitor::messageReceived (const juce::MemoryBlock& message)
{
    // Other codes neither count as a sign of life nor get an answer.
    if (KeepAlivePipe::decode (message) != KeepAlivePipe::heartbeat)
        return;
    missedHeartbeats = 0;
    ++heartbeatCount;
    sendCode (KeepAlivePipe::acknowledge);
}

void ChildHealthMonitor::handleAsyncUpdate()
{
    requestRestart();
}

void ChildHealthMonitor::requestRestart()
{
    if (restartCallback)
        restartCallback();
}

void ChildHealthMonitor::timerCallback()
{
    if (isConnected())
    {
        // Checked before the misses, because heartbeats on this pipe can go on while the data
        // connection is dead.
        if (dataConnection != nullptr && dataConnection->hasStoppedReading())
        {
            missedHeartbeats = 0;
            if (log)
                log (ProcessLogLevel::warning, "Core stopped reading the analysis process's data connection - "
                                               "restarting the analysis process");
            requestRestart();
        }
        else if (++missedHeartbeats >= missedHeartbeatLimit)
        {
            // Without heartbeats the counter reaches 5 on the fifth tick, about five seconds at
            // unscaled timing.
            if (log)
                log (ProcessLogLevel::warning, "Too many missed heartbeats from child");
            requestRestart();
            missedHeartbeats = 0;
        }
        return;
    }

    missedHeartbeats = 0;
    // Read once, since the pipe's thread may set it to 0 between the test and the subtraction,
    // which would then look like a missed deadline.
    const double launchedAt = launchTime;
    if (launchedAt > 0.0 && juce::Time::getMillisecondCounterHiRes() - launchedAt > timing.scaled (connectDeadlineMs))
    {
        // Cleared before the request, so the deadline fires once per launch and a launch time set
        // by the callback is kept.
        launchTime = 0.0;
        if (log)
            log (ProcessLogLevel::warning,
                 "Child did not connect within " + juce::String (connectDeadlineMs / 1000) + " s");
        requestRestart();
    }
}
