/*
 * Checks the queries and setters of LocalSampleDatabase that work on an item's flag word, along
 * with counts, sums and attribute look-ups. Each test starts from a small library made by
 * ItemLibraryFixture and adds files whose flags, analysis version and fingerprint are chosen to
 * fall on one side of a condition. Query results are compared as sets where their order does not
 * matter. The last tests change flags and read the stored word back, to show that unrelated bits
 * survive.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
constexpr juce::uint64 userContent = 0x100;
constexpr juce::uint64 synced = 0x1;
// This one is bit 32: the last test finds it in a stored word as 4294967296. The words therefore
// need 64 bits throughout.
constexpr juce::uint64 hashRequest = CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH);
constexpr juce::uint64 featuresRequest = CloudItemFlags::bit (CloudItemFlags::ANALYSE_FEATURES);
constexpr juce::uint64 pitchRequest = CloudItemFlags::bit (CloudItemFlags::ANALYSE_PITCH);
constexpr juce::uint64 unloadable = CloudItemFlags::bit (CloudItemFlags::UNLOADABLE);

// Makes a comparison independent of the order of the rows. A set also swallows repeats, so where
// the number matters the tests compare the size of the vector.
std::set<juce::Uuid> asSet (const std::vector<juce::Uuid>& uuids)
{
    return {uuids.begin(), uuids.end()};
}
} // namespace

class LocalSampleDatabaseFlagQueriesTest : public ::testing::Test
{
protected:
    /** A file below the fixture's user-content root; a negative version means no audio row. */
    juce::Uuid addFile (const juce::String& name, juce::uint64 flags, double analysisVersion = -1.0,
                        const juce::String& fingerprint = "<none>")
    {
        const juce::Uuid uuid;
        // Covers the row, its audio attributes and its fingerprint, so that they are written
        // together.
        SqlScopedTransaction transaction (database.getDatabase());
        const auto rowId = database.insertItem (name, 0, fixture.loops, uuid, false, flags);
        // Without a version the item gets no row of audio attributes at all, which is a different
        // case from a row with an old version.
        if (analysisVersion >= 0)
        {
            AudioAttributesTable::AudioAttributeData data;
            data[svsdk::AudioAttributeId::analysisVersion] = analysisVersion;
            EXPECT_TRUE (database.getAudioAttributesTable()->setAudioAttributes (rowId, data));
        }
        // The marker is needed because an empty fingerprint is a case of its own: the attribute
        // exists but holds nothing.
        if (fingerprint != "<none>")
            database.setAttribute (database.getDatabase(), rowId, SvAttribs::sha256, fingerprint);
        return uuid;
    }

    // Loads the record anew on each call, so it shows what is stored after a change.
    juce::uint64 flagsOf (const juce::Uuid& uuid) { return database.loadItemRecord (uuid).flags.toUInt64(); }

    // The order of these three members matters: the fixture makes the database, and the reference
    // is bound to the object that the pointer owns.
    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> owned = fixture.makeDatabase ("collection");
    LocalSampleDatabase& database = *owned;
};

