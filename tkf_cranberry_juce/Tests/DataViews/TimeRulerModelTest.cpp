/*
 * Checks the tick grid, the interval choice, the label text and the label cache of the ruler model
 * against tables worked out by hand. Interval and label rules are static and are called directly;
 * grids come from a model instance whose hit and miss counters show how many labels had to be
 * formatted. Calls that might loop without end go through a worker thread, so that a hang becomes
 * a reported failure.
 */
#include "DataViews/TimeRulerModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

using tkf::TimeRulerModel;

namespace
{
/** Runs the call on a worker; if it never returns the test fails and the program ends, since
    a loop that does not end cannot be joined. Not a timing check: the wait is generous. */
void expectReturns (const std::function<void()>& call)
{
    std::promise<void> done;
    auto finished = done.get_future();
    // The lambda holds references to locals of this function, so the function may not return while
    // the worker runs: it either joins the worker or ends the program.
    std::thread worker (
        [&]
        {
            call();
            done.set_value();
        });
    if (finished.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the call never returned";
        // _Exit need not write out buffered streams, so the failure text is flushed first or it
        // could be lost.
        std::fflush (nullptr);
        std::_Exit (1);
    }
    worker.join();
}

struct Tick
{
    double position;
    bool major;
    const char* label;
};
} // namespace

TEST (TimeRulerModelTest, gridsHaveTheWorkedOutTicksAndLabels)
{
    struct Case
    {
        int width;
        double start, length;
        int expectedTicks;
        double step;
        std::vector<Tick> majors;
    };
    // First row: 800 / 80 allows 10 intervals, so 100 s gets 10 s majors and quarter steps of 2.5
    // s, which makes 40 ticks. In the third row 10 s could have five intervals, yet the interval
    // is 10 s, as no 2 s one exists. Labels show milliseconds at the 1 s and 0.1 s intervals but
    // not at 10 s.
    const Case cases[] = {
        {800, 0, 100, 40, 2.5, {{0, true, "0m00s"}, {10, true, "0m10s"}, {90, true, "1m30s"}}},
        {200, 59, 2, 8, 0.25, {{59, true, "0m59.000s"}, {60, true, "1m00.000s"}}},
        {400, 0, 10, 4, 2.5, {{0, true, "0m00s"}}},
        {400, 0, 0.4, 16, 0.025, {{0.1, true, "0m00.100s"}}},
    };
    TimeRulerModel model;
    for (auto& row : cases)
    {
        SCOPED_TRACE (row.width);
        const auto grid = model.getGrid (row.width, row.start, row.length);
        ASSERT_EQ (grid.ticks.size(), row.expectedTicks);
        EXPECT_TRUE (grid.text.isEmpty());
        int majors = 0;
        for (int i = 0; i < grid.ticks.size(); ++i)
        {
            const auto& tick = grid.ticks.getReference (i);
            EXPECT_NEAR (tick.position, row.start + i * row.step, 1e-9);
            majors += tick.major ? 1 : 0;
            // Holds because each start in the table is a multiple of its major interval, so tick 0
            // is a major one.
            EXPECT_EQ (tick.major, i % 4 == 0) << i;
            for (auto& expected : row.majors)
                if (std::abs (expected.position - tick.position) < 1e-9)
                {
                    EXPECT_TRUE (tick.major);
                    EXPECT_EQ (tick.label, expected.label);
                }
        }
        EXPECT_EQ (majors, (row.expectedTicks + 3) / 4);
    }
    // Minor ticks are labelled too (the ruler does not draw them).
    EXPECT_EQ (model.getGrid (400, 0, 10).ticks[1].label, "0m02s");
}

TEST (TimeRulerModelTest, intervalIsTheFirstRoundOneThatFits)
{
    struct Case
    {
        double length;
        int maxIntervals;
        double expected;
    };
    // The interval is the smallest that needs no more than the allowed count. 100 s in at most 3
    // skips 10 s (10 intervals) and takes 60 s; 0.005 s in 5 fits 0.001 s exactly. A length of
    // zero gives the smallest interval.
    const Case cases[] = {
        {0.005, 5, 0.001}, {0.4, 5, 0.1},   {100, 10, 10},   {100, 3, 60},
        {5000, 1, 6000},   {1.0e5, 1, 6e5}, {1.0e6, 2, 6e5}, {0, 1, 0.001},
    };
    for (auto& row : cases)
        EXPECT_DOUBLE_EQ (TimeRulerModel::getIntervalInSeconds (row.length, row.maxIntervals), row.expected)
            << row.length;
}

