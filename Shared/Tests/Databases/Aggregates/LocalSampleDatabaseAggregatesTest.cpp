/*
 * Checks the per-folder totals of files and tags that the library database keeps beside its items.
 * Inserts, tag changes, moves and deletes adjust the totals of the folders above an item, and a
 * rebuild counts everything afresh and reports what differed. The tests compare the two routes
 * through getters, table snapshots and direct SQL, which is also used to plant wrong rows. Further
 * tests cover other databases, a stopped rebuild, migration from ledger version 5.1 and clearing
 * the library.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemLibraryFixture.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagCountMap.h"
#include "Tags/TagManager.h"
#include "RecordingVectorsTable.h"

#include <gtest/gtest.h>

class LocalSampleDatabaseAggregatesTest : public ::testing::Test
{
protected:
    CloudItem item (const juce::Uuid& uuid) { return CloudItem (library.get(), uuid); }

    // Reads the stored rows themselves. getAggregateTotalChildren gives 0 for a folder with no
    // files, so a test that must know whether a row exists has to look here.
    std::map<juce::Uuid, int> childCounts() const { return library->snapshotAggregateTables().childCounts; }

    // Returns what setTag reports: true when the tag was new to the file, false when it was
    // already there. The transaction ends after the result has been taken.
    bool assign (const juce::Uuid& file, const juce::Uuid& tag)
    {
        SqlScopedTransaction transaction (library->getDatabase());
        return item (file).setTag (tag);
    }

    /** Runs the rebuild on its thread and waits for its report. */
    juce::String rebuildWithReport()
    {
        juce::String report;
        library->triggerAggregateRebuildOnThread (&tags, [&report] (juce::String text) { report = text; });
        // A non-empty text ends the wait. This works for a rebuild that found nothing to correct
        // as well, because that one also reports a sentence.
        EXPECT_TRUE (svtest::pumpMessagesUntil ([&report] { return report.isNotEmpty(); }, 10000));
        return report;
    }

    // The order of these members matters: the library is made by the fixture and the tag manager
    // is built on the api, so each has to be declared after what it uses and is destroyed before
    // it.
    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> library = fixture.makeDatabase ("library");
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    // A default juce::Uuid is a fresh random one, not a null one, so this is a valid tag that no
    // item carries yet.
    const juce::Uuid snareTag;
    const juce::Uuid root = LocalSampleDatabase::rootDirUuid;
};

// Follows one file and one tag up the folder chain. A file counts at every folder above it, which
// is why Drums holds 3 + 2 = 5 and the root 5 + 1 = 6 at the start.
TEST_F (LocalSampleDatabaseAggregatesTest, filesCountAtEveryAncestorAndTagsOnlyWhenTheAssignmentChanged)
{
    // The fixture's files were counted as they were inserted.
    EXPECT_EQ (childCounts(), (std::map<juce::Uuid, int>{{root, 6},
                                                         {fixture.drums, 5},
                                                         {fixture.kicks, 3},
                                                         {fixture.snares, 2},
                                                         {fixture.userRoot, 1},
                                                         {fixture.loops, 1}}));

    const juce::Uuid deeper, deepFile, tag;
    library->insertItem ("Deeper", 0, fixture.kicks, deeper, true, 0);
    EXPECT_EQ (library->getAggregateTotalChildren (deeper), 0) << "a folder counts nothing";
    library->insertItem ("deep.wav", 0, deeper, deepFile, false, 0);
    // The one new file adds 1 at each of its four ancestors: the root goes from 6 to 7, Drums from
    // 5 to 6, Kicks from 3 to 4 and Deeper from 0 to 1.
    EXPECT_EQ (library->getAggregateTotalChildren (root), 7);
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.drums), 6);
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.kicks), 4);
    EXPECT_EQ (library->getAggregateTotalChildren (deeper), 1);

    EXPECT_TRUE (assign (deepFile, tag));
    // Assigning the same tag again changes nothing and says so. Were it counted, the folders below
    // would show 2.
    EXPECT_FALSE (assign (deepFile, tag));
    for (const auto& folder : {root, fixture.drums, fixture.kicks, deeper})
        EXPECT_EQ (library->getAggregateTagCounts (folder), (std::map<juce::Uuid, int>{{tag, 1}}));
    EXPECT_TRUE (library->getAggregateTagCounts (fixture.snares).empty());

    EXPECT_TRUE (item (deepFile).removeTag (tag));
    EXPECT_TRUE (library->getAggregateTagCounts (deeper).empty()) << "a count of 0 is not read";
    // Counts the rows directly, since the getter leaves out tags with a count of 0 and so cannot
    // show whether their rows are still stored.
    const auto zeroRows = [this]
    {
        return svtest::ItemDatabaseTestWorld::firstValue (library->getDatabase(),
                                                          "select count(*) from AggregateTagCount where count <= 0");
    };
    // One row for each folder above the file: the root, Drums, Kicks and Deeper. Removing the tag
    // took them from 1 to 0 without deleting them.
    EXPECT_EQ (zeroRows(), "4") << "kept until the purge";
    library->purgeZeroCountAggregateRows();
    EXPECT_EQ (zeroRows(), "0");
}

