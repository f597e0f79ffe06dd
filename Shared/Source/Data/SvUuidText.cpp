/*
 * Tests text for the dashed uuid form and turns hexadecimal text into a uuid, refusing whatever
 * does not fit exactly.
 */
#include "SvUuidText.h"

namespace Sv
{
bool isProbablyUuid (const juce::String& text)
{
    if (text.length() != 36)
        return false;

    // 36 characters take at least 36 bytes in UTF-8, so the byte indices below stay in range.
    const auto* c = text.toRawUTF8();
    for (int i = 0; i < 36; ++i)
    {
        const char ch = (char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) c[i]);
        const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        // Catches both a missing dash and a misplaced one.
        if (dashPlace != (ch == '-'))
            return false;
        if (dashPlace)
            continue;
        if (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) ch) < 0)
            return false;
        if (i == 14 && ! (ch >= '1' && ch <= '5'))
            return false;
        if (i == 19 && ! (ch == '8' || ch == '9' || ch == 'a' || ch == 'b'))
            return false;
    }
    return true;
}

juce::Uuid uuidFromHexText (const juce::String& text)
{
    const auto digits = text.removeCharacters ("-");
    // Checked before construction, so the uuid is built only from exactly 32 digits.
    if (digits.length() != 32 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return juce::Uuid::null();
    return juce::Uuid (digits);
}
} // namespace Sv
