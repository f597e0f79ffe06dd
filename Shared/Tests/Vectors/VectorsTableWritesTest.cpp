/*
 * Checks the methods that change stored vectors: server and local writes, removal of one or all
 * items, and the purge of rows whose item is gone. A write returns only the vectors it really
 * stored, and the tests compare that list with the row left behind, its cluster assignment and the
 * dirty mark of its cluster. These have to change together, because an assignment made for an old
 * vector says nothing about a new one. Failures are produced with wrong lengths, values that are
 * not finite, unknown engines and SQL triggers, and are then traced through the log.
 */
#include "Vectors/VectorsTable.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "VectorStoreTestWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace svtest;

namespace
{
class VectorsTableWritesTest : public ::testing::Test
{
protected:
    VectorStoreTestWorld world;
    VectorsTable& store = world.store();
    // Registers the engine as well, so its id and its dimensions exist before a test writes its
    // first vector. It needs world, which is why it is declared after it.
    const int engine = world.zezevaru();

    juce::int64 now() const { return juce::Time::currentTimeMillis() / 1000; }

    /** An ok harmony vector of the given length and an ok rhythm vector of the right one. */
    static std::vector<VectorsTable::ServerVector> harmonyAndRhythm (size_t harmonyLength)
    {
        return {{VectorFeature::harmony, VectorsTable::ok, "h", filled (harmonyLength, 1.0f)},
                {VectorFeature::rhythm, VectorsTable::ok, "r", filled (704, 1.0f)}};
    }
};

/** What a stored row was before a write. */
enum class Stored
{
    none,
    serverOkD,
    serverOkOther,
    localOkD,
    localOkG,
    localOkOther,
    pending,
    unavailable
};

/** The kinds of write: the server's ok vector with digest "d", its two statuses, and a local
    vector of the engine build "g". */
enum class Write
{
    serverOkD,
    serverPending,
    serverUnavailable,
    localG
};

/** kept: the row, its assignment and its clean cluster stay; written: the write's vector is
    stored and listed, the old row's assignment removed and its cluster marked dirty;
    status: the status row is (re)written with the new time, nothing listed. */
enum class Outcome
{
    kept,
    written,
    status
};

const char* nameOf (Stored s)
{
    static const char* names[] = {"none",       "server ok d", "server ok x", "local ok d",
                                  "local ok g", "local ok y",  "pending",     "unavailable"};
    return names[(int) s];
}
} // namespace

