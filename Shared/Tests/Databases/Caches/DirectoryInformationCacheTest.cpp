/*
 * Checks how paths and ancestor lists are built by following an item's parent folders, and when
 * the cached folder entries are dropped. A lookup fills the cache with the folders on the way up
 * to the root; a structure change, a new library folder or ten ticks empty it again. Notices
 * arrive through the message loop, so tests flush the recorder or pump messages before they look
 * at the size. Items with a broken chain or an unusable name get an empty local path, while their
 * stored names stay readable.
 */
#include "Databases/Caches/DirectoryInformationCache.h"

#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

class DirectoryInformationCacheTest : public ::testing::Test
{
protected:
    CloudItem item (const juce::Uuid& uuid) { return CloudItem (library.get(), uuid); }
    DirectoryInformationCache& cache() { return library->getDirectoryInformationCache(); }

    /** Fills the cache with the entries of Kicks and its ancestors. */
    void warmUp() { ASSERT_TRUE (cache().getLocalPath (item (fixture.kickFiles[0])).isNotEmpty()); }

    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> library = fixture.makeDatabase ("library");
};

TEST_F (DirectoryInformationCacheTest, pathsAndAncestorsFollowTheChainOfFolders)
{
    const auto root = LocalSampleDatabase::rootDirUuid;
    const auto kick = item (fixture.kickFiles[0]);
    const auto kicks = item (fixture.kicks);
    const auto loop = item (fixture.loopFile);

    // On disk, the Drums folder takes the place of the leading "/ROOT/Drums" of the internal path,
    // and only the parts below it are appended.
    EXPECT_EQ (cache().getLocalPath (kick), fixture.drumsOnDisk().getFullPathName() + "/Kicks/kick1.wav");
    EXPECT_EQ (cache().getLocalPath (kicks), fixture.drumsOnDisk().getFullPathName() + "/Kicks");
    EXPECT_EQ (cache().getLocalPath (item (fixture.drums)), fixture.drumsOnDisk().getFullPathName());
    EXPECT_EQ (cache().getLocalPath (loop), fixture.samplesFolder().getFullPathName() + "/Loops/loop.wav");
    EXPECT_EQ (cache().getLocalPath (item (fixture.userRoot)), fixture.samplesFolder().getFullPathName());
    EXPECT_TRUE (juce::File (kick.getLocalFile()).existsAsFile());

    EXPECT_EQ (cache().getInternalPath (kick, true), "/ROOT/Drums/Kicks/kick1.wav");
    // The flag says whether the item's own name is included. For a file, false gives the path of
    // its folder.
    EXPECT_EQ (cache().getInternalPath (kick, false), "/ROOT/Drums/Kicks");
    EXPECT_EQ (cache().getInternalPath (kicks, true), "/ROOT/Drums/Kicks");
    EXPECT_EQ (kick.getFullPath(), "/ROOT/Drums/Kicks/kick1.wav");

    using Uuids = std::vector<juce::Uuid>;
    // The list runs from the root down to the nearest folder. With true, the item itself is added
    // as the last entry.
    EXPECT_EQ (cache().getParentUuids (kick, false), (Uuids{root, fixture.drums, fixture.kicks}));
    EXPECT_EQ (cache().getParentUuids (kick, true), (Uuids{root, fixture.drums, fixture.kicks, fixture.kickFiles[0]}));
    EXPECT_EQ (cache().getParentUuids (kicks, false), (Uuids{root, fixture.drums}));
    EXPECT_EQ (cache().getParentUuids (kicks, true), (Uuids{root, fixture.drums, fixture.kicks}));
    EXPECT_EQ (cache().getParentUuids (item (root), false), Uuids{});

    // The files looked up above have no entries of their own; only folders are kept.
    EXPECT_EQ (cache().getCache().size(), 6) << "every folder";
}

TEST_F (DirectoryInformationCacheTest, structureChangesAndANewLibraryFolderClearTheCache)
{
    auto& notifier = library->getNotifier();
    svtest::AnnouncementRecorder recorder (notifier, {});
    // Notices of the inserts may still be waiting, and would clear the cache after warmUp if they
    // were delivered later.
    ASSERT_TRUE (recorder.flush()); // the inserts of the fixture
    warmUp();
    const int entries = cache().getCache().size();
    // The root, Drums and Kicks.
    ASSERT_EQ (entries, 3);

    notifier.cloudItemWasModified (fixture.kicks, CloudItemNotifier::dataChanged);
    ASSERT_TRUE (recorder.flush());
    EXPECT_EQ (cache().getCache().size(), entries) << "a data change keeps the entries";

    notifier.cloudItemWasModified (fixture.kicks, CloudItemNotifier::structureChanged);
    ASSERT_TRUE (recorder.flush());
    EXPECT_EQ (cache().getCache().size(), 0);

    auto& options = Sv::getAppOptions();
    // The structure change emptied the cache, so it has to be filled again before the next check
    // can show that entries survive.
    warmUp();
    // Only the closing slash differs, so the setting changes as text but still names the same
    // folder.
    options.setOption (Sv::optionLibraryFolderLocation, fixture.libraryFolder().getFullPathName() + "/");
    // That nothing happens can't be waited for as a condition, so the pause must simply outlast
    // the delay. The real move below can poll instead.
    svtest::pumpMessagesFor (1300); // the settings store tells its listeners after its save delay
    EXPECT_EQ (cache().getCache().size(), entries) << "the same folder, written another way";

    const auto moved = fixture.folder.getChildFile ("Moved");
    options.setOption (Sv::optionLibraryFolderLocation, moved.getFullPathName());
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return cache().getCache().size() == 0; }, 5000));
    // The path is built from the new setting and the stored names, although the test has moved no
    // file there.
    EXPECT_EQ (item (fixture.kickFiles[0]).getLocalFile(),
               moved.getFullPathName() + "/Drums (0123456789ab)/Kicks/kick1.wav");
}

