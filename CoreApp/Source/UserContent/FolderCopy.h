#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Copies a folder tree the way juce::File::copyDirectoryTo does (hidden entries left out,
    links to files copied as files, links to folders copied as the folder they lead to), but
    never follows a folder link back up the walk: such a link is skipped with one warning, so
    a link to an ancestor cannot copy without end. Any thread; one copy per call. */
class FolderCopy
{
public:
    /** Copies one file; the test seam for a copy that fails. */
    using CopyFileFunction = std::function<bool (const juce::File& source, const juce::File& destination)>;

    /** Copies the contents of source into destination (made when missing). Fails, naming the
        entry, at the first file or folder that could not be written; what was copied before
        stays. shouldStop, when set, is asked between entries and ends the copy with a failure. */
    static juce::Result copy (const juce::File& source, const juce::File& destination,
                              const std::function<bool()>& shouldStop = {}, const CopyFileFunction& copyFile = {});
};
