#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

class CloudItem;

/** The picture of a user-content folder, found once and remembered per folder uuid: a file
    "stemvault.png", else "stemvault.jpg", else the first "*.jpg" or "*.png" the folder
    listing yields, else the parent folder's picture; a top-level folder ends the walk with
    the "defaultUcImage" setting. A file item has its folder's picture. Only the file path is
    chosen; the picture is never read.

    The two owners (the core's image route and the user-content engine) differ only in how a
    folder's place on disk is found and whether the extension pattern ignores case, which the
    Rules say. Any thread: the lock guards the map only, never the disk or database work, so
    two threads may search one folder at once and the first entry stays. */
class FolderPictureCache
{
public:
    struct Rules
    {
        /** "*.JPG" matches too; otherwise the platform's file-name case rule. */
        bool patternIgnoresCase = true;
        /** The folder's path from the database's directory cache instead of its item. */
        bool pathFromDirectoryCache = false;
    };

    explicit FolderPictureCache (Rules rules);
    virtual ~FolderPictureCache();

    /** The item's picture; an empty file when it has none. A chain of more than 1,000
        parents, or one that loops in a damaged database, gives a WARNING and the empty file. */
    juce::File getFromOrAddToCache (const CloudItem& item);
    /** Records the picture for the folder unless it has one already. */
    void addToCache (const juce::Uuid& folder, const juce::File& picture);
    void invalidateCache();
    /** Drops the entries of the item's folder and of every folder below it. */
    void partiallyInvalidateCache (const CloudItem& item);
    /** How many folders have an entry; for diagnostics and tests. */
    size_t size() const;
    bool hasEntryFor (const juce::Uuid& uuid) const;

private:
    /** path: the folders visited on the way up (or down), to stop at a loop or at 1,000. */
    juce::File lookUp (const CloudItem& item, std::vector<juce::Uuid>& path);
    void invalidateBelow (const CloudItem& item, std::vector<juce::Uuid>& path);
    juce::File findInFolder (const juce::File& folder) const;
    juce::File localFolderOf (const CloudItem& folder) const;

    const Rules rules;
    mutable juce::CriticalSection lock;
    std::map<juce::Uuid, juce::File> pictures; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (FolderPictureCache)
};
