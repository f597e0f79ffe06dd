/*
 * Detects folder cycles by comparing what the file system says a folder is, not its path text,
 * which a link can vary.
 */
#include "UserContent/FolderWalkPath.h"

#include <algorithm>

bool FolderWalkPath::enter (const juce::File& folder)
{
    const auto identity = FolderIdentity::of (folder);
    // Two unreadable folders would compare equal as empty optionals, so only a readable identity
    // is searched for.
    if (identity.has_value() && std::find (path.begin(), path.end(), identity) != path.end())
        return false;
    // An unreadable folder is pushed too, as an empty entry, so that each successful enter() has
    // one entry for leave() to pop.
    path.push_back (identity);
    return true;
}

void FolderWalkPath::leave()
{
    if (! path.empty())
        path.pop_back();
}

bool FolderWalkPath::isSameOrInside (const juce::File& folder, const juce::File& possibleAncestor)
{
    const auto ancestor = FolderIdentity::of (possibleAncestor);
    if (! ancestor.has_value())
        return false;
    // Up the resolved path: a link anywhere on the way counts as the folder it leads to.
    for (auto above = FolderIdentity::resolved (folder);; above = above.getParentDirectory())
    {
        if (FolderIdentity::of (above) == ancestor)
            return true;
        // The file system root is its own parent, which ends the climb.
        if (above.getParentDirectory() == above)
            return false;
    }
}