// Moves a folder of four files, one of them tagged, from Kicks to Target and then deletes it. The
// folders above must lose or gain the whole content of the folder, not just one item.
TEST_F (LocalSampleDatabaseAggregatesTest, aMovedFolderTakesItsCountsAlongAndADeletedOneTakesItsRows)
{
    const juce::Uuid target, bundle, tag;
    library->insertItem ("Target", 0, root, target, true, 0);
    library->insertItem ("Bundle", 0, fixture.kicks, bundle, true, 0);
    std::vector<juce::Uuid> bundleFiles;
    for (int i = 0; i < 4; ++i)
    {
        bundleFiles.emplace_back();
        library->insertItem ("b" + juce::String (i) + ".wav", 0, bundle, bundleFiles.back(), false, 0);
    }
    assign (bundleFiles[0], tag);
    // The count of the folder itself, taken before the move. Its content does not change, so the
    // value must be the same afterwards.
    const auto bundleOwnRows = library->getAggregateTotalChildren (bundle);

    // The move takes 4 files from Kicks (7 to 3) and Drums (9 to 5) and gives them to Target. The
    // root lies above both places and keeps its 6 + 4 = 10.
    ASSERT_TRUE (item (bundle).getSharedObject_DEBUG()->setParentUuid (target));
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.kicks), 3);
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.drums), 5);
    EXPECT_TRUE (library->getAggregateTagCounts (fixture.drums).empty());
    EXPECT_EQ (library->getAggregateTotalChildren (target), 4);
    EXPECT_EQ (library->getAggregateTagCounts (target), (std::map<juce::Uuid, int>{{tag, 1}}));
    EXPECT_EQ (library->getAggregateTotalChildren (root), 10) << "moved within the library";
    EXPECT_EQ (library->getAggregateTotalChildren (bundle), bundleOwnRows);

    // Deleting the folder takes its 4 files off each folder above: Target goes from 4 to 0 and the
    // root from 10 to 6.
    library->deleteFromLocalDb (bundle, item (bundle).getRowId());
    EXPECT_EQ (library->getAggregateTotalChildren (target), 0);
    EXPECT_EQ (library->getAggregateTotalChildren (root), 6);
    EXPECT_TRUE (library->getAggregateTagCounts (root).empty());
    EXPECT_EQ (childCounts().count (bundle), 0u) << "its own rows went with it";
}

TEST_F (LocalSampleDatabaseAggregatesTest, tagStatesTellWhetherEveryFileOfAFolderCarriesTheTag)
{
    const juce::Uuid ten, tag;
    library->insertItem ("Ten", 0, root, ten, true, 0);
    std::vector<juce::Uuid> files (10);
    for (size_t i = 0; i < files.size(); ++i)
        library->insertItem ("f" + juce::String ((int) i), 0, ten, files[i], false, 0);

    // With 7 of 10 files tagged the state is partial. It becomes selected only when the tag count
    // reaches the file count, here 10 of 10.
    for (size_t i = 0; i < 7; ++i)
        assign (files[i], tag);
    EXPECT_EQ (library->getAggregateTagStates (ten), (std::map<juce::Uuid, TagState>{{tag, TagState::partial}}));

    for (size_t i = 7; i < files.size(); ++i)
        assign (files[i], tag);
    std::map<juce::Uuid, TagState> states;
    svsdk::TagCountMap counts;
    // Fills the states and the counts in one call, and both have to agree with the ten assignments
    // made above.
    library->getAggregateTagStateAndCount (ten, states, counts);
    EXPECT_EQ (states, (std::map<juce::Uuid, TagState>{{tag, TagState::selected}}));
    EXPECT_EQ (counts.at (tag), 10);
}

// Rows with a count of 9 are planted by hand in a database that is not the library. The getters
// must ignore them, and neither an update nor a rebuild may change them.
TEST_F (LocalSampleDatabaseAggregatesTest, otherDatabasesKeepAndReadNoAggregates)
{
    auto collection = fixture.makeDatabase ("collection");
    auto& sql = collection->getDatabase();
    // The uuid columns hold blobs. toString gives 32 hex digits without dashes, which is what an
    // X'' literal needs for the 16 bytes.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "insert into AggregateChildCount values (X'" +
                                                              fixture.drums.toString() + "', 9)"));
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "insert into AggregateTagCount values (X'" +
                                                              fixture.drums.toString() + "', X'" + snareTag.toString() +
                                                              "', 9)"));
    collection->updateAggregateChildCount ({fixture.drums}, 1);

    EXPECT_EQ (collection->getAggregateTotalChildren (fixture.drums), 0);
    EXPECT_TRUE (collection->getAggregateTagCounts (fixture.drums).empty());
    // Reports success although there is nothing to do. The 9 read below shows that the table was
    // neither emptied nor counted again.
    EXPECT_TRUE (collection->rebuildAggregateTables());
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count from AggregateChildCount"), "9");
}