TEST_F (DirectoryInformationCacheTest, anEntryLivesThroughNineTicksAndGoesAtTheTenth)
{
    warmUp();
    auto& entries = cache().getCache();
    const int size = entries.size();
    // The entries were made together, so they age together: after nine ticks all are still there,
    // and the tenth removes them at once.
    for (int tick = 1; tick <= 9; ++tick)
        entries.tick();
    EXPECT_EQ (entries.size(), size);

    warmUp(); // reading does not renew an entry
    entries.tick();
    EXPECT_EQ (entries.size(), 0);
}

TEST_F (DirectoryInformationCacheTest, itemsOutsideTheLibraryOrItsTreeGetNoPath)
{
    auto collection = fixture.makeDatabase ("collection");
    // The item does have a row in this database, but it is a collection and not the user library,
    // so there is no local path to give.
    EXPECT_EQ (CloudItem (collection.get(), fixture.kickFiles[0]).getLocalFile(), "");
    const auto warnings = fixture.logLinesWith ("item was not a user library item");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING"));
    EXPECT_TRUE (warnings[0].contains ("filename=kick1.wav")) << warnings[0];

    // A folder whose parent row is missing, and a file whose folder row is.
    const juce::Uuid orphanFolder, orphanFile, missing;
    // missing is never inserted. orphanFolder therefore has a row but no parent, while adrift.wav
    // has no folder row at all.
    library->insertItem ("Orphan", 0, missing, orphanFolder, true, 0);
    library->insertItem ("lost.wav", 0, orphanFolder, orphanFile, false, 0);
    library->insertItem ("adrift.wav", 0, missing, juce::Uuid(), false, 0);
    // Taken after the inserts, so the comparison below covers only what the failed lookups might
    // add.
    const int cached = cache().getCache().size();

    EXPECT_EQ (item (orphanFile).getLocalFile(), "");
    EXPECT_EQ (item (orphanFolder).getLocalFile(), "");
    EXPECT_TRUE (cache().getParentUuids (item (orphanFile), false).empty());
    // Unlike the local path, the internal path of a broken chain is not empty: it falls back to
    // the file's own name under a slash.
    EXPECT_EQ (cache().getInternalPath (item (orphanFile), true), "/lost.wav");
    EXPECT_EQ (cache().getCache().size(), cached) << "nothing of a broken chain is kept";
    EXPECT_EQ (library->getAggregateTotalChildren (orphanFolder), 0);

    fixture.environment.stopLogging(); // counters are written when the log closes
    const auto counters = fixture.logLinesWith ("aggregate directory_cache_no_valid_parent");
    // The failed lookups above share one line with a count, rather than giving one line each.
    ASSERT_EQ (counters.size(), 1);
    EXPECT_TRUE (counters[0].contains ("count=")) << counters[0];
}

TEST_F (DirectoryInformationCacheTest, namesThatCouldLeaveTheirFolderGiveNoPathAndStayStored)
{
    struct Case
    {
        const char* label;
        // Pasted unquoted into the update below, so plain names bring their own quotes and the NUL
        // case can be built with CAST.
        const char* sqlName; // an SQL expression
        juce::String shownName;
    };
    // shownName is what getFileName returns. It equals the stored name except for the NUL, which
    // is shown as a backslash and a zero so that the text doesn't end there.
    const Case cases[] = {
        {"a slash", "'../../etc/passwd'", "../../etc/passwd"},
        {"two dots", "'..'", ".."},
        {"one dot", "'.'", "."},
        {"a backslash", "'a\\b'", "a\\b"},
        {"a NUL", "CAST(X'6B69636B00' AS TEXT) || 'x'", "kick\\0x"},
        {"nothing", "''", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const juce::Uuid file;
        const auto rowId = library->insertItem ("placeholder", 0, fixture.kicks, file, false, 0);
        // Sets the name directly in the table, so the case tests reading a bad stored name and not
        // what insertItem does with one.
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (library->getDatabase(),
                                                         "update clouditems set name = " + juce::String (c.sqlName) +
                                                             " where rowid = " + juce::String (rowId)));
        const auto bad = item (file);
        EXPECT_EQ (bad.getFileName(), c.shownName);
        EXPECT_EQ (bad.getLocalFile(), "");
        // Asked a second time on purpose: the path stays empty, and the count below would be too
        // high if this call warned again.
        EXPECT_EQ (bad.getLocalFile(), "");
        // The log keeps the warnings of earlier cases, so the expected count grows by one each
        // time: the third case, at index 2, expects 3.
        EXPECT_EQ (fixture.logLinesWith ("cannot be part of a path").size(), (int) (&c - cases) + 1)
            << "one warning per item";
    }

    // A folder with such a name takes the paths of everything below it.
    const juce::Uuid badFolder, below;
    library->insertItem ("..", 0, fixture.drums, badFolder, true, 0);
    library->insertItem ("below.wav", 0, badFolder, below, false, 0);
    EXPECT_EQ (item (below).getLocalFile(), "");
    // The internal path is only for showing, so it keeps the ".." that makes the local path empty.
    EXPECT_EQ (item (below).getFullPath(), "/ROOT/Drums/../below.wav");
    EXPECT_EQ (library->loadItemRecord (badFolder).name, "..");
}
