/*
 * Keeps the notification list in memory and tells bus clients when it changes. Each changing
 * method edits the list inside a scope that holds the lock, leaves that scope, and then calls
 * broadcastChange. The dismissing methods return before the broadcast when they find nothing to
 * remove, while a post always broadcasts. The broadcast carries no data, so readers fetch the list
 * again, which snapshot supplies as a copy taken under the same lock.
 */
#include "CoreUserNotifications.h"

#include "Logging/CoreLogger.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace UserNotifications;

nlohmann::json CoreUserNotifications::Entry::toJson() const
{
    // Each inner pair starts with a string, so the JSON library builds an object rather than an
    // array. The timestamp stays a number.
    return {{"id", id.toDashedString().toStdString()},
            {"type", typeToWireName (type).toStdString()},
            {"severity", severityToWireName (severity).toStdString()},
            {"dedupKey", dedupKey.toStdString()},
            {"title", title.toStdString()},
            {"body", body.toStdString()},
            {"source", source.toStdString()},
            {"timestamp", timestamp}};
}

CoreUserNotifications::CoreUserNotifications (NotificationBusServer& busServer)
    : CoreUserNotifications (busServer, [] { return juce::Time::currentTimeMillis(); })
{
}

CoreUserNotifications::CoreUserNotifications (NotificationBusServer& busServer, Clock clock)
    : bus (busServer), now (std::move (clock))
{
}

juce::Uuid CoreUserNotifications::post (Type type, Severity severity, const juce::String& title,
                                        const juce::String& body, const juce::String& source,
                                        const juce::String& dedupKey)
{
    // A default-constructed juce::Uuid is a new random id, not a null one. A new entry takes it; a
    // replacement discards it for the existing entry's id.
    juce::Uuid id;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // An empty key must not be searched for: it would match the first entry without a key, and
        // unrelated messages would overwrite each other.
        const auto existing = dedupKey.isEmpty()
                                  ? entries.end()
                                  : std::find_if (entries.begin(), entries.end(),
                                                  [&] (const Entry& e) { return e.dedupKey == dedupKey; });
        if (existing != entries.end())
        {
            // The entry keeps its id and its place in the list, so an id returned earlier still
            // dismisses it. Its place, not its refreshed timestamp, decides when it is dropped.
            existing->type = type;
            existing->severity = severity;
            existing->title = title;
            existing->body = body;
            existing->source = source;
            existing->timestamp = now();
            id = existing->id;
            SV_CORE_LOG (debug, "CoreUserNotifications: replaced entry with dedupKey='" + dedupKey + "'");
        }
        else
        {
            entries.push_back ({id, type, severity, dedupKey, title, body, source, now()});
            // The list grows by one per call under the lock, so one removal is enough: 50 entries
            // become 51, then 50 again.
            if (entries.size() > maxEntries)
                entries.erase (entries.begin());
            SV_CORE_LOG (debug, "CoreUserNotifications: posted entry (type=" + typeToWireName (type) +
                                    ", severity=" + severityToWireName (severity) + ", source=" + source + ")");
        }
    }
    // The lock is released by now. std::mutex is not recursive, so code reached from the broadcast
    // that read the list on this thread would otherwise deadlock.
    broadcastChange();
    return id;
}

void CoreUserNotifications::dismiss (const juce::Uuid& id)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto entry = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.id == id; });
        if (entry == entries.end())
            return;
        entries.erase (entry);
        SV_CORE_LOG (debug, "CoreUserNotifications: dismissed entry " + id.toDashedString());
    }
    broadcastChange();
}

void CoreUserNotifications::dismissByDedupKey (const juce::String& key)
{
    if (key.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The first match is the only one, because post never adds a second entry with the same
        // non-empty key.
        const auto entry =
            std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.dedupKey == key; });
        if (entry == entries.end())
            return;
        entries.erase (entry);
        SV_CORE_LOG (debug, "CoreUserNotifications: dismissed entry by dedupKey='" + key + "'");
    }
    broadcastChange();
}

void CoreUserNotifications::dismissAll()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (entries.empty())
            return;
        entries.clear();
        SV_CORE_LOG (debug, "CoreUserNotifications: dismissed all entries");
    }
    broadcastChange();
}

bool CoreUserNotifications::containsDedupKey (const juce::String& key) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) { return e.dedupKey == key; });
}

std::vector<CoreUserNotifications::Entry> CoreUserNotifications::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries;
}

void CoreUserNotifications::broadcastChange()
{
    bus.broadcast (NotificationBus::Topic::userNotifications, {}, {});
}
