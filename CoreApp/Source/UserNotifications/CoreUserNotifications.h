#pragma once

#include "UserNotifications.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <mutex>
#include <vector>

class NotificationBusServer;

/** The messages the core wants the user to see in the user-interface application, kept in
    memory (not across restarts), at most maxEntries, oldest first. Every change is announced
    on the bus topic "userNotifications" with an empty payload; the application then reads
    the list through the core local API. A post with a de-duplication key replaces the entry
    with the same key instead of adding one.

    Owned by the core's service container, which hands it to the services that post. Any
    thread: the lock guards the list and is never held while broadcasting. */
class CoreUserNotifications
{
public:
    static constexpr size_t maxEntries = 50;

    struct Entry
    {
        juce::Uuid id;
        UserNotifications::Type type = UserNotifications::Type::simpleMessage;
        UserNotifications::Severity severity = UserNotifications::Severity::info;
        juce::String dedupKey; ///< empty: none
        juce::String title;
        juce::String body;
        juce::String source;       ///< the posting component, such as "user-content"
        juce::int64 timestamp = 0; ///< milliseconds since 1970 (UTC): posting or last replacement

        /** An object with the eight members "body", "dedupKey", "id", "severity", "source",
            "timestamp", "title" and "type". */
        nlohmann::json toJson() const;
    };

    /** Milliseconds since 1970. */
    using Clock = std::function<juce::int64()>;

    explicit CoreUserNotifications (NotificationBusServer& busServer);
    /** With another clock than the system's, for tests. */
    CoreUserNotifications (NotificationBusServer& busServer, Clock clock);

    /** Adds an entry, or, when dedupKey is not empty and an entry has it, updates that
        entry's texts and timestamp in place. Adding the 51st entry drops the oldest.
        @returns the id of the new or updated entry. */
    juce::Uuid post (UserNotifications::Type type, UserNotifications::Severity severity, const juce::String& title,
                     const juce::String& body, const juce::String& source, const juce::String& dedupKey = {});

    /** Each announces a change only when something was removed. */
    void dismiss (const juce::Uuid& id);
    /** Removes the first entry with the key; an empty key does nothing. */
    void dismissByDedupKey (const juce::String& key);
    void dismissAll();

    /** Whether an entry has exactly this key (an empty key matches entries without one). */
    bool containsDedupKey (const juce::String& key) const;
    /** A copy of the list, oldest first. */
    std::vector<Entry> snapshot() const;

    /** Broadcasts "userNotifications" with an empty payload and an empty extra. */
    void broadcastChange();

private:
    NotificationBusServer& bus;
    const Clock now;

    mutable std::mutex lock;
    std::vector<Entry> entries; // guarded by lock
};
