/*
 * Checks how changes to library items reach listeners in this process and, over the notification
 * bus, in others. A reported change is held back while the monitored database has an open
 * transaction; flags for the same item are then combined with OR and delivered from the message
 * loop. An item listener hears about one uuid, a global listener gets one combined value, and the
 * bus carries a sorted list of uuids with their flags. Delivery is delayed and rate limited, so a
 * test must pump messages before it looks at what a recorder collected.
 */
#include "Databases/CloudItemNotifier.h"

#include "Databases/Sqlite/SqliteTestDatabase.h"
#include "Network/CoreEndpoints.h"
#include "notification_bus/NotificationBusClient.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

namespace
{
const juce::Uuid itemA ("0a000000-0000-4000-8000-00000000000a");
const juce::Uuid itemB ("0b000000-0000-4000-8000-00000000000b");

// The constructor chooses the uuid but joins no notifier, so a test still has to pass the recorder
// to addListener.
struct ItemRecorder : CloudItemListener
{
    explicit ItemRecorder (const juce::Uuid& uuid) { listenForUuid (uuid); }
    ~ItemRecorder() override = default;
    void cloudItemChanged (juce::uint32 flags) override { calls.push_back (flags); }
    std::vector<juce::uint32> calls;
};

struct GlobalRecorder : CloudItemNotifier::Listener
{
    void cloudItemDataChanged (CloudItemNotifier&, juce::uint32 flags) override { calls.push_back (flags); }
    std::vector<juce::uint32> calls;
};

using Calls = std::vector<juce::uint32>;
} // namespace

class CloudItemNotifierTest : public ::testing::Test
{
protected:
    // The database is attached before any change is reported, so the notifier can tell whether a
    // transaction is open.
    void SetUp() override
    {
        notifier.monitorDatabase (&test.db);
        notifier.addListener (&listenerA);
        notifier.globalListeners.add (&global);
    }

    // Members are destroyed in reverse order, so global goes before the notifier that was given
    // its address and must be taken out by hand. An ItemRecorder leaves by itself when destroyed.
    void TearDown() override { notifier.globalListeners.remove (&global); }

    // Both ends use the current logon name and so belong to the same user. The process type is
    // what tells them apart.
    static NotificationBus::HandshakeInfo identity (const juce::String& processType)
    {
        return {"8.0.13", "b", juce::SystemStats::getLogonName(), processType};
    }

    /** A bus server of this user on any free port. */
    static std::unique_ptr<NotificationBusServer> startCore()
    {
        NotificationBusServer::Environment environment;
        // Callers must ask getBoundPort for the number the system picked.
        environment.preferredPort = 0;
        auto core = std::make_unique<NotificationBusServer> (environment);
        core->setLocalInfo (identity ("core"));
        EXPECT_TRUE (core->start());
        return core;
    }

    /** Lets every delivery that is due run, including the rate limiter's trailing run. */
    static void settle() { svtest::pumpMessagesFor (450); }

    // Declared before the notifier so that it is destroyed after it, as the notifier holds a
    // pointer to this database.
    svtest::SqliteTestDatabase test;
    CloudItemNotifier notifier{nullptr, nullptr, nullptr};
    ItemRecorder listenerA{itemA};
    GlobalRecorder global;
};

TEST_F (CloudItemNotifierTest, changeInsideAnOpenTransactionWaitsForTheCommit)
{
    ASSERT_TRUE (test.db.beginTransaction());
    notifier.cloudItemWasModified (itemA, CloudItemNotifier::dataChanged);
    notifier.cloudItemWasModified (itemB, CloudItemNotifier::structureChanged);
    // Runs the message loop with the transaction still open, so a delivery that did not wait would
    // show up in the recorders.
    settle();
    EXPECT_EQ (listenerA.calls, Calls{});
    EXPECT_EQ (global.calls, Calls{});

    // False ends the transaction with a commit. The notifier is not told directly and finds out at
    // its next retry, hence the wait.
    test.db.endTransaction (false);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! global.calls.empty(); }, 400)); // the next retry
    // The item listener sees the flag of its own item, 1, while the global one gets both items
    // combined: 1 | 2 = 3.
    EXPECT_EQ (listenerA.calls, Calls{1});
    EXPECT_EQ (global.calls, Calls{3}); // one transaction: one entry
}