TEST_F (LocalSampleDatabaseFlagQueriesTest, rowLimitsAndFlagSelections)
{
    const auto first = addFile ("a.wav", userContent | hashRequest);
    const auto second = addFile ("b.wav", userContent | hashRequest | synced);
    const CloudItemFlags hash (hashRequest);

    // A limit of 0 returns nothing, while -1 further down means no limit.
    EXPECT_TRUE (database.getItemsWithFlag (hash, 0).empty());
    EXPECT_EQ (database.getItemsWithFlag (hash, 1).size(), 1u);
    // The fixture's loop.wav is a new user file, which asks for its hash too.
    EXPECT_EQ (asSet (database.getItemsWithFlag (hash, -1)), (std::set<juce::Uuid>{first, second, fixture.loopFile}));
    // The second file carries the synced bit as well and drops out.
    EXPECT_EQ (asSet (database.getItemsWithFlagButWithoutOtherFlag (hash, synced, -1)),
               (std::set<juce::Uuid>{first, fixture.loopFile}));

    std::vector<juce::Uuid> visited;
    database.visitAllItemsWithoutFlags (
        userContent, juce::File::findFiles, [&visited] (const juce::Uuid& uuid) { visited.push_back (uuid); }, {});
    auto libraryFiles = asSet (fixture.kickFiles);
    libraryFiles.insert (fixture.snareFiles.begin(), fixture.snareFiles.end());
    EXPECT_EQ (asSet (visited), libraryFiles);
    visited.clear();
    // Three folders lack the flag: Drums, Kicks and Snares. The callback asks to stop once two
    // were visited, so the third must not appear.
    database.visitAllItemsWithoutFlags (
        userContent, juce::File::findDirectories, [&visited] (const juce::Uuid& uuid) { visited.push_back (uuid); },
        [&visited] { return visited.size() == 2; });
    EXPECT_EQ (visited.size(), 2u) << "shouldStop ends the walk";
}

TEST_F (LocalSampleDatabaseFlagQueriesTest, countsAndSumsFollowTheFileType)
{
    addFile ("a.wav", userContent);
    {
        // The inner block ends the transaction before the counts below are taken.
        SqlScopedTransaction transaction (database.getDatabase());
        // The sizes 100, 1000 and 7 make each sum tell which items went into it. For user content
        // that is 100 for files alone and 107 with the folder, while the 1000 belongs to a library
        // file and must stay out.
        CloudItem (&database, fixture.loopFile).setIntAttribute (SvAttribs::fileSize, 100);
        CloudItem (&database, fixture.kickFiles[0]).setIntAttribute (SvAttribs::fileSize, 1000);
        CloudItem (&database, fixture.loops).setIntAttribute (SvAttribs::fileSize, 7);
    }

    // The fixture's user content: the root and Loops (folders), loop.wav; a.wav is added.
    EXPECT_EQ (database.countItemsWithFlags (userContent, CloudItem::files), 2);
    EXPECT_EQ (database.countItemsWithFlag (userContent, CloudItem::foldersAndFiles), 4);
    EXPECT_EQ (database.countItemsWithoutFlags (userContent, CloudItem::folders), 3)
        << "Drums, Kicks, Snares; the root's word is NULL and matches neither";
    EXPECT_EQ (database.countAllItems (CloudItem::foldersAndFiles), database.getItemCount());
    EXPECT_EQ (database.countItemsWithAttribute (SvAttribs::fileSize), 3);
    EXPECT_EQ (database.sumAttributeForItemsWithFlag (userContent, CloudItem::files, SvAttribs::fileSize), 100);
    EXPECT_EQ (database.sumAttributeForItemsWithFlag (userContent, CloudItem::foldersAndFiles, SvAttribs::fileSize),
               107);
    EXPECT_EQ (database.sumAttributeForItemsWithFlag (pitchRequest, CloudItem::files, SvAttribs::fileSize), 0)
        << "an empty sum";
    EXPECT_EQ (database.countItemsWithAttribute ("never_used"), 0);

    // Returns row ids and not uuids, so the record is loaded to learn which item it is.
    const auto rows = database.getItemsWithAttribute (SvAttribs::fileSize, 1000, -1);
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (database.loadItemRecord (rows[0]).uuid, fixture.kickFiles[0]);
    EXPECT_EQ (database.getItemsWithAttribute (SvAttribs::fileSize).size(), 3u);
    EXPECT_EQ (database.getAllItemsWithNameInFolder ("kick2.wav", "Kicks"), std::vector<juce::Uuid>{fixture.kickFiles[1]});
    EXPECT_TRUE (database.getUsedGenericAttributes().contains (SvAttribs::fileSize));
}

