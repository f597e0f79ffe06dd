/*
 * Checks how a slider position from 0 to 1 becomes a release date range in whole seconds. The
 * position is placed between breaks that run from 2005 to now, and the moment found there is
 * widened to its day, month or year depending on how far back it lies. The fixture fixes the time
 * zone and the current moment before each test, and the tests hand that moment to the helpers that
 * depend on it.
 */
#include "Filters/ReleasedDateFilterHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace helpers = svsdk::ReleasedDateFilterHelpers;

namespace
{
// Months count from 0 as in juce::Time, so local (2024, 5, 15) is 15 June.
juce::Time local (int year, int month, int day, int hours = 0, int minutes = 0, int seconds = 0, int millis = 0)
{
    return { year, month, day, hours, minutes, seconds, millis, true };
}

// The integer division drops the milliseconds, so range ends of 23:59:59.999 and 23:59:59 give the
// same second.
juce::int64 secs (juce::Time t)
{
    return t.toMilliseconds() / 1000;
}
} // namespace

/** Pins the local time zone to Central European time (with its summer time) and "now" to
    15 June 2024, 15:00 local, so that calendar results do not depend on the machine. */
class ReleasedDateFilterHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The text is copied into a String because a later setenv may invalidate the pointer that
        // getenv returned.
        if (const char* tz = std::getenv ("TZ"))
            savedTimeZone = tz;
        setenv ("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // The C library reads TZ again here. This has to come before now is built, since local
        // depends on the zone.
        tzset();
        now = local (2024, 5, 15, 15);
    }

    void TearDown() override
    {
        if (savedTimeZone.isNotEmpty())
            setenv ("TZ", savedTimeZone.toRawUTF8(), 1);
        else
            unsetenv ("TZ");
        tzset();
    }

    juce::String savedTimeZone;
    juce::Time now;
};

TEST_F (ReleasedDateFilterHelpersTest, positionsGiveTheirQuantisedRanges)
{
    struct Case
    {
        double position;
        juce::Time start;
        juce::Time end;
    };
    const Case cases[] = {
        { 0.0, local (2005, 0, 1), local (2005, 11, 31, 23, 59, 59) },
        { 0.25, local (2014, 0, 1), local (2014, 11, 31, 23, 59, 59) }, // halfway from 2005 to a year ago
        { 0.75, local (2024, 3, 1), local (2024, 3, 30, 23, 59, 59) },  // 60 days back: that month
        { 0.85, local (2024, 4, 28), local (2024, 4, 28, 23, 59, 59) }, // 18.5 days back: that day
        { 0.95, local (2024, 5, 12), local (2024, 5, 12, 23, 59, 59) }, // 3.5 days back
        { 1.0, local (2024, 5, 15), local (2024, 5, 15, 23, 59, 59) },
    };
    // The row for 0.75 sits halfway between the breaks at 0.7 and 0.8, which are 90 and 30 days
    // back. 60 days before 15 June is 16 April, and the month zone widens that to all of April.
    for (const auto& c : cases)
    {
        const auto [start, end] = helpers::from01ToQuantizedTimeRangeInSecs (c.position, now);
        EXPECT_EQ (start, secs (c.start)) << c.position;
        EXPECT_EQ (end, secs (c.end)) << c.position;
    }
}

// 1.5 lies past the last break and NaN compares false with every number, so neither falls between
// two breaks. The expected range is the local year around second 0, which starts at -3600 because
// the zone is one hour ahead of UTC.
TEST_F (ReleasedDateFilterHelpersTest, positionsBeyondTheSliderGiveTheYearOf1970)
{
    ASSERT_EQ (secs (local (1970, 0, 1)), -3600); // the zone is pinned
    const auto expected = std::make_pair (secs (local (1970, 0, 1)), secs (local (1970, 11, 31, 23, 59, 59)));
    EXPECT_EQ (helpers::from01ToQuantizedTimeRangeInSecs (1.5, now), expected);
    EXPECT_EQ (helpers::from01ToQuantizedTimeRangeInSecs (std::numeric_limits<double>::quiet_NaN(), now), expected);
}