TEST_F (CloudItemNotifierTest, burstForOneItemArrivesInAtMostTwoCallsWithFlagsOred)
{
    // The first change goes out at once. The next three follow about 20 ms apart, inside the rate
    // limiter's window, and arrive together as 2 | 4 | 8 = 14.
    notifier.cloudItemWasModified (itemA, 1);
    svtest::pumpMessagesFor (20);
    for (const juce::uint32 flags : {2u, 4u, 8u})
    {
        notifier.cloudItemWasModified (itemA, flags);
        svtest::pumpMessagesFor (20);
    }
    settle();
    EXPECT_EQ (listenerA.calls, (Calls{1, 14}));
}

TEST_F (CloudItemNotifierTest, successiveTransactionsMakeSeparateGlobalEntries)
{
    // Both ended before any delivery ran: one call.
    for (const juce::uint32 flags : {1u, 2u})
    {
        // No messages are pumped between the two transactions, so their flags are still waiting
        // together and merge to 1 | 2 = 3.
        ASSERT_TRUE (test.db.beginTransaction());
        notifier.cloudItemWasModified (itemB, flags);
        test.db.endTransaction (false);
    }
    settle();
    EXPECT_EQ (global.calls, Calls{3});

    // The second still open while deliveries run: the first goes alone.
    global.calls.clear();
    ASSERT_TRUE (test.db.beginTransaction());
    notifier.cloudItemWasModified (itemB, 1);
    test.db.endTransaction (false);
    // The second transaction opens before the first one's change was delivered. That change must
    // still go out and must not pick up flags from the open transaction.
    ASSERT_TRUE (test.db.beginTransaction());
    notifier.cloudItemWasModified (itemB, 2);
    notifier.cloudItemsModified ({itemA, itemB}, 4);
    settle();
    EXPECT_EQ (global.calls, Calls{1});
    test.db.endTransaction (false);
    settle();
    // The second entry is 2 | 4 = 6. Item A was named just in the list call, so its own listener
    // gets 4.
    EXPECT_EQ (global.calls, (Calls{1, 6}));
    EXPECT_EQ (listenerA.calls, Calls{4});
}

TEST_F (CloudItemNotifierTest, busGetsOneAscendingListOnceTheTransactionEnded)
{
    const auto core = startCore();
    svtest::RawBusPeer peer (core->getBoundPort());
    peer.sendHello (identity ("app"));
    // The acknowledgement is read first, so that later reads return updates and not the end of the
    // handshake.
    ASSERT_EQ (peer.read (2000)->topic, NotificationBus::Topic::helloAck);
    notifier.setBusServer (core.get());

    ASSERT_TRUE (test.db.beginTransaction());
    // B is reported first and twice. The message must still list A first, and B once with 2 | 4 =
    // 6.
    notifier.cloudItemWasModified (itemB, 2);
    notifier.cloudItemsModified ({{itemA, 1}, {itemB, 4}});
    EXPECT_FALSE (peer.read (450).has_value());
    test.db.endTransaction (false);

    const auto update = peer.read (1000);
    ASSERT_TRUE (update.has_value());
    EXPECT_EQ (update->topic, NotificationBus::Topic::cloudItemUpdate);
    EXPECT_EQ (update->payload, "0a000000-0000-4000-8000-00000000000a:1,0b000000-0000-4000-8000-00000000000b:6");
    EXPECT_EQ (update->extra, "");

    // An empty payload stands for all items and carries no flags. The receiving side reads it as
    // every flag set, as the inbound cases below show.
    notifier.notifyAllListeners (CloudItemNotifier::dataChanged);
    const auto all = peer.read (1000);
    ASSERT_TRUE (all.has_value());
    EXPECT_EQ (all->payload, "");
    EXPECT_FALSE (peer.read (300).has_value());
}

