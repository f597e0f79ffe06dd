#pragma once

#include <juce_core/juce_core.h>

/** Files that must never be readable by another user (tokens, ports and process ids of the
    running core), written so that they are never observable with another mode or half
    written. Any thread. */
namespace Sv
{
/** Creates a missing folder with mode 0700 (missing parents get the usual mode); a folder
    that exists is left as it is. */
[[nodiscard]] juce::Result createPrivateFolder (const juce::File& folder);

/** Checks that the folder is a real folder (not a link) owned by this user with no access
    for group or others; with tightenMode such access is removed instead of refused. The
    check goes through a descriptor of the folder itself, so a link swapped in between the
    check and the change of mode is never followed. Failures read "<path>: <problem>". */
[[nodiscard]] juce::Result checkPrivateFolder (const juce::File& folder, bool tightenMode);

/** Replaces the file's whole content: the bytes go to a new sibling created with mode 0600
    (never an existing file or link), are synced to disk and then renamed over the file, so
    readers see either the old content or all of the new. On failure the file is unchanged. */
[[nodiscard]] juce::Result replaceFilePrivately (const juce::File& file, const void* data, size_t size);
[[nodiscard]] juce::Result replaceFilePrivately (const juce::File& file, const juce::String& text);

/** Sets mode 0600 (read and write for the owner only). */
[[nodiscard]] juce::Result makeFilePrivate (const juce::File& file);

/** For a file that other code then opens and fills (SQLite, CivetWeb, a log): creates it empty
    with mode 0600 when it is missing, and takes group and other access from an existing one
    of this user (a link is not followed). */
[[nodiscard]] juce::Result preparePrivateFile (const juce::File& file);

/** Takes group and other access from a folder tree of this user: the folder itself (a link
    to it is followed, as the files folder may be one) and, without following links, every
    folder and file below it that this user owns, except the folder `kept` and what is in it.
    Failures read "<path>: <problem>"; the rest of the tree is still tightened. */
[[nodiscard]] juce::Result tightenFolderTree (const juce::File& folder, const juce::File& kept);
} // namespace Sv
