#pragma once

#include "UserContent/FolderIdentity.h"

#include <vector>

/** The folders a recursive walk (a copy, a listing) is inside right now, by identity, so that
    a folder link leading back up the walk is seen and not followed: without it a link to an
    ancestor makes the walk copy or add without end. One walk, one thread. */
class FolderWalkPath
{
public:
    /** Enters the folder; false, with nothing entered, when it is already on the path (the
        caller skips it). A folder whose identity cannot be read is entered untracked. */
    bool enter (const juce::File& folder);
    /** Leaves the folder entered last. */
    void leave();

    /** Whether the folder is the other one or lies anywhere below it, comparing resolved
        folders (links in either path followed). */
    static bool isSameOrInside (const juce::File& folder, const juce::File& possibleAncestor);

private:
    std::vector<std::optional<FolderIdentity>> path;
};