TEST_F (CloudItemNotifierTest, inboundUpdatesFromOtherProcessesReachTheRightListeners)
{
    const auto a = itemA.toDashedString(), b = itemB.toDashedString();
    struct Case
    {
        juce::String topic, payload;
        Calls a, b;
    };
    // A payload with no usable entry counts as a change to everything. If at least one entry is
    // usable, the bad ones are skipped. Uuids may be upper case or undashed, and flags keep their
    // low 32 bits: 4294967298 is 2^32 + 2 and reads as 2. Another topic is ignored.
    const Case cases[] = {
        {NotificationBus::Topic::cloudItemUpdate, "", {0xffffffffu}, {0xffffffffu}},
        {NotificationBus::Topic::cloudItemUpdate, "garbage,:1", {0xffffffffu}, {0xffffffffu}},
        {NotificationBus::Topic::cloudItemUpdate, a + ":3", {3}, {}},
        {NotificationBus::Topic::cloudItemUpdate, "zz-not-a-uuid:1," + b.toUpperCase() + ":5", {}, {5}},
        {NotificationBus::Topic::cloudItemUpdate, itemA.toString() + ":4294967298", {2}, {}},
        {NotificationBus::Topic::cloudItemUpdate, a + ":x," + b + ":1", {}, {1}},
        {NotificationBus::Topic::tags, a + ":1", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        // A new receiver for each case keeps calls and rate limiting from carrying over into the
        // next one.
        CloudItemNotifier receiver (nullptr, nullptr, nullptr);
        ItemRecorder atA (itemA), atB (itemB);
        receiver.addListener (&atA);
        receiver.addListener (&atB);
        receiver.notificationReceived ({c.topic, c.payload, {}});
        svtest::pumpMessagesFor (50);
        EXPECT_EQ (atA.calls, c.a);
        EXPECT_EQ (atB.calls, c.b);
    }
}

TEST_F (CloudItemNotifierTest, changesAnnouncedByTheCoreReachListenersInAnotherProcess)
{
    const auto core = startCore();
    CoreEndpoints endpoints;
    endpoints.busPort = core->getBoundPort();
    endpoints.apiToken = "token";
    // The client is given no port, so the endpoints must be written before it starts and looks for
    // the core.
    ASSERT_TRUE (endpoints.write());

    NotificationBusClient client;
    client.setLocalInfo (identity ("app"));
    CloudItemNotifier appSide (&client, nullptr, nullptr);
    ItemRecorder atA (itemA);
    appSide.addListener (&atA);
    client.start();
    // The broadcast has to wait until the client's connection is ready, or there may be nobody to
    // receive it.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return client.isReadyForUse(); }, 2000));

    core->broadcast (NotificationBus::Topic::cloudItemUpdate, itemA.toDashedString() + ":2", {});
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return atA.calls == Calls{2}; }, 2000));
}

TEST_F (CloudItemNotifierTest, listenersFollowTheirUuidAndLeaveWhenDestroyed)
{
    auto moving = std::make_unique<ItemRecorder> (itemA);
    notifier.addListener (moving.get());
    // True means the uuid changed and false that it was already the one in use. The recorder
    // joined the notifier under A, so the move must also change where the notifier looks for it.
    EXPECT_TRUE (moving->listenForUuid (itemB));
    EXPECT_FALSE (moving->listenForUuid (itemB));

    notifier.cloudItemWasModified (itemB, 2);
    settle();
    EXPECT_EQ (moving->calls, Calls{2});
    EXPECT_EQ (listenerA.calls, Calls{});

    // Destroying the recorder must remove it from the notifier, or the next change to B would call
    // a dead object. The global listener still gets both changes.
    moving.reset();
    notifier.cloudItemWasModified (itemB, 2);
    settle();
    EXPECT_EQ (global.calls, (Calls{2, 2}));
}

TEST_F (CloudItemNotifierTest, nothingIsDeliveredAfterShutdown)
{
    // Both ways of reporting are tried after shutdown, and neither may reach a listener nor fail.
    notifier.shutdown();
    notifier.cloudItemWasModified (itemA, 1);
    notifier.notifyAllListeners (1);
    settle();
    EXPECT_EQ (listenerA.calls, Calls{});
    EXPECT_EQ (global.calls, Calls{});
}
