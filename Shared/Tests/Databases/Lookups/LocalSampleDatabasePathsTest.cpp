/*
 * Checks how a path on disk is resolved to an item uuid, and how an item is traced up to the
 * user-content root that holds it. The constructor adds roots with overlapping, shared and
 * similarly named folders to the fixture's library, and the tests send paths through
 * localFileToUUID with or without a BasePathCache. The ancestor test also covers the online state
 * of roots, and ends by damaging the parent links, so checks that need a sound tree must come
 * before that step.
 */
#include "Databases/Lookups/BasePathCache.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "ItemLibraryFixture.h"
#include "Databases/SqlStatementCounter.h"

#include <gtest/gtest.h>

class LocalSampleDatabasePathsTest : public ::testing::Test
{
protected:
    LocalSampleDatabasePathsTest()
    {
        // Beside the fixture's roots: a root inside another (its folder is Samples/Loops), two
        // roots claiming one folder, and a root whose folder starts like the library folder's.
        SqlScopedTransaction transaction (library->getDatabase());
        // The fixture's user root also has a Loops folder at this place, so two roots compete for
        // paths below it.
        addRoot (deepRoot, "Deep", fixture.samplesFolder().getChildFile ("Loops"));
        library->insertItem ("deep.wav", 0, deepRoot, deepFile, false, CloudItemFlags::newUserContentFile);
        // The twins get throwaway uuids, since the expected result for their folder is null and no
        // test has to name them.
        addRoot (juce::Uuid(), "Twin A", folder ("Twin"));
        addRoot (juce::Uuid(), "Twin B", folder ("Twin"));
        addRoot (neighbourRoot, "Neighbour", folder ("Library2"));
        library->insertItem ("n.wav", 0, neighbourRoot, neighbourFile, false, CloudItemFlags::newUserContentFile);
    }

    // A user-content root is a folder item directly below the database root, with its disk path in
    // the localUserContentRoot attribute. The attribute write needs the item to exist first. The
    // constructor's transaction covers both steps.
    void addRoot (const juce::Uuid& uuid, const juce::String& name, const juce::File& onDisk)
    {
        library->insertItem (name, 0, LocalSampleDatabase::rootDirUuid, uuid, true,
                             CloudItemFlags::newUserContentFolder);
        CloudItem (library.get(), uuid).setAttribute (SvAttribs::localUserContentRoot, onDisk.getFullPathName());
    }

    juce::File folder (const juce::String& name) const { return fixture.folder.getChildFile (name); }

    // Without a cache the call has no remembered root to start from.
    juce::Uuid resolve (const juce::String& path, LocalSampleDatabase::BasePathCache* cache = nullptr)
    {
        return library->localFileToUUID (path, cache);
    }

    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> library = fixture.makeDatabase ("library");
    // Default construction gives each a random uuid, fixed for the life of the test object and
    // ready before the constructor body inserts the items.
    const juce::Uuid deepRoot, deepFile, neighbourRoot, neighbourFile;
    const juce::String lib = fixture.libraryFolder().getFullPathName();
    const juce::String samples = fixture.samplesFolder().getFullPathName();
};

TEST_F (LocalSampleDatabasePathsTest, pathsResolveInTheLibraryFolderAndBelowTheDeepestUserContentRoot)
{
    struct Case
    {
        juce::String path;
        juce::Uuid expected;
        const char* why;
    };
    // For a library path the top folder is cut at its last " (", so "Drums (0123456789ab)" becomes
    // "Drums", and Kicks and kick1.wav are then looked up by name below it. For user content the
    // deepest root is final: loop.wav exists below the fixture's root, but Samples/Loops belongs
    // to deepRoot, which has no such child, and the outer root is not tried.
    const Case cases[] = {
        {lib + "/Drums (0123456789ab)/Kicks/kick1.wav", fixture.kickFiles[0], "library file"},
        {(lib + "/Drums (0123456789ab)/Kicks/kick1.wav").replace ("/", "\\"), fixture.kickFiles[0], "backslashes"},
        {lib + "/Drums (anything)/Snares", fixture.snares, "only the name before the last \" (\" counts"},
        {lib + "/Drums/Kicks/kick1.wav", juce::Uuid::null(), "a top folder without \" (\""},
        {lib + "/Drums (0123456789ab)/kicks/kick1.wav", juce::Uuid::null(), "names compare with case"},
        {samples, fixture.userRoot, "a root's own folder"},
        {samples + "/Loops", deepRoot, "the deepest root wins"},
        {samples + "/Loops/deep.wav", deepFile, "below the deepest root"},
        {samples + "/Loops/loop.wav", juce::Uuid::null(), "not below the deepest root"},
        {folder ("Twin").getFullPathName() + "/a.wav", juce::Uuid::null(), "two roots with one folder count as none"},
        {folder ("Library2").getFullPathName() + "/n.wav", neighbourFile, "\"…/Library\" does not hold \"…/Library2\""},
        {folder ("Elsewhere").getFullPathName() + "/x.wav", juce::Uuid::null(), "below no root"},
        {"", juce::Uuid::null(), "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolve (c.path), c.expected) << c.why << ": " << c.path;
}

TEST_F (LocalSampleDatabasePathsTest, withoutALibraryFolderUserContentStillResolves)
{
    // An empty setting means there is no library folder, so library paths find nothing while
    // user-content roots, which carry their own paths, still work.
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, "");
    EXPECT_EQ (resolve (samples + "/Loops/deep.wav"), deepFile);
    EXPECT_EQ (resolve (lib + "/Drums (0123456789ab)/Kicks/kick1.wav"), juce::Uuid::null());

    // A trailing separator in the setting names the same folder.
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, lib + "/");
    EXPECT_EQ (resolve (lib + "/Drums (0123456789ab)/Kicks/kick1.wav"), fixture.kickFiles[0]);
}

