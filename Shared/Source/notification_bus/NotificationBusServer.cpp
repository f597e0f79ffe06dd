/*
 * Admits loopback clients and passes messages between them, with one agent object for each
 * accepted socket. The message thread opens the listener, at once or from the retry timer, and a
 * separate thread then waits for connections and hands each new socket to a fresh agent. Agents
 * call back into the server to have their peer checked, to be accepted or rejected, to relay what
 * their client sent and to be removed when the connection ends. The agent list and its lock join
 * these paths: the lock is not recursive, sends are queued while it is held, and agents are
 * destroyed only after it is released.
 */
#include "NotificationBusServer.h"

#include "Logging/SvError.h"
#include "NotificationBusServerAgent.h"

#include <poll.h>

namespace
{
void raise (SvStructuredLogger::Criticality criticality, const juce::String& message,
            const juce::String& additionalData = {})
{
    SvError report (message, __FILE__, __LINE__, criticality);
    if (additionalData.isNotEmpty())
        report.withAdditionalData (additionalData);
    report.raise();
}
} // namespace

NotificationBusServer::NotificationBusServer() : NotificationBusServer (Environment{}) {}

NotificationBusServer::NotificationBusServer (Environment env)
    : juce::Thread ("sv bus listener"), environment (std::move (env))
{
    // Empty members get their defaults here, once, so the rest of the class calls them without
    // testing for null.
    if (environment.currentTimeMs == nullptr)
        environment.currentTimeMs = [] { return juce::Time::currentTimeMillis(); };
    if (environment.openListener == nullptr)
        environment.openListener = [] (int port) { return BusSocket::openLoopbackListener (port); };
    if (environment.peerCheck == nullptr)
        environment.peerCheck = LoopbackPeerCheck::createForPlatform();
}

NotificationBusServer::~NotificationBusServer()
{
    stopTimer();
    // The accept thread has to end before the list is emptied, because it could otherwise still
    // add an agent to it.
    stopListening();

    std::vector<std::unique_ptr<NotificationBusServerAgent>> leaving;
    {
        const std::lock_guard<std::mutex> guard (agentListLock);
        leaving.swap (agents);
    }
    leaving.clear(); // each agent disconnects without a connection-lost callback
}

void NotificationBusServer::setLocalInfo (const NotificationBus::HandshakeInfo& info)
{
    localInfo = info;
}

juce::int64 NotificationBusServer::now() const
{
    return environment.currentTimeMs();
}

//==============================================================================
bool NotificationBusServer::start()
{
    if (listening)
        return true;

    // The timer measures its retry window from this moment, so it is set before the first attempt.
    startTimeMs = now();
    if (tryToListen())
        return true;

    raise (SvStructuredLogger::warning, "NotificationBus: could not listen on port " +
                                            juce::String (environment.preferredPort) +
                                            " or any other, retrying for 60 s");
    startTimer (retryIntervalMs);
    return false;
}

bool NotificationBusServer::tryToListen()
{
    auto socket = environment.openListener (environment.preferredPort);
    // A preferred port of 0 already asked for any free port, so a second attempt is made only for
    // a specific port.
    if (socket < 0 && environment.preferredPort != 0)
    {
        socket = environment.openListener (0);
        if (socket >= 0)
            raise (SvStructuredLogger::warning, "NotificationBus: port " + juce::String (environment.preferredPort) +
                                                    " is taken, so listening on " +
                                                    juce::String (BusSocket::getBoundPort (socket)) + " instead");
    }
    if (socket < 0)
        return false;

    // All of this is set before the thread starts, because run() reads listenerSocket without a
    // lock. The port is read back from the socket, since after a fallback to port 0 only the
    // system knows which one it chose.
    listenerSocket = socket;
    boundPort = BusSocket::getBoundPort (socket);
    listening = true;
    startThread();
    return true;
}

void NotificationBusServer::stopListening()
{
    // The exit flag is set before the wake-up, so the thread finds it when poll() returns. The
    // socket is closed only after the thread was stopped, or poll() could be left watching a
    // descriptor that is closed or already reused.
    signalThreadShouldExit();
    acceptWakePipe.wake();
    stopThread (4000);
    BusSocket::closeSocket (listenerSocket);
    listenerSocket = -1;
    listening = false;
    boundPort = -1;
}

