#pragma once

#include <juce_core/juce_core.h>

/** A plain append-only text log: each line is the local time with milliseconds, a blank,
    the text and CR LF. Each call opens the file for appending and writes its lines in one
    piece, so several processes may append to the same file. Any thread. */
class TFileLogger
{
public:
    /** @param ignored            kept for callers of the old interface; not used.
        @param maximumInitialSize 0 or more: trimFileSize at opening; negative: no trim. */
    TFileLogger (const juce::File& file, const juce::String& ignored, juce::int64 maximumInitialSize);

    /** Keeps the file's last bytes up to the maximum, cut at a line break: the kept part
        starts with the first CR or LF at or after (size - maximum). A maximum below 1
        deletes the file. Left unchanged when no line break follows the cut point or the
        file cannot be rewritten. */
    static void trimFileSize (const juce::File& file, juce::int64 maximum);

    /** False when the line could not be written. */
    bool logMessage (const juce::String& text);

    /** One opening for all; each text gets its own time. Nothing for an empty array. A write
        that fails leaves nothing of itself in the file and returns false. When it failed for
        lack of space, its folder is reported to Sv::OutOfSpace and standard error gets one
        line, when the folder's logs begin to fail (and one when they are written again). */
    bool logMessages (const juce::StringArray& texts);

    /** The lines lost for lack of space since the last write that went in. */
    int getLinesLost() const;

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::CriticalSection lock;
    const juce::File file;
    int linesLost = 0; // guarded by lock
};
