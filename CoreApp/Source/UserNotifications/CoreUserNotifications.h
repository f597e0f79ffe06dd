#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

class NotificationBusServer;

/** The notifications the core shows the user through the user-interface application. A post
    with the de-duplication key of an earlier one updates that one instead of adding another;
    every change is announced on the bus topic "userNotifications". Owned by CoreServices; any
    thread. The routes that list and dismiss notifications arrive with the local API's
    notification subsystem, which replaces this small version. */
class CoreUserNotifications
{
public:
    enum Type
    {
        simpleMessage = 0
    };

    enum Severity
    {
        info = 0,
        warning = 1,
        error = 2
    };

    struct Entry
    {
        juce::Uuid id;
        int type = simpleMessage;
        int severity = info;
        juce::String title, body, source, dedupKey;
        int postCount = 1;
    };

    /** @param busServer may be null: nothing is announced. */
    explicit CoreUserNotifications (NotificationBusServer* busServer);

    /** Adds a notification, or updates the one with the same non-empty dedupKey; returns its id. */
    juce::Uuid post (int type, int severity, const juce::String& title, const juce::String& body,
                     const juce::String& source, const juce::String& dedupKey);

    std::vector<Entry> getAll() const;

private:
    NotificationBusServer* busServer;
    mutable std::mutex lock;
    std::vector<Entry> entries; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (CoreUserNotifications)
};