void NotificationBusServer::timerCallback()
{
    // The window is tested only after an attempt has failed, so the tick that reaches 60000 ms
    // still tries once more before giving up. The log shows whole seconds: 3500 ms of retrying
    // reads as 3 s.
    const auto elapsed = now() - startTimeMs;
    if (tryToListen())
    {
        stopTimer();
        raise (SvStructuredLogger::info, "NotificationBus: listening on port " + juce::String (boundPort.load()) +
                                             " after " + juce::String (elapsed / 1000) + " s of retrying");
        if (onListening)
            onListening();
    }
    else if (elapsed >= retryWindowMs)
    {
        stopTimer();
        raise (SvStructuredLogger::warning, "NotificationBus: gave up listening on port " +
                                                juce::String (environment.preferredPort) +
                                                "; no App or plugin can reach this Core until it restarts");
    }
}

void NotificationBusServer::run()
{
    const auto wakeEnd = acceptWakePipe.getReadEnd();
    while (! threadShouldExit())
    {
        pollfd fds[2] = {{listenerSocket, POLLIN, 0}, {wakeEnd, POLLIN, 0}};
        // With a wake pipe the thread sleeps until a client or a wake-up arrives. Without one only
        // the listener is polled, and the 20 ms time-out lets the loop look at the exit flag. A
        // time-out or an interrupted call just goes round again.
        if (::poll (fds, wakeEnd >= 0 ? 2 : 1, wakeEnd >= 0 ? -1 : 20) <= 0)
            continue;
        // Unread bytes would keep the pipe readable and make every later poll() return at once.
        if ((fds[1].revents & POLLIN) != 0)
            acceptWakePipe.drain();
        if (threadShouldExit())
            break;

        if ((fds[0].revents & POLLIN) != 0)
        {
            // The agent is in the list before it gets its socket, so a connection lost early can
            // still be found and removed.
            const auto socket = BusSocket::acceptConnection (listenerSocket);
            if (socket >= 0)
                createConnectionObject()->takeAcceptedSocket (socket);
        }
    }
}

NotificationBusServerAgent* NotificationBusServer::createConnectionObject()
{
    auto agent = std::make_unique<NotificationBusServerAgent> (*this, environment.limits);
    const std::lock_guard<std::mutex> guard (agentListLock);
    agents.push_back (std::move (agent));
    return agents.back().get();
}

//==============================================================================
void NotificationBusServer::broadcast (const juce::String& topic, const juce::String& payload,
                                       const juce::String& extra)
{
    // The payload is encoded and framed once, outside the lock, and all the clients' queues share
    // that one frame.
    const auto frame = NotificationBusConnection::makeFrame (NotificationBus::encode ({topic, payload, extra}));

    // Held for the whole loop, so that no agent can be removed and destroyed while it is being
    // sent to.
    const std::lock_guard<std::mutex> guard (agentListLock);
    for (auto& agent : agents)
    {
        if (! agent->accepted)
            continue;

        if (! agent->sendFrame (frame))
        {
            // Only the first failure in a row is logged. Three failed sends followed by a good one
            // give one warning, then one recovery note with missedBroadcasts=3, and the count
            // starts again from 0.
            if (agent->failedSends++ == 0)
                raise (SvStructuredLogger::warning, "NotificationBus: broadcast send failed (client gone or wedged)",
                       agent->peerInfo.describe() + " topic=" + topic);
        }
        else if (agent->failedSends > 0)
        {
            raise (SvStructuredLogger::info, "NotificationBus: broadcast send recovered",
                   agent->peerInfo.describe() + " missedBroadcasts=" + juce::String (agent->failedSends));
            agent->failedSends = 0;
        }
    }
}

void NotificationBusServer::onClientMessage (NotificationBusServerAgent& sender,
                                             const NotificationBus::Notification& notification)
{
    const std::lock_guard<std::mutex> guard (agentListLock);
    if (! sender.accepted)
        return; // a client that has not said hello is not heard

    const auto frame = NotificationBusConnection::makeFrame (NotificationBus::encode (notification));
    // The sender does not get its own message back.
    for (auto& agent : agents)
        if (agent.get() != &sender && agent->accepted)
            agent->sendFrame (frame);
}

int NotificationBusServer::getNumClientsExcept (const juce::String& processType) const
{
    const std::lock_guard<std::mutex> guard (agentListLock);
    // A client still waiting for acceptance has an empty type and so counts for any non-empty
    // argument: one accepted client of the given type plus one waiting client gives 1.
    return (int) std::count_if (agents.begin(), agents.end(),
                                [&] (const auto& agent) { return agent->peerInfo.processType != processType; });
}

juce::Array<NotificationBus::HandshakeInfo> NotificationBusServer::getConnectedClients() const
{
    juce::Array<NotificationBus::HandshakeInfo> clients;
    const std::lock_guard<std::mutex> guard (agentListLock);
    for (const auto& agent : agents)
        if (agent->peerInfo.processType.isNotEmpty())
            clients.add (agent->peerInfo);
    return clients;
}

