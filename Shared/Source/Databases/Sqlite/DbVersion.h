#pragma once

#include <juce_core/juce_core.h>

/** A schema version: the major part is what SQLite's user_version holds, the minor part
    lives only in the schema ledger. Compared by major, then minor. */
struct DbVersion
{
    int major = 0;
    int minor = 0;

    juce::String toString() const { return juce::String (major) + "." + juce::String (minor); }

    bool operator== (const DbVersion& other) const noexcept { return major == other.major && minor == other.minor; }
    bool operator!= (const DbVersion& other) const noexcept { return ! operator== (other); }
    bool operator<(const DbVersion& other) const noexcept
    {
        return major < other.major || (major == other.major && minor < other.minor);
    }
    bool operator> (const DbVersion& other) const noexcept { return other < *this; }
    bool operator<= (const DbVersion& other) const noexcept { return ! (other < *this); }
    bool operator>= (const DbVersion& other) const noexcept { return ! (*this < other); }
};
