#pragma once

#include "HandshakeInfo.h"
#include "Notification.h"
#include "NotificationBusConnection.h"

class NotificationBusServer;

/** The server's side of one client connection: runs the hello handshake and hands the
    client's other messages to the server for relaying. Created by the server's accept
    thread and owned by the server; all callbacks on the message thread. The identity, the
    accepted flag and the failed-send count are guarded by the server's agent list lock.

    States: connected (not accepted) -> accepted, after a hello from this OS user whose socket
    this user really owns; connected or accepted -> rejected (helloReject, then closed), after
    any other hello. A lost connection removes and destroys the agent. */
class NotificationBusServerAgent : public NotificationBusConnection
{
public:
    NotificationBusServerAgent (NotificationBusServer& owner, const Limits& limits);
    ~NotificationBusServerAgent() override;

    void handleHello (const NotificationBus::Notification& notification);

private:
    friend class NotificationBusServer;

    void connectionMade() override {}
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;

    NotificationBusServer& server;

    // Guarded by the server's agent list lock.
    NotificationBus::HandshakeInfo peerInfo;
    bool accepted = false;
    int failedSends = 0;
};