// Runs the 32 pairs of eight stored states and four writes, each on an item of its own. The list
// of written vectors, the row, the assignment and the dirty mark are checked together for each
// pair.
TEST_F (VectorsTableWritesTest, eachWriteOverEachStoredStateFollowsTheReplacementRules)
{
    struct Case
    {
        Stored stored;
        Outcome serverOk, serverPending, serverUnavailable, local;
    };
    using O = Outcome;
    // Server data with the digest already stored is kept, even when the stored row is local; with
    // another digest it replaces the row. A pending or unavailable status never replaces an ok
    // row, only a missing row or another status. A local vector replaces a local one of another
    // build, a status or nothing, but never an ok row from the server.
    const Case cases[] = {
        {Stored::none, O::written, O::status, O::status, O::written},
        {Stored::serverOkD, O::kept, O::kept, O::kept, O::kept},
        {Stored::serverOkOther, O::written, O::kept, O::kept, O::kept},
        {Stored::localOkD, O::kept, O::kept, O::kept, O::written},
        {Stored::localOkG, O::written, O::kept, O::kept, O::kept},
        {Stored::localOkOther, O::written, O::kept, O::kept, O::written},
        {Stored::pending, O::written, O::status, O::status, O::written},
        {Stored::unavailable, O::written, O::status, O::status, O::written},
    };

    // Differs from the zero blob inserted as the old data, so the check after a write can tell the
    // new vector from the old one.
    std::vector<float> vector (192);
    for (size_t i = 0; i < vector.size(); ++i)
        vector[i] = (float) i * 0.25f - 7.0f;

    for (const auto& c : cases)
        for (const auto write : {Write::serverOkD, Write::serverPending, Write::serverUnavailable, Write::localG})
        {
            const Outcome expected = write == Write::serverOkD       ? c.serverOk
                                     : write == Write::serverPending ? c.serverPending
                                     : write == Write::localG        ? c.local
                                                                     : c.serverUnavailable;
            const auto label = juce::String (nameOf (c.stored)) + " / write " + juce::String ((int) write);
            // A new item with a random UUID for each pair, so nothing stored by an earlier pair
            // can affect this one.
            const auto rowId = world.addItem ("item.wav", 0, false, juce::Uuid());
            const auto uuid = world.uuidOf (rowId);

            struct Before
            {
                int source, status;
                const char* digest;
            };
            // Source, status and digest for each value of Stored, in the order of that enum.
            // Source 1 is the server and 2 local; status 1 is ok, 2 pending and 3 unavailable.
            const Before befores[] = {{0, 0, ""},  {1, 1, "d"}, {1, 1, "x"}, {2, 1, "d"},
                                      {2, 1, "g"}, {2, 1, "y"}, {1, 2, ""},  {1, 3, ""}};
            const auto before = befores[(int) c.stored];
            const bool storedOk = before.status == VectorsTable::ok;
            if (c.stored != Stored::none)
            {
                // The time 1000 lies far in the past, so an untouched row can be told from a
                // rewritten one, whose time must be within five seconds of now.
                world.exec ("INSERT INTO Vectors (itemrowid, feature, engine, itemuuid, source, status, digest, data, "
                            "updatedAt) VALUES (" +
                            juce::String (rowId) + ",1," + juce::String (engine) + ",X'" + uuid.toString() + "'," +
                            juce::String (before.source) + "," + juce::String (before.status) + "," +
                            (storedOk ? "'" + juce::String (before.digest) + "'" : juce::String ("NULL")) + "," +
                            (storedOk ? "zeroblob(768)" : "NULL") + ",1000)");
                if (storedOk)
                    world.assign (rowId, VectorFeature::harmony, engine, 7, (int) rowId);
            }

            std::vector<VectorsTable::WrittenVector> listed;
            if (write == Write::localG)
                listed = store.writeLocalVectors (rowId, uuid, engine, "g", {{VectorFeature::harmony, vector}});
            else
                listed = store.writeServerVectors (rowId, uuid, engine,
                                                   {{VectorFeature::harmony,
                                                     write == Write::serverOkD       ? VectorsTable::ok
                                                     : write == Write::serverPending ? VectorsTable::pending
                                                                                     : VectorsTable::unavailable,
                                                     write == Write::serverOkD ? "d" : "",
                                                     write == Write::serverOkD ? vector : std::vector<float>{}}});

            const auto row = world.row (rowId, VectorFeature::harmony, engine);
            const auto assignments =
                world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid=" + juce::String (rowId));
            // The result is -1 when there is no such cluster, as expected for items that began
            // without an ok vector; 0 is a clean cluster and 1 a dirty one.
            const auto dirty = world.count ("SELECT dirty FROM VectorClusters WHERE cluster=" + juce::String (rowId));
            switch (expected)
            {
            case Outcome::kept:
                EXPECT_TRUE (listed.empty()) << label;
                EXPECT_EQ (row.source, before.source) << label;
                EXPECT_EQ (row.status, before.status) << label;
                EXPECT_EQ (row.digest, before.digest) << label;
                EXPECT_EQ (row.updatedAt, 1000) << label;
                EXPECT_EQ (assignments, storedOk ? 1 : 0) << label;
                EXPECT_EQ (dirty, storedOk ? 0 : -1) << label;
                break;
            case Outcome::written:
                ASSERT_EQ (listed.size(), 1u) << label;
                EXPECT_EQ (listed[0].rowId, rowId) << label;
                EXPECT_EQ (listed[0].feature, VectorFeature::harmony) << label;
                EXPECT_EQ (listed[0].floats, vector) << label;
                EXPECT_EQ (row.source, write == Write::localG ? 2 : 1) << label;
                EXPECT_EQ (row.status, VectorsTable::ok) << label;
                EXPECT_EQ (row.digest, write == Write::localG ? "g" : "d") << label;
                EXPECT_EQ (row.uuid, uuid) << label;
                EXPECT_NEAR ((double) row.updatedAt, (double) now(), 5.0) << label;
                EXPECT_TRUE (store.okVectorIs (rowId, engine, VectorFeature::harmony, vector)) << label;
                // The old assignment belonged to the replaced vector and must go with it. The
                // dirty mark then tells that the cluster's contents have changed.
                EXPECT_EQ (assignments, 0) << label;
                EXPECT_EQ (dirty, storedOk ? 1 : -1) << label;
                break;
            case Outcome::status:
                EXPECT_TRUE (listed.empty()) << label;
                EXPECT_EQ (row.source, 1) << label;
                EXPECT_EQ (row.status, write == Write::serverPending ? 2 : 3) << label;
                EXPECT_EQ (row.digest, "") << label;
                EXPECT_FALSE (row.hasData) << label;
                // Unlike a kept row, a repeated status gets the current time. The query for
                // missing server vectors compares that time with its cutoff, so the renewal puts
                // off the next request.
                EXPECT_NEAR ((double) row.updatedAt, (double) now(), 5.0)
                    << label << ": a repeated status renews its time";
                break;
            }
        }
}

