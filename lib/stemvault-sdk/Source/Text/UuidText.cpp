/*
 * Turns hexadecimal text into bytes. uuidFromText() leaves the parsing to bytesFromHexDigits() and
 * copies at most 16 of its bytes over a zeroed array.
 */
#include "Text/UuidText.h"

#include <algorithm>

namespace svsdk
{
juce::Uuid uuidFromText (const juce::String& text)
{
    juce::uint8 bytes[16] {};
    const auto digits = bytesFromHexDigits (text);
    std::copy_n (static_cast<const juce::uint8*> (digits.getData()), std::min (digits.getSize(), sizeof (bytes)),
                 bytes);
    return juce::Uuid (bytes);
}

juce::MemoryBlock bytesFromHexDigits (const juce::String& text)
{
    juce::MemoryBlock bytes;
    // The high half of the byte being read, or -1 when the next digit starts a new byte. For
    // "7g-F", 7 is kept, g and the dash are skipped, and F completes 0x7f.
    int pending = -1;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        if (digit < 0)
            continue;
        if (pending < 0)
        {
            pending = digit;
        }
        else
        {
            const auto byte = (juce::uint8) ((pending << 4) | digit);
            bytes.append (&byte, 1);
            pending = -1;
        }
    }
    return bytes;
}
} // namespace svsdk
