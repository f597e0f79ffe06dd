#pragma once

#include "UserNotifications.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <mutex>
#include <vector>

/** Placeholder of the user notifications store until its own subsystem lands: it keeps the
    posted entries (a de-duplication key replaces the entry with the same key) and announces
    every post on the bus topic "userNotifications". Any thread. */
class CoreUserNotifications
{
public:
    struct Entry
    {
        juce::Uuid id;
        UserNotifications::Type type = UserNotifications::Type::simpleMessage;
        UserNotifications::Severity severity = UserNotifications::Severity::info;
        juce::String dedupKey, title, body, source;
    };

    explicit CoreUserNotifications (NotificationBusServer& busServer) : bus (busServer) {}

    juce::Uuid post (UserNotifications::Type type, UserNotifications::Severity severity, const juce::String& title,
                     const juce::String& body, const juce::String& source, const juce::String& dedupKey = {})
    {
        juce::Uuid id;
        {
            const std::lock_guard<std::mutex> guard (lock);
            auto entry = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e)
                                       { return dedupKey.isNotEmpty() && e.dedupKey == dedupKey; });
            if (entry == entries.end())
                entry = entries.insert (entries.end(), Entry{});
            else
                id = entry->id;
            *entry = {id, type, severity, dedupKey, title, body, source};
        }
        bus.broadcast (NotificationBus::Topic::userNotifications, {}, {});
        return id;
    }

    std::vector<Entry> snapshot() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return entries;
    }

private:
    NotificationBusServer& bus;
    mutable std::mutex lock;
    std::vector<Entry> entries; // guarded by lock
};
