#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Whether the whole text is an RFC 4122 uuid of version 1 to 5 in dashed form, in either
    case: 8-4-4-4-12 hexadecimal digits, version digit 1-5, variant digit 8, 9, a or b. */
bool isProbablyUuid (const juce::String& text);

/** The uuid of a text of exactly 32 hexadecimal digits in either case, dashes anywhere
    between them; the null uuid for anything else, so that text from outside never turns
    into a partial uuid. */
juce::Uuid uuidFromHexText (const juce::String& text);
} // namespace Sv
