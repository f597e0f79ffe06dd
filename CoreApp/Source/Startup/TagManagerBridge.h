#pragma once

#include "Tags/TagManager.h"

class NotificationBusServer;

/** Tells the product's other programs on the bus that the tag tree changed (topic "tags",
    empty payload, the core's origin id as the extra text). Made by the tag manager's start-up
    step and registered as the tag manager's listener. */
class TagManagerBridge : public svsdk::TagManager::Listener
{
public:
    TagManagerBridge (NotificationBusServer* busServer, const juce::String& originId);

    void tagManagerTagsUpdated() override;

private:
    NotificationBusServer* busServer;
    juce::String originId;
};
