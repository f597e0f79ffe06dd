#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** The mode of a musical key: Major, Minor or none. Key tags carry the root note, the
    major and minor tags the mode. */
class MusicalMode
{
public:
    enum Value : int
    {
        major = 0,
        minor = 1,
        none = 2
    };

    MusicalMode() = default;
    MusicalMode (Value value) noexcept : mode (value) {}

    int get() const noexcept { return mode; }

    /** "Major", "Minor" or "-". */
    juce::String getName() const;

    /** Exactly "Minor" or "Major" (case-sensitive); anything else gives none. */
    void fromString (const juce::String& text);

    bool operator== (const MusicalMode& other) const noexcept { return mode == other.mode; }
    bool operator!= (const MusicalMode& other) const noexcept { return mode != other.mode; }

private:
    int mode = none;
};
} // namespace svsdk
