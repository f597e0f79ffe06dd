/*
 * Checks how item records from the server are written into a LocalSampleDatabase: flags, tags,
 * attributes, audio attributes, vectors, deletions and the announcements that follow. The tests
 * build svsdk::Item records with makeRecord(), apply them, and read the outcome back from the
 * database, the log, a recording vector store or an announcement recorder. There are two ways in.
 * updateOrAddCloudItemFromServer() takes one record inside a transaction that the caller has
 * opened, as apply() does, while updateCloudItemsFromServer() takes a whole page and opens its own
 * transactions. An item's tags, attributes and vectors hang on its row id, so a test that deletes
 * an item must fetch that id first.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemLibraryFixture.h"
#include "Items/Item.h"
#include "Tags/CommonTag.h"
#include "RecordingVectorsTable.h"
#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

namespace
{
using Behaviour = LocalSampleDatabase::UpdateBehaviour;

// Sets only identity, place, name and flags. Tags, attributes and vectors keep the defaults of
// svsdk::Item, so a test adds just the parts it is about.
svsdk::Item makeRecord (const juce::Uuid& uuid, const juce::Uuid& parent, const juce::String& name,
                        bool isDirectory = false, juce::int64 flags = 0)
{
    svsdk::Item record;
    record.uuid = uuid;
    record.parentUuid = parent;
    record.name = name;
    record.isDirectory = isDirectory;
    record.flags = flags;
    return record;
}

/** The SQL texts SQLite starts on one connection, in order. Use on the connection's thread. */
class SqlTextRecorder
{
public:
    // SQLite keeps this object's address as the callback context, so the recorder must stay where
    // it was built, and the connection must outlive it. A connection has one trace callback at a
    // time, so a second recorder on it would replace the first.
    explicit SqlTextRecorder (SqlConnection& connection) : handle (connection.getHandle())
    {
        sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, &SqlTextRecorder::onStatement, this);
    }
    // An empty mask and a null callback switch tracing off. Without this, the next statement on
    // the connection would call into a destroyed object.
    ~SqlTextRecorder() { sqlite3_trace_v2 (handle, 0, nullptr, nullptr); }

    /** The number of item inserts between each BEGIN and the end of its transaction. */
    std::vector<int> insertsPerTransaction() const
    {
        // Each BEGIN opens a new count and each insert raises the latest one: BEGIN, insert,
        // insert, BEGIN, insert gives {2, 1}. Inserts seen before the first BEGIN have no count to
        // go to and are passed over.
        std::vector<int> counts;
        for (const auto& text : texts)
        {
            if (text.startsWith ("BEGIN"))
                counts.push_back (0);
            else if (text.startsWith ("INSERT INTO clouditems") && ! counts.empty())
                ++counts.back();
        }
        return counts;
    }

private:
    static int onStatement (unsigned, void* context, void*, void* sql)
    {
        // For SQLITE_TRACE_STMT the last argument is the SQL text with its placeholders
        // unexpanded. The event comes each time a statement starts to run, so one prepared insert
        // that is reused for many records is still recorded once per record.
        static_cast<SqlTextRecorder*> (context)->texts.add (juce::String::fromUTF8 (static_cast<const char*> (sql)));
        return 0;
    }

    sqlite3* handle;
    juce::StringArray texts;
};

// Encodes the raw bytes of the floats, four for each: {1.0f, 2.0f} becomes eight bytes before
// encoding. The bytes are in the machine's own order, which matches the "f32le" label on a
// little-endian machine.
juce::String base64Floats (const std::vector<float>& values)
{
    return juce::Base64::toBase64 (values.data(), values.size() * sizeof (float));
}
} // namespace

// GoogleTest builds a new object of this class for each test, so databases, log and tag ids are
// not shared between tests.
class LocalSampleDatabaseServerUpdatesTest : public ::testing::Test
{
protected:
    /** One record inside a transaction of its own, as a collection copy or a store result is. */
    bool apply (LocalSampleDatabase& database, const svsdk::Item& record,
                Behaviour behaviour = Behaviour::mergeServerFlags)
    {
        // Stays open until the function returns, so the update runs wholly inside it and it has
        // ended by the time the caller looks at the database.
        SqlScopedTransaction transaction (database.getDatabase());
        return database.updateOrAddCloudItemFromServer (record, behaviour);
    }

