/*
 * Packs a notification into the byte payload of a bus frame and unpacks it again. Both directions
 * depend on the same fixed order of three zero-terminated texts, with no lengths or field names in
 * the data.
 */
#include "Notification.h"

#include "Data/SvUtf8Text.h"

namespace NotificationBus
{
namespace
{
void appendText (juce::MemoryOutputStream& out, const juce::String& text)
{
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
}

/** Reads one zero-terminated text at position and moves past its terminator. */
juce::String readText (const char* data, size_t size, size_t& position)
{
    const auto* start = data + position;
    // The search stops at size, so an unterminated last text takes the remaining bytes and
    // position ends exactly at size.
    const auto* end = static_cast<const char*> (std::memchr (start, 0, size - position));
    const auto length = end != nullptr ? (size_t) (end - start) : size - position;
    position += length + (end != nullptr ? 1 : 0);
    return Sv::textFromUntrustedUtf8 (start, length);
}
} // namespace

juce::MemoryBlock encode (const Notification& notification)
{
    // Reserves the exact size, one terminator per text: "a", "bc" and "" need 1 + 2 + 0 + 3 = 6
    // bytes.
    juce::MemoryOutputStream out ((size_t) (notification.topic.getNumBytesAsUTF8() +
                                            notification.payload.getNumBytesAsUTF8() +
                                            notification.extra.getNumBytesAsUTF8() + 3));
    appendText (out, notification.topic);
    appendText (out, notification.payload);
    appendText (out, notification.extra);
    return out.getMemoryBlock();
}

Notification decode (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    Notification result;
    if (bytes == nullptr || size == 0)
        return result;

    size_t position = 0;
    result.topic = readText (bytes, size, position);
    // The 6 bytes of "a", "bc" and "" move position to 2, 5 and 6; data that ends sooner leaves
    // the later texts empty.
    if (position < size)
        result.payload = readText (bytes, size, position);
    if (position < size)
        result.extra = readText (bytes, size, position);
    return result;
}

Notification decode (const juce::MemoryBlock& data)
{
    return decode (data.getData(), data.getSize());
}
} // namespace NotificationBus
