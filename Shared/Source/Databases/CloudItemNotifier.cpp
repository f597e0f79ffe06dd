/*
 * Collects item changes and delivers them later in batches to the listeners of single items, to
 * the global listeners and to the notification bus. Each recording method takes the lock, stores
 * the flags with a snapshot of the monitored databases' open transactions and triggers the rate
 * limiter, whose callback sendUpdates hands out what is due. A change stays stored while a
 * transaction from its snapshot is still open, and the limiter is then triggered again.
 * Notifications received from the bus enter through the same recording methods.
 */
#include "CloudItemNotifier.h"

#include "Sqlite/SqliteDB.h"
#include "notification_bus/NotificationBusClient.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <RateLimitedCallback.h>

namespace
{
constexpr int deliveryIntervalMs = 200;

/** A uuid as the bus writes it: 8-4-4-4-12 hexadecimal digits, or the 32 digits alone. Any
    other text is not an item; the framework's parser would make a uuid of any stray digits. */
bool parseItemUuid (const juce::String& text, juce::Uuid& result)
{
    // The four dash positions follow from the groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // dashes make 36 characters. A further dash elsewhere leaves fewer than 32 digits and fails
    // the length check below.
    const auto isDashed =
        text.length() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
    const auto digits = isDashed ? text.removeCharacters ("-") : text;
    if (digits.length() != 32 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    result = juce::Uuid (digits);
    return ! result.isNull();
}
} // namespace

bool CloudItemNotifier::DatabaseState::isHeldBy (const DatabaseState& newer) const
{
    // One database with the same open transaction in both snapshots is enough. With A at serial 7
    // when the change was recorded, a newer snapshot with A at 7 holds it, while A at 8 or A no
    // longer monitored doesn't. Serial -1 has to be skipped: two snapshots that both have it would
    // match and hold the change with no transaction open.
    for (const auto& [db, serial] : serials)
        if (serial != -1)
            for (const auto& [newerDb, newerSerial] : newer.serials)
                if (newerDb == db && newerSerial == serial)
                    return true;
    return false;
}

CloudItemNotifier::CloudItemNotifier (NotificationBusClient* client, juce::MessageManager* manager,
                                      NotificationBusServer* server)
    : busClient (client), busServer (server), messageManager (manager),
      rateLimiter (std::make_unique<tkf::RateLimitedCallback> ([this] { sendUpdates(); }, deliveryIntervalMs))
{
    // Comes after the rate limiter is built, because a received notification ends in a trigger of
    // it.
    if (busClient != nullptr)
        busClient->addListener (this);
}

CloudItemNotifier::~CloudItemNotifier()
{
    // The order matters: shutdown makes a late sendUpdates return at once, leaving the bus ends
    // the notifications that would trigger the limiter, and only then does the limiter go, while
    // the members its callback uses still exist.
    shutdown();
    if (busClient != nullptr)
        busClient->removeListener (this);
    rateLimiter.reset();
}

void CloudItemNotifier::setBusServer (NotificationBusServer* server)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    busServer = server;
}

void CloudItemNotifier::monitorDatabase (SqliteDB* db)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    monitoredDatabases.push_back (db);
}

void CloudItemNotifier::stopMonitoringDatabase (SqliteDB* db)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    const auto it = std::find (monitoredDatabases.begin(), monitoredDatabases.end(), db);
    if (it != monitoredDatabases.end())
        monitoredDatabases.erase (it);
}

bool CloudItemNotifier::isMonitoring (const SqliteDB* db) const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return std::find (monitoredDatabases.begin(), monitoredDatabases.end(), db) != monitoredDatabases.end();
}

void CloudItemNotifier::shutdown()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Changes can still be recorded afterwards, but sendUpdates no longer delivers them. With the
    // list empty, later snapshots touch no database, so the databases may be destroyed.
    isShutDown = true;
    monitoredDatabases.clear();
}

CloudItemNotifier::DatabaseState CloudItemNotifier::takeSnapshot() const
{
    // The caller must hold the lock, as the list of databases is read without taking it here.
    DatabaseState state;
    state.serials.reserve (monitoredDatabases.size());
    for (const auto* db : monitoredDatabases)
        state.serials.emplace_back (db, db->getOpenTransactionSerial());
    return state;
}

//==============================================================================
void CloudItemNotifier::recordItem (const juce::Uuid& uuid, juce::uint32 flags, const DatabaseState& snapshot)
{
    // Only items with listeners have an entry, so for others this part does nothing. The new
    // snapshot replaces the old one while the flags add up: an item changed in transaction 7 and
    // again in 8 is delivered with both sets of flags once 8 has ended.
    const auto entry = itemEntries.find (uuid);
    if (entry != itemEntries.end())
    {
        entry->second->flags |= flags;
        entry->second->state = snapshot;
    }
    if (busServer != nullptr)
        busEntries[uuid.toDashedString()] |= flags;
}

