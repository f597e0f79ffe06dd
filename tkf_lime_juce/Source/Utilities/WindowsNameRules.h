#pragma once

#include <juce_core/juce_core.h>

namespace tkf
{
/** Whether a file name would be accepted on Windows: none of <>:"/\|?* or control
    characters, not a reserved device name as a whole (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in
    any case; "CON.txt" passes), and no full stop at the end. An empty name passes. */
bool isValidWindowsFilename (const juce::String& name);

/** Whether the file's full path is at most 260 characters long (260 itself passes). */
bool isValidWindowsPathLength (const juce::File&);
} // namespace tkf
