/*
 * Tests the list of user notifications together with the bus message sent when it changes. A post
 * appends an entry or, when its key is already present, rewrites the entry that has it; dismissals
 * take entries out. Each change is expected to send one "userNotifications" message, which says
 * that something changed but not what. The tests compare the topics a raw peer receives up to a
 * marker with a snapshot of the list, and such a read uses up the messages, so the next one covers
 * only what came after it.
 */
#include "UserNotifications/CoreUserNotifications.h"

#include "Support/BusWatcher.h"
#include "SharedTestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace svtest;
using namespace UserNotifications;

class CoreUserNotificationsTest : public ::testing::Test
{
protected:
    CoreUserNotificationsTest()
    {
        environment.startLogging();
        // Connected before the test body runs, so the peer sees the broadcast of every post and
        // the counts can be exact.
        peer = bus.connect();
    }

    // The default key is empty, so such a post adds an entry and does not replace one.
    juce::Uuid post (const juce::String& title, const juce::String& dedupKey = {})
    {
        return notifications.post (Type::simpleMessage, Severity::info, title, "body of " + title, "test", dedupKey);
    }

    juce::StringArray titles() const
    {
        juce::StringArray result;
        for (const auto& entry : notifications.snapshot())
            result.add (entry.title);
        return result;
    }

    SharedTestEnvironment environment;
    BusWatcher bus;
    std::unique_ptr<RawBusPeer> peer;
    // Read through the lambda below whenever a timestamp is needed, so a test moves time by
    // assigning to it.
    juce::int64 clock = 1000;
    CoreUserNotifications notifications{bus.server, [this] { return clock; }};
};

TEST_F (CoreUserNotificationsTest, theFiftyFirstEntryDropsTheOldest)
{
    // With room for 50 entries, the 51st post pushes out n1, which leaves n2 at index 0 and n51 at
    // index 49.
    for (int i = 1; i <= 51; ++i)
        post ("n" + juce::String (i));
    const auto list = titles();
    ASSERT_EQ (list.size(), 50);
    EXPECT_EQ (list[0], "n2");
    EXPECT_EQ (list[49], "n51");
    EXPECT_EQ (bus.topicsUntilMarker (*peer).size(), 51) << "one broadcast per post";
}

TEST_F (CoreUserNotificationsTest, aRepeatedDedupKeyUpdatesTheEntryInPlace)
{
    const auto before = post ("before");
    const auto first = post ("first", "disk.full");
    post ("after");
    // Moved on so that the timestamp shows which entries the next post touched.
    clock = 2000;
    const auto second =
        notifications.post (Type::cloudStorageOverQuota, Severity::error, "second", "new body", "other", "disk.full");

    // An update keeps the id and the place in the list; title, body, source, type, severity and
    // timestamp come from the new post.
    EXPECT_EQ (second, first);
    EXPECT_NE (before, first);
    const auto entries = notifications.snapshot();
    ASSERT_EQ (entries.size(), 3u);
    const auto& updated = entries[1];
    EXPECT_EQ (updated.id, first);
    EXPECT_EQ (updated.title, "second");
    EXPECT_EQ (updated.body, "new body");
    EXPECT_EQ (updated.source, "other");
    EXPECT_EQ (updated.type, Type::cloudStorageOverQuota);
    EXPECT_EQ (updated.severity, Severity::error);
    EXPECT_EQ (updated.timestamp, 2000);
    EXPECT_EQ (entries[0].timestamp, 1000);
    // Four posts, four messages: an update in place is announced like a new entry.
    EXPECT_EQ (bus.topicsUntilMarker (*peer),
               juce::StringArray ("userNotifications", "userNotifications", "userNotifications", "userNotifications"));

    post ("no key");
    post ("no key");
    EXPECT_EQ (titles(), juce::StringArray ("before", "second", "after", "no key", "no key"))
        << "an empty key never replaces";
}

TEST_F (CoreUserNotificationsTest, onlyRemovalsAreAnnounced)
{
    const auto kept = post ("kept");
    post ("keyed", "k");
    // Uses up the messages of the two posts, so that the next read shows only what the dismissals
    // cause.
    bus.topicsUntilMarker (*peer);

    // None of these three finds an entry. A default juce::Uuid is a new random id, not a null one,
    // and dismissing by an empty key leaves "kept" alone although its key is empty.
    notifications.dismiss (juce::Uuid());
    notifications.dismissByDedupKey ("unknown");
    notifications.dismissByDedupKey ({});
    EXPECT_TRUE (bus.topicsUntilMarker (*peer).isEmpty());
    EXPECT_EQ (titles(), juce::StringArray ("kept", "keyed"));

    EXPECT_TRUE (notifications.containsDedupKey ("k"));
    // Here an empty key is compared like any other, unlike in dismissByDedupKey.
    EXPECT_TRUE (notifications.containsDedupKey ({})) << "the entry without a key";
    notifications.dismissByDedupKey ("k");
    EXPECT_FALSE (notifications.containsDedupKey ("k"));
    notifications.dismiss (kept);
    EXPECT_EQ (bus.topicsUntilMarker (*peer), juce::StringArray ("userNotifications", "userNotifications"));

    post ("again");
    notifications.dismissAll();
    notifications.dismissAll();
    EXPECT_TRUE (notifications.snapshot().empty());
    EXPECT_EQ (bus.topicsUntilMarker (*peer), juce::StringArray ("userNotifications", "userNotifications"))
        << "the post and the first dismissAll";
}

TEST_F (CoreUserNotificationsTest, broadcastsCarryNoPayload)
{
    post ("one");
    const auto messages = bus.readUntilMarker (*peer);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0], (NotificationBus::Notification{"userNotifications", {}, {}}));
}

TEST_F (CoreUserNotificationsTest, anEntryInJsonHasItsEightMembers)
{
    // Too large for 32 bits, so a timestamp narrowed on its way into the JSON would show.
    clock = 1712345678901;
    const auto id = notifications.post (Type::userContentMissingFolder, Severity::warning, "Folder missing",
                                        juce::String::fromUTF8 ("Samples \xc3\xa9t\xc3\xa9"), "user-content", "key");
    const auto json = notifications.snapshot().at (0).toJson();
    // Compares the whole object, so a surplus or missing member fails as well as a wrong value.
    // The order of the members does not matter.
    EXPECT_EQ (json, (nlohmann::json{{"id", id.toDashedString().toStdString()},
                                     {"type", "userContent.missingFolder"},
                                     {"severity", "warning"},
                                     {"dedupKey", "key"},
                                     {"title", "Folder missing"},
                                     {"body", "Samples \xc3\xa9t\xc3\xa9"},
                                     {"source", "user-content"},
                                     {"timestamp", 1712345678901}}));
}
