#pragma once

#include "CloudItemListener.h"
#include "notification_bus/NotificationBusListener.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class NotificationBusClient;
class NotificationBusServer;
class SqliteDB;

namespace tkf
{
class RateLimitedCallback;
}

/** Collects the reports that items changed, from every writer of the item databases on any
    thread, and delivers them at most every 200 ms on the message thread to the listeners of
    single items (CloudItemListener), to the listeners of all changes (globalListeners) and,
    with a bus server, to the product's other processes ("cloudItemUpdate"). A change is held
    back while the database transaction during which it was reported is still open, so that
    receivers reading from other connections see committed data.

    Owned by the core's service container (and a second one by the collections manager),
    created before the databases that report to it; each database registers itself with
    monitorDatabase. Everything is guarded by one recursive mutex, held while the listeners
    are called: a listener may record further changes on the message thread, but must not
    wait for another thread that records changes. */
class CloudItemNotifier : public NotificationBusListener
{
public:
    /** Change flags, ORed per receiver until delivery. */
    enum ChangeFlags : juce::uint32
    {
        dataChanged = 1,      ///< an item's data, tags, attributes or flags changed
        structureChanged = 2, ///< items were inserted, deleted or moved in the tree
        allChanged = 0xffffffffu
    };

    /** Hears every change, once per delivery, with the flags of all changes delivered. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cloudItemDataChanged (CloudItemNotifier& notifier, juce::uint32 flags) = 0;
    };

    /** The serial of the transaction open on each monitored database (-1: none) at one moment.
        A recorded state is held by a newer one while a transaction it names is still open. */
    struct DatabaseState
    {
        std::vector<std::pair<const SqliteDB*, int>> serials;

        /** False for an empty state. */
        bool isHeldBy (const DatabaseState& newer) const;
    };

    struct DatabaseStateWithFlag
    {
        DatabaseState state;
        juce::uint32 flags = 0;
    };

    /** The pending change of one item and the listeners of its uuid. */
    struct Broadcaster
    {
        DatabaseState state;
        juce::uint32 flags = 0;
        juce::ListenerList<CloudItemListener, juce::Array<CloudItemListener*, juce::CriticalSection>> listeners;
    };

    /** All three may be null. With a client, the notifier listens to it for the changes other
        processes announce. The message manager is kept for callers and not used. */
    CloudItemNotifier (NotificationBusClient* client, juce::MessageManager* messageManager,
                       NotificationBusServer* server);
    ~CloudItemNotifier() override;

    void setBusServer (NotificationBusServer* server);

    void monitorDatabase (SqliteDB* db);
    /** Unknown databases are ignored. */
    void stopMonitoringDatabase (SqliteDB* db);
    bool isMonitoring (const SqliteDB* db) const;

    /** Record changes; any thread; they never call a listener themselves. */
    void cloudItemWasModified (const juce::Uuid& uuid, juce::uint32 flags);
    void cloudItemsModified (const std::vector<juce::Uuid>& uuids, juce::uint32 flags);
    void cloudItemsModified (const std::vector<std::pair<juce::Uuid, juce::uint32>>& changes);

    /** Marks every item listener and (with a server) the bus; the global listeners are not told. */
    void notifyAllListeners (juce::uint32 flags);

    /** Any thread; a listener is added once and this notifier becomes its owner. */
    void addListener (CloudItemListener* listener);
    void removeListener (CloudItemListener* listener);
    void listenerUuidChanged (CloudItemListener* listener, const juce::Uuid& oldUuid, const juce::Uuid& newUuid);

    /** Nothing is delivered afterwards (reports are still recorded). */
    void shutdown();

    /** "cloudItemUpdate" from another process: an empty payload or no valid item means all items. */
    void notificationReceived (const NotificationBus::Notification& notification) override;

    /** Owners add and remove themselves, each at most once. */
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> globalListeners;

private:
    DatabaseState takeSnapshot() const;
    void recordItem (const juce::Uuid& uuid, juce::uint32 flags, const DatabaseState& snapshot);
    void addGlobalNotification (juce::uint32 flags, const DatabaseState& snapshot);
    void sendUpdates();
    juce::String makeBusPayload() const;

    mutable std::recursive_mutex lock;

    // Guarded by lock.
    std::vector<SqliteDB*> monitoredDatabases;
    std::unordered_map<juce::Uuid, std::shared_ptr<Broadcaster>> itemEntries;
    std::vector<DatabaseStateWithFlag> globalEntries;
    std::map<juce::String, juce::uint32> busEntries; // dashed lower-case uuid, ascending
    DatabaseState busState;
    bool sendAll = false;
    bool isShutDown = false;
    NotificationBusClient* busClient = nullptr;
    NotificationBusServer* busServer = nullptr;
    juce::MessageManager* messageManager = nullptr;

    std::unique_ptr<tkf::RateLimitedCallback> rateLimiter;

    JUCE_DECLARE_NON_COPYABLE (CloudItemNotifier)
};
