/*
 * Converts a mode to its name and back; "-" reads back as none, because any unknown text does.
 */
#include "MusicalMode.h"

namespace svsdk
{
juce::String MusicalMode::getName() const
{
    switch (mode)
    {
        case major: return "Major";
        case minor: return "Minor";
        default: return "-";
    }
}

void MusicalMode::fromString (const juce::String& text)
{
    if (text == "Minor")
        mode = minor;
    else if (text == "Major")
        mode = major;
    else
        mode = none;
}
} // namespace svsdk
