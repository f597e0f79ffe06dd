#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** The value 0..63 of a character of the standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/");
    -1 for any other character, "=" included. */
inline int base64DigitValue (juce::juce_wchar c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return (int) (c - 'A');
    if (c >= 'a' && c <= 'z')
        return (int) (c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return (int) (c - '0') + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace Sv
