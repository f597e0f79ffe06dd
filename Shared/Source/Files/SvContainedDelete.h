#pragma once

#include <juce_core/juce_core.h>

/** Deletions that never leave a given folder: for folders that other programs fill, where
    a name or a symbolic link must not make the core delete anything elsewhere. The path
    below the folder is walked through descriptors opened without following links, so a
    link swapped in meanwhile is removed as a link or stops the walk. Any thread. */
namespace Sv
{
/** Deletes the entry `name` directly inside `folder` as a plain file: a file or a symbolic
    link (the link itself), never a folder. A missing entry is no failure. `name` must be
    one entry name: not empty, ".", ".." or anything with a "/". */
[[nodiscard]] juce::Result deleteFileInFolder (const juce::File& folder, const juce::String& name);

/** Deletes the entry at `relativePath` below `folder` ("take" or "session/take") with
    everything in it. Links are removed as links, never followed, wherever they are: the
    entry itself, anything inside it, or a folder on the way (which stops the walk and
    deletes nothing). A missing entry is no failure; an entry that cannot be deleted leaves
    the rest of its folder deleted as far as possible. */
[[nodiscard]] juce::Result deleteTreeInFolder (const juce::File& folder, const juce::String& relativePath);
} // namespace Sv
