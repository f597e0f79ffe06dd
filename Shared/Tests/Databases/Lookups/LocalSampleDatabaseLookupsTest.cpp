/*
 * Checks the single-query lookups of a LocalSampleDatabase: parents, attributes, flags, paging,
 * name clashes and tag counts. Each test starts from a fresh collection database filled by the
 * fixture, changes a few rows through CloudItem handles or direct flag writes, and compares what
 * the queries return. Attribute, tag and item writes run inside an SqlScopedTransaction whose
 * block ends before the results are read. Many expectations pair a matching row with a near miss,
 * so that a query with a condition dropped would fail.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/Items/DraggedItem.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "ItemLibraryFixture.h"
#include "Databases/SqlStatementCounter.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

namespace
{
// Reports the tag API as disabled, so the tag count test works from the tags it puts in the memory
// cache itself.
struct NoTagApi : svsdk::TagManagerApiInterface
{
    bool isTagManagerApiEnabled() override { return false; }
    int getTagsXml (juce::XmlElement**) override { return doNotRetry; }
};

// A null uuid with a path stands for a file from outside the library. A library item is the
// reverse: its uuid with an empty path.
DraggedItem outside (const juce::String& path)
{
    return {juce::Uuid::null(), path, false};
}
} // namespace

class LocalSampleDatabaseLookupsTest : public ::testing::Test
{
protected:
    CloudItem item (const juce::Uuid& uuid) { return CloudItem (&database, uuid); }

    // Opens its own transaction, which ends on return, so a lookup on the next line reads the
    // finished write.
    void setAttribute (const juce::Uuid& uuid, const juce::Identifier& name, const juce::String& value)
    {
        SqlScopedTransaction transaction (database.getDatabase());
        item (uuid).setAttribute (name, value);
    }

    svtest::ItemLibraryFixture fixture;
    // Built from the fixture, so it must be declared after it; members are destroyed in reverse
    // order, which closes the database before the fixture goes.
    std::unique_ptr<LocalSampleDatabase> owned = fixture.makeDatabase ("collection");
    LocalSampleDatabase& database = *owned;
};

TEST_F (LocalSampleDatabaseLookupsTest, singleRowLookUps)
{
    {
        // Counts statements on this connection; the block keeps the later lookups out of the
        // count.
        svtest::SqlStatementCounter counter (*database.getDatabase().getConnection());
        EXPECT_EQ (database.getParent (LocalSampleDatabase::rootDirUuid), juce::Uuid::null());
        EXPECT_EQ (counter.getCount(), 0) << "the root's parent needs no query";
    }
    EXPECT_EQ (database.getParent (fixture.kicks), fixture.drums);
    // A default-constructed juce::Uuid is random, not null, so this asks for an item that does not
    // exist.
    EXPECT_EQ (database.getParent (juce::Uuid()), juce::Uuid::null());

    setAttribute (fixture.drums, SvAttribs::productId, "42");
    EXPECT_EQ (database.getAttribute (fixture.drums, SvAttribs::productId).toString(), "42");
    // Kicks lies inside drums but does not inherit its attribute. A missing value and an attribute
    // name not in use both read as an empty string.
    EXPECT_EQ (database.getAttribute (fixture.kicks, SvAttribs::productId).toString(), "");
    EXPECT_EQ (database.getAttribute (fixture.drums, "never_used").toString(), "");
    // The numeric id 42 has to match the attribute stored as the text "42".
    EXPECT_EQ (database.getRootFolderForPackID (42), fixture.drums);
    EXPECT_EQ (database.getRootFolderForPackID (43), juce::Uuid::null());
    setAttribute (fixture.kicks, SvAttribs::productId, "42");
    setAttribute (fixture.snares, SvAttribs::productId, "7");
    // Three folders now carry an id, 42 twice and 7 once, which leaves two distinct values.
    EXPECT_EQ (database.getAllOwnedProductIds().size(), 2u) << "distinct values";

    EXPECT_EQ (database.getCloudStorageRootUuid(), juce::Uuid::null());
    const juce::Uuid storage;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        // A decoy with the same name and flags, but below drums; a lookup that ignored the parent
        // could return it instead of the one below the root.
        database.insertItem ("Storage", 0, fixture.drums, juce::Uuid(), true, CloudItemFlags::newCloudStorageFolder);
        database.insertItem ("Storage", 0, LocalSampleDatabase::rootDirUuid, storage, true,
                             CloudItemFlags::newCloudStorageFolder);
    }
    EXPECT_EQ (database.getCloudStorageRootUuid(), storage) << "a child of the root only";

    const juce::Uuid tag;
    EXPECT_FALSE (database.isTagUsed (tag));
    {
        SqlScopedTransaction transaction (database.getDatabase());
        item (fixture.kickFiles[0]).setTag (tag);
    }
    EXPECT_TRUE (database.isTagUsed (tag));
}

TEST_F (LocalSampleDatabaseLookupsTest, wholeTableQueriesAndPlainFlagWrites)
{
    EXPECT_EQ (database.countHidden(), 0);
    EXPECT_FALSE (database.hasAnyDeferred());
    EXPECT_EQ (database.getCloudItemCountExcludingFolders(), 6);

    // The deferred bit sits beside unrelated bits, so the check after the reset also shows that
    // those are kept.
    database.updateFlagsForUUID (fixture.kickFiles[0], 0x201 | CloudItemFlags::bit (CloudItemFlags::DEFERRED_HASH));
    database.updateFlagsForUUID (fixture.kickFiles[1], CloudItemFlags::bit (CloudItemFlags::HIDDEN));
    EXPECT_TRUE (database.hasAnyDeferred());
    EXPECT_EQ (database.countHidden(), 1);
    database.resetDeferredAnalyseAndHash();
    EXPECT_FALSE (database.hasAnyDeferred());
    // The reset turns DEFERRED_HASH into ANALYSE_HASH and leaves 0x201 as it was.
    EXPECT_EQ (database.loadItemRecord (fixture.kickFiles[0]).flags.toUInt64(),
               0x201 | CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH));

    // The first argument is a limit: -1 means no limit, 0 gives nothing, and 2 cuts the folder
    // list to two.
    const auto allFiles = database.loadAllItemUuids (-1, CloudItem::files);
    EXPECT_EQ (allFiles.size(), 6u);
    EXPECT_TRUE (database.loadAllItemUuids (0, CloudItem::foldersAndFiles).empty());
    EXPECT_EQ (database.loadAllItemUuids (2, CloudItem::folders).size(), 2u);
    // Arguments are offset and count. With six files, offset 0 gives four and offset 4 gives the
    // two that are left.
    const auto firstPage = database.loadItemUuidRange (0, 4, CloudItem::files);
    const auto secondPage = database.loadItemUuidRange (4, 4, CloudItem::files);
    ASSERT_EQ (firstPage.size(), 4u);
    ASSERT_EQ (secondPage.size(), 2u);
    EXPECT_EQ (firstPage.front(), fixture.kickFiles[0]) << "row id order";
    EXPECT_EQ (secondPage.back(), fixture.loopFile);
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. Cut to 32
    // bits the offset would be 0.
    EXPECT_TRUE (database.loadItemUuidRange ((juce::int64) 1 << 32, 4, CloudItem::files).empty())
        << "an offset past 32 bits does not wrap round to the first page";

    // Legacy favourites: user-content or cloud-storage items, newest first.
    setAttribute (fixture.loopFile, SvAttribs::favouriteAddedDate, "2001");
    setAttribute (fixture.loops, SvAttribs::favouriteAddedDate, "2005");
    // Has the newest date but is neither user content nor cloud storage, so it must be missing
    // from both the count and the list.
    setAttribute (fixture.kickFiles[2], SvAttribs::favouriteAddedDate, "2009");
    EXPECT_EQ (database.countLegacyFavouriteUserContentItems(), 2);
    // The list holds row ids, not uuids: loops (2005) comes before loopFile (2001).
    EXPECT_EQ (database.getAllLegacyFavoriteUserContentItems(),
               (std::vector<juce::int64>{database.loadItemRecord (fixture.loops).rowId,
                                         database.loadItemRecord (fixture.loopFile).rowId}));

    EXPECT_EQ (database.getLocalApiDbRevision(), 0);
    database.incrementLocalApiDbRevision();
    EXPECT_EQ (database.getLocalApiDbRevision(), 1);
}

TEST_F (LocalSampleDatabaseLookupsTest, draggedNamesThatClashAreReportedInDraggedOrderIgnoringCase)
{
    // Neither name exists in snares. The first file is accepted and the second is reported because
    // it repeats the first.
    EXPECT_EQ (database.findDuplicatesInTargetFolder (item (fixture.snares), {outside ("/a/Kick.WAV"),
                                                                              outside ("/b/kick.wav")}),
               juce::StringArray ({"kick.wav"}))
        << "two dragged files that differ in case";

    const std::vector<DraggedItem> dragged = {
        outside ("/a/SNARE1.wav"),
        {fixture.kickFiles[0], "", false}, // a library item, by its name
        outside ("/c/new.wav"),
        outside ("/d/snare1.WAV"),
        outside ("C:\\e\\snare2.wav"),
    };
    // Compared with the files in snares, both spellings of snare1 clash and are reported as
    // dragged. The name of snare2 is found behind backslashes too, while kick1 and new are free.
    EXPECT_EQ (database.findDuplicatesInTargetFolder (item (fixture.snares), dragged),
               juce::StringArray ({"SNARE1.wav", "snare1.WAV", "snare2.wav"}));
    // In kicks the library item clashes with the file already there. SNARE1.wav is free as the
    // first of its name, so just the later snare1.WAV is reported, and snare2 is free.
    EXPECT_EQ (database.findDuplicatesInTargetFolder (item (fixture.kicks), dragged),
               juce::StringArray ({"kick1.wav", "snare1.WAV"}))
        << "a dragged name also clashes with an earlier dragged one";
}

TEST_F (LocalSampleDatabaseLookupsTest, tagCountsCountEachItemOnceForEveryTagAboveItsTags)
{
    // Declared before the tag manager built on it, so that it is destroyed after it.
    NoTagApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    const juce::Uuid drumsTag, kickTag, wavTag;
    // Builds a small tree: Drums and WAV below the root tag, and Kick below Drums.
    tags.addTagToMemoryCache ({drumsTag, CommonTag::rootTagId, "Drums", juce::Colours::red, true}, false);
    tags.addTagToMemoryCache ({kickTag, drumsTag, "Kick", juce::Colours::red, true}, false);
    tags.addTagToMemoryCache ({wavTag, CommonTag::rootTagId, "WAV", juce::Colours::red, true}, false);

    {
        SqlScopedTransaction transaction (database.getDatabase());
        item (fixture.kickFiles[0]).setTag (kickTag);
        item (fixture.kickFiles[0]).setTag (drumsTag); // and its parent: counts once
        item (fixture.kickFiles[0]).setTag (wavTag);
        item (fixture.kickFiles[1]).setTag (kickTag);
        item (fixture.snareFiles[0]).setTag (drumsTag);
    }

    // Drums gets 3: the first kick once despite its two tags in that branch, the second kick
    // through Kick, and the snare directly. Kick gets 2 and WAV 1.
    EXPECT_EQ (database.getConsolidateTagCountMap (tags, false),
               (std::map<juce::Uuid, int>{{drumsTag, 3}, {kickTag, 2}, {wavTag, 1}}));
    // The first kick is the one item tagged WAV, so its Drums and Kick tags count 1 each.
    EXPECT_EQ (database.getConsolidateTagCountMap (tags, true),
               (std::map<juce::Uuid, int>{{drumsTag, 1}, {kickTag, 1}}))
        << "only items tagged \"wav\", without the wav tag itself";

    // With no WAV tag known to the tag manager the filtered count is empty; it does not fall back
    // to the unfiltered one.
    tags.deleteTagFromMemoryCache (tags.getTagWithId (wavTag));
    EXPECT_TRUE (database.getConsolidateTagCountMap (tags, true).empty());
}
