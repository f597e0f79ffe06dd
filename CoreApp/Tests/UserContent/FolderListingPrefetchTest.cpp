#include "UserContent/FolderListingPrefetch.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** Each entry as name, kind and size, in listing order. */
juce::StringArray describe (const std::vector<FolderEntry>& entries)
{
    juce::StringArray lines;
    for (const auto& entry : entries)
        lines.add (entry.file.getFileName() + (entry.isDirectory ? "/" : "") + " " + juce::String (entry.size));
    return lines;
}

/** Folders a, b, c and d, each with a subfolder, a hidden file and files of their own sizes. */
struct FourFolders
{
    FourFolders()
    {
        for (int i = 0; i < 4; ++i)
        {
            const auto folder = temporary.getChildFile (juce::String::charToString ((juce::juce_wchar) ('a' + i)));
            folder.getChildFile ("inner").createDirectory();
            folder.getChildFile (".hidden").replaceWithText ("h");
            for (int f = 0; f <= i; ++f)
                folder.getChildFile ("sound " + juce::String (f) + ".wav")
                    .replaceWithText (juce::String::repeatedString ("x", f + 1));
            folders.push_back (folder);
        }
    }

    svtest::TemporaryFolder temporary;
    std::vector<juce::File> folders;
};
} // namespace

// Whether a folder was listed ahead, taken before its listing could run, or never queued, the
// scan gets what a listing on its own thread gives.
TEST (FolderListingPrefetchTest, takeGivesWhatTheFolderListingGivesWhetherListedAheadOrNot)
{
    FourFolders world;
    FolderListingPrefetch prefetch (2);
    prefetch.listAhead ({world.folders[0], world.folders[1], world.folders[2]});
    for (const auto& folder : world.folders)
    {
        SCOPED_TRACE (folder.getFileName());
        const auto taken = describe (prefetch.take (folder));
        EXPECT_EQ (taken, describe (FolderEntry::list (folder)));
        EXPECT_TRUE (taken.contains (".hidden 1"));
        EXPECT_TRUE (taken.joinIntoString ("|").contains ("inner/"));
    }
}

// The scan leaves folders unentered (it stops, or skips a subtree): with the ahead limit full of
// their listings, later folders are still taken at once, listed ahead once those are dropped
// or on the scan's thread before that.
TEST (FolderListingPrefetchTest, foldersTheScanLeavesUnenteredNeverHoldUpLaterOnes)
{
    struct Case
    {
        const char* name;
        bool forgetFirst;
    };
    for (const auto& c : {Case{"dropped", true}, Case{"still held", false}})
    {
        SCOPED_TRACE (c.name);
        FourFolders world;
        FolderListingPrefetch prefetch (1);
        prefetch.listAhead (world.folders);
        if (c.forgetFirst)
            prefetch.forget ({world.folders[0], world.folders[1]});
        for (const auto index : {3, 2})
            EXPECT_EQ (describe (prefetch.take (world.folders[(size_t) index])),
                       describe (FolderEntry::list (world.folders[(size_t) index])));
    }
}
