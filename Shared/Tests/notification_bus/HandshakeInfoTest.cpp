/*
 * Checks the handshake record that two processes compare: its JSON form, lenient reading of
 * foreign text, and the verdict on a remote side. Reading gives empty fields for what it cannot
 * use, and an empty user name then leads to a wrongUser verdict.
 */
#include "notification_bus/HandshakeInfo.h"

#include <gtest/gtest.h>

using NotificationBus::HandshakeInfo;
using NotificationBus::HandshakeVerdict;

TEST (HandshakeInfoTest, writesOneLineOfJsonInFieldOrderAndDescribesItself)
{
    // The quotes in the user name must be escaped in the JSON and survive the round trip;
    // describe() leaves the user name out.
    const HandshakeInfo info{"8.0.13", "abcdef012345", "alice \"a\"", "app"};
    EXPECT_EQ (
        info.toJson(),
        R"({"version": "8.0.13", "buildId": "abcdef012345", "osUsername": "alice \"a\"", "processType": "app"})");
    EXPECT_EQ (info.describe(), "8.0.13 (build abcdef012345, app)");
    EXPECT_EQ (HandshakeInfo::fromJson (info.toJson()), info);
}

TEST (HandshakeInfoTest, readsAnyTextLeniently)
{
    struct Case
    {
        const char* json;
        HandshakeInfo expected;
    };
    // Unknown keys are ignored and plain values become text: 8 gives "8", true gives "1", null
    // gives an empty string. A non-object or broken text yields an empty record.
    const Case cases[] = {
        {R"({"osUsername": "bob", "extra": 1})", {"", "", "bob", ""}},
        {R"({"version": 8, "buildId": true, "processType": null})", {"8", "1", "", ""}},
        {"[1, 2]", {}},
        {"{broken", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (HandshakeInfo::fromJson (c.json), c.expected) << c.json;
}

TEST (HandshakeInfoTest, verdictChecksTheUserFirstAndIgnoresTheProcessType)
{
    const HandshakeInfo local{"8.0.13", "b1", "alice", "core"};
    struct Case
    {
        HandshakeInfo remote;
        HandshakeVerdict expected;
    };
    // Bob's record also differs in version and build, yet the user decides. A build id that
    // differs is a versionMismatch even when the versions agree.
    const Case cases[] = {
        {{"8.0.13", "b1", "alice", "plugin"}, HandshakeVerdict::ok},
        {{"8.0.13", "b2", "alice", "app"}, HandshakeVerdict::versionMismatch},
        {{"8.0.12", "b1", "alice", "app"}, HandshakeVerdict::versionMismatch},
        {{"8.0.12", "b2", "bob", "app"}, HandshakeVerdict::wrongUser},
        {{}, HandshakeVerdict::wrongUser},
    };
    for (const auto& c : cases)
        EXPECT_EQ (NotificationBus::getHandshakeVerdict (local, c.remote), c.expected) << c.remote.describe();
}