TEST_F (LocalSampleDatabaseAggregatesTest, theRebuildReportsExactlyWhatItCorrected)
{
    // The report looks tag names up in the tag manager, so the tag has to be known there to be
    // printed as "Snare" instead of as an invalid one.
    tags.addTagToMemoryCache ({snareTag, juce::Uuid::null(), "SNARE", juce::Colours::red, true}, false);
    EXPECT_EQ (rebuildWithReport(), "Aggregate tables were consistent - no corrections made.");

    auto& sql = library->getDatabase();
    const auto drums = fixture.drums.toString();
    // Plants two errors for Drums: a child count of 3 where 5 files exist, and a count of 2 for a
    // tag no file carries. The report must give exactly these as 3 -> 5 and 2 -> 0.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql, "update AggregateChildCount set count = 3 where fileuuid = X'" + drums + "'"));
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "insert into AggregateTagCount values (X'" + drums + "', X'" +
                                                              snareTag.toString() + "', 2)"));

    EXPECT_EQ (rebuildWithReport(), "Rebuild corrected 1 child count(s) and 1 folder(s) with tag count differences.\n\n"
                                    "--- Child Count Differences ---\n"
                                    "/ROOT/Drums: 3 -> 5 (+2)\n"
                                    "\n"
                                    "--- Tag Count Differences ---\n"
                                    "/ROOT/Drums:\n"
                                    "  Snare: 2 -> 0 (-2)\n");
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.drums), 5);
}

TEST_F (LocalSampleDatabaseAggregatesTest, theRebuildCountsFolderTagsAndTheReportNamesWhatItCannotFind)
{
    const juce::Uuid folderTag, vanished;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        item (fixture.kicks).setTag (folderTag); // tags of folders are not counted as they change
    }
    EXPECT_TRUE (library->getAggregateTagCounts (fixture.drums).empty());

    // The rebuild is called directly here, so the two snapshots around it supply the difference
    // that the report is made from.
    const auto before = library->snapshotAggregateTables();
    ASSERT_TRUE (library->rebuildAggregateTables());
    auto diff = LocalSampleDatabase::diffSnapshots (before, library->snapshotAggregateTables());
    // A tag on a folder counts at the folders above it but not at the folder itself, so Kicks
    // stays empty while Drums and the root get 1.
    EXPECT_EQ (library->getAggregateTagCounts (fixture.drums), (std::map<juce::Uuid, int>{{folderTag, 1}}));
    EXPECT_EQ (library->getAggregateTagCounts (root), (std::map<juce::Uuid, int>{{folderTag, 1}}));
    EXPECT_TRUE (library->getAggregateTagCounts (fixture.kicks).empty());

    // No item has this uuid, so the report has no path for it and prints the dashed uuid. The
    // rebuild changed no child count, which makes this entry the "1 child count(s)" of the report.
    // The unknown tag is shown as "Invalid" with the first 8 characters of its uuid.
    diff.childCountDiffs.push_back ({vanished, 4, 1});
    EXPECT_EQ (library->formatAggregateDiffReport (diff, tags),
               "Rebuild corrected 1 child count(s) and 2 folder(s) with tag count differences.\n\n"
               "--- Child Count Differences ---\n" +
                   vanished.toDashedString() + ": 4 -> 1 (-3)\n\n--- Tag Count Differences ---\n/ROOT:\n  Invalid " +
                   folderTag.toDashedString().substring (0, 8) + ": 0 -> 1 (+1)\n/ROOT/Drums:\n  Invalid " +
                   folderTag.toDashedString().substring (0, 8) + ": 0 -> 1 (+1)\n");
}

TEST_F (LocalSampleDatabaseAggregatesTest, aRebuildAskedToStopCommitsWhatItHasAndSaysSo)
{
    struct StoppedRebuild : juce::Thread
    {
        explicit StoppedRebuild (LocalSampleDatabase& db) : juce::Thread ("stopped rebuild"), database (db) {}
        void run() override
        {
            // Set from inside the thread because startThread clears the flag. The rebuild
            // therefore finds the request to stop already there when it first looks.
            signalThreadShouldExit();
            result = database.rebuildAggregateTables() ? 1 : 0;
            // The connection belongs to this thread's id, so it is retired here, while the thread
            // still runs.
            database.getDatabase().retireConnection (getCurrentThreadId());
        }
        LocalSampleDatabase& database;
        // Stays -1 if the rebuild did not return, so a thread that did no work cannot be taken for
        // a stopped rebuild (0) or a complete one (1).
        std::atomic<int> result{-1};
    } rebuild (*library);

    ASSERT_TRUE (rebuild.startThread());
    ASSERT_TRUE (rebuild.waitForThreadToExit (10000));
    EXPECT_EQ (rebuild.result, 0);
    const auto lines =
        fixture.logLinesWith ("rebuildAggregateTables: cancelled by thread exit - partial data committed");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("criticality=INFO")) << lines[0];
    // Stopping early must still close the transaction, or later writers would find it open.
    EXPECT_EQ (library->getDatabase().countActiveTransactions(), 0);
}

