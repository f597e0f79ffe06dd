#include "Databases/CloudItemNotifier.h"

#include <algorithm>

CloudItemNotifier::CloudItemNotifier (NotificationBusClient*, juce::MessageManager*, NotificationBusServer*) {}

CloudItemNotifier::~CloudItemNotifier()
{
    cancelPendingUpdate();
    const std::lock_guard<std::recursive_mutex> guard (lock);
    monitoredDatabases.clear();
    for (auto& [uuid, listener] : itemListeners)
        listener->setListenerOwner (nullptr);
}

void CloudItemNotifier::monitorDatabase (SqliteDB* database)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    monitoredDatabases.push_back (database);
}

void CloudItemNotifier::stopMonitoringDatabase (SqliteDB* database)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    if (auto found = std::find (monitoredDatabases.begin(), monitoredDatabases.end(), database);
        found != monitoredDatabases.end())
        monitoredDatabases.erase (found);
}

bool CloudItemNotifier::isMonitoring (const SqliteDB* database) const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return std::find (monitoredDatabases.begin(), monitoredDatabases.end(), database) != monitoredDatabases.end();
}

//==============================================================================
void CloudItemNotifier::cloudItemWasModified (const juce::Uuid& uuid, juce::uint32 flags)
{
    cloudItemsModified (std::vector<juce::Uuid>{uuid}, flags);
}

void CloudItemNotifier::cloudItemsModified (const std::vector<juce::Uuid>& uuids, juce::uint32 flags)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        for (const auto& uuid : uuids)
            recordItem (uuid, flags);
        pendingGlobalFlags |= flags;
        globalChangePending = true;
    }
    triggerAsyncUpdate();
}

void CloudItemNotifier::recordItem (const juce::Uuid& uuid, juce::uint32 flags)
{
    if (itemListeners.count (uuid) > 0)
        pendingItems[uuid] |= flags;
}

//==============================================================================
void CloudItemNotifier::addListener (CloudItemListener* listener)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    const auto [first, last] = itemListeners.equal_range (listener->getListenerUuid());
    if (std::none_of (first, last, [listener] (const auto& entry) { return entry.second == listener; }))
        itemListeners.emplace (listener->getListenerUuid(), listener);
    listener->setListenerOwner (this);
}

void CloudItemNotifier::removeListener (CloudItemListener* listener)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    for (auto entry = itemListeners.begin(); entry != itemListeners.end();)
        entry = entry->second == listener ? itemListeners.erase (entry) : std::next (entry);
    listener->setListenerOwner (nullptr);
}

void CloudItemNotifier::listenerUuidChanged (CloudItemListener* listener, const juce::Uuid&, const juce::Uuid&)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    removeListener (listener);
    addListener (listener);
}

void CloudItemNotifier::handleAsyncUpdate()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    std::map<juce::Uuid, juce::uint32> items;
    items.swap (pendingItems);
    for (const auto& [uuid, flags] : items)
    {
        std::vector<CloudItemListener*> receivers;
        const auto [first, last] = itemListeners.equal_range (uuid);
        for (auto entry = first; entry != last; ++entry)
            receivers.push_back (entry->second);
        for (auto* receiver : receivers)
            receiver->cloudItemChanged (flags);
    }

    if (globalChangePending)
    {
        const auto flags = pendingGlobalFlags;
        pendingGlobalFlags = 0;
        globalChangePending = false;
        globalListeners.call ([this, flags] (Listener& listener) { listener.cloudItemDataChanged (*this, flags); });
    }
}