TEST_F (LocalSampleDatabaseFlagQueriesTest, reanalysisSelectsOlderUserFilesWithoutPendingOrFailedAnalysis)
{
    struct Case
    {
        const char* name;
        juce::uint64 flags;
        double version; // negative: no audio attributes row
        bool selectedForWavAndAif;
    };
    // The tests ask for version 2.0, so 1.0 is too old, 2.0 is current, and a missing row counts
    // as not analysed yet. A file with a request still pending or marked unloadable is left out
    // even when its version is old.
    const Case cases[] = {
        {"old.wav", userContent, 1.0, true},
        {"never.aif", userContent, -1.0, true},
        {"LOUD.WAV", userContent, 1.0, true}, // LIKE ignores ASCII case
        {"current.wav", userContent, 2.0, false},
        {"pending.wav", userContent | pitchRequest, 1.0, false},
        {"broken.wav", userContent | unloadable, 1.0, false},
        {"other.mp3", userContent, 1.0, false},
        {"library.wav", synced, 1.0, false},
    };
    // Two expectations come from one table: the marked rows for the wav and aif search, and the
    // old user files of whatever extension, which adds other.mp3. The fixture's loop.wav belongs
    // to neither, as its hash request is still pending.
    std::set<juce::Uuid> expected, allUserFiles;
    for (const auto& c : cases)
    {
        const auto uuid = addFile (c.name, c.flags, c.version);
        if (c.selectedForWavAndAif)
            expected.insert (uuid);
        if (c.flags == userContent && juce::String (c.name) != "current.wav")
            allUserFiles.insert (uuid);
    }

    EXPECT_EQ (asSet (database.getItemsNeedingReanalysis (2.0, {"wav", "aif"}, -1, nullptr)), expected);
    EXPECT_EQ (asSet (database.getItemsNeedingReanalysis (2.0, {}, -1, nullptr)), allUserFiles);
    EXPECT_TRUE (database.getItemsNeedingReanalysis (2.0, {"wav"}, 0, nullptr).empty());

    // Extensions are data: quotes cannot change the statement, wildcards match only themselves.
    EXPECT_TRUE (database.getItemsNeedingReanalysis (2.0, {"wav' OR '1'='1"}, -1, nullptr).empty());
    // As an unescaped LIKE pattern "%" would match each extension, and "_av" in the next line
    // would match wav.
    EXPECT_TRUE (database.getItemsNeedingReanalysis (2.0, {"%"}, -1, nullptr).empty());
    EXPECT_TRUE (database.getItemsNeedingReanalysis (2.0, {"_av"}, -1, nullptr).empty());
    // The quotes in the extension above did not lead to a broken statement either, which would
    // have been logged as an error.
    EXPECT_EQ (fixture.logLinesWith ("criticality=ERROR").size(), 0);
}

TEST_F (LocalSampleDatabaseFlagQueriesTest, hashSelectionTakesUserFilesWithoutAFingerprintNotYetAskedForOne)
{
    // Has to run before the first fingerprint is stored, because that creates the attribute this
    // case needs to be missing.
    EXPECT_TRUE (database.getItemsNeedingHash (nullptr).empty()) << "no fingerprint attribute yet";

    // Either no fingerprint or an empty one makes a user file eligible. The next three each miss
    // one condition: one has a fingerprint, one has already been asked for, and one is not user
    // content.
    const auto none = addFile ("none.wav", userContent);
    const auto empty = addFile ("empty.wav", userContent, -1.0, "");
    addFile ("hashed.wav", userContent, -1.0, "abc");
    addFile ("asked.wav", userContent | hashRequest, -1.0, "");
    addFile ("library.wav", synced);
    {
        // Gives the Loops folder an empty fingerprint. It is user content too, so its absence from
        // the result shows that the query takes files alone.
        SqlScopedTransaction transaction (database.getDatabase());
        database.setAttribute (database.getDatabase(), database.loadItemRecord (fixture.loops).rowId, SvAttribs::sha256,
                               "");
    }

    EXPECT_EQ (asSet (database.getItemsNeedingHash (nullptr)), (std::set<juce::Uuid>{none, empty}));
}

