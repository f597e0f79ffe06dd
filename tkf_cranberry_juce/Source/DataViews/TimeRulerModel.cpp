#include "TimeRulerModel.h"

#include <algorithm>
#include <cmath>

namespace tkf
{
namespace
{
constexpr int pixelsPerLabel = 80;
constexpr int ticksPerInterval = 4;
constexpr int cacheLifetimeMs = 30000;

/** Rounded half away from zero; positions beyond the 64-bit range are held at its edge so
    that the label code never negates the smallest integer. */
std::int64_t toWholeMilliseconds (double seconds)
{
    const double ms = seconds * 1000.0;
    if (std::isnan (ms))
        return 0;
    constexpr double limit = 9.0e18;
    return std::llround (std::clamp (ms, -limit, limit));
}
} // namespace

TimeRulerModel::TimeRulerModel()
{
    startTimer (cacheLifetimeMs);
}

TimeRulerModel::~TimeRulerModel()
{
    stopTimer();
}

double TimeRulerModel::getIntervalInSeconds (double length, int maxIntervals)
{
    for (double interval : {0.001, 0.01, 0.1, 1.0, 10.0, 30.0, 60.0, 300.0, 600.0, 3000.0, 6000.0})
        if (maxIntervals >= length / interval)
            return interval;
    // 600 times a power of ten; an infinite or NaN length finds none and ends at infinity.
    double interval = 60000.0;
    while (std::isfinite (interval) && ! (maxIntervals >= length / interval))
        interval *= 10.0;
    return interval;
}

DataViewRulerModel::Grid TimeRulerModel::getGrid (int width, double start, double length)
{
    // A ruler narrower than one label still gets one interval (else no interval fits).
    const int maxIntervals = std::max (1, width / pixelsPerLabel);
    const double interval = getIntervalInSeconds (length, maxIntervals);
    const double step = interval / ticksPerInterval;
    // No legitimate grid has more ticks than this; the bound also ends a loop that cannot move.
    const int maxTicks = ticksPerInterval * maxIntervals + 8;

    Grid grid;
    const double end = start + length;
    double t = std::ceil (start / step) * step;
    while (t < end && grid.ticks.size() < maxTicks)
    {
        const bool major = std::fmod (std::floor (t / step + 0.5), (double) ticksPerInterval) == 0.0;
        grid.ticks.add ({t, major, getLabelForPositionUsingCache (t, step < 1.0)});
        const double next = t + step;
        if (! (next > t)) // at large positions a small step no longer adds anything
            break;
        t = next;
    }
    return grid;
}

juce::String TimeRulerModel::getLabelForPosition (double seconds, bool withMilliseconds)
{
    const std::int64_t ms = toWholeMilliseconds (seconds);
    const std::int64_t magnitude = ms < 0 ? -ms : ms;
    juce::String text;
    if (ms < 0)
        text << "-";
    if (magnitude >= 3600000)
        text << juce::String (magnitude / 3600000) << "h";
    text << juce::String ((magnitude / 60000) % 60) << "m";
    text << juce::String ((magnitude / 1000) % 60).paddedLeft ('0', 2);
    if (withMilliseconds)
        text << "." << juce::String (magnitude % 1000).paddedLeft ('0', 3);
    return text << "s";
}

juce::String TimeRulerModel::getLabelForPositionUsingCache (double seconds, bool withMilliseconds)
{
    auto& cache = withMilliseconds ? withMs : withoutMs;
    const auto key = toWholeMilliseconds (seconds);
    if (auto found = cache.find (key); found != cache.end())
    {
        ++counts.hits;
        return found->second;
    }
    ++counts.misses;
    return cache.emplace (key, getLabelForPosition (seconds, withMilliseconds)).first->second;
}

void TimeRulerModel::timerCallback()
{
    withMs.clear();
    withoutMs.clear();
}
} // namespace tkf
