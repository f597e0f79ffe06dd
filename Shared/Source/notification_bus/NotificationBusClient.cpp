/*
 * Keeps a client connection to the core going and passes its messages on once the handshake has
 * succeeded. A successful attempt leads to connectionMade(), which sends the hello; the reply
 * either makes the client ready or ends it until start() is called again. One timer serves both
 * the retry delay and the reply time-out, and awaitingReply tells which of them is running.
 */
#include "NotificationBusClient.h"

#include "Network/CoreEndpoints.h"
#include "NotificationBusTopic.h"

NotificationBusClient::NotificationBusClient() : NotificationBusConnection (Limits{}) {}

NotificationBusClient::~NotificationBusClient()
{
    // Done here and not left to the base class, because posted callbacks reach overrides and
    // members of this class; disconnect() cuts them off while those still exist.
    running = awaitingReply = ready = false;
    stopTimer();
    disconnect();
}

void NotificationBusClient::setLocalInfo (const NotificationBus::HandshakeInfo& info)
{
    localInfo = info;
}

void NotificationBusClient::start()
{
    running = true;
    awaitingReply = ready = false;
    retryDelayMs = firstRetryDelayMs;
    attemptConnection();
}

void NotificationBusClient::stop()
{
    running = awaitingReply = ready = false;
    stopTimer();
    disconnect();
    lastMessages.clear();
}

bool NotificationBusClient::isReadyForUse() const
{
    // ready stays true until connectionLost() runs on the message thread, whereas isConnected()
    // turns false as soon as the connection thread has ended the session.
    return ready && isConnected();
}

void NotificationBusClient::sendNotification (const juce::String& topic, const juce::String& payload,
                                              const juce::String& extra)
{
    if (isReadyForUse())
        sendMessage (NotificationBus::encode ({topic, payload, extra}));
}

void NotificationBusClient::addListener (NotificationBusListener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void NotificationBusClient::removeListener (NotificationBusListener* listener)
{
    listeners.remove (listener);
}

void NotificationBusClient::addConnectionListener (NotificationBusConnectionListener* listener)
{
    if (listener != nullptr)
        connectionListeners.add (listener);
}

void NotificationBusClient::removeConnectionListener (NotificationBusConnectionListener* listener)
{
    connectionListeners.remove (listener);
}

std::optional<NotificationBus::Notification>
NotificationBusClient::getLastNotification (const juce::String& topic) const
{
    const auto it = lastMessages.find (topic);
    if (it == lastMessages.end())
        return std::nullopt;
    return it->second;
}

//==============================================================================
void NotificationBusClient::attemptConnection()
{
    if (! running)
        return;

    // The port is read again for each attempt, so a changed one is picked up.
    const auto endpoints = CoreEndpoints::read();
    if (endpoints.valid && connectToLoopback (endpoints.busPort, connectTimeoutMs))
        return;

    // The delay doubles before it is used. After a loss the first retry comes after 1000 ms, and
    // further failures wait 2000, 4000 and then 5000 ms; after start() the first failure already
    // waits 2000 ms.
    retryDelayMs = std::min (retryDelayMs * 2, maxRetryDelayMs);
    startTimer (retryDelayMs);
}

void NotificationBusClient::connectionMade()
{
    retryDelayMs = firstRetryDelayMs;
    stopTimer();
    sendMessage (NotificationBus::encode ({NotificationBus::Topic::hello, localInfo.toJson(), {}}));
    awaitingReply = true;
    startTimer (handshakeTimeoutMs);
}

void NotificationBusClient::connectionLost()
{
    // With awaitingReply cleared, the restarted timer leads to a new attempt and not to a
    // handshake time-out.
    awaitingReply = ready = false;
    if (running)
        startTimer (retryDelayMs);
    lastMessages.clear();
    connectionListeners.call ([] (NotificationBusConnectionListener& l) { l.busDisconnected(); });
}

void NotificationBusClient::timerCallback()
{
    // A juce::Timer repeats, so it is stopped here to make each start fire once.
    stopTimer();
    if (awaitingReply)
        failHandshake (HandshakeFailure::Reason::timedOut, {});
    else
        attemptConnection();
}

void NotificationBusClient::messageReceived (const juce::MemoryBlock& message)
{
    const auto notification = NotificationBus::decode (message);
    if (notification.topic == NotificationBus::Topic::helloAck ||
        notification.topic == NotificationBus::Topic::helloReject)
    {
        handleHandshakeReply (notification);
        return;
    }
    if (! ready)
        return; // nothing counts before the core has accepted us

    // Stored before the listeners run, so getLastNotification() already returns it inside their
    // callbacks.
    lastMessages[notification.topic] = notification;
    listeners.call ([&notification] (NotificationBusListener& l) { l.notificationReceived (notification); });
}

void NotificationBusClient::handleHandshakeReply (const NotificationBus::Notification& reply)
{
    awaitingReply = false;
    stopTimer();
    const auto remote = NotificationBus::HandshakeInfo::fromJson (reply.payload);
    const auto verdict = NotificationBus::getHandshakeVerdict (localInfo, remote);

    // A helloReject counts as wrongUser whatever identity it carries.
    if (reply.topic == NotificationBus::Topic::helloReject || verdict == NotificationBus::HandshakeVerdict::wrongUser)
        return failHandshake (HandshakeFailure::Reason::wrongUser, remote);
    if (verdict == NotificationBus::HandshakeVerdict::versionMismatch && ! allowMismatch)
        return failHandshake (HandshakeFailure::Reason::versionMismatch, remote);

    ready = true;
    // Switches the connection to its frame limit for accepted peers before listeners hear that the
    // bus is up.
    setPeerAccepted (true);
    connectionListeners.call ([] (NotificationBusConnectionListener& l) { l.busConnected(); });
}

void NotificationBusClient::failHandshake (HandshakeFailure::Reason reason,
                                           const NotificationBus::HandshakeInfo& remote)
{
    // With running cleared, nothing reconnects until start() is called.
    running = awaitingReply = ready = false;
    stopTimer();
    // Disconnected first, so a listener that starts the client again keeps its new connection.
    disconnect();
    lastMessages.clear();
    const HandshakeFailure failure{reason, localInfo, remote};
    connectionListeners.call ([&failure] (NotificationBusConnectionListener& l) { l.busHandshakeFailed (failure); });
}
