/*
 * Checks two value types: a copied or assigned UiStats holds its own snapshot of the current
 * folder, and PerfStats writes its counters as key=value text in one fixed order.
 */
#include "UserContent/UserContentUiEvents.h"

#include <gtest/gtest.h>

TEST (UserContentUiEventsTest, statsCopyTheCurrentFolderUnderItsOwnLock)
{
    user_content::UiStats worker;
    worker.totalFilesKnown = 7;
    worker.currentFolder.set (juce::File ("/samples/kick.wav"));

    user_content::UiStats copy = worker;
    // Changed after the copy: a copy that shared the folder with its source would now show
    // snare.wav.
    worker.currentFolder.set (juce::File ("/samples/snare.wav"));

    EXPECT_EQ (copy.totalFilesKnown, 7);
    EXPECT_EQ (copy.currentFolder.get(), juce::File ("/samples/kick.wav"));
    copy = worker;
    EXPECT_EQ (copy.currentFolder.get(), juce::File ("/samples/snare.wav"));
}

TEST (UserContentUiEventsTest, perfStatsAreLoggedInTheirFixedOrder)
{
    user_content::PerfStats stats;
    stats.millisSpentIndexing = 12;
    stats.filesAdded = 3;
    stats.filesTaggedFromArchive = 1;

    // Counters left at their default are written as 0, not left out.
    EXPECT_EQ (stats.toLogText(),
               "millis_spent_indexing=12 directories_indexed=0 directories_added=0 files_indexed=0 files_added=3 "
               "millis_spent_archiving=0 directories_archived=0 files_archived=0 millis_spent_analysing=0 "
               "bytes_hashed=0 bytes_deep_tagged=0 files_analysed=0 files_hashed=0 files_deep_tagged=0 "
               "items_deferred=0 files_tagged_from_archive=1");
}