    juce::uint64 storedFlags (LocalSampleDatabase& database, const juce::Uuid& uuid)
    {
        return database.loadItemRecord (uuid).flags.toUInt64();
    }

    juce::int64 rowOf (LocalSampleDatabase& database, const juce::Uuid& uuid)
    {
        return database.loadItemRecord (uuid).rowId;
    }

    // Counts the matching lines logged so far in the test, not those of the last call, so expected
    // values must be running totals.
    int unexpectedFlagWarnings() { return fixture.logLinesWith ("Unexpected flag(s) received from server.").size(); }

    svtest::ItemLibraryFixture fixture;
    // Must stay below fixture: members are initialised in order of declaration and this
    // initialiser calls fixture. It is also destroyed first, while the fixture still exists.
    std::unique_ptr<LocalSampleDatabase> collection = fixture.makeDatabase ("collection");
    // A default-constructed juce::Uuid is a new random id, not a null one, so these three differ
    // from each other. The tests make ids for new items in the same way; a null id has to be asked
    // for with Uuid::null().
    const juce::Uuid tagA, tagB, tagC;
};

//==============================================================================
TEST_F (LocalSampleDatabaseServerUpdatesTest, serverBitsReplaceTheirOwnLocalBitsStayAndNewUnexpectedBitsWarnOnce)
{
    auto& database = *collection;
    const juce::Uuid existing;
    {
        // The block ends this transaction before apply() opens its own.
        SqlScopedTransaction transaction (database.getDatabase());
        database.insertItem ("kept.wav", 0, fixture.kicks, existing, false,
                             0x400 | 0x20000 | CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH) | 0x20);
    }

    // The cases run in order against one database and one log, so they depend on each other: "the
    // same bit again" needs the case before it. expected is the whole stored word, and
    // warningsAfter is the total once the case has run.
    struct Case
    {
        const char* scenario;
        bool update;
        juce::uint64 sent;
        Behaviour behaviour;
        juce::uint64 expected;
        int warningsAfter;
    };
    const Case cases[] = {
        {"new: OWNED dropped silently, SYNCED added", false, 0x1144, Behaviour::mergeServerFlags, 0x1105, 0},
        {"existing: local bits kept, PURCHASABLE cleared", true, 0, Behaviour::mergeServerFlags,
         0x400 | 0x20000 | CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH) | 0x1, 0},
        {"pending bit is unexpected", false, 0x2, Behaviour::mergeServerFlags, 0x1, 1},
        {"the same bit again is not reported", false, 0x2, Behaviour::mergeServerFlags, 0x1, 1},
        {"a new bit is reported again", false, 0x4002, Behaviour::mergeServerFlags, 0x1, 2},
        {"SYNCED from the server counts as unexpected", false, 0x1, Behaviour::mergeServerFlags, 0x1, 3},
        {"collection copies keep the word exactly", false, 0x4002, Behaviour::takeFlagsAsGiven, 0x4002, 3},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        // Only the update case reuses the stored item. The others get a new id, so each is
        // inserted and no flags from an earlier case can mix in.
        const auto uuid = c.update ? existing : juce::Uuid();
        EXPECT_TRUE (apply (database, makeRecord (uuid, fixture.kicks, "item.wav", false, (juce::int64) c.sent),
                            c.behaviour));
        EXPECT_EQ (storedFlags (database, uuid), c.expected);
        EXPECT_EQ (unexpectedFlagWarnings(), c.warningsAfter);
    }
    // Index 1 is the second warning, from the case that sent 0x4002. It carries the whole word in
    // decimal, 16384 + 2 = 16386, although 0x2 had been reported before.
    EXPECT_TRUE (fixture.logLinesWith ("Unexpected flag(s)")[1].contains (";; additional_data=16386"));
}

