/*
 * Passes the tag manager's change callback on to the notification bus, and does nothing when it
 * was given no server.
 */
#include "TagManagerBridge.h"

#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

TagManagerBridge::TagManagerBridge (NotificationBusServer* server, const juce::String& origin)
    : busServer (server), originId (origin)
{
}

void TagManagerBridge::tagManagerTagsUpdated()
{
    if (busServer != nullptr)
        busServer->broadcast (NotificationBus::Topic::tags, {}, originId);
}
