#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

/** The release-date and added-date sliders: a position 0..1 maps to a moment through breakpoints
    that grow finer towards the present, and the moment is widened to its day, month or year.
    Moments are milliseconds since 1970 UTC; calendar fields are read in local time.

    Every function that needs the present has a form taking it explicitly, so that one call sees
    one consistent "now" and tests can pin it; the short forms read the clock. All are stateless
    and safe on any thread. */
namespace svsdk::ReleasedDateFilterHelpers
{
using TimeRange = std::pair<juce::Time, juce::Time>;

struct QuantisationZone
{
    /** The zone holds moments within the last this many days. */
    int days;
    std::function<TimeRange (juce::Time)> range;
    std::function<juce::String (juce::Time)> label;
};

/** Seven (position, seconds since 1970 UTC) pairs, from 1 February 2005 at position 0 to now at 1. */
std::array<std::pair<double, double>, 7> getBreaks (juce::Time now);
std::array<std::pair<double, double>, 7> getBreaks();

/** The quantised range of a slider position as (start, end) in whole seconds. Positions above 1
    and NaN give the year holding 1970-01-01 00:00:01 UTC. */
std::pair<juce::int64, juce::int64> from01ToQuantizedTimeRangeInSecs (double position, juce::Time now);
std::pair<juce::int64, juce::int64> from01ToQuantizedTimeRangeInSecs (double position);

/** The day (last 30 days), month (last 365 days) or calendar year of a moment. */
TimeRange getQuantizedTimeRange (juce::Time moment, juce::Time now);
TimeRange getQuantizedTimeRange (juce::Time moment);

/** The day zone, then the month zone. */
std::vector<QuantisationZone> getQuantizationZones();

/** First day of the moment's month at 00:00:00.000 to its last day at 23:59:59.999, local time. */
TimeRange getMonthStartAndEnd (juce::Time moment);

/** Days in a month (0 to 11) of a Gregorian year. */
int nDaysInMonth (int year, int month);

/** True when the moment lies between the start of the day n days ago and the end of today. */
bool isWithinLastNDays (juce::Time moment, int n, juce::Time now);
bool isWithinLastNDays (juce::Time moment, int n);
} // namespace svsdk::ReleasedDateFilterHelpers
