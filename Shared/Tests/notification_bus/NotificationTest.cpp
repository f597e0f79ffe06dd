/*
 * Checks the byte form of a notification in both directions: encode writes topic, payload and
 * extra as three UTF-8 texts, each ended by a zero byte, and decode reads them back. The second
 * test gives decode cut-off, overlong and invalid bytes and expects a usable notification each
 * time, with an empty text for each one that is absent.
 */
#include "notification_bus/Notification.h"

#include <gtest/gtest.h>

namespace
{
// The size is passed in because the texts hold zero bytes, at which a length taken from the
// pointer would stop.
juce::MemoryBlock bytes (const char* text, size_t size)
{
    return juce::MemoryBlock (text, size);
}
} // namespace

TEST (NotificationTest, encodesThreeZeroTerminatedTextsAndDecodesThemBack)
{
    const NotificationBus::Notification n{"cloudItemUpdate", juce::String::fromUTF8 ("a:1,\xc3\xa9:2"), ""};
    const auto encoded = NotificationBus::encode (n);
    static const char expected[] = "cloudItemUpdate\0a:1,\xc3\xa9:2\0"; // and the literal's own 0
    EXPECT_EQ (encoded, bytes (expected, sizeof (expected)));
    EXPECT_TRUE (NotificationBus::decode (encoded) == n);
}

TEST (NotificationTest, decodesShortAndDamagedPayloadsWithoutFailing)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        NotificationBus::Notification expected;
    };
    const Case cases[] = {
        {"no extra", bytes ("tags\0\0", 6), {"tags", "", ""}},
        {"missing terminators", bytes ("tags\0payload", 12), {"tags", "payload", ""}},
        {"topic only, unterminated", bytes ("tags", 4), {"tags", "", ""}},
        {"empty", {}, {"", "", ""}},
        {"bytes after the extra", bytes ("a\0b\0c\0d\0", 8), {"a", "b", "c"}},
        // A byte that is not UTF-8 is never held as it is: it becomes the character that stands for it.
        {"invalid UTF-8", bytes ("t\xff\0p\0", 5), {juce::String::fromUTF8 ("t\xee\xbf\xbf"), "p", ""}},
    };
    for (const auto& c : cases)
    {
        // Names the row in a failure message, since all rows share these expectations.
        SCOPED_TRACE (c.name);
        const auto decoded = NotificationBus::decode (c.data);
        EXPECT_EQ (decoded.topic, c.expected.topic);
        EXPECT_EQ (decoded.payload, c.expected.payload);
        EXPECT_EQ (decoded.extra, c.expected.extra);
    }
}