TEST_F (VectorsTableWritesTest, aVectorOfTheWrongLengthIsSkippedWithItsWarningAndTheOtherStillWritten)
{
    const auto rowId = world.addItem ("a.wav");
    const auto uuid = world.uuidOf (rowId);
    const auto written = store.writeServerVectors (rowId, uuid, engine, harmonyAndRhythm (191));
    ASSERT_EQ (written.size(), 1u);
    EXPECT_EQ (written[0].feature, VectorFeature::rhythm);
    // Status 0 stands for no row, since stored rows here have 1, 2 or 3.
    EXPECT_EQ (world.row (rowId, VectorFeature::harmony, engine).status, 0);
    EXPECT_EQ (world.row (rowId, VectorFeature::rhythm, engine).status, VectorsTable::ok);
    const auto warnings =
        world.world.logLinesWith ("VectorsTable: vector length does not match the engine's dimension, skipped");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("191 floats, feature 1")) << warnings[0];

    // One value short of 704. The rhythm vector stored by the server just before must come through
    // unharmed.
    EXPECT_TRUE (
        store.writeLocalVectors (rowId, uuid, engine, "g", {{VectorFeature::rhythm, filled (703, 1.0f)}}).empty());
    EXPECT_EQ (
        world.world.logLinesWith ("VectorsTable: local vector length does not match the engine's dimension, skipped")
            .size(),
        1);
    EXPECT_EQ (store.readOkVector (rowId, engine, VectorFeature::rhythm), filled (704, 1.0f));
}

TEST_F (VectorsTableWritesTest, aVectorHoldingAValueThatIsNoFiniteNumberIsSkippedAndTheOtherStillWritten)
{
    // Infinity and NaN need separate cases, because a check such as x != x would catch only NaN.
    // Each spoils one value out of 192 in an item of its own, which gives the two warnings counted
    // at the end.
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        const auto rowId = world.addItem (std::isnan (bad) ? "nan.wav" : "inf.wav");
        const auto uuid = world.uuidOf (rowId);
        auto harmony = filled (192, 1.0f);
        harmony[100] = bad;
        const auto written =
            store.writeServerVectors (rowId, uuid, engine,
                                      {{VectorFeature::harmony, VectorsTable::ok, "h", harmony},
                                       {VectorFeature::rhythm, VectorsTable::ok, "r", filled (704, 1.0f)}});
        ASSERT_EQ (written.size(), 1u);
        EXPECT_EQ (written[0].feature, VectorFeature::rhythm);
        EXPECT_EQ (world.row (rowId, VectorFeature::harmony, engine).status, 0);
    }
    EXPECT_EQ (world.world.logLinesWith ("VectorsTable: vector holds a value that is no finite float, skipped").size(), 2);
}

