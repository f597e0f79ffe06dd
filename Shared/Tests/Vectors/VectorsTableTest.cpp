#include "Vectors/VectorsTable.h"

#include "ItemDatabaseTestWorld.h"
#include "Vectors/VectorClusterIndex.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
/** The store and index every item database owns until the vector store proper arrives. */
class VectorsTableTest : public ::testing::Test
{
protected:
    svtest::ItemDatabaseTestWorld world;
    std::unique_ptr<LocalSampleDatabase> library = world.open ({}, true);
};
} // namespace

TEST_F (VectorsTableTest, theRunningCoreStoreAsksForNothingPurgesNothingAndHasNoMaintenanceWork)
{
    auto& vectors = *library->getVectorsTable();
    auto& index = *library->getVectorClusterIndex();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    EXPECT_EQ (vectors.engineId (VectorsTable::serverZezevaru), engine) << "one id per engine";
    EXPECT_NE (vectors.engineId ({"other", "1", 8, 8}), engine);

    EXPECT_TRUE (vectors.itemsNeedingServerVectors (engine, 0, 0, 100).empty());
    EXPECT_EQ (vectors.purgeOrphans(), 0);
    EXPECT_EQ (vectors.flagItemsNeedingLocalVectors (engine, "1.0/2", {"wav"}, {}, VectorsTable::Tempo::known,
                                                     CloudItemFlags (1ull << CloudItemFlags::ANALYSE_VECTORS)),
               0);
    const auto progress = index.maintain (engine, {1000, 50}, [] { return false; });
    EXPECT_FALSE (progress.workRemains);
    EXPECT_EQ (progress.describe(), "");

    EXPECT_FALSE (vectors.hasLocalSweep (engine, "1.0/2"));
    vectors.recordLocalSweep (engine, "1.0/2");
    EXPECT_TRUE (vectors.hasLocalSweep (engine, "1.0/2"));
    EXPECT_FALSE (vectors.hasLocalSweep (engine, "1.0/3"));
}

TEST_F (VectorsTableTest, aVectorOfTheWrongLengthOrWithAValueThatIsNoFiniteNumberIsRefusedAndTheOtherStillWritten)
{
    auto& vectors = *library->getVectorsTable();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    const juce::Uuid item;
    const auto withValue = [] (float value)
    {
        std::vector<float> values (192, 1.0f);
        values[100] = value;
        return values;
    };
    struct Case
    {
        const char* name;
        std::vector<float> harmony;
        const char* warning;
    };
    const Case cases[] = {
        {"one value short", std::vector<float> (191, 1.0f),
         "VectorsTable: vector length does not match the engine's dimension, skipped"},
        {"infinity", withValue (std::numeric_limits<float>::infinity()),
         "VectorsTable: vector holds a value that is no finite float, skipped"},
        {"not a number", withValue (std::numeric_limits<float>::quiet_NaN()),
         "VectorsTable: vector holds a value that is no finite float, skipped"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto warningsBefore = world.logLinesWith (c.warning).size();
        const auto written =
            vectors.writeServerVectors (7, item, engine,
                                        {{VectorsTable::harmony, VectorsTable::ok, "h", c.harmony},
                                         {VectorsTable::rhythm, VectorsTable::ok, "r", std::vector<float> (704, 1.0f)},
                                         {VectorsTable::harmony, VectorsTable::pending, {}, {}}});
        ASSERT_EQ (written.size(), 1u);
        EXPECT_EQ (written[0].feature, VectorsTable::rhythm);
        EXPECT_EQ (written[0].rowId, 7);
        EXPECT_EQ (world.logLinesWith (c.warning).size(), warningsBefore + 1);
    }
}

TEST (VectorClusterIndexProgressTest, describeJoinsTheSlicesChanges)
{
    struct Case
    {
        VectorClusterIndex::Progress progress;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{12, 0, true, false}, "topped up 12 rows"},
        {{3, 4, false, true}, "topped up 3 rows; assigned 4 rows to the set being built; switched the active set"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.progress.describe(), c.expected);
}
