#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** Reads a uuid from text the way every program of the product does: hexadecimal digits are
    taken in pairs, any other character is skipped, reading stops after 16 bytes and missing
    bytes are zero (an empty text gives the null uuid). Unlike juce::Uuid's own parser, letters
    beyond f are skipped rather than read as digits. */
juce::Uuid uuidFromText (const juce::String& text);

/** The bytes that the text's hexadecimal digits spell, two digits per byte, in order; any
    other character is skipped (letters beyond f too) and an unpaired last digit is dropped. */
juce::MemoryBlock bytesFromHexDigits (const juce::String& text);
} // namespace svsdk