TEST_F (VectorsTableWritesTest, anUnknownEngineWritesNothing)
{
    // The item itself exists, so the engine id 99, which was never registered, is the only reason
    // to refuse.
    const auto rowId = world.addItem ("a.wav");
    EXPECT_TRUE (store
                     .writeServerVectors (rowId, world.uuidOf (rowId), 99,
                                          {{VectorFeature::harmony, VectorsTable::ok, "h", filled (192, 1.0f)}})
                     .empty());
    EXPECT_TRUE (
        store.writeLocalVectors (rowId, world.uuidOf (rowId), 99, "g", {{VectorFeature::harmony, filled (192, 1.0f)}})
            .empty());
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors"), 0);
    const auto server = world.world.logLinesWith ("VectorsTable: unknown engine id, vectors not written");
    ASSERT_EQ (server.size(), 1);
    EXPECT_TRUE (server[0].contains ("99")) << server[0];
    // Server and local writes use different messages, so each is counted once and does not show up
    // in the other's count.
    EXPECT_EQ (world.world.logLinesWith ("VectorsTable: unknown engine id, local vectors not written").size(), 1);
}

TEST_F (VectorsTableWritesTest, aVectorWhoseInsertFailsIsNotListed)
{
    const auto rowId = world.addItem ("a.wav");
    const auto uuid = world.uuidOf (rowId);
    // Refuses ok harmony rows only. RAISE(ABORT) undoes the failing statement and leaves the
    // surrounding transaction open, so the rhythm insert can still succeed.
    world.exec ("CREATE TRIGGER refuseHarmony BEFORE INSERT ON Vectors WHEN NEW.feature = 1 AND NEW.status = 1 "
                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    const auto written = store.writeServerVectors (rowId, uuid, engine, harmonyAndRhythm (192));
    // A vector listed without being stored would let a caller work on with data the table does not
    // hold; the list must therefore follow the result of the insert.
    ASSERT_EQ (written.size(), 1u);
    EXPECT_EQ (written[0].feature, VectorFeature::rhythm);
    EXPECT_EQ (world.row (rowId, VectorFeature::harmony, engine).status, 0);
    const auto local =
        store.writeLocalVectors (rowId, uuid, engine, "g", {{VectorFeature::harmony, filled (192, 2.0f)}});
    EXPECT_TRUE (local.empty());

    const auto warnings = world.world.logLinesWith ("VectorsTable: vector could not be written, skipped");
    ASSERT_EQ (warnings.size(), 2);
    // Accepts the UUID with or without dashes, so the log may use either form.
    EXPECT_TRUE (warnings[0].contains (uuid.toDashedString()) || warnings[0].contains (uuid.toString())) << warnings[0];
    EXPECT_TRUE (warnings[0].contains ("harmony")) << warnings[0];
}

TEST_F (VectorsTableWritesTest, removeItemTakesEveryVectorAndAssignmentOfTheItemAndMarksTheirClustersDirty)
{
    const auto gone = world.addItem ("gone.wav");
    const auto kept = world.addItem ("kept.wav");
    const int other = store.engineId ({"sound-match", "1", 192, 704});
    for (const auto rowId : {gone, kept})
        for (const int e : {engine, other})
        {
            ASSERT_EQ (store.writeServerVectors (rowId, world.uuidOf (rowId), e, harmonyAndRhythm (192)).size(), 2u);
            // Again the row id serves as the cluster number, and only harmony is assigned. Each
            // item thus has four vectors, from two engines and two features, but two assignments.
            world.assign (rowId, VectorFeature::harmony, e, 1, (int) rowId);
        }

    store.removeItem (gone);
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors WHERE itemrowid=" + juce::String (gone)), 0);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid=" + juce::String (gone)), 0);
    // One dirty cluster for each engine. Removing an item has to reach beyond a single engine id.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty=1 AND cluster=" + juce::String (gone)), 2);
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors WHERE itemrowid=" + juce::String (kept)), 4);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid=" + juce::String (kept)), 2);
    // The other item's clusters must stay clean, as a needless mark would cause work for clusters
    // that did not change.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty=1 AND cluster=" + juce::String (kept)), 0);
}

