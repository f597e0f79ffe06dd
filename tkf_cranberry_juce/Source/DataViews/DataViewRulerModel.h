#pragma once

#include "DataViewSnapLocationProvider.h"

namespace tkf
{
/** What a ruler shows: the ticks and labels for a stretch of positions at a pixel width.
    Not owned by the ruler that draws it. Message thread only.
    @see TimeRulerModel, DataViewRuler
*/
class DataViewRulerModel : public DataViewSnapLocationProvider
{
public:
    struct GridTick
    {
        double position = 0.0;
        bool major = false;
        juce::String label;
    };

    struct Grid
    {
        juce::Array<GridTick> ticks; ///< in ascending position
        juce::String text;
    };

    /** A model offers no snap locations of its own; the ruler offers its ticks. */
    std::optional<double> getClosestMarkerTo (double, Direction) override { return std::nullopt; }

    /** The ticks for [start, start + length) on a ruler that is width pixels wide. */
    virtual Grid getGrid (int width, double start, double length) = 0;
};
} // namespace tkf
