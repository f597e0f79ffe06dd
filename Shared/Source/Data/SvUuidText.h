#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Whether the whole text is an RFC 4122 uuid of version 1 to 5 in dashed form, in either
    case: 8-4-4-4-12 hexadecimal digits, version digit 1-5, variant digit 8, 9, a or b. */
bool isProbablyUuid (const juce::String& text);
} // namespace Sv
