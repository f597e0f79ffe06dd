/*
 * Drives the object that turns scanner events into bus messages and stored notifications, and
 * checks both results. Status reports go out on the "usercontent" topic as comma-separated text,
 * at a limited rate, and a client that connects later is sent the latest one. Warnings become
 * entries in CoreUserNotifications instead, where some replace their predecessor by key. A raw
 * peer on the test's own bus server reads what is broadcast, so the tests connect it before they
 * report.
 */
#include "UserNotifications/CoreEngineUiEvents.h"

#include "Support/BusWatcher.h"
#include "SharedTestEnvironment.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <gtest/gtest.h>

#include <thread>

using namespace svtest;
using namespace UserNotifications;

namespace
{
const juce::String senderId ("6f1c2a9e-8d3b-4c57-9a10-3e5f7b2d4c68");

// Filled by position, so a change to the member order of UiStats changes what the tests send. The
// fourth member stays at its default and has no place in the status text: status, known, awaiting,
// third and rate make the five fields of "5,7,3,2,12.5".
user_content::UiStats stats (juce::int64 known, juce::int64 awaiting, juce::int64 third = 0, double rate = 0.0)
{
    return {known, awaiting, third, {}, rate};
}
} // namespace

class CoreEngineUiEventsTest : public ::testing::Test
{
protected:
    CoreEngineUiEventsTest() { environment.startLogging(); }

    /** The "usercontent" messages among those up to the marker. */
    std::vector<NotificationBus::Notification> statusMessages (RawBusPeer& peer)
    {
        std::vector<NotificationBus::Notification> found;
        for (const auto& message : bus.readUntilMarker (peer))
            if (message.topic == NotificationBus::Topic::usercontent)
                found.push_back (message);
        return found;
    }

    /** The next "usercontent" message; a client's hello starts the rate limit's interval, so
        a report right after it goes out at the end of that interval. */
    static std::optional<NotificationBus::Notification> nextStatus (RawBusPeer& peer)
    {
        // Messages on other topics are read and dropped. The timeout applies to each read anew,
        // not to the search as a whole; the first read without a message ends it.
        for (auto message = peer.read (5000); message.has_value(); message = peer.read (5000))
            if (message->topic == NotificationBus::Topic::usercontent)
                return message;
        return std::nullopt;
    }

    // Members are built from top to bottom and destroyed in reverse. The events object is built
    // from notifications and from the server in bus, so it must stay last.
    SharedTestEnvironment environment;
    BusWatcher bus;
    CoreUserNotifications notifications{bus.server};
    CoreEngineUiEvents events{notifications, bus.server, senderId};
};

TEST_F (CoreEngineUiEventsTest, statusFieldsAreWrittenAsAStreamWritesThem)
{
    struct Case
    {
        user_content::Status status;
        user_content::UiStats stats;
        const char* expected;
    };
    // The rate shows a stream's default precision of six significant digits: 1234567.0 becomes
    // 1.23457e+06 and 0.000123456789 becomes 0.000123457. The counts are written in full, beyond
    // 32 bits and below zero too.
    for (const auto& c :
         {Case{user_content::indexing, stats (1500, 20), "2,1500,20,0,0"},
          Case{user_content::analysing, stats (7, 3, 2, 12.5), "5,7,3,2,12.5"},
          Case{user_content::paused, stats (0, 0, 0, 1234567.0), "6,0,0,0,1.23457e+06"},
          Case{user_content::idle, stats (8000000000, -1, 0, 0.000123456789), "0,8000000000,-1,0,0.000123457"}})
        EXPECT_EQ (CoreEngineUiEvents::formatStatus (c.status, c.stats), c.expected);
}

TEST_F (CoreEngineUiEventsTest, aStatusReportIsBroadcastWithTheTrailingFieldsAndTheSenderId)
{
    auto peer = bus.connect();
    events.onScannerStatusChanged (user_content::indexing, stats (1500, 20), juce::File ("/indexing/this"));
    const auto message = nextStatus (*peer);
    ASSERT_TRUE (message.has_value());
    // The text of formatStatus, 2,1500,20,0,0, followed by three more fields. The folder passed
    // with the report does not appear in it.
    EXPECT_EQ (message->payload, "2,1500,20,0,0,-1,0,0");
    EXPECT_EQ (message->extra, senderId);
    EXPECT_TRUE (statusMessages (*peer).empty());

    // While the library cannot be written for lack of disk space, the last field is 1.
    for (const bool unwritable : {true, false})
    {
        // The flag belongs to the single report, so the second round shows that the 1 does not
        // stick.
        auto report = stats (1500, 20);
        report.libraryUnwritable = unwritable;
        events.onScannerStatusChanged (user_content::indexing, report, {});
        const auto next = nextStatus (*peer);
        ASSERT_TRUE (next.has_value());
        EXPECT_EQ (next->payload, unwritable ? "2,1500,20,0,0,-1,0,1" : "2,1500,20,0,0,-1,0,0");
    }
}

