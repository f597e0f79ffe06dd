/*
 * Pins the exact one-line XML of ListenControl::encode for a default-made value and a filled one;
 * unset fields still appear, as empty texts or as 0 bars, so both have the same five attributes.
 */
#include "notification_bus/Payloads/ListenControl.h"

#include <gtest/gtest.h>

using NotificationBus::Payload::ListenControl;

class ListenControlTest : public ::testing::Test
{
};

TEST_F (ListenControlTest, encodesOneLineWithTheFiveFieldsInOrder)
{
    EXPECT_EQ ((ListenControl{}.encode()),
               "<ListenControl targetSessionId=\"\" command=\"\" bars=\"0\" syncMode=\"\" origin=\"\"/>");
    const auto text = ListenControl{"s1", "arm", 16, "4-bar", "plugin"}.encode();
    EXPECT_EQ (text, "<ListenControl targetSessionId=\"s1\" command=\"arm\" bars=\"16\" syncMode=\"4-bar\" "
                     "origin=\"plugin\"/>");
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
}
