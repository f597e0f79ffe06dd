#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One entry of a folder as the indexer needs it, read in the same pass as the listing: what
    juce::File would report for it (links followed, modification time in whole seconds), and
    whether the entry itself is a link. An entry whose link leads nowhere is no folder and has
    size and time 0.

    Names are bytes on Linux. Each entry's file is the text its name's bytes map to
    (Sv::textFromFileNameBytes), so a name that is not UTF-8 is listed like any other, and the
    folder is read through the bytes its own path stands for. Nothing here lets the framework
    read a name's bytes, as its own directory iterator does. */
struct FolderEntry
{
    juce::File file;
    bool isDirectory = false;
    bool isLink = false;
    juce::int64 size = 0;
    juce::int64 modifiedMs = 0;
    /** The device of the file system the entry (or what its link leads to) lies on; 0 when
        it cannot be read. */
    juce::uint64 device = 0;

    /** Every direct entry of the folder except "." and "..", hidden ones included, in the
        order the platform lists them; empty when the folder cannot be read. */
    static std::vector<FolderEntry> list (const juce::File& folder);
};
