#include "Databases/Products/ProductInformationDatabase.h"

#include "ItemDatabaseTestWorld.h"

#include <gtest/gtest.h>

class ProductInformationDatabaseTest : public ::testing::Test
{
protected:
    svtest::ItemDatabaseTestWorld world;
    ProductInformationDatabase products{world.fileNamed ("pid.db")};
};

TEST_F (ProductInformationDatabaseTest, releaseTimesAreReadAtFixedPositionsAsLocalTime)
{
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (products.getDatabase(),
                                                     "create table products (id INTEGER UNIQUE, releasedAt TEXT)"));
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        products.getDatabase(), "insert into products values (1, '2019-07-05T10:20:30Z'), (2, '2019-07-05 10:20:30 "
                                "later'), (3, ''), (4, NULL), (5, '2019-7-x')"));

    const auto expected = juce::Time (2019, 6, 5, 10, 20, 30, 0, true);
    const std::vector<std::pair<int, juce::Time>> cases{
        {1, expected},       {2, expected},        {3, juce::Time (0)},
        {4, juce::Time (0)}, {99, juce::Time (0)}, {-1, juce::Time (0)},
    };
    for (const auto& [id, time] : cases)
        EXPECT_EQ (ProductInformationDatabase::Record (products, id).getReleasedAtAsTime(), time) << id;

    // Unreadable digits read as 0: month 7, day 0 is 30 June.
    EXPECT_EQ (ProductInformationDatabase::Record (products, 5).getReleasedAtAsTime(),
               juce::Time (2019, 6, 0, 0, 0, 0, 0, true));
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getField ("id"), "1");
}

TEST_F (ProductInformationDatabaseTest, beforeTheFirstSyncThereIsNoTableAndNothingIsFound)
{
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getReleasedAtAsTime(), juce::Time (0));
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getField ("title"), "");
}

TEST_F (ProductInformationDatabaseTest, theFileFollowsTheServerSelection)
{
    const std::vector<std::pair<int, juce::String>> cases{{0, "pid"},       {1, "pid_staging"}, {2, "pid_dev"},
                                                          {3, "pid_local"}, {7, "pid"},         {-1, "pid"}};
    for (const auto& [selection, name] : cases)
        EXPECT_EQ (ProductInformationDatabase::baseNameForServerSelection (selection), name);
}
