#include "CoreUserNotifications.h"

#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

CoreUserNotifications::CoreUserNotifications (NotificationBusServer* server) : busServer (server) {}

juce::Uuid CoreUserNotifications::post (int type, int severity, const juce::String& title, const juce::String& body,
                                        const juce::String& source, const juce::String& dedupKey)
{
    juce::Uuid id;
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto existing = std::find_if (entries.begin(), entries.end(),
                                      [&] (const Entry& e) { return dedupKey.isNotEmpty() && e.dedupKey == dedupKey; });
        if (existing == entries.end())
        {
            entries.push_back ({});
            existing = std::prev (entries.end());
            existing->dedupKey = dedupKey;
        }
        else
        {
            ++existing->postCount;
        }

        existing->type = type;
        existing->severity = severity;
        existing->title = title;
        existing->body = body;
        existing->source = source;
        id = existing->id;
    }

    if (busServer != nullptr)
        busServer->broadcast (NotificationBus::Topic::userNotifications, id.toDashedString(), {});
    return id;
}

std::vector<CoreUserNotifications::Entry> CoreUserNotifications::getAll() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries;
}
