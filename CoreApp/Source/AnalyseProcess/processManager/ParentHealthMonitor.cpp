/*
 * Watches the child's link to its parent from a thread of its own. A timer stamps the time on the
 * message thread, and run sends heartbeats only while that stamp is fresh, so a stuck message
 * thread shows at the other end as silence. Call startHeartbeat after a successful connect, since
 * run takes a missing connection for a lost parent.
 */
#include "AnalyseProcess/processManager/ParentHealthMonitor.h"

#include "AnalyseProcess/processManager/DualProcessManager.h"

ParentHealthMonitor::ParentHealthMonitor (ProcessLogCallback logCallback, DualProcessTiming timingToUse)
    : juce::InterprocessConnection (false, KeepAlivePipe::magicNumber), juce::Thread ("ParentHealthMonitor"),
      log (std::move (logCallback)), timing (std::move (timingToUse)),
      messageThreadStamp (juce::Time::getMillisecondCounter())
{
}

ParentHealthMonitor::~ParentHealthMonitor()
{
    // The thread is stopped before the pipe is closed, so that run doesn't mistake this disconnect
    // for a lost parent; notify cuts its wait short.
    signalThreadShouldExit();
    notify();
    stopThread (1000);
    stopTimer();
    disconnect (KeepAlivePipe::readTimeoutMs, Notify::yes);
}

juce::Result ParentHealthMonitor::connect (const juce::String& pipeName, int waitMs)
{
    return KeepAlivePipe::connect (*this, pipeName, waitMs);
}

void ParentHealthMonitor::startHeartbeat()
{
    // connect may have waited for seconds since construction, and a stale stamp would hold back
    // the first heartbeats.
    messageThreadStamp = juce::Time::getMillisecondCounter();
    startTimer (timing.scaled (stampIntervalMs));
    startThread();
}

void ParentHealthMonitor::timerCallback()
{
    messageThreadStamp = juce::Time::getMillisecondCounter();
}

void ParentHealthMonitor::run()
{
    bool lostConnection = false;
    while (! threadShouldExit())
    {
        if (! isConnected())
        {
            lostConnection = true;
            break;
        }

        const auto silence = juce::Time::getMillisecondCounter() - messageThreadStamp.load();
        if (silence < (juce::uint32) timing.scaled (messageThreadSilenceLimitMs) &&
            ! sendMessage (KeepAlivePipe::encode (KeepAlivePipe::heartbeat)) && ! threadShouldExit())
        {
            // The framework's FIFOs never report the end of a core that died; a heartbeat that
            // cannot be written does, since the core's end then has no reader.
            disconnect (-1, Notify::yes);
            lostConnection = true;
            break;
        }
        wait (timing.scaled (heartbeatIntervalMs));
    }

    if (lostConnection)
    {
        if (log)
            log (ProcessLogLevel::warning, "Lost connection to parent during heartbeat");
        tellManagerParentIsGone();
    }
}

void ParentHealthMonitor::connectionMade()
{
    if (log)
        log (ProcessLogLevel::info, "Connected to parent");
}

void ParentHealthMonitor::connectionLost()
{
    if (log)
        log (ProcessLogLevel::info, "Connection to parent lost");
    // Only signals and doesn't join, because run itself can get here through its disconnect call.
    signalThreadShouldExit();
    notify();
    tellManagerParentIsGone();
}

void ParentHealthMonitor::messageReceived (const juce::MemoryBlock& message)
{
    // Acknowledgements need no action, as their arrival alone keeps the read time-out from
    // expiring. A body too short to decode is ignored here too.
    if (KeepAlivePipe::decode (message) != KeepAlivePipe::shutdown)
        return;
    if (log)
        log (ProcessLogLevel::info, "Received shutdown signal from parent");
    // Messages arrive on the connection's own thread, so the quit is posted to the message thread.
    // The lambda captures nothing and may run after this monitor has gone.
    juce::MessageManager::callAsync (
        []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
}

void ParentHealthMonitor::tellManagerParentIsGone()
{
    if (owner != nullptr)
        owner->parentProcessDisconnected();
}