TEST_F (ReleasedDateFilterHelpersTest, farNegativePositionStillGivesAYear)
{
    const auto [start, end] = helpers::from01ToQuantizedTimeRangeInSecs (-1.0e30, now);
    EXPECT_LT (start, end);
    EXPECT_LT (end, secs (local (2005, 0, 1)));
}

TEST_F (ReleasedDateFilterHelpersTest, breaksRunFrom2005ToNowInStoredSeconds)
{
    const auto breaks = helpers::getBreaks (now);
    const double positions[] = { 0.0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 };
    const int daysBack[] = { 0, 365, 180, 90, 30, 7, 0 };
    for (size_t i = 0; i < breaks.size(); ++i)
    {
        EXPECT_EQ (breaks[i].first, positions[i]);
        const auto moment = i == 0 ? local (2005, 1, 1) : now - juce::RelativeTime::days (daysBack[i]);
        // The breaks are rounded to float. Around 1.7e9 seconds neighbouring floats are 128 apart,
        // so a break may be up to 64 seconds off the exact moment.
        EXPECT_EQ (breaks[i].second, (double) (float) secs (moment)) << i;
    }
}

TEST_F (ReleasedDateFilterHelpersTest, zonesCoverTheLastMonthByDayAndTheLastYearByMonth)
{
    // Distance is counted in calendar days, whatever the hour: 16 May is 30 days before 15 June
    // and keeps its own day, while 15 May is 31 days back and widens to May. A moment after the
    // end of today belongs to neither zone and gets its whole year.
    const auto thirtyDaysAgo = local (2024, 4, 16);
    const auto thirtyOneDaysAgo = local (2024, 4, 15);
    const auto tomorrow = local (2024, 5, 16, 0, 0, 0, 1);

    EXPECT_EQ (helpers::getQuantizedTimeRange (thirtyDaysAgo, now),
               std::make_pair (thirtyDaysAgo, local (2024, 4, 16, 23, 59, 59, 999)));
    EXPECT_EQ (helpers::getQuantizedTimeRange (thirtyOneDaysAgo, now),
               std::make_pair (local (2024, 4, 1), local (2024, 4, 31, 23, 59, 59, 999)));
    EXPECT_EQ (helpers::getQuantizedTimeRange (tomorrow, now),
               std::make_pair (local (2024, 0, 1), local (2024, 11, 31, 23, 59, 59)));
    EXPECT_TRUE (helpers::isWithinLastNDays (local (2024, 5, 15, 23, 59, 59, 999), 0, now));
    EXPECT_FALSE (helpers::isWithinLastNDays (local (2024, 4, 16) - juce::RelativeTime::milliseconds (1), 30, now));
}

TEST_F (ReleasedDateFilterHelpersTest, zonesLabelTheirRanges)
{
    const auto zones = helpers::getQuantizationZones();
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0].days, 30);
    EXPECT_EQ (zones[1].days, 365);
    EXPECT_EQ (zones[0].label (local (2024, 0, 5, 10)), "5 Jan 2024");
    EXPECT_EQ (zones[1].label (local (2024, 0, 5, 10)), "Jan 2024");
}

// Month 1 is February. 1900 and 2100 divide by 100 but not by 400 and get 28 days, while 2000
// divides by 400 and gets 29.
TEST_F (ReleasedDateFilterHelpersTest, monthsFollowTheGregorianLeapYears)
{
    const std::tuple<int, int, int> cases[] = {
        { 2000, 1, 29 }, { 2024, 1, 29 }, { 1900, 1, 28 }, { 2023, 1, 28 },
        { 2100, 1, 28 }, { 2023, 3, 30 }, { 2023, 11, 31 }, { 2023, 0, 31 },
    };
    for (const auto& [year, month, days] : cases)
        EXPECT_EQ (helpers::nDaysInMonth (year, month), days) << year << "-" << month;

    EXPECT_EQ (helpers::getMonthStartAndEnd (local (2024, 1, 29, 13)),
               std::make_pair (local (2024, 1, 1), local (2024, 1, 29, 23, 59, 59, 999)));
}
