#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class GenericApi;
class TFileLogger;

/** One local change that the server must learn about. The code that makes the change builds
    the action and hands it to a ServerQueueWriter, which takes ownership, stores its type,
    level and value tree (as XML) and deletes it; the sync thread later reads the stored tree
    and sends the request itself. Plain data; any thread. */
class ServerQueueAction
{
public:
    virtual ~ServerQueueAction() = default;

    /** The stored form: a tree named "n" whose properties and children the sync thread reads. */
    virtual juce::ValueTree serialize() const = 0;
    /** Nothing to undo by default. */
    virtual bool cancel() { return true; }
    /** The core sends stored actions from their XML, never through this: 2 (rejected). */
    virtual int run (GenericApi&, TFileLogger&) { return 2; }
    /** The kind of action, as the queue stores it. */
    virtual int getTypeId() const = 0;
    /** The queue level the sync thread works it at. */
    virtual int getQueuePriority() const = 0;
    /** The text the sync status shows while the action is sent. */
    virtual juce::String getActivityDescription() const { return "Updating"; }

    /** The name of every action's tree. */
    static inline const juce::Identifier treeName{"n"};
};
