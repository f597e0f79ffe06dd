/*
 * Checks how the controller picks a snapped position from its providers. Providers that are alive
 * and enabled give their closest location in the wanted direction, answers farther away than 5% of
 * the shown width are dropped, and the nearest of the rest wins. If none is left, the position
 * comes back unchanged. Whether snapping happens at all depends on the global setting and Shift,
 * the latter read from a static source that the tests replace.
 */
#include "DataViews/DataViewController.h"

#include "DataViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using Direction = tkf::DataViewSnapLocationProvider::Direction;

namespace
{
/** [0, 100] showing [40, 60]: snapping reaches 1.0 (5% of the width). */
struct DataViewSnappingTest : ::testing::Test
{
    DataViewSnappingTest()
    {
        controller.setMaximumPosition (100);
        controller.setRangeShown (40, 60);
    }

    double snapped (double position, Direction direction = Direction::nearest)
    {
        return controller.getSnappedPosition (position, direction);
    }

    tkf::DataViewController controller;
};
} // namespace

TEST_F (DataViewSnappingTest, shiftInvertsTheGlobalSetting)
{
    // The location is 0.5 from the probe at 50 and within reach, so a result of 50.5 means
    // snapping was on and 50 means it was off.
    tkftest::FixedSnapProvider provider ({50.5});
    controller.addSnapProvider (&provider);
    struct Case
    {
        bool global;
        juce::ModifierKeys keys;
        double expected;
    };
    const Case cases[] = {
        {true, {}, 50.5},
        {true, juce::ModifierKeys::shiftModifier, 50.0},
        {false, {}, 50.0},
        {false, juce::ModifierKeys::shiftModifier, 50.5},
        {true, juce::ModifierKeys::ctrlModifier, 50.5}, // not a snap modifier
    };
    for (auto& row : cases)
    {
        tkftest::ScopedModifierKeys keys (row.keys);
        controller.setGlobalSnapEnabled (row.global);
        EXPECT_EQ (controller.isSnappingNow(), row.expected != 50.0);
        EXPECT_EQ (snapped (50), row.expected);
    }
    // Made after the loop, because the destructor of each row's holder clears the static source.
    tkftest::ScopedModifierKeys none ({});
    controller.setGlobalSnapEnabled (false);
    const int callsBefore = provider.calls;
    snapped (50);
    EXPECT_EQ (provider.calls, callsBefore); // snapping off asks no provider
}

TEST_F (DataViewSnappingTest, onlyLocationsWithinFivePercentOfTheWidthPull)
{
    tkftest::ScopedModifierKeys none ({});
    EXPECT_DOUBLE_EQ (controller.getMaxSnappingDistance(), 1.0);
    tkftest::FixedSnapProvider far ({51.5}), near ({49.2});
    controller.addSnapProvider (&far);
    // 51.5 is 1.5 away, beyond the reach of 1.0; the 49.2 added next is 0.8 away and pulls.
    EXPECT_EQ (snapped (50), 50.0);
    controller.addSnapProvider (&near);
    EXPECT_EQ (snapped (50), 49.2);
    EXPECT_EQ (snapped (51), 51.5); // within reach of the far one, and closer than the near one
}

TEST_F (DataViewSnappingTest, onATieTheProviderAddedFirstWins)
{
    tkftest::ScopedModifierKeys none ({});
    // Both are 0.5 from 50, so only the order of adding decides.
    tkftest::FixedSnapProvider below ({49.5}), above ({50.5});
    controller.addSnapProvider (&above);
    controller.addSnapProvider (&below);
    controller.addSnapProvider (&above); // already there: stays first
    EXPECT_EQ (snapped (50), 50.5);
    controller.removeSnapProvider (&above);
    controller.addSnapProvider (&above);
    // Removing and adding again has put above behind below.
    EXPECT_EQ (snapped (50), 49.5);
}

TEST_F (DataViewSnappingTest, destroyedAndDisabledProvidersAreSkipped)
{
    tkftest::ScopedModifierKeys none ({});
    // At 0.1 from 50 this is the nearest of the three, so it would win if its entry were still
    // used.
    auto gone = std::make_unique<tkftest::FixedSnapProvider> (std::vector<double>{50.1});
    tkftest::FixedSnapProvider disabled ({50.2}), kept ({50.6});
    controller.addSnapProvider (gone.get());
    controller.addSnapProvider (&disabled);
    controller.addSnapProvider (&kept);
    disabled.snapEnabled = false;
    // Destroyed while still registered, without a call to removeSnapProvider.
    gone.reset();
    EXPECT_EQ (snapped (50), 50.6);
    EXPECT_EQ (disabled.calls, 0);
    controller.addSnapProvider (&disabled); // drops the dead entry, keeps the rest
    disabled.snapEnabled = true;
    EXPECT_EQ (snapped (50), 50.2);
}

TEST_F (DataViewSnappingTest, directionsChooseTheSide)
{
    tkftest::ScopedModifierKeys none ({});
    tkftest::FixedSnapProvider provider ({49.5, 50.3, 51.2});
    controller.addSnapProvider (&provider);
    struct Case
    {
        double position;
        Direction direction;
        double expected;
    };
    // Forwards from 50.4 passes over 50.3, though that is only 0.1 away, and takes 51.2 at 0.8. A
    // location at the position itself counts, so 50.3 backwards stays 50.3.
    const Case cases[] = {
        {50.0, Direction::nearest, 50.3},   {50.0, Direction::backwards, 49.5},
        {50.0, Direction::forwards, 50.3},  {50.4, Direction::forwards, 51.2},
        {50.3, Direction::backwards, 50.3}, {49.0, Direction::backwards, 49.0}, // nothing before
        {52.5, Direction::forwards, 52.5},
    };
    for (auto& row : cases)
        EXPECT_EQ (snapped (row.position, row.direction), row.expected) << row.position << " " << row.direction;
}