TEST_F (VectorsTableWritesTest, removeAllItemsKeepsEnginesSetsAndSweeps)
{
    const auto rowId = world.addItem ("a.wav");
    store.writeServerVectors (rowId, world.uuidOf (rowId), engine,
                              {{VectorFeature::harmony, VectorsTable::ok, "h", filled (192, 1.0f)}});
    world.assign (rowId, VectorFeature::harmony, engine);
    world.exec ("INSERT INTO CentroidSets (engine, feature, k, fileVersion) VALUES (1, 1, 16, 1)");
    store.recordLocalSweep (engine, "g");

    // Clears what depends on items. Engines, centroid sets and sweeps do not belong to an item, so
    // their single rows must survive.
    store.removeAllItems();
    for (const auto* table : {"Vectors", "VectorAssignments", "VectorClusters"})
        EXPECT_EQ (world.count ("SELECT count(*) FROM " + juce::String (table)), 0) << table;
    for (const auto* table : {"VectorEngines", "CentroidSets", "VectorSweeps"})
        EXPECT_EQ (world.count ("SELECT count(*) FROM " + juce::String (table)), 1) << table;
}

TEST_F (VectorsTableWritesTest, purgeOrphansRemovesTheVectorsOfGoneItemsAndOfReusedRowIds)
{
    const auto live = world.addItem ("live.wav");
    const auto deleted = world.addItem ("deleted.wav");
    const auto reused = world.addItem ("reused.wav"); // the last row: its id comes back
    // Gives each item one ok row and one pending row, so the purge is seen to take status rows
    // along with real vectors.
    const auto write = [&] (juce::int64 rowId, const juce::Uuid& uuid)
    {
        store.writeServerVectors (rowId, uuid, engine,
                                  {{VectorFeature::harmony, VectorsTable::ok, "h", filled (192, 1.0f)},
                                   {VectorFeature::rhythm, VectorsTable::pending, {}, {}}});
    };
    for (const auto rowId : {live, deleted, reused})
    {
        write (rowId, world.uuidOf (rowId));
        world.assign (rowId, VectorFeature::harmony, engine, 1, (int) rowId);
    }

    // The order of these steps matters. Without AUTOINCREMENT, SQLite gives out the highest row id
    // plus one: with ids 1, 2 and 3, deleting 3 makes the newcomer 3. Were item 2 deleted first as
    // well, the newcomer would get 2 and the check below would fail.
    world.exec ("DELETE FROM CLOUDITEMS WHERE rowid=" + juce::String (reused));
    const auto newcomer = world.addItem ("newcomer.wav");
    ASSERT_EQ (newcomer, reused) << "SQLite gave the last row id out again";
    // From here on there are two kinds of orphan: rows whose row id no longer exists, and rows
    // whose row id belongs to the newcomer while their itemuuid is still that of the old item.
    world.exec ("DELETE FROM CLOUDITEMS WHERE rowid=" + juce::String (deleted));

    {
        // Inside the caller's transaction the purge deletes nothing.
        auto& sql = world.sql();
        ASSERT_TRUE (sql.beginTransaction());
        // The purge needs a transaction of its own and cannot begin one here, so it reports 0 and
        // all six rows, two for each of three items, stay.
        EXPECT_EQ (store.purgeOrphans(), 0);
        sql.endTransaction (false);
        EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors"), 6);
    }

    // Counts vector rows, not items: two of the deleted item and two of the one whose id was
    // reused.
    EXPECT_EQ (store.purgeOrphans(), 4);
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors WHERE itemrowid=" + juce::String (live)), 2);
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors"), 2) << "nothing of the old item stays under its reused id";
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments"), 1);
    // The assignments of the purged items go too, and each of their clusters is marked, while the
    // live item keeps its assignment.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty=1"), 2);
    EXPECT_EQ (store.purgeOrphans(), 0);
}