TEST_F (LocalSampleDatabaseFlagQueriesTest, analysisSettersTouchOnlyTheRequestBitsAndAnnounce)
{
    const auto file = addFile ("a.wav", userContent | synced | featuresRequest);
    // Must be in place before the flags change, or the first announcements would be missed.
    svtest::AnnouncementRecorder announcements (database.getNotifier(), {file});

    // The argument also holds synced, which the file already has, and 0x20, which is no request
    // bit. The latter must be dropped, so pitchRequest is the one bit gained.
    database.addAnalysisFlags (file, synced | pitchRequest | 0x20);
    EXPECT_EQ (flagsOf (file), userContent | synced | featuresRequest | pitchRequest);
    // Replaces the requests where the call above added to them: features and pitch go, hash comes.
    database.setAnalysisFlags (file, hashRequest);
    EXPECT_EQ (flagsOf (file), userContent | synced | hashRequest);
    database.clearAnalysisFlags (file);
    EXPECT_EQ (flagsOf (file), userContent | synced);
    database.addAnalysisFlags (file, featuresRequest);
    // Setting no requests has the same effect as clearing them.
    database.setAnalysisFlags (file, 0);
    EXPECT_EQ (flagsOf (file), userContent | synced);

    ASSERT_TRUE (announcements.flush());
    EXPECT_EQ (announcements.flagsOf (file), CloudItemNotifier::dataChanged);

    // Files only unless asked; the new bits are set after the old ones are cleared.
    database.updateFlagsForAllChildrenOf (fixture.userRoot, false, 0x4, 0x100);
    EXPECT_EQ (flagsOf (fixture.loops), 0x100u) << "a folder";
    // Bit 0x4 is in both arguments. Clearing 0x104 takes the word from 0x100 to 0, and setting 0x4
    // afterwards leaves 0x4; in the other order the result would be 0.
    database.updateFlagsForAllChildrenOf (fixture.userRoot, true, 0x4, 0x104);
    EXPECT_EQ (flagsOf (fixture.loops), 0x4u);
}

TEST_F (LocalSampleDatabaseFlagQueriesTest, anUnloadableItemLosesItsRequestsWhateverTypeItsUuidWasStoredAs)
{
    // The word is the hash request plus 0x300, two bits that are no requests and have to survive.
    const auto file = addFile ("x", 0x100000300);
    const auto rowId = database.loadItemRecord (file).rowId;
    // The description shows the word from before the change: 4294968064 is 0x100000300.
    EXPECT_EQ (database.clearAnalysisFlagsOnUnloadableItem (file),
               "rowid " + juce::String (rowId) + ", uuid stored as blob of 16 bytes, flags 4294968064, name \"x\";");
    EXPECT_EQ (flagsOf (file), unloadable | 0x300);

    // A row whose uuid was written as text of the same bytes is found and marked as well.
    const juce::Uuid textual;
    // The cast keeps the 16 bytes and changes the storage type. SQLite does not treat a text and a
    // blob as equal even when their bytes agree, so a plain comparison with the blob would miss
    // this row.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        database.getDatabase(), "INSERT INTO CLOUDITEMS (name, itemuuid, isDirectory, syncFlag) VALUES ('t', CAST(X'" +
                                    textual.toString() + "' AS TEXT), 0, " + juce::String (hashRequest) + ")"));
    const auto description = database.clearAnalysisFlagsOnUnloadableItem (textual);
    EXPECT_TRUE (description.contains ("uuid stored as text of 16 bytes, flags 4294967296, name \"t\";")) << description;
    // Found by name, because the uuid of this row is stored as text. The hash request was its one
    // flag, so just the unloadable bit remains.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (database.getDatabase(),
                                                          "select syncFlag from CLOUDITEMS where name = 't'"),
               juce::String ((juce::int64) unloadable));
    // A uuid without a row gives an empty description.
    EXPECT_EQ (database.clearAnalysisFlagsOnUnloadableItem (juce::Uuid()), "");
}
