/*
 * Converts a number to and from the decimal text of a small file, without keeping anything in
 * memory.
 */
#include "ServerQueue/SyncTimestampFile.h"

namespace SyncTimestampFile
{
juce::int64 read (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString().getLargeIntValue() : 0;
}

bool write (const juce::File& file, juce::int64 value)
{
    return file.replaceWithText (juce::String (value), false, false, nullptr);
}
} // namespace SyncTimestampFile
