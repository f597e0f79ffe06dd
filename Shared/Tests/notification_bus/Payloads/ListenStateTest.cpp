/*
 * Pins the exact XML of ListenState::encode: an empty folder keeps its attribute, a state of -1
 * keeps its sign, and quotes, angle brackets and ampersands are escaped.
 */
#include "notification_bus/Payloads/ListenState.h"

#include <gtest/gtest.h>

using NotificationBus::Payload::ListenState;

class ListenStateTest : public ::testing::Test
{
};

TEST_F (ListenStateTest, encodesOneLineWithTheFourFieldsInOrder)
{
    EXPECT_EQ ((ListenState{"A", 2, {}, 8}.encode()),
               "<ListenState sessionId=\"A\" state=\"2\" savedFolder=\"\" barCount=\"8\"/>");
    EXPECT_EQ (
        (ListenState{"a\"<b>", -1, "/x/y & z", 0}.encode()),
        "<ListenState sessionId=\"a&quot;&lt;b&gt;\" state=\"-1\" savedFolder=\"/x/y &amp; z\" barCount=\"0\"/>");
}
