#pragma once

#include "Notification.h"

/** Receives the messages a NotificationBusClient gets from the bus, on the message thread,
    once the client's handshake was accepted. */
class NotificationBusListener
{
public:
    virtual ~NotificationBusListener() = default;
    virtual void notificationReceived (const NotificationBus::Notification& notification) = 0;
};
