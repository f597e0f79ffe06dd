/*
 * Checks which library items VectorsTable reports as lacking vectors, on the server side and on
 * the local side, and how flagging and reads of a single vector behave. SetUp fills one library
 * and inserts vector rows, tags and attributes by plain SQL, so the queries are judged against
 * states that no write method had to produce. The tests then compare row ids with expected lists,
 * in the order in which SetUp added the items. An item added to SetUp can therefore change the
 * lists and counts that several tests expect.
 */
#include "Vectors/VectorsTable.h"

#include "VectorStoreTestWorld.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace svtest;

namespace
{
constexpr juce::int64 userContent = 0x100;
constexpr juce::int64 analyseHash = 1ll << 32;
constexpr juce::int64 unloadable = 1ll << 48;
constexpr juce::int64 analyseVectors = 0x80000000000;
constexpr juce::int64 analyseBpmWide = 0x200000000;
// Cutoff for pending rows. With 5000, a pending row written at 4999 is stale and its item is asked
// for again, while one written at 5000 still keeps its item out.
constexpr juce::int64 since = 5000;

/** One library with a row for every clause of the server and the local rules. Server side:
    files that are not user content, judged by their rows of the engine. Local side: user
    content, judged by flags, name, tags, bpm and their rows. */
class VectorsTableQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = world.zezevaru();
        other = store.engineId ({"sound-match", "1", 192, 704});

        // Server side.
        folder = world.addItem ("Drums", 0, true);
        userFile = world.addItem ("mine.mp3", userContent); // no extension of the local rule
        bare = world.addItem ("bare.wav");
        // Status 1 is ok and status 3 is unavailable. Both settle their feature, so nothing more
        // is asked of the server here although the second feature has no data.
        settled = row ("settled.wav", 0, {{1, 1, 100}, {2, 3, 100}});
        // Feature 2 has no row at all, so the ok row of feature 1 does not settle the item.
        halfDone = row ("half.wav", 0, {{1, 1, 100}});
        pendingBefore = row ("pending-before.wav", 0, {{1, 2, since - 1}, {2, 1, 100}});
        pendingAfter = row ("pending-after.wav", 0, {{1, 2, since}, {2, 1, 100}});
        otherEngine = world.addItem ("other-engine.wav");
        // Complete, but only under the other engine's id: the item is still wanted for engine and
        // is left out when the query asks for other.
        rows (otherEngine, other, {{1, 1, 100}, {2, 1, 100}});

