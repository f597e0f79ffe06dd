#pragma once

#include "Databases/CloudItemListener.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>
#include <vector>

class NotificationBusClient;
class NotificationBusServer;
class SqliteDB;

/** Announces item changes to listeners in the process and on the notification bus.

    This is the part the item databases need while the full notifier is being written: it
    records changes from any thread and delivers them, ORed per receiver, on the message
    thread to the listeners of single items and to the global listeners. It does not yet hold
    changes back while their transaction is open, rate-limit or talk to the bus. Owned by the
    service container, the collections manager or, privately, by one item database. */
class CloudItemNotifier : private juce::AsyncUpdater
{
public:
    /** Change flags, ORed per receiver until delivery. */
    enum ChangeFlags : juce::uint32
    {
        dataChanged = 1,      ///< an item's data, tags, attributes or flags changed
        structureChanged = 2, ///< items were inserted, deleted or moved in the tree
        allChanged = 0xffffffffu
    };

    /** Hears about every change, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cloudItemDataChanged (CloudItemNotifier& notifier, juce::uint32 changeFlags) = 0;
    };

    /** All three may be null. */
    CloudItemNotifier (NotificationBusClient* client, juce::MessageManager* messageManager,
                       NotificationBusServer* server);
    ~CloudItemNotifier() override;

    /** Item databases register their SqliteDB here when they are built and leave when they go. */
    void monitorDatabase (SqliteDB* database);
    /** Removes the first occurrence; an unknown database is ignored. */
    void stopMonitoringDatabase (SqliteDB* database);
    bool isMonitoring (const SqliteDB* database) const;

    /** Record changes; any thread; they never call a listener themselves. */
    void cloudItemWasModified (const juce::Uuid& uuid, juce::uint32 flags);
    void cloudItemsModified (const std::vector<juce::Uuid>& uuids, juce::uint32 flags);

    /** Any thread; a listener is added once and this notifier becomes its owner. */
    void addListener (CloudItemListener* listener);
    void removeListener (CloudItemListener* listener);
    void listenerUuidChanged (CloudItemListener* listener, const juce::Uuid& oldUuid, const juce::Uuid& newUuid);

    /** Owners add and remove themselves, each at most once. */
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> globalListeners;

private:
    void handleAsyncUpdate() override;
    void recordItem (const juce::Uuid& uuid, juce::uint32 flags);

    mutable std::recursive_mutex lock;
    // Guarded by lock.
    std::vector<SqliteDB*> monitoredDatabases;
    std::map<juce::Uuid, juce::uint32> pendingItems;
    juce::uint32 pendingGlobalFlags = 0;
    bool globalChangePending = false;
    std::multimap<juce::Uuid, CloudItemListener*> itemListeners;

    JUCE_DECLARE_NON_COPYABLE (CloudItemNotifier)
};