TEST_F (LocalSampleDatabasePathsTest, theBasePathCacheSkipsTheRootSearchUntilAnotherRootIsNeeded)
{
    LocalSampleDatabase::BasePathCache cache;
    const auto samplesComponents = juce::StringArray::fromTokens (samples, "/", "");
    // A new cache holds no root and matches nothing.
    EXPECT_FALSE (cache.match (samplesComponents).found);

    EXPECT_EQ (resolve (samples + "/Loops/deep.wav", &cache), deepFile);
    // No item called "x" exists. The cache compares just the leading folders with the root it
    // remembers and does not look up the rest.
    const auto deepComponents = juce::StringArray::fromTokens (samples + "/Loops/x", "/", "");
    EXPECT_EQ (cache.match (deepComponents).root, deepRoot);
    // The root covers every component but the last, so the lookup by name starts at "x".
    EXPECT_EQ (cache.match (deepComponents).numComponents, deepComponents.size() - 1);

    {
        // A hit costs one query per component below the root, and nothing more.
        svtest::SqlStatementCounter counter (*library->getDatabase().getConnection());
        // deep.wav is one component below the remembered root, hence a single query.
        EXPECT_EQ (resolve (samples + "/Loops/deep.wav", &cache), deepFile);
        EXPECT_EQ (counter.getCount(), 1);
    }

    // This path lies outside the remembered root, so the search runs again. The cache has room for
    // one root, and the new one takes the place of deepRoot.
    EXPECT_EQ (resolve (folder ("Library2").getFullPathName() + "/n.wav", &cache), neighbourFile);
    EXPECT_EQ (cache.match (deepComponents).found, false) << "the other root replaced it";
    EXPECT_EQ (cache.match (juce::StringArray::fromTokens (folder ("Library2").getFullPathName() + "/y", "/", "")).root,
               neighbourRoot);
}

TEST_F (LocalSampleDatabasePathsTest, theUserContentAncestorAndItsOnlineState)
{
    const CloudItem loop (library.get(), fixture.loopFile);
    // The walk goes from loopFile through loops to userRoot.
    EXPECT_EQ (library->getAncestorFor (loop), fixture.userRoot);
    EXPECT_EQ (library->getAncestorFor (fixture.userRoot), fixture.userRoot) << "a root is its own ancestor";
    EXPECT_EQ (library->getAncestorFor (fixture.kickFiles[0]), fixture.kickFiles[0]) << "not below user content";
    // A random uuid belongs to no item, so there is nothing to climb from.
    EXPECT_EQ (library->getAncestorFor (juce::Uuid()), juce::Uuid::null());
    // The fixture's own root plus Deep, Twin A, Twin B and Neighbour. Twins sharing a folder still
    // count as two roots.
    EXPECT_EQ (library->getUserContentBaseFolders().size(), 5u);

    EXPECT_TRUE (library->isAncestorOnline (loop));
    // Until now no root was recorded as offline, and an item whose root has no entry counted as
    // online. This first offline entry changes that.
    library->getAncestorOnlineCache().setOnlineStatus (deepRoot, false);
    EXPECT_FALSE (library->isAllUserContentOnline());
    EXPECT_FALSE (library->isAncestorOnline (CloudItem (library.get(), deepFile)));
    EXPECT_FALSE (library->isAncestorOnline (loop)) << "no row for its root while another is offline";
    // With an entry of its own, userRoot is judged by that entry and no longer by the state of
    // deepRoot.
    library->getAncestorOnlineCache().addUserContentRoot (fixture.userRoot, true);
    EXPECT_TRUE (library->isAncestorOnline (loop));

    // The same item opened in a collection has no user-content ancestor, and without one it is not
    // online.
    auto collection = fixture.makeDatabase ("collection");
    const CloudItem elsewhere (collection.get(), fixture.loopFile);
    EXPECT_FALSE (collection->navigateToAncestor (elsewhere).isValid());
    EXPECT_FALSE (collection->isAncestorOnline (elsewhere));

    // Parents that loop give no ancestor instead of hanging.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (library->getDatabase(),
                                                     "UPDATE CLOUDITEMS SET parentuuid = X'" + fixture.loops.toString() +
                                                         "' WHERE itemuuid = X'" + fixture.userRoot.toString() + "'"));
    // userRoot now has its own child loops as parent, so the climb goes loops, userRoot, loops and
    // must stop by itself.
    EXPECT_EQ (library->getAncestorFor (fixture.loopFile), juce::Uuid::null());
    // The parent was changed by plain SQL, so cached directory information must be dropped for the
    // path to be worked out from the damaged rows.
    library->getDirectoryInformationCache().clear();
    EXPECT_EQ (CloudItem (library.get(), fixture.loopFile).getLocalFile(), "");
}