TEST_F (LocalSampleDatabaseAggregatesTest, aLibraryOfVersion5_1GetsItsAggregatesWhenMigrated)
{
    const auto file = fixture.fileNamed ("old.db");
    // Creates a library file and closes it at once, so that its version can be changed through a
    // plain connection.
    fixture.open (file, true).reset();
    {
        // Marks the file as version 5.1 in both places that hold a version. The scope closes this
        // connection before the library opens the file again.
        SqliteDB plain;
        ASSERT_TRUE (plain.open (file, 1, SqliteDB::defaultMessage).wasOk());
        ASSERT_TRUE (plain.setLedgerVersion ({5, 1}).wasOk());
        ASSERT_TRUE (plain.setUserVersion (5).wasOk());
    }
    {
        auto old = fixture.open (file, true);
        ASSERT_NE (old, nullptr);
        // The library becomes ready some time after it is opened, so the version and the
        // aggregates are read only after that.
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&old] { return old->isReady(); }, 10000));
        EXPECT_EQ (old->getDatabase().getLedgerVersion(), LocalSampleDatabase::getExpectedDbVersion());
        EXPECT_EQ (old->getAggregateTotalChildren (root), 0) << "an empty library";
        // The total of 0 would look the same without any row, so the row itself is looked up to
        // show that the migration wrote the aggregates.
        EXPECT_EQ (old->snapshotAggregateTables().childCounts.count (root), 1u) << "the root row was written";
    }
}

TEST_F (LocalSampleDatabaseAggregatesTest, clearLeavesNoVectorAssignmentOrPackedCluster)
{
    auto& sql = library->getDatabase();
    auto& vectors = *library->getVectorsTable();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    // The size of 1 confirms that a vector was written. Without it the test could pass on a table
    // that was empty from the start.
    ASSERT_EQ (vectors
                   .writeServerVectors (1, juce::Uuid(), engine,
                                        {{VectorFeature::harmony, VectorsTable::ok, "h", std::vector<float> (192, 1.0f)}})
                   .size(),
               1u);
    // Puts one row each into the assignment and cluster tables by plain SQL, so no clustering has
    // to run to give clear something to remove.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql, "insert into VectorAssignments (itemrowid, feature, engine, centroidSet, cluster) values (1, 1, 1, 1, 0)"));
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql, "insert into VectorClusters (feature, engine, centroidSet, cluster, count) values (1, 1, 1, 0, 1)"));

    library->clear();
    for (const auto* table : {"Vectors", "VectorAssignments", "VectorClusters"})
        EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from " + juce::String (table)), "0")
            << table;
    EXPECT_EQ (vectors.findEngineId (VectorsTable::serverZezevaru), engine) << "engines stay";
}

TEST_F (LocalSampleDatabaseAggregatesTest, clearEmptiesTheItemTablesAndTheirVectors)
{
    // Takes the place of the vector store and keeps a list of the calls made to it, so the test
    // can see what clear asks of it.
    auto* vectors = svtest::installRecordingVectorStore (*library).first;
    library->clear();
    auto& sql = library->getDatabase();
    for (const auto* table : {"clouditems", "AssignedTags", "TagIdMap", "AssignedAttributes", "audio_attributes",
                              "AggregateTagCount", "AggregateChildCount"})
        EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from " + juce::String (table)), "0")
            << table;
    // With false, getOrCreateId only looks the name up and gives -1 when it is unknown. Any other
    // value means the id outlived the clear.
    EXPECT_NE (library->getAttributeIdMap().getOrCreateId (SvAttribs::localUserContentRoot.toString(), false), -1)
        << "attribute ids stay";

    const auto calls = vectors->getRecordedCalls();
    ASSERT_FALSE (calls.empty());
    // Only the last call is compared, so clear may do other work on the store first as long as
    // removing everything comes last.
    EXPECT_EQ (calls.back().operation, "removeAllItems");
    // The root is an item like the others and goes with them, so after a clear there is no valid
    // root record until one is made again.
    EXPECT_FALSE (library->getRootRecord().isValid());
    EXPECT_EQ (fixture.logLinesWith ("invalid root").size(), 1);
}