void NotificationBusServer::addClientListener (ClientListener* listener)
{
    clientListeners.add (listener);
}

void NotificationBusServer::removeClientListener (ClientListener* listener)
{
    clientListeners.remove (listener);
}

void NotificationBusServer::removeAgent (NotificationBusServerAgent* agent)
{
    std::unique_ptr<NotificationBusServerAgent> leaving;
    {
        const std::lock_guard<std::mutex> guard (agentListLock);
        const auto it =
            std::find_if (agents.begin(), agents.end(), [agent] (const auto& a) { return a.get() == agent; });
        // The pointer is only compared, never followed, so an agent that has already left the list
        // is simply ignored.
        if (it == agents.end())
            return;
        leaving = std::move (*it);
        agents.erase (it);
    }
    leaving.reset(); // outside the lock: the agent waits for its thread
}

//==============================================================================
bool NotificationBusServer::isPeerSameUser (const NotificationBusServerAgent& agent) const
{
    BusSocket::Endpoints endpoints;
    // Endpoints that cannot be read count as an unknown owner, and unknown is refused just like
    // another user: only a definite sameUser gets through.
    const auto verdict = agent.getEndpoints (endpoints) ? environment.peerCheck->checkPeer (endpoints)
                                                        : LoopbackPeerCheck::Verdict::unknown;
    if (verdict == LoopbackPeerCheck::Verdict::sameUser)
        return true;

    SvError ("NotificationBus: refused a client whose socket is not owned by this OS user", __FILE__, __LINE__,
             SvStructuredLogger::warning)
        .withAdditionalData ("peer=" + endpoints.remote.toString() +
                             (verdict == LoopbackPeerCheck::Verdict::unknown ? " owner=unknown" : " owner=other"))
        .once ("peer-owner")
        .raise();
    return false;
}

void NotificationBusServer::acceptAgent (NotificationBusServerAgent& agent, const NotificationBus::HandshakeInfo& peer,
                                         const juce::MemoryBlock& acknowledgement)
{
    // Queued under the lock, so no broadcast can reach the client before its acknowledgement.
    const std::lock_guard<std::mutex> guard (agentListLock);
    agent.peerInfo = peer;
    agent.accepted = true;
    // The cap goes up before the acknowledgement is queued, because the client may send larger
    // frames as soon as it has read it.
    agent.setPeerAccepted (true);
    agent.sendMessage (acknowledgement);
}

void NotificationBusServer::rejectAgent (NotificationBusServerAgent& agent, const juce::MemoryBlock& rejection)
{
    {
        // Clearing the flag under the lock keeps broadcasts and relayed messages from being queued
        // behind the rejection.
        const std::lock_guard<std::mutex> guard (agentListLock);
        agent.accepted = false;
        agent.setPeerAccepted (false);
    }
    agent.sendMessage (rejection);
    agent.disconnectAfterSending(); // the lost connection then removes the agent
}

void NotificationBusServer::noteBuildMismatch (const NotificationBus::HandshakeInfo& peer)
{
    // Peers with the same description share one entry, so a client that reconnects continues the
    // same wait instead of starting a new one.
    const auto key = peer.describe();
    const auto time = now();
    auto [it, isNew] = mismatchedPeers.try_emplace (key);
    if (isNew)
        it->second.firstSeen = time;

    const auto waited = time - it->second.firstSeen;
    // Nothing is scheduled here; the report needs a later call for the same peer. With calls at 0,
    // 10000 and 31000 ms, the first stores the time, the second returns, and the third logs
    // refusingForMs=31000. Later calls stay silent because logged is never cleared.
    if (it->second.logged || waited < mismatchReportDelayMs)
        return;

    it->second.logged = true;
    raise (SvStructuredLogger::warning,
           "NotificationBus: client build does not match Core - it is receiving no notifications",
           "local=" + localInfo.describe() + " remote=" + key + " refusingForMs=" + juce::String (waited));
}

void NotificationBusServer::notifyClientAccepted()
{
    // Runs without the agent list lock, so a listener may call broadcast(), which takes that lock
    // itself.
    clientListeners.call ([] (ClientListener& l) { l.clientAccepted(); });
}

void NotificationBusServer::agentConnectionLost (NotificationBusServerAgent& agent)
{
    // The agent is destroyed before this returns, so the calling agent must not touch its own
    // members afterwards.
    removeAgent (&agent);
}
