#pragma once

#include "DataViewRulerModel.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <map>

namespace tkf
{
/** The ruler model of a time axis in seconds: a label at most every 80 pixels on a round
    interval, four ticks per interval, labels "[-][Hh]Mm" + seconds + [".mmm"] + "s" with
    milliseconds when the ticks are less than a second apart.

    Labels are formatted through a cache per flag, keyed by whole milliseconds, so that
    scrolling formats only new tick positions; a timer empties the caches now and then to bound
    their growth. Message thread only.
*/
class TimeRulerModel : public DataViewRulerModel, private juce::Timer
{
public:
    /** How the label caches did since construction (what a benchmark or a test reads). */
    struct CacheCounts
    {
        std::int64_t hits = 0, misses = 0;
    };

    TimeRulerModel();
    ~TimeRulerModel() override;

    Grid getGrid (int width, double start, double length) override;

    /** The first round interval that gives at most maxIntervals labels over the length. */
    static double getIntervalInSeconds (double length, int maxIntervals);
    static juce::String getLabelForPosition (double seconds, bool withMilliseconds);
    juce::String getLabelForPositionUsingCache (double seconds, bool withMilliseconds);

    CacheCounts getCacheCounts() const noexcept { return counts; }
    size_t getCachedLabelCount() const noexcept { return withMs.size() + withoutMs.size(); }

    /** Empties both label caches (the timer calls it). */
    void timerCallback() override;

private:
    std::map<std::int64_t, juce::String> withMs, withoutMs;
    CacheCounts counts;
};
} // namespace tkf
