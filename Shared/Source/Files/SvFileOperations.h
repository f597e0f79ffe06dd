#pragma once

#include <juce_core/juce_core.h>

/** Changes to files and folders in the user's folders, made through the bytes their paths
    stand for (Sv::nativePathOf), so a name that is not UTF-8 is moved, copied or made like any
    other. Each does what the juce::File member of the same purpose does. Any thread. */
namespace Sv
{
/** Writes all the bytes to the descriptor, through interruptions and short writes; false when
    the system refuses some. */
bool writeAll (int fd, const void* data, size_t size);

/** As juce::File::moveFileTo: an entry at the target is deleted first (a file, or a folder
    only when empty); a move to another file system copies a regular file and deletes the
    original. False when nothing was moved. */
bool moveFile (const juce::File& from, const juce::File& to);

/** As juce::File::copyFileTo, for regular files only: a file at the target is replaced, and a
    copy cut short leaves no target behind. */
bool copyFile (const juce::File& from, const juce::File& to);

/** As juce::File::getNonexistentChildFile: the child "prefix + suffix", or, where an entry
    has that name, the first numbered one that is free ("kick(2).wav", or "kick2.wav" without
    brackets). */
juce::File nonexistentChildFile (const juce::File& folder, const juce::String& prefix, const juce::String& suffix,
                                 bool putNumbersInBrackets);

/** As juce::File::getNonexistentSibling: the file itself when nothing has its name, else the
    first free numbered sibling. */
juce::File nonexistentSibling (const juce::File& file, bool putNumbersInBrackets);

/** As juce::File::createDirectory: the folder and any of its parents that are missing. */
juce::Result createFolder (const juce::File& folder);
} // namespace Sv
