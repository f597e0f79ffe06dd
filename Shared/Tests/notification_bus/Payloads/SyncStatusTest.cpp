/*
 * Checks SyncStatus::encode as exact text for the defaults, then by parsing a filled element,
 * where progress must match within 1e-9 and not digit for digit.
 */
#include "notification_bus/Payloads/SyncStatus.h"

#include <gtest/gtest.h>

using NotificationBus::Payload::SyncStatus;

class SyncStatusTest : public ::testing::Test
{
};

TEST_F (SyncStatusTest, encodesOneElementWhoseProgressReadsBackAsANumber)
{
    EXPECT_EQ (SyncStatus{}.encode(),
               "<SyncStatus completedFirstSync=\"0\" progress=\"0.0\" timestamp=\"0\" statusMessage=\"\"/>");

    // The timestamp is 2^53 + 1, which a double can't hold: a detour through floating point would
    // turn the final 3 into a 2.
    const auto text = SyncStatus{true, 1.0 / 3.0, 9007199254740993, "Grouping sounds"}.encode();
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("completedFirstSync"), "1");
    EXPECT_NEAR (xml->getDoubleAttribute ("progress"), 1.0 / 3.0, 1e-9);
    EXPECT_EQ (xml->getStringAttribute ("timestamp"), "9007199254740993");
    EXPECT_EQ (xml->getStringAttribute ("statusMessage"), "Grouping sounds");
}