        // Local side.
        loopTagged = tagged ("loop.wav", {11});
        // The upper-case extension must still match "wav", so the item is expected in the loops
        // list.
        bpmLoop = world.addItem ("bpm.WAV", userContent);
        attribute (bpmLoop, "120");
        columnLoop = world.addItem ("column.wav", userContent); // the tempo in the item's own column
        world.exec ("UPDATE CLOUDITEMS SET bpm = 98.5 WHERE rowid = " + juce::String (columnLoop));
        plain = world.addItem ("plain.aif", userContent);
        zeroBpm = world.addItem ("zero.wav", userContent);
        // A tempo of 0 counts as no tempo, which puts the item among the untagged ones.
        attribute (zeroBpm, "0");
        // Carries both tags and is expected in neither list: tag 12 keeps an item out of the loops
        // even when tag 11 is there too, and tag 11 does not make it untagged.
        oneShot = tagged ("oneshot.wav", {11, 12});
        // An analysis request is already set in the flags, which keeps the item out of both lists
        // until that is gone.
        awaiting = world.addItem ("awaiting.wav", userContent | analyseHash);
        notLoadable = world.addItem ("broken.wav", userContent | unloadable);
        // Flags and extension would both fit; being a folder is what keeps it out.
        world.addItem ("Samples.wav", userContent, true);
        world.addItem ("notes.txt", userContent);
        quoted = world.addItem ("odd.it's", userContent);
        // Two ok rows from the server satisfy the local rule whatever their digest: these hold
        // "s", while the tests ask for "g" or "f".
        fromServer = row ("served.wav", userContent, {{1, 1, 100}, {2, 1, 100}});
        current = row ("current.wav", userContent, {{1, 1, 100}, {2, 1, 100}}, 2, "g");
        halfCurrent = row ("half-current.wav", userContent, {{1, 1, 100}}, 2, "g");
        olderBuild = row ("older.wav", userContent, {{1, 1, 100}, {2, 1, 100}}, 2, "f");
    }

    struct Row
    {
        int feature, status;
        juce::int64 updatedAt;
    };

    // Inserts directly, past the replacement rules of the write methods, so any mix of states can
    // be set up. Source 1 stands for the server and 2 for a local vector, whose digest names the
    // engine build. Only status 1 gets data, in the stored size: 192 values of 4 bytes make 768,
    // and 704 values of 2 bytes make 1408. Other statuses get NULL.
    void rows (juce::int64 rowId, int e, std::initializer_list<Row> list, int source = 1, const char* digest = "s")
    {
        for (const auto& r : list)
            world.exec ("INSERT INTO Vectors (itemrowid, feature, engine, itemuuid, source, status, digest, data, "
                        "updatedAt) VALUES (" +
                        juce::String (rowId) + "," + juce::String (r.feature) + "," + juce::String (e) + ",X'" +
                        world.uuidOf (rowId).toString() + "'," + juce::String (source) + "," + juce::String (r.status) +
                        ",'" + digest + "'," +
                        (r.status == 1 ? juce::String (r.feature == 1 ? "zeroblob(768)" : "zeroblob(1408)")
                                       : juce::String ("NULL")) +
                        "," + juce::String (r.updatedAt) + ")");
    }

    juce::int64 row (const juce::String& name, juce::int64 flags, std::initializer_list<Row> list, int source = 1,
                     const char* digest = "s")
    {
        const auto rowId = world.addItem (name, flags);
        rows (rowId, engine, list, source, digest);
        return rowId;
    }

    juce::int64 tagged (const juce::String& name, std::initializer_list<int> tags)
    {
        const auto rowId = world.addItem (name, userContent);
        for (const int tag : tags)
            world.exec ("INSERT INTO AssignedTags (tagId, itemrowId) VALUES (" + juce::String (tag) + "," +
                        juce::String (rowId) + ")");
        return rowId;
    }

    // Attribute 13 has to agree with the third value of markers, or the tempo would not be found.
    void attribute (juce::int64 rowId, const juce::String& bpm)
    {
        world.exec ("INSERT INTO AssignedAttributes (itemrowId, attributeId, value) VALUES (" + juce::String (rowId) +
                    ",13,'" + bpm + "')");
    }

    static std::vector<juce::int64> ids (const std::vector<VectorsTable::ItemRef>& items)
    {
        std::vector<juce::int64> out;
        for (const auto& item : items)
            out.push_back (item.rowId);
        return out;
    }

    VectorStoreTestWorld world;
    // Bound to a table owned by world, so world has to stay declared before it: members are
    // initialised in the order of their declaration.
    VectorsTable& store = world.store();
    const juce::StringArray extensions{"wav", "aif", "it's"};
    const VectorsTable::TempoMarkers markers{11, 12, 13};
    int engine = 0, other = 0;
    juce::int64 folder = 0, userFile = 0, bare = 0, settled = 0, halfDone = 0, pendingBefore = 0, pendingAfter = 0,
                otherEngine = 0;
    juce::int64 loopTagged = 0, bpmLoop = 0, plain = 0, zeroBpm = 0, oneShot = 0, awaiting = 0, notLoadable = 0,
                quoted = 0, fromServer = 0, current = 0, halfCurrent = 0, olderBuild = 0, columnLoop = 0;
};
} // namespace

