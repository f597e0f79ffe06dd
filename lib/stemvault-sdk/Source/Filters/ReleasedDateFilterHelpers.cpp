/*
 * Turns a slider position into the start and end of a date filter. The position is interpolated
 * between two neighbouring breakpoints, the result is cut to whole seconds, and the first
 * quantisation zone that holds it widens it to a day or a month, with the calendar year as
 * fallback. Breakpoints and zones both depend on the present, so the same `now` has to be passed
 * through a whole calculation.
 */
#include "Filters/ReleasedDateFilterHelpers.h"

#include <cmath>

namespace svsdk::ReleasedDateFilterHelpers
{
namespace
{
// 64-bit because the callers' products outgrow an int: 365 days are 31,536,000,000 ms.
constexpr juce::int64 millisPerDay = 86400 * 1000;

// A far negative position extends the first segment without bound; this keeps the moment a
// representable date (about 1200 BC to 5100 AD) instead of overflowing.
constexpr double maxSeconds = 1.0e11;

const char* const monthNames[12] { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

// The month counts from 0, as in juce::Time, and the final true selects local time.
juce::Time localMoment (int year, int month, int day, int hours, int minutes, int seconds, int millis)
{
    return { year, month, day, hours, minutes, seconds, millis, true };
}

juce::Time startOfDay (juce::Time t)
{
    return localMoment (t.getYear(), t.getMonth(), t.getDayOfMonth(), 0, 0, 0, 0);
}

// Rebuilt from calendar fields instead of adding 24 hours, so it also holds on days when the
// clocks change.
juce::Time endOfDay (juce::Time t)
{
    return localMoment (t.getYear(), t.getMonth(), t.getDayOfMonth(), 23, 59, 59, 999);
}

// Breaks and interpolated moments are kept as whole seconds held in a 32-bit float, as the
// slider has always stored them; near the present that is a step of 128 seconds.
double secondsAsStored (juce::Time t)
{
    return (double) (float) (t.toMilliseconds() / 1000);
}

juce::String monthName (juce::Time t)
{
    return monthNames[t.getMonth()];
}
} // namespace

// Positions must ascend, because the lookup takes the first break at or above the position. Month
// 1 in the first entry is February.
std::array<std::pair<double, double>, 7> getBreaks (juce::Time now)
{
    const auto daysAgo = [now] (int days) { return secondsAsStored (now - juce::RelativeTime::days (days)); };
    return { {
        { 0.0, secondsAsStored (localMoment (2005, 1, 1, 0, 0, 0, 0)) },
        { 0.5, daysAgo (365) },
        { 0.6, daysAgo (180) },
        { 0.7, daysAgo (90) },
        { 0.8, daysAgo (30) },
        { 0.9, daysAgo (7) },
        { 1.0, secondsAsStored (now) },
    } };
}

std::array<std::pair<double, double>, 7> getBreaks()
{
    return getBreaks (juce::Time::getCurrentTime());
}

std::pair<juce::int64, juce::int64> from01ToQuantizedTimeRangeInSecs (double position, juce::Time now)
{
    const auto breaks = getBreaks (now);
    // Stays in place when no break matches: a comparison with NaN is false for each of them.
    juce::Time moment (1000);

    for (size_t i = 1; i < breaks.size(); ++i)
    {
        if (position <= breaks[i].first)
        {
            const auto& lo = breaks[i - 1];
            const auto& hi = breaks[i];
            // Position 0.85 lies halfway between 30 and 7 days ago, so it gives about 18.5 days
            // ago.
            const auto seconds = lo.second + (position - lo.first) / (hi.first - lo.first) * (hi.second - lo.second);
            // The clamp has to come before the integer cast, and the multiplication then runs in
            // 64 bits.
            moment = juce::Time ((juce::int64) (float) juce::jlimit (-maxSeconds, maxSeconds, seconds) * 1000);
            break;
        }
    }

    const auto range = getQuantizedTimeRange (moment, now);
    // Whole seconds drop the milliseconds of a day or month end: 23:59:59.999 becomes 23:59:59.
    return { range.first.toMilliseconds() / 1000, range.second.toMilliseconds() / 1000 };
}

std::pair<juce::int64, juce::int64> from01ToQuantizedTimeRangeInSecs (double position)
{
    return from01ToQuantizedTimeRangeInSecs (position, juce::Time::getCurrentTime());
}

TimeRange getQuantizedTimeRange (juce::Time moment, juce::Time now)
{
    // The narrowest zone must come first, since the 365-day zone also holds the last 30 days. A
    // moment after today matches neither and gets its year.
    for (const auto& zone : getQuantizationZones())
        if (isWithinLastNDays (moment, zone.days, now))
            return zone.range (moment);

    const auto year = moment.getYear();
    return { localMoment (year, 0, 1, 0, 0, 0, 0), localMoment (year, 11, 31, 23, 59, 59, 0) };
}

TimeRange getQuantizedTimeRange (juce::Time moment)
{
    return getQuantizedTimeRange (moment, juce::Time::getCurrentTime());
}

std::vector<QuantisationZone> getQuantizationZones()
{
    return {
        { 30,
          [] (juce::Time t) { return TimeRange { startOfDay (t), endOfDay (t) }; },
          [] (juce::Time t) { return juce::String (t.getDayOfMonth()) + " " + monthName (t) + " " + juce::String (t.getYear()); } },
        { 365,
          [] (juce::Time t) { return getMonthStartAndEnd (t); },
          [] (juce::Time t) { return monthName (t) + " " + juce::String (t.getYear()); } },
    };
}

TimeRange getMonthStartAndEnd (juce::Time moment)
{
    const auto year = moment.getYear();
    const auto month = moment.getMonth();
    return { localMoment (year, month, 1, 0, 0, 0, 0),
             localMoment (year, month, nDaysInMonth (year, month), 23, 59, 59, 999) };
}

int nDaysInMonth (int year, int month)
{
    static constexpr int days[2][12] { { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 },
                                       { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 } };
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The clamp keeps an out-of-range month inside the table; 12 reads as December.
    return days[leap ? 1 : 0][juce::jlimit (0, 11, month)];
}

bool isWithinLastNDays (juce::Time moment, int n, juce::Time now)
{
    // Both ends are widened to whole days, so n = 30 spans 31 dates: on 31 January it reaches back
    // to 1 January, 00:00.
    const auto from = now - juce::RelativeTime::milliseconds ((juce::int64) n * millisPerDay);
    return moment >= startOfDay (from) && moment <= endOfDay (now);
}

bool isWithinLastNDays (juce::Time moment, int n)
{
    return isWithinLastNDays (moment, n, juce::Time::getCurrentTime());
}
} // namespace svsdk::ReleasedDateFilterHelpers
