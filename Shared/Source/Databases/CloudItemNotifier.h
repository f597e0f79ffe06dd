#pragma once

#include <juce_events/juce_events.h>

#include <mutex>
#include <vector>

class NotificationBusClient;
class NotificationBusServer;
class SqliteDB;

/** Announces item changes to listeners in the process and on the notification bus.

    This is the part the item databases need while the full notifier is being written: the
    list of monitored databases and the list of global listeners. It records and delivers no
    changes yet. Owned by the service container, the collections manager or, privately, by
    one item database; any thread. */
class CloudItemNotifier
{
public:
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
    ~CloudItemNotifier();

    /** Item databases register their SqliteDB here when they are built and leave when they go. */
    void monitorDatabase (SqliteDB* database);
    /** Removes the first occurrence; an unknown database is ignored. */
    void stopMonitoringDatabase (SqliteDB* database);
    bool isMonitoring (const SqliteDB* database) const;

    /** Owners add and remove themselves, each at most once. */
    juce::ListenerList<Listener> globalListeners;

private:
    mutable std::recursive_mutex lock;
    std::vector<SqliteDB*> monitoredDatabases; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (CloudItemNotifier)
};