TEST_F (VectorsTableQueriesTest, serverVectorsAreAskedForFilesThatLackASettledRowPageByPage)
{
    const std::vector<juce::int64> expected{bare, halfDone, pendingBefore, otherEngine};
    EXPECT_EQ (ids (store.itemsNeedingServerVectors (engine, since, 0, 100)), expected);

    std::vector<juce::int64> paged;
    juce::int64 after = 0;
    // Four items at one per page need five calls, the last one empty. The bound ends the test with
    // a wrong list, not an endless loop, if the cursor ever stopped advancing.
    for (int page = 0; page < 10; ++page)
    {
        const auto items = store.itemsNeedingServerVectors (engine, since, after, 1);
        if (items.empty())
            break;
        ASSERT_EQ (items.size(), 1u);
        EXPECT_EQ (items[0].uuid, world.uuidOf (items[0].rowId));
        paged.push_back (items[0].rowId);
        // The cursor is exclusive: the next page starts behind this row id, so handing back the
        // last id neither repeats nor skips an item.
        after = items[0].rowId;
    }
    EXPECT_EQ (paged, expected);

    EXPECT_EQ (ids (store.itemsNeedingServerVectors (engine, since - 1, 0, 100)),
               (std::vector<juce::int64>{bare, halfDone, otherEngine}))
        << "a pending row written at the cutoff keeps its item out";
    EXPECT_EQ (ids (store.itemsNeedingServerVectors (other, since, 0, 100)),
               (std::vector<juce::int64>{bare, settled, halfDone, pendingBefore, pendingAfter}))
        << "each engine has its own rows";
    // Counts bare, settled, halfDone, pendingBefore, pendingAfter and otherEngine: their vector
    // rows play no part, while the folder and the user content are left out.
    EXPECT_EQ (store.countEligibleItems(), 6);
}

TEST_F (VectorsTableQueriesTest, localVectorsAreWantedByTheEligibilityRuleForEachTempoCondition)
{
    using Tempo = VectorsTable::Tempo;
    EXPECT_EQ (ids (store.itemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::loops, 100)),
               (std::vector<juce::int64>{loopTagged, bpmLoop, columnLoop}));
    const std::vector<juce::int64> untagged{plain, zeroBpm, quoted, halfCurrent, olderBuild};
    EXPECT_EQ (ids (store.itemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::untagged, 100)), untagged);
    EXPECT_EQ (ids (store.itemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::untagged, 2)),
               (std::vector<juce::int64>{plain, zeroBpm}));
    // Asking for build "f" swaps two roles: olderBuild is now up to date and drops out, and
    // current comes in because its rows carry "g".
    EXPECT_EQ (ids (store.itemsNeedingLocalVectors (engine, "f", extensions, markers, Tempo::untagged, 100)),
               (std::vector<juce::int64>{plain, zeroBpm, quoted, current, halfCurrent}))
        << "another engine build wants the rows of the current one";
    EXPECT_TRUE (store.itemsNeedingLocalVectors (engine, "g", {}, markers, Tempo::untagged, 100).empty());
    EXPECT_EQ (ids (store.itemsNeedingLocalVectors (engine, "g", {"it's"}, markers, Tempo::untagged, 100)),
               (std::vector<juce::int64>{quoted}));
    // Pasted into the SQL unescaped, the quotes would end the literal and OR 1=1 would let rows
    // through; the empty result shows that the text stays a mere extension.
    EXPECT_TRUE (
        store.itemsNeedingLocalVectors (engine, "g", {"wav' OR 1=1 OR c.name LIKE '"}, markers, Tempo::untagged, 100)
            .empty())
        << "an extension is matched literally";
}

TEST_F (VectorsTableQueriesTest, theConditionWithoutExtensionsMatchesNothingAndKeepsItsParameters)
{
    for (const auto tempo : {VectorsTable::Tempo::loops, VectorsTable::Tempo::untagged})
    {
        const auto condition = VectorsTable::needingLocalVectorsWhere ({}, tempo);
        // An empty extension list becomes the constant 0, since an empty group of alternatives
        // would not be valid SQL.
        EXPECT_TRUE (condition.contains ("AND (0) AND")) << condition;
        SqlScopedStatement select (world.sql(), "SELECT count(*) FROM CLOUDITEMS c WHERE " + condition);
        int next = 1;
        VectorsTable::bindNeedingLocalVectors (select, next, engine, "g", markers);
        // The binder leaves next at the first free position, 14 after starting from 1, for both
        // tempo conditions. A caller can bind its own parameters from there, so the condition must
        // keep its parameters even when it can match nothing.
        EXPECT_EQ (next, 14);
        ASSERT_TRUE (select->step());
        EXPECT_FALSE (select->hasError()) << select->getLastError();
        EXPECT_EQ (select->getColumnInt (0), 0);
    }
}

