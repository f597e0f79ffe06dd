#pragma once

#include <juce_core/juce_core.h>

namespace NotificationBus
{
/** "BNVS" on the wire: the first word of every bus frame, little-endian. */
constexpr juce::uint32 magicNumber = 0x53564E42;

/** One bus message: a topic (NotificationBus::Topic), a topic-specific payload and an extra
    text that names the sender where the topic asks for one. A value type. */
struct Notification
{
    juce::String topic;
    juce::String payload;
    juce::String extra;

    bool operator== (const Notification& other) const
    {
        return topic == other.topic && payload == other.payload && extra == other.extra;
    }
};

/** The frame payload: each text as UTF-8 followed by one 0 byte, topic, payload, extra. */
juce::MemoryBlock encode (const Notification& notification);

/** The reverse of encode. A missing terminator ends a text at the end of the data; the
    extra text is read only when bytes remain after the payload. Never fails. */
Notification decode (const void* data, size_t size);
Notification decode (const juce::MemoryBlock& data);
} // namespace NotificationBus
