#pragma once

#include <juce_core/juce_core.h>

/** The sync bookkeeping files: one decimal integer as 8-bit text without a line end,
    replaced whole on every write. Used by the sync thread's parts on that thread. */
namespace SyncTimestampFile
{
/** The stored value, read leniently (leading blanks, a sign, the digits up to the first
    other character); 0 for a missing, empty or non-numeric file. */
juce::int64 read (const juce::File& file);
/** False when the file could not be written. */
bool write (const juce::File& file, juce::int64 value);
} // namespace SyncTimestampFile
