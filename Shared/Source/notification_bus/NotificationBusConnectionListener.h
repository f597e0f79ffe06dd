#pragma once

#include "HandshakeInfo.h"

/** Why a client's handshake failed, with both identities (the remote one is empty after a
    time-out). A value type. */
struct HandshakeFailure
{
    enum class Reason
    {
        versionMismatch,
        wrongUser,
        timedOut
    };

    Reason reason = Reason::timedOut;
    NotificationBus::HandshakeInfo local;
    NotificationBus::HandshakeInfo remote;
};

/** Hears a NotificationBusClient's connection events, on the message thread. */
class NotificationBusConnectionListener
{
public:
    virtual ~NotificationBusConnectionListener() = default;
    /** The core accepted the handshake: messages flow from now on. */
    virtual void busConnected() = 0;
    /** An established connection was lost; the client retries by itself. */
    virtual void busDisconnected() = 0;
    /** The client has stopped trying; start() it again to retry. */
    virtual void busHandshakeFailed (const HandshakeFailure& failure) = 0;
};
