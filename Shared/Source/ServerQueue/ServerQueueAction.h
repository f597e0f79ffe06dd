#pragma once

#include <juce_core/juce_core.h>

/** One local change that the server must learn about. The code that makes the change builds
    the action and hands it to a ServerQueueWriter, which takes ownership, stores it and
    deletes it; the sync thread later sends the stored form. Plain data; any thread. */
class ServerQueueAction
{
public:
    virtual ~ServerQueueAction() = default;

    /** The kind of action, as the queue stores it. */
    virtual int getTypeId() const = 0;
    /** The queue level the sync thread works it at. */
    virtual int getQueuePriority() const = 0;
    /** The text the sync status shows while the action is sent. */
    virtual juce::String getActivityDescription() const { return "Updating"; }
};