void CloudItemNotifier::addGlobalNotification (juce::uint32 flags, const DatabaseState& snapshot)
{
    // Serials only grow, so an entry whose transactions have all ended can never be held again:
    // it is due at the next delivery, and every such entry folds into one with an empty state.
    // The list then holds that one and an entry per open transaction, however many transactions
    // a writer commits between two deliveries.
    DatabaseStateWithFlag* held = nullptr;
    // Both pointers name slots below `kept`, which the loop doesn't move again, and the vector
    // doesn't grow before their last use. Example: with entries due, due, held, the second folds
    // into slot 0, the third moves from slot 2 to slot 1, and the list shrinks to two.
    DatabaseStateWithFlag* due = nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < globalEntries.size(); ++i)
    {
        auto& entry = globalEntries[i];
        if (entry.state.isHeldBy (snapshot))
        {
            // Takes the slot the entry is about to move to, not the one it is in now.
            if (held == nullptr)
                held = &globalEntries[kept];
        }
        else if (due != nullptr)
        {
            due->flags |= entry.flags;
            continue;
        }
        else
        {
            entry.state.serials.clear();
            due = &globalEntries[kept];
        }
        if (kept != i)
            globalEntries[kept] = std::move (entry);
        ++kept;
    }
    globalEntries.resize (kept);

    if (held != nullptr)
        held->flags |= flags; // the same transaction is still open
    else
        globalEntries.push_back ({snapshot, flags});
}

void CloudItemNotifier::cloudItemWasModified (const juce::Uuid& uuid, juce::uint32 flags)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        const auto snapshot = takeSnapshot();
        recordItem (uuid, flags, snapshot);
        addGlobalNotification (flags, snapshot);
        // The bus has one snapshot for its whole batch, so the latest change decides how long all
        // of it waits.
        if (busServer != nullptr)
            busState = snapshot;
    }
    rateLimiter->trigger();
}

void CloudItemNotifier::cloudItemsModified (const std::vector<juce::Uuid>& uuids, juce::uint32 flags)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        const auto snapshot = takeSnapshot();
        for (const auto& uuid : uuids)
            recordItem (uuid, flags, snapshot);
        addGlobalNotification (flags, snapshot);
        // An empty list still records a global notification, but adds nothing for the bus and so
        // leaves its snapshot alone.
        if (busServer != nullptr && ! uuids.empty())
            busState = snapshot;
    }
    rateLimiter->trigger();
}

void CloudItemNotifier::cloudItemsModified (const std::vector<std::pair<juce::Uuid, juce::uint32>>& changes)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        const auto snapshot = takeSnapshot();
        juce::uint32 allFlags = 0;
        for (const auto& [uuid, flags] : changes)
        {
            recordItem (uuid, flags, snapshot);
            // Each item keeps its own flags while the global listeners get the union: items with 1
            // and 2 give 3.
            allFlags |= flags;
        }
        addGlobalNotification (allFlags, snapshot);
        if (busServer != nullptr && ! changes.empty())
            busState = snapshot;
    }
    rateLimiter->trigger();
}

void CloudItemNotifier::notifyAllListeners (juce::uint32 flags)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        const auto snapshot = takeSnapshot();
        for (auto& [uuid, entry] : itemEntries)
        {
            entry->flags |= flags;
            entry->state = snapshot;
        }
        if (busServer != nullptr)
            sendAll = true;
    }
    rateLimiter->trigger();
}

