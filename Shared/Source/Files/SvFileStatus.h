#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Sv
{
/** What one look at a path in the user's folders finds. The path is text; the platform is
    asked about the bytes it stands for (Sv::fileNameBytesFromText), so a file whose name is not
    UTF-8 is found under the text it was listed as, where juce::File would find nothing. The
    answers are those juce::File gives for the same file: links followed, times in whole
    seconds. Any thread. */
struct FileStatus
{
    bool exists = false;
    bool isDirectory = false;
    bool isRegularFile = false;
    /** Whether the path itself is a symbolic link (whatever it leads to). */
    bool isLink = false;
    juce::int64 size = 0;
    juce::int64 modifiedMs = 0;

    /** Exists and is no folder, as juce::File::existsAsFile. */
    bool existsAsFile() const noexcept { return exists && ! isDirectory; }

    static FileStatus of (const juce::File& file);
};

/** The bytes the platform's calls take for the path. */
std::string nativePathOf (const juce::File& file);

/** The name of a folder's entry as juce::File::getChildFile and getNonexistentChildFile take it:
    they take a name that starts with "~" for a home folder ("~dave") or leave it a relative path,
    where a name of that folder's own is meant. */
juce::String asChildName (const juce::String& name);

/** Text from bytes that came from outside (a request's query value), for the path it may be:
    as Sv::textFromUntrustedUtf8, but where well-formed bytes hold characters of U+EF80 to
    U+EFFF they are both the text of one name (bytes that are not UTF-8) and, as they are, the
    bytes of another; where an absolute path of those very bytes exists, they name it. So a
    file's raw bytes always find that file, and no text that two names share is left to chance. */
juce::String textOfOutsidePath (const char* data, size_t size);

/** Where the link at the path leads, as text; the path itself when it is no link. */
juce::File linkTargetOf (const juce::File& file);
} // namespace Sv