TEST (TimeRulerModelTest, labelsReadHoursMinutesSecondsAndMilliseconds)
{
    struct Case
    {
        double seconds;
        bool withMs;
        const char* expected;
    };
    // Rounding to whole milliseconds comes before the split into units, so 59.9996 carries over to
    // 1m00s. Without milliseconds the rest is then cut off, not rounded: -59.5 reads -0m59s.
    const Case cases[] = {
        {7261.007, true, "2h1m01.007s"}, {-59.5, false, "-0m59s"},       {0.0005, true, "0m00.001s"},
        {3600, false, "1h0m00s"},        {3725.25, true, "1h2m05.250s"}, {-1.5, true, "-0m01.500s"},
        {59.9996, false, "1m00s"},       {-0.0004, true, "0m00.000s"}, // rounds to zero: no sign
    };
    for (auto& row : cases)
        EXPECT_EQ (TimeRulerModel::getLabelForPosition (row.seconds, row.withMs), row.expected) << row.seconds;
}

TEST (TimeRulerModelTest, labelCacheFormatsEachMillisecondOncePerFlag)
{
    TimeRulerModel model;
    EXPECT_EQ (model.getLabelForPositionUsingCache (10.0, false), "0m10s");
    EXPECT_EQ (model.getLabelForPositionUsingCache (10.0004, false), "0m10s"); // same whole millisecond
    EXPECT_EQ (model.getLabelForPositionUsingCache (10.0, true), "0m10.000s");
    EXPECT_EQ (model.getCacheCounts().misses, 2);
    EXPECT_EQ (model.getCacheCounts().hits, 1);

    // Scrolling by a whole tick formats only the tick that is new.
    model.getGrid (800, 0, 100);
    // The first grid cached 0 to 97.5 s. The next one runs from 2.5 to 100 s, so 39 of its 40
    // labels are found and only the one for 100 s is new.
    const auto before = model.getCacheCounts();
    model.getGrid (800, 2.5, 100);
    EXPECT_EQ (model.getCacheCounts().misses - before.misses, 1);
    EXPECT_EQ (model.getCacheCounts().hits - before.hits, 39);

    // The timer empties the cache but leaves the counters alone, so the next lookup is the second
    // miss since the snapshot: one from the scroll and one from here.
    model.timerCallback();
    EXPECT_EQ (model.getCachedLabelCount(), 0u);
    model.getLabelForPositionUsingCache (10.0, true);
    EXPECT_EQ (model.getCacheCounts().misses - before.misses, 2);
}

// A ruler narrower than one label used to find no interval; at huge positions a small step
// used to add nothing, so the tick loop never ended.
TEST (TimeRulerModelTest, narrowRulersAndHugePositionsGiveFiniteGrids)
{
    struct Case
    {
        int width;
        double start, length;
    };
    // Near 1e17 neighbouring doubles are 16 apart, so adding a step of 2.5 leaves the position
    // unchanged. Widths of 50 and 0 give 0 when divided by 80, which has to be raised to one
    // interval.
    const Case cases[] = {
        {50, 0, 10}, {0, 0, 10}, {800, 1.0e17, 10}, {50, 1.0e17, 1.0e3}, {800, -1.0e17, 10},
    };
    for (auto& row : cases)
    {
        SCOPED_TRACE (row.start);
        TimeRulerModel model;
        tkf::DataViewRulerModel::Grid grid;
        expectReturns ([&] { grid = model.getGrid (row.width, row.start, row.length); });
        // The upper bound is four ticks an interval plus a margin of 8: 48 for a width of 800 and
        // 12 for a width of 50.
        const int maxIntervals = std::max (1, row.width / 80);
        EXPECT_GE (grid.ticks.size(), 1);
        EXPECT_LE (grid.ticks.size(), 4 * maxIntervals + 8);
        for (auto& tick : grid.ticks)
            EXPECT_TRUE (std::isfinite (tick.position));
    }
    TimeRulerModel model;
    EXPECT_EQ (model.getGrid (50, 0, 10).ticks.size(), 4); // one 10 s interval
    EXPECT_TRUE (model.getGrid (800, 5, 0).ticks.isEmpty());
    // Only the return is checked here; what the grid holds for an infinite length is left open.
    expectReturns ([&] { model.getGrid (800, 0, std::numeric_limits<double>::infinity()); });
}