TEST (VectorsTableTimingTest, theWritesAndDeletesAreTimedAsNamedPhasesWithTheirRowCounts)
{
    ItemDatabaseTestWorld base;
    VectorStoreTestWorld world (base.fileNamed ("timed.db"));
    auto& store = world.store();
    auto& sql = world.sql();
    const int engine = world.zezevaru();
    const auto a = world.addItem ("a.wav");
    const auto b = world.addItem ("b.wav");

    std::vector<SqlLockTimings::Hold> holds;
    auto& timings = sql.getConnection()->getLockTimings();
    // The callback refers to the local vector holds, so it has to be taken off again before that
    // vector goes out of scope.
    timings.setHoldCallback ([&holds] (const SqlLockTimings::Hold& hold) { holds.push_back (hold); });

    ASSERT_TRUE (sql.beginTransaction());
    // The second pending rhythm vector repeats the key of the first. Three vectors are passed in
    // but two rows remain, which separates the count in the timing from the count in the table.
    store.writeServerVectors (a, world.uuidOf (a), engine,
                              {{VectorFeature::harmony, VectorsTable::ok, "h", filled (192, 1.0f)},
                               {VectorFeature::rhythm, VectorsTable::pending, {}, {}},
                               {VectorFeature::rhythm, VectorsTable::pending, {}, {}}});
    store.writeLocalVectors (b, world.uuidOf (b), engine, "g", {{VectorFeature::rhythm, filled (704, 1.0f)}});
    store.removeItem (b);
    world.exec ("DELETE FROM CLOUDITEMS WHERE rowid=" + juce::String (a));
    EXPECT_EQ (store.purgeOrphans(), 0); // finds a's two rows, then cannot begin its own transaction
    // Keeps the work of the transaction: the purge that follows still finds the two rows written
    // for a, and a itself stays deleted.
    sql.endTransaction (false);

    EXPECT_EQ (store.purgeOrphans(), 2);
    timings.setHoldCallback ({});

    // One hold for the test's own transaction and one for the transaction the second purge opened.
    ASSERT_EQ (holds.size(), 2u);
    struct Expected
    {
        size_t hold;
        const char* phase;
        juce::int64 rows;
    };
    // The counts follow the work handed to each phase. The server write reports 3 for the vectors
    // passed in, though two share a row, and the delete phase reports 1 where purgeOrphans
    // returned 2, as both rows belong to one item.
    for (const auto& e : {Expected{0, "vector.writeServer", 3}, Expected{0, "vector.writeLocal", 1},
                          Expected{0, "vector.removeItem", 1}, Expected{0, "vector.purgeFind", 1},
                          Expected{1, "vector.purgeDelete", 1}})
    {
        const auto found = holds[e.hold].work.find (e.phase);
        ASSERT_NE (found, holds[e.hold].work.end()) << e.phase;
        EXPECT_EQ (found->second.items, e.rows) << e.phase;
        EXPECT_EQ (found->second.calls, 1) << e.phase;
    }
    EXPECT_EQ (holds[1].purpose, "orphan-purge");
}