TEST_F (VectorsTableQueriesTest, flaggingSetsOnlyAnalysisRequestsAndTakesTheItemsOutOfTheSet)
{
    using Tempo = VectorsTable::Tempo;
    const auto before = world.flagsOf (loopTagged);
    EXPECT_EQ (store.flagItemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::loops, CloudItemFlags (0)),
               0);
    EXPECT_EQ (store.flagItemsNeedingLocalVectors (engine, "g", {}, markers, Tempo::loops,
                                                   CloudItemFlags ((uint64_t) analyseVectors)),
               0);

    // Bit 0 lies outside the analysis requests and is masked away.
    EXPECT_EQ (store.flagItemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::loops,
                                                   CloudItemFlags ((uint64_t) (analyseVectors | 1))),
               3);
    EXPECT_EQ (world.flagsOf (loopTagged), before | analyseVectors);
    EXPECT_EQ (world.flagsOf (bpmLoop), userContent | analyseVectors);
    EXPECT_EQ (store.flagItemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::loops,
                                                   CloudItemFlags ((uint64_t) analyseVectors)),
               0)
        << "a second call changes nothing";

    EXPECT_EQ (store.flagItemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::untagged,
                                                   CloudItemFlags ((uint64_t) (analyseVectors | analyseBpmWide))),
               5);
    for (const auto rowId : {plain, zeroBpm, quoted, halfCurrent, olderBuild})
        EXPECT_EQ (world.flagsOf (rowId), userContent | analyseVectors | analyseBpmWide) << rowId;
    // One item for each of several reasons to be left out: the second tag, rows of the current
    // build, server rows, the unloadable flag, and not being user content.
    for (const auto rowId : {oneShot, current, fromServer, notLoadable, bare})
        EXPECT_EQ (world.flagsOf (rowId) & analyseVectors, 0) << rowId;
    EXPECT_TRUE (store.itemsNeedingLocalVectors (engine, "g", extensions, markers, Tempo::untagged, 100).empty());
}

TEST_F (VectorsTableQueriesTest, readsOfOneVectorGiveOnlyOkDataAndCompareItBitwise)
{
    EXPECT_FALSE (store.readOkVector (pendingBefore, engine, VectorFeature::harmony).has_value());
    EXPECT_FALSE (store.readOkData (pendingBefore, engine, VectorFeature::harmony).has_value());
    EXPECT_FALSE (store.readOkVector (bare, engine, VectorFeature::harmony).has_value());
    // A missing row is not the same as an empty vector, so the comparison says false.
    EXPECT_FALSE (store.okVectorIs (bare, engine, VectorFeature::harmony, {}));
    EXPECT_EQ (store.readOkData (settled, engine, VectorFeature::harmony)->getSize(), 768u);

    // Both vectors are written, the NaN included. Comparing floats with == would find this vector
    // unequal to itself, so only a comparison of the bits can give the result expected below.
    auto harmony = filled (192, 0.0f);
    harmony[3] = std::nanf ("");
    auto rhythm = filled (704, 0.5f);
    ASSERT_EQ (store
                   .writeLocalVectors (bare, world.uuidOf (bare), engine, "g",
                                       {{VectorFeature::harmony, harmony}, {VectorFeature::rhythm, rhythm}})
                   .size(),
               2u);
    // 0.5 is exact in float16, so the rhythm comes back equal despite its narrower storage.
    const auto read = store.readOkVector (bare, engine, VectorFeature::rhythm);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (*read, rhythm);

    EXPECT_TRUE (store.okVectorIs (bare, engine, VectorFeature::harmony, harmony)) << "equal NaN bits are equal";
    // As floats -0 and 0 compare equal; they differ in the sign bit alone, which is enough to make
    // the vectors differ.
    auto negativeZero = harmony;
    negativeZero[0] = -0.0f;
    EXPECT_FALSE (store.okVectorIs (bare, engine, VectorFeature::harmony, negativeZero)) << "-0 is not 0";
    EXPECT_FALSE (store.okVectorIs (bare, engine, VectorFeature::harmony, filled (191, 0.0f)));
    EXPECT_TRUE (store.okVectorIs (bare, engine, VectorFeature::rhythm, rhythm));
    EXPECT_FALSE (store.okVectorIs (bare, other, VectorFeature::rhythm, rhythm));
}
