#include "Text/UuidText.h"

namespace svsdk
{
juce::Uuid uuidFromText (const juce::String& text)
{
    juce::uint8 bytes[16] {};
    size_t numBytes = 0;
    int pending = -1;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && numBytes < sizeof (bytes);)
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
            bytes[numBytes++] = (juce::uint8) ((pending << 4) | digit);
            pending = -1;
        }
    }
    return juce::Uuid (bytes);
}
} // namespace svsdk