TEST_F (CoreEngineUiEventsTest, aBurstOfReportsGivesAtMostTwoBroadcastsTheLastCarryingTheLatest)
{
    auto peer = bus.connect();
    pumpMessagesFor (300); // lets the interval that the client's hello started run out

    // Fifty reports from the worker thread, far quicker than the 200 ms interval.
    std::thread worker (
        [this]
        {
            // The reports differ only in the awaiting count, so a payload tells which of the fifty
            // it came from.
            for (int i = 1; i <= 50; ++i)
                events.onScannerStatusChanged (user_content::analysing, stats (100, i), {});
        });
    int broadcasts = 0;
    std::optional<NotificationBus::Notification> last;
    const auto sawLatest = pumpMessagesUntil (
        [&]
        {
            last = nextStatus (*peer);
            broadcasts += last.has_value() ? 1 : 0;
            // A missing message ends the wait just as the latest report does, so the check below
            // also asks whether last has a value.
            return ! last.has_value() || last->payload == "5,100,50,0,0,-1,0,0";
        },
        10000);
    // The thread uses the fixture, and a std::thread destroyed while still joinable terminates the
    // process, so it is joined before the test ends.
    worker.join();
    EXPECT_TRUE (sawLatest && last.has_value());
    // One may go out at once and one at the end of the interval with the latest figures. A single
    // broadcast is also right, if all fifty reports are in before the first goes out.
    EXPECT_LE (broadcasts, 2);
    EXPECT_TRUE (statusMessages (*peer).empty()) << "nothing after the latest report";
}

TEST_F (CoreEngineUiEventsTest, aNewClientGetsTheLatestStatusButNothingBeforeTheFirstReport)
{
    auto early = bus.connect();
    EXPECT_TRUE (statusMessages (*early).empty());

    events.onScannerStatusChanged (user_content::starting, stats (1, 0), {});
    // Reading the message here proves that it has gone out before the second client connects, so
    // what that client receives is a resend and not the first broadcast.
    ASSERT_TRUE (nextStatus (*early).has_value());

    auto late = bus.connect();
    const auto resent = nextStatus (*late);
    ASSERT_TRUE (resent.has_value());
    EXPECT_EQ (resent->payload, "1,1,0,0,0,-1,0,0");
}

TEST_F (CoreEngineUiEventsTest, warningsBecomeNotificationsWithTheirKeys)
{
    // Six calls leave four entries. The quota and the stalled warning each have a key, so their
    // second call replaces the first; the missing-folder warnings have an empty key, so both stay.
    events.onStorageOverQuota ("Quota of 10 GB used");
    events.onStorageOverQuota ("Quota of 20 GB used");
    events.publishMissingUserContentWarning ("Folder missing", "/a");
    events.publishMissingUserContentWarning ("Folder missing", "/b");
    events.onAnalysisStalled ("Analysis stalled", "one");
    events.onAnalysisStalled ("Analysis stalled", "two");

    const auto entries = notifications.snapshot();
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_EQ (entries[0].type, Type::cloudStorageOverQuota);
    EXPECT_EQ (entries[0].title, "Cloud storage over quota");
    EXPECT_EQ (entries[0].body, "Quota of 20 GB used");
    EXPECT_EQ (entries[0].source, "cloud-storage");
    EXPECT_EQ (entries[0].dedupKey, "cloud-storage.over-quota");
    for (const auto index : {1, 2})
    {
        EXPECT_EQ (entries[(size_t) index].type, Type::userContentMissingFolder);
        EXPECT_EQ (entries[(size_t) index].source, "user-content");
        EXPECT_EQ (entries[(size_t) index].dedupKey, "");
    }
    // A stalled analysis has no type of its own and is told apart by its key.
    EXPECT_EQ (entries[3].type, Type::simpleMessage);
    EXPECT_EQ (entries[3].body, "two");
    EXPECT_EQ (entries[3].dedupKey, "user-content.analysis-stalled");
    for (const auto& entry : entries)
        EXPECT_EQ (entry.severity, Severity::warning);
}