//==============================================================================
void CloudItemNotifier::addListener (CloudItemListener* listener)
{
    if (listener == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // An entry exists only while its item has listeners. It is shared so that sendUpdates can keep
    // it alive when a callback removes the last of them.
    auto& entry = itemEntries[listener->getListenerUuid()];
    if (entry == nullptr)
        entry = std::make_shared<Broadcaster>();
    entry->listeners.add (listener);
    listener->setListenerOwner (this);
}

void CloudItemNotifier::removeListener (CloudItemListener* listener)
{
    if (listener == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Looks under the listener's present uuid, which therefore has to be the one it is registered
    // under; listenForUuid keeps the two equal. Erasing the entry also drops flags not yet
    // delivered.
    const auto entry = itemEntries.find (listener->getListenerUuid());
    if (entry != itemEntries.end())
    {
        entry->second->listeners.remove (listener);
        if (entry->second->listeners.isEmpty())
            itemEntries.erase (entry);
    }
    listener->setListenerOwner (nullptr);
}

void CloudItemNotifier::listenerUuidChanged (CloudItemListener* listener, const juce::Uuid& oldUuid,
                                             const juce::Uuid& newUuid)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // The listener already carries the new uuid at this point, so the old entry can be found only
    // through the argument. Flags pending for the old item stay there, and the listener shares
    // those already pending for the new one.
    const auto old = itemEntries.find (oldUuid);
    if (old != itemEntries.end())
    {
        old->second->listeners.remove (listener);
        if (old->second->listeners.isEmpty())
            itemEntries.erase (old);
    }
    auto& entry = itemEntries[newUuid];
    if (entry == nullptr)
        entry = std::make_shared<Broadcaster>();
    entry->listeners.add (listener);
}

//==============================================================================
void CloudItemNotifier::notificationReceived (const NotificationBus::Notification& notification)
{
    if (notification.topic != NotificationBus::Topic::cloudItemUpdate)
        return;
    if (notification.payload.isEmpty())
        return notifyAllListeners (allChanged);

    std::vector<std::pair<juce::Uuid, juce::uint32>> changes;
    // The payload has the form uuid:flags,uuid:flags as written by makeBusPayload. A piece that
    // can't be read is skipped without losing the others.
    for (const auto& piece : juce::StringArray::fromTokens (notification.payload, ",", {}))
    {
        const auto colon = piece.indexOfChar (':');
        auto uuid = juce::Uuid::null();
        // Below 1 covers both a missing colon (-1) and an empty uuid (0).
        if (colon < 1 || ! parseItemUuid (piece.substring (0, colon), uuid))
            continue;
        // Read as 64 bits because allChanged is written as 4294967295, which doesn't fit a signed
        // 32-bit integer; the cast then keeps all 32 bits.
        changes.emplace_back (uuid, (juce::uint32) piece.substring (colon + 1).getLargeIntValue());
    }

    // Something changed but no piece tells what, so everything is reported as changed rather than
    // the notice being lost.
    if (changes.empty())
        notifyAllListeners (allChanged);
    else
        cloudItemsModified (changes);
}

juce::String CloudItemNotifier::makeBusPayload() const
{
    // The size is just a first allocation: a dashed uuid of 36 characters, a colon, one digit and
    // a comma make 39. Longer flags let the stream grow.
    juce::MemoryOutputStream out (busEntries.size() * 40);
    for (const auto& [uuid, flags] : busEntries)
    {
        if (out.getDataSize() > 0)
            out << ',';
        out << uuid << ':' << juce::String (flags);
    }
    return out.toUTF8();
}

void CloudItemNotifier::sendUpdates()
{
    // Held during the callbacks too. The mutex is recursive, so a listener may record changes or
    // add and remove listeners from within its call.
    const std::lock_guard<std::recursive_mutex> guard (lock);
    if (isShutDown)
        return;

    bool heldBack = false;
    const auto now = takeSnapshot();
    // Due entries are gathered first and called afterwards, because a callback may add or erase
    // entries of itemEntries, which would upset a loop over the map.
    std::vector<std::pair<std::shared_ptr<Broadcaster>, juce::uint32>> dueItems;
    for (auto& [uuid, entry] : itemEntries)
    {
        if (entry->flags == 0)
            continue;
        if (entry->state.isHeldBy (now))
        {
            heldBack = true;
            continue;
        }
        // Cleared before the call, so a change a listener records meanwhile is kept.
        dueItems.emplace_back (entry, entry->flags);
        entry->flags = 0;
    }
    for (const auto& [entry, flags] : dueItems)
        entry->listeners.call ([flags = flags] (CloudItemListener& l) { l.cloudItemChanged (flags); });

    // A second snapshot is needed because transactions may have begun or ended during the item
    // callbacks, and those may also have added global entries.
    const auto later = takeSnapshot();
    juce::uint32 globalFlags = 0;
    // Kept apart from the flags, since an entry with flags 0 still has to reach the global
    // listeners.
    bool anyGlobal = false;
    std::vector<DatabaseStateWithFlag> stillHeld;
    for (auto& entry : globalEntries)
    {
        if (entry.state.isHeldBy (later))
        {
            stillHeld.push_back (std::move (entry));
            heldBack = true;
        }
        else
        {
            globalFlags |= entry.flags;
            anyGlobal = true;
        }
    }
    // The list is replaced before the listeners are called, so a change they record lands in the
    // new list and waits for the next delivery.
    globalEntries.swap (stillHeld);
    if (anyGlobal)
        globalListeners.call ([this, globalFlags] (Listener& l) { l.cloudItemDataChanged (*this, globalFlags); });

    if (busServer != nullptr)
    {
        if (sendAll)
        {
            // The receiving side reads an empty payload as "anything may have changed", which
            // covers the single entries as well, so they are dropped.
            busServer->broadcast (NotificationBus::Topic::cloudItemUpdate, {}, {});
            sendAll = false;
            busEntries.clear();
        }
        else if (! busEntries.empty())
        {
            // The batch goes out whole or not at all. The trigger here stands in for the one at
            // the end, which the return skips.
            if (busState.isHeldBy (later))
            {
                rateLimiter->trigger();
                return;
            }
            busServer->broadcast (NotificationBus::Topic::cloudItemUpdate, makeBusPayload(), {});
            busEntries.clear();
        }
    }

    // Nothing here announces the end of a transaction, so held changes are tried again at the
    // limiter's pace until their transactions are over.
    if (heldBack)
        rateLimiter->trigger();
}