// Follows one file through insert, retagging, a move and the move of its folder. The counts at a
// folder include files in the folders below it, so each step has to correct the whole chain of
// parents, old and new.
TEST_F (LocalSampleDatabaseServerUpdatesTest, fileAndFolderRecordsKeepTheAggregatesAsARebuildWouldHaveThem)
{
    auto library = fixture.makeDatabase ("library");
    const juce::Uuid file;
    auto record = makeRecord (file, fixture.kicks, "new.wav");
    record.tags = {tagA, tagB, tagB};
    ASSERT_TRUE (apply (*library, record));
    // Kicks starts with three files, so the new one makes four.
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.kicks), 4);
    EXPECT_EQ (library->getAggregateTagCounts (fixture.drums), (std::map<juce::Uuid, int>{{tagA, 1}, {tagB, 1}}))
        << "a tag listed twice counts once";

    // Retagged in place: only the tags that changed move.
    record.tags = {tagB, tagC};
    ASSERT_TRUE (apply (*library, record));
    for (const auto& folder : {fixture.kicks, fixture.drums, LocalSampleDatabase::rootDirUuid})
        EXPECT_EQ (library->getAggregateTagCounts (folder), (std::map<juce::Uuid, int>{{tagB, 1}, {tagC, 1}}));

    // A file moves, then a whole folder moves under another top folder.
    record.parentUuid = fixture.snares;
    ASSERT_TRUE (apply (*library, record));
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.kicks), 3);
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.snares), 3);
    // An update of the folder record alone must carry its contents along. Snares holds three files
    // by now, so Drums keeps only the three in Kicks, and userRoot goes from one to four. Folders
    // themselves are not counted.
    ASSERT_TRUE (apply (*library, makeRecord (fixture.snares, fixture.userRoot, "Snares", true)));
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.drums), 3);
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.userRoot), 4);
    EXPECT_EQ (library->getAggregateTagCounts (fixture.userRoot), (std::map<juce::Uuid, int>{{tagB, 1}, {tagC, 1}}));

    // Taken before the rebuild, which works the same tables out afresh. An empty diff then shows
    // that the step-by-step corrections ended where a full count does.
    const auto incremental = library->snapshotAggregateTables();
    ASSERT_TRUE (library->rebuildAggregateTables());
    const auto diff = LocalSampleDatabase::diffSnapshots (incremental, library->snapshotAggregateTables());
    EXPECT_TRUE (diff.childCountDiffs.empty());
    EXPECT_TRUE (diff.tagCountDiffs.empty());
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, serverAttributesAreReplacedWholeAndLocalOnesSurvive)
{
    auto& database = *collection;
    const auto kick = fixture.kickFiles[0];
    {
        SqlScopedTransaction transaction (database.getDatabase());
        CloudItem item (&database, kick);
        // Gives the item one attribute for each outcome: product_id is missing from the record,
        // rating is sent empty, and the modification date is not in the record either but must
        // stay because it is local.
        item.setAttribute (SvAttribs::productId, "17");
        item.setAttribute (SvAttribs::lastModifiedDate, "1234");
        item.setAttribute ("rating", "5");
    }

    auto record = makeRecord (kick, fixture.kicks, "kick1.wav");
    record.attributes = {{"rating", ""}, {"genre", "house"}};
    ASSERT_TRUE (apply (database, record));

    const auto attributes = database.getAllItemAttributes (rowOf (database, kick));
    EXPECT_EQ (attributes.count ("product_id"), 0u) << "left out by the record";
    EXPECT_EQ (attributes.count ("rating"), 0u) << "sent empty";
    EXPECT_EQ (attributes.at ("genre").toString(), "house");
    EXPECT_EQ (attributes.at ("_lastModifiedDate").toString(), "1234");
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, audioAttributesAreWrittenUnlessMarkedAbsentAndUnknownNamesAreDropped)
{
    auto& database = *collection;
    auto* table = database.getAudioAttributesTable();
    ASSERT_NE (table, nullptr);

    const juce::Uuid measured, plain, absent;
    auto record = makeRecord (measured, fixture.kicks, "measured.wav");
    record.audioAttributes = {{"sample_rate", 44100}, {"swing", "0.25"}, {"loudness_war", 11}};
    ASSERT_TRUE (apply (database, record));
    // The text "0.25" is stored as a number, and analysis_version, which the record leaves out,
    // reads as 0. Both 44100 and 0.25 are exact in binary, so comparing for equality works.
    const auto values = table->getAudioAttributes (rowOf (database, measured));
    EXPECT_EQ (values[svsdk::AudioAttributeId::sampleRate], 44100.0);
    EXPECT_EQ (values[svsdk::AudioAttributeId::swing], 0.25);
    EXPECT_EQ (values[svsdk::AudioAttributeId::analysisVersion], 0.0);
    // An unknown name costs only itself: the record was still applied and its two known attributes
    // were stored.
    const auto warnings = fixture.logLinesWith ("failed to find place to put audio attribute");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING") && warnings[0].contains ("additional_data=loudness_war"));

    ASSERT_TRUE (apply (database, makeRecord (plain, fixture.kicks, "plain.wav")));
    EXPECT_TRUE (table->hasAudioAttribute (rowOf (database, plain))) << "no attributes: a row of zeros";
    EXPECT_EQ (table->getAudioAttributes (rowOf (database, plain)).values,
               AudioAttributesTable::AudioAttributeData().values);

    // The lowest double in analysis_version marks the attributes as absent, so no row is written.
    // That differs from the record above, which has no audio attributes at all and gets a row of
    // zeros.
    record = makeRecord (absent, fixture.kicks, "absent.wav");
    record.audioAttributes = {{"analysis_version", std::numeric_limits<double>::lowest()}};
    ASSERT_TRUE (apply (database, record));
    EXPECT_FALSE (table->hasAudioAttribute (rowOf (database, absent)));
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, onlyUsableVectorsReachTheStoreAndAMissingVectorsElementLeavesItAlone)
{
    auto& database = *collection;
    const auto [vectors, index] = svtest::installRecordingVectorStore (database);
    // Reads the recorded calls afresh each time it is used, so later checks see later writes. The
    // init-capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    const auto writes = [vectors = vectors]
    {
        std::vector<svtest::RecordingVectorsTable::Call> found;
        for (const auto& call : vectors->getRecordedCalls())
            if (call.operation == "writeServerVectors")
                found.push_back (call);
        return found;
    };

    auto record = makeRecord (fixture.kickFiles[0], fixture.kicks, "kick1.wav");
    record.vectorsPresent = true;
    const auto twoFloats = base64Floats ({1.0f, 2.0f});
    // Of these seven entries only the last two are usable. The first five are each skipped with a
    // log line, and none of them stops the rest of the record.
    record.vectors = {
        {"tempo", "ok", "d", "f32le+base64", twoFloats, 2},      // unknown feature
        {"harmony", "stale", "d", "f32le+base64", twoFloats, 2}, // unknown status
        {"harmony", "ok", "d", "f16le+base64", twoFloats, 2},    // unsupported encoding
        {"harmony", "ok", "d", "f32le+base64", "@@not base64", 0},
        {"rhythm", "ok", "d", "f32le+base64", twoFloats, 3}, // wrong dimension
        {"rhythm", "pending", "", "", "", 0},
        {"harmony", "ok", "digest", "f32le+base64", base64Floats (std::vector<float> (192, 0.5f)), 192},
    };
    ASSERT_TRUE (apply (database, record));

    // All usable vectors of a record go to the store in one call, not one call each.
    ASSERT_EQ (writes().size(), 1u);
    EXPECT_EQ (writes()[0].vectorCount, 2u) << "the pending rhythm and the good harmony vector";
    EXPECT_EQ (writes()[0].rowId, rowOf (database, fixture.kickFiles[0]));
    EXPECT_EQ (index->getNumVectorsOffered(), 1) << "a pending vector has no data to index";
    for (const auto* message : {"unknown vector feature from server, skipped", "unknown vector status from server, skipped",
                                "unsupported vector encoding from server, skipped"})
        EXPECT_EQ (fixture.logLinesWith (message).size(), 1) << message;
    const auto undecodable = fixture.logLinesWith ("did not decode to its stated dimension");
    ASSERT_EQ (undecodable.size(), 2);
    // Nothing could be decoded and the stated dimension is 0, so the two numbers agree, yet the
    // vector is still refused. Below, eight bytes give two floats where three were stated, hence
    // 2/3.
    EXPECT_TRUE (undecodable[0].contains ("additional_data=harmony 0/0"));
    EXPECT_TRUE (undecodable[1].contains ("additional_data=rhythm 2/3"));

    // Two ways to have nothing to write: a record without a vectors element, and one whose only
    // vector has an unknown feature. Neither may reach the store, not even as an empty write, so
    // the count stays at one.
    record.vectorsPresent = false;
    record.vectors.clear();
    ASSERT_TRUE (apply (database, record));
    record.vectorsPresent = true;
    record.vectors = {{"tempo", "ok", "", "", "", 0}};
    ASSERT_TRUE (apply (database, record));
    EXPECT_EQ (writes().size(), 1u) << "nothing usable, nothing written";
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, aDeletedRecordRemovesTheItemWithEverythingButTheFileOnDisk)
{
    auto library = fixture.makeDatabase ("library");
    auto* vectors = svtest::installRecordingVectorStore (*library).first;
    const auto kick = fixture.kickFiles[0];
    // Fetched while the item still exists. The checks after the deletion ask for leftovers by this
    // id, which could no longer be looked up.
    const auto rowId = rowOf (*library, kick);
    {
        // Puts something in each side table first, so that finding them empty afterwards proves a
        // removal.
        SqlScopedTransaction transaction (library->getDatabase());
        CloudItem item (library.get(), kick);
        item.setTag (tagA);
        item.setAttribute ("rating", "5");
        library->getAudioAttributesTable()->setAudioAttributes (rowId, {});
    }
    const auto onDisk = fixture.drumsOnDisk().getChildFile ("Kicks/kick1.wav");
    ASSERT_TRUE (onDisk.existsAsFile());

    auto record = makeRecord (kick, fixture.kicks, "kick1.wav");
    record.deleted = true;
    EXPECT_TRUE (apply (*library, record));

    EXPECT_FALSE (library->contains (kick));
    EXPECT_TRUE (library->getTagIdsForItem (rowId).empty());
    EXPECT_FALSE (library->hasAttribute (rowId, "rating"));
    EXPECT_FALSE (library->getAudioAttributesTable()->hasAudioAttribute (rowId));
    const auto calls = vectors->getRecordedCalls();
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.back().operation, "removeItem");
    EXPECT_EQ (calls.back().rowId, rowId);
    EXPECT_TRUE (onDisk.existsAsFile());
    EXPECT_EQ (library->getAggregateTotalChildren (fixture.kicks), 2);
    EXPECT_TRUE (library->getAggregateTagCounts (fixture.kicks).empty());

    // The return value says whether anything changed: deleting an item that is not there gives
    // false.
    EXPECT_FALSE (apply (*library, record)) << "already gone";
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, recordsCarryingVectorsFillTheStoreAndADeletedRecordEmptiesIt)
{
    auto library = fixture.makeDatabase ("library");
    // This test uses the database's own vectors table instead of the recording one, so it covers
    // encoding, storage and reading back.
    auto& vectors = *library->getVectorsTable();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    std::vector<float> harmony (192), rhythm (704);
    // The values run from 0 to 63/16 = 3.9375 in steps of 1/16, so rounding to half precision
    // would not change them. The harmony values, such as 0.01f, have no exact float16 form, so
    // their equality below needs full precision.
    for (size_t i = 0; i < rhythm.size(); ++i)
        rhythm[i] = (float) (i % 64) / 16.0f; // exact in float16
    for (size_t i = 0; i < harmony.size(); ++i)
        harmony[i] = (float) i * 0.01f;

    std::vector<svsdk::Item> page;
    for (const auto& uuid : {fixture.kickFiles[0], fixture.kickFiles[1]})
    {
        auto record = makeRecord (uuid, fixture.kicks, "kick.wav");
        record.vectorsPresent = true;
        record.vectors = {{"harmony", "ok", "h1", "f32le+base64", VectorEncoding::encodeF32Base64 (harmony), 192},
                          {"rhythm", uuid == fixture.kickFiles[0] ? "ok" : "pending", "r1", "f32le+base64",
                           VectorEncoding::encodeF32Base64 (rhythm), 704}};
        page.push_back (record);
    }
    int updated = 0;
    bool pinnedSeen = false;
    ASSERT_TRUE (library->updateCloudItemsFromServer (page, updated, pinnedSeen));

    const auto first = rowOf (*library, fixture.kickFiles[0]);
    const auto second = rowOf (*library, fixture.kickFiles[1]);
    EXPECT_EQ (vectors.readOkVector (first, engine, VectorFeature::harmony), harmony);
    EXPECT_EQ (vectors.readOkVector (first, engine, VectorFeature::rhythm), rhythm);
    EXPECT_EQ (vectors.readOkVector (second, engine, VectorFeature::harmony), harmony);
    EXPECT_FALSE (vectors.readOkVector (second, engine, VectorFeature::rhythm).has_value()) << "pending has no data";
    auto& sql = library->getDatabase();
    // Two items with two vectors each. The pending rhythm takes up a row too, although it reads
    // back as having no data.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from Vectors"), "4");

    auto gone = makeRecord (fixture.kickFiles[0], fixture.kicks, "kick.wav");
    gone.deleted = true;
    EXPECT_TRUE (apply (*library, gone));
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (
                   sql, "select count(*) from Vectors where itemrowid=" + juce::String (first)),
               "0");
    // The other item's two rows must survive the deletion.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from Vectors"), "2");
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, aPageIsWrittenInTransactionsOfAHundredAndAnnouncedAfterEach)
{
    auto& database = *collection;
    std::vector<svsdk::Item> page;
    std::vector<juce::Uuid> uuids;
    for (int i = 0; i < 250; ++i)
    {
        page.push_back (makeRecord (juce::Uuid(), fixture.kicks, "file" + juce::String (i) + ".wav"));
        uuids.push_back (page.back().uuid);
    }
    // The parent folder is watched as well, since gaining files changes its structure.
    uuids.push_back (fixture.kicks);
    svtest::AnnouncementRecorder announcements (database.getNotifier(), uuids);

    // Starts at 3 to show that the call adds to the counter and does not reset it: 3 + 250 = 253.
    int updated = 3;
    bool pinnedSeen = false;
    {
        // Lives only as long as this block, so that just the statements of the page are recorded.
        SqlTextRecorder statements (*database.getDatabase().getConnection());
        ASSERT_TRUE (database.updateCloudItemsFromServer (page, updated, pinnedSeen));
        EXPECT_EQ (statements.insertsPerTransaction(), (std::vector<int>{100, 100, 50}));
    }
    EXPECT_EQ (updated, 253);
    EXPECT_FALSE (pinnedSeen);

    ASSERT_TRUE (announcements.flush());
    for (const auto& record : page)
        EXPECT_EQ (announcements.flagsOf (record.uuid), CloudItemNotifier::dataChanged);
    // Tested as a bit because the folder may be announced with other flags too, while the files
    // above must have dataChanged and nothing else.
    EXPECT_TRUE ((announcements.flagsOf (fixture.kicks) & CloudItemNotifier::structureChanged) != 0);
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, theInspirationFolderKeepsTheUsersPinningAndZeroMeansUnpinned)
{
    auto& database = *collection;
    const auto pinnedOf = [&database] (const juce::Uuid& uuid)
    { return database.getAttribute (uuid, SvAttribs::pinned).toString(); };
    // Starts both outputs afresh, so the returned flag belongs to this record alone. It tells
    // whether the record carried a pinned attribute, not whether the stored pinning changed.
    const auto applyPage = [&database] (const svsdk::Item& record)
    {
        int updated = 0;
        bool pinnedSeen = false;
        EXPECT_TRUE (database.updateCloudItemsFromServer ({record}, updated, pinnedSeen));
        EXPECT_EQ (updated, 1);
        return pinnedSeen;
    };

    auto inspiration = makeRecord (CommonTag::inspirationFolderRoot, LocalSampleDatabase::rootDirUuid, "Inspiration",
                                   true);
    inspiration.attributes = {{"pinned", "0"}};
    EXPECT_TRUE (applyPage (inspiration));
    EXPECT_EQ (pinnedOf (CommonTag::inspirationFolderRoot), "1") << "a new inspiration folder arrives pinned";

    // Plays the part of the user unpinning the folder, so that the next record can try to pin it
    // again.
    database.removeAttribute (rowOf (database, CommonTag::inspirationFolderRoot), CommonTag::inspirationFolderRoot,
                              SvAttribs::pinned);
    inspiration.attributes = {{"pinned", "1"}};
    EXPECT_TRUE (applyPage (inspiration));
    EXPECT_EQ (pinnedOf (CommonTag::inspirationFolderRoot), "") << "the server cannot pin it again";

    // An ordinary folder follows the server in both directions. A "0" removes the pinning and
    // still counts as seen; only a record without the attribute leaves the flag false.
    auto other = makeRecord (fixture.snares, fixture.drums, "Snares", true);
    other.attributes = {{"pinned", "1"}};
    EXPECT_TRUE (applyPage (other));
    EXPECT_EQ (pinnedOf (fixture.snares), "1");
    other.attributes = {{"pinned", "0"}};
    EXPECT_TRUE (applyPage (other));
    EXPECT_EQ (pinnedOf (fixture.snares), "");
    other.attributes.clear();
    EXPECT_FALSE (applyPage (other));
}

