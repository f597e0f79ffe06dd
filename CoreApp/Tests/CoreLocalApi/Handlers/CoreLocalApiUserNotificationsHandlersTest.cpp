/*
 * Drives the user notification routes over the test API and checks the HTTP replies against the
 * store's own snapshot and the topics a bus peer received. Entries are posted straight into the
 * store, so listing and dismissing are tested apart from whatever creates them. The tests that
 * look at topics drain the peer after their setup, so that only the requests under test are
 * counted.
 */
#include "Support/RouteCase.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace svtest;
using namespace UserNotifications;

namespace
{
const juce::String list ("/api/v1/userNotifications/list");
const juce::String dismiss ("/api/v1/userNotifications/dismiss");
const juce::String dismissAll ("/api/v1/userNotifications/dismissAll");
} // namespace

class CoreLocalApiUserNotificationsHandlersTest : public ::testing::Test
{
protected:
    // Takes what the peer has received up to a marker, so a call covers the broadcasts since the
    // previous one.
    juce::StringArray broadcastTopics() { return api.busWatcher.topicsUntilMarker (*peer); }

    CoreLocalApiTestRoutes api;
    // Must stay below api: its initialiser connects through api.busWatcher, and members are
    // destroyed in reverse, so the peer goes first.
    std::unique_ptr<RawBusPeer> peer = api.busWatcher.connect();
};

TEST_F (CoreLocalApiUserNotificationsHandlersTest, listIsOpenAndShowsEveryEntryOldestFirst)
{
    EXPECT_EQ (api.world.send ("GET", list).body, "{\n\"entries\": []\n}");

    const auto first = api.notifications.post (Type::simpleMessage, Severity::info, "One", "first", "test");
    const auto second =
        api.notifications.post (Type::cloudStorageOverQuota, Severity::error, "Two", "second", "cloud-storage", "k");
    const auto reply = api.world.send ("GET", list);
    ASSERT_EQ (reply.status, 200);
    const auto json = nlohmann::json::parse (reply.body.toStdString());
    ASSERT_EQ (json.size(), 1u);
    const auto& entries = json.at ("entries");
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].at ("id"), first.toDashedString().toStdString());
    EXPECT_EQ (entries[1], api.notifications.snapshot()[1].toJson());
    EXPECT_EQ (entries[1].at ("id"), second.toDashedString().toStdString());
    EXPECT_EQ (entries[1].at ("type"), "cloudStorage.overQuota");
    // The raw text pins the key order, and that an entry posted without a key still has a dedupKey
    // member.
    EXPECT_TRUE (reply.body.startsWith ("{\n\"entries\": [\n{\n\"body\": \"first\",\n\"dedupKey\": \"\",\n"))
        << reply.body;
}

TEST_F (CoreLocalApiUserNotificationsHandlersTest, dismissChecksItsIdAndAnnouncesOnlyARemoval)
{
    const auto id = api.notifications.post (Type::simpleMessage, Severity::info, "One", "first", "test");
    api.notifications.post (Type::simpleMessage, Severity::info, "Two", "second", "test");
    broadcastTopics();

    // None of these may remove anything. The random uuid is well formed, so it gets the same
    // default reply as the real removal below.
    for (const auto& c : {
             RouteCase{"GET", dismiss + "?id=" + id.toDashedString(), {}, 405, "Method not allowed"},
             RouteCase{"POST", dismiss, {}, 400, "Missing required parameter: id"},
             RouteCase{"POST", dismiss + "?id=", {}, 400, "Missing required parameter: id"},
             RouteCase{"POST", dismiss + "?id=xyz", {}, 400, "Invalid uuid: xyz"},
             RouteCase{"POST", dismiss + "?id=0000-0000", {}, 400, "Invalid uuid: 0000-0000"},
             RouteCase{"POST", dismiss + "?id=" + juce::Uuid().toDashedString()},
             RouteCase{"GET", dismissAll, {}, 405, "Method not allowed"},
         })
        expectRouteCase (api, c);
    EXPECT_TRUE (broadcastTopics().isEmpty());
    EXPECT_EQ (api.notifications.snapshot().size(), 2u);

    // toString() gives the id without dashes, so both spellings must reach the entry.
    expectRouteCase (api, {"POST", dismiss + "?id=" + id.toString()});
    ASSERT_EQ (api.notifications.snapshot().size(), 1u);
    EXPECT_EQ (api.notifications.snapshot()[0].title, "Two");
    EXPECT_EQ (broadcastTopics(), juce::StringArray ("userNotifications"));
}

TEST_F (CoreLocalApiUserNotificationsHandlersTest, dismissAllEmptiesTheListOnce)
{
    api.notifications.post (Type::simpleMessage, Severity::info, "One", "first", "test");
    api.notifications.post (Type::simpleMessage, Severity::info, "Two", "second", "test");
    broadcastTopics();

    expectRouteCase (api, {"POST", dismissAll});
    EXPECT_EQ (api.world.send ("GET", list).body, "{\n\"entries\": []\n}");
    expectRouteCase (api, {"POST", dismissAll});
    // Two calls but one topic: the second found an empty list and announced nothing.
    EXPECT_EQ (broadcastTopics(), juce::StringArray ("userNotifications"));
}