TEST_F (LocalSampleDatabaseServerUpdatesTest, invalidRecordsAreSkippedWithTheirNameAndTheRestOfThePageIsApplied)
{
    auto& database = *collection;
    const juce::Uuid folder, good;
    // Three records are refused: a file without a parent, one with an empty name and one with a
    // null id. Two are applied, which is why updated ends at 2.
    const std::vector<svsdk::Item> page = {
        makeRecord (juce::Uuid(), juce::Uuid::null(), "orphan.wav"),
        makeRecord (folder, juce::Uuid::null(), "Loose Folder", true),
        makeRecord (juce::Uuid(), fixture.kicks, ""),
        makeRecord (juce::Uuid::null(), fixture.kicks, "nouuid.wav"),
        makeRecord (good, fixture.kicks, "good.wav"),
    };

    int updated = 0;
    bool pinnedSeen = false;
    ASSERT_TRUE (database.updateCloudItemsFromServer (page, updated, pinnedSeen));
    EXPECT_EQ (updated, 2);
    EXPECT_TRUE (database.contains (folder)) << "a folder may come without a parent";
    EXPECT_TRUE (database.contains (good));

    const auto skipped = fixture.logLinesWith ("error: invalid record: ");
    ASSERT_EQ (skipped.size(), 3);
    EXPECT_TRUE (skipped[0].contains ("error: invalid record: orphan.wav"));
    EXPECT_TRUE (skipped[2].contains ("error: invalid record: nouuid.wav"));
    EXPECT_TRUE (skipped[0].contains ("criticality=WARNING"));
}

// After a failed insert the connection's last row id is an earlier insert's: writing the
// record's tags and attributes there would give them to another item.
TEST_F (LocalSampleDatabaseServerUpdatesTest, aFailedRowWriteNeverWritesIntoAnotherItemsRow)
{
    auto& database = *collection;
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open, so the earlier item in the same transaction is kept.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        database.getDatabase(), "CREATE TRIGGER refuse BEFORE INSERT ON CLOUDITEMS WHEN NEW.name = 'refused.wav' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    const juce::Uuid earlier, refused;
    auto first = makeRecord (earlier, fixture.kicks, "earlier.wav");
    first.tags = {tagA};
    first.attributes = {{"genre", "house"}};
    auto second = makeRecord (refused, fixture.kicks, "refused.wav");
    // Tag and attributes differ from the first record's, so a write to the wrong row would show:
    // tagB would appear, "house" would turn into "techno" and a rating would turn up.
    second.tags = {tagB};
    second.attributes = {{"genre", "techno"}, {"rating", "1"}};
    svtest::AnnouncementRecorder announcements (database.getNotifier(), {refused});

    {
        // Both records go through one transaction, one right after the other, so that the last row
        // id is the earlier item's when the second insert fails.
        SqlScopedTransaction transaction (database.getDatabase());
        ASSERT_TRUE (database.updateOrAddCloudItemFromServer (first, Behaviour::mergeServerFlags));
        EXPECT_FALSE (database.updateOrAddCloudItemFromServer (second, Behaviour::mergeServerFlags));
    }

    EXPECT_FALSE (database.contains (refused));
    const auto earlierRow = rowOf (database, earlier);
    EXPECT_EQ (database.getTagIdsForItem (earlierRow), std::vector<juce::Uuid>{tagA});
    EXPECT_EQ (database.getAttribute (earlierRow, "genre").toString(), "house");
    EXPECT_FALSE (database.hasAttribute (earlierRow, "rating"));
    EXPECT_EQ (fixture.logLinesWith ("INSERT OR REPLACE failed for uuid " + refused.toDashedString()).size(), 1);
    ASSERT_TRUE (announcements.flush());
    EXPECT_EQ (announcements.flagsOf (refused), CloudItemNotifier::dataChanged) << "announced all the same";

    // A refused update still writes the record's tags to the item's own row, and no other.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        database.getDatabase(), "CREATE TRIGGER freeze BEFORE UPDATE ON CLOUDITEMS WHEN OLD.name = 'earlier.wav' "
                                "BEGIN SELECT RAISE(ABORT, 'frozen'); END"));
    first.tags = {tagC};
    EXPECT_FALSE (apply (database, first));
    EXPECT_EQ (database.getTagIdsForItem (earlierRow), std::vector<juce::Uuid>{tagC});
    EXPECT_TRUE (database.getTagIdsForItem (rowOf (database, fixture.kickFiles[0])).empty());
}
