#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tkf
{
/** The data of one channel as the data views draw it, supplied by the application: one point
    (minimum, maximum, colour) per pixel column for any start position and column width.
    Called on the message thread while painting.
*/
class DataViewSource
{
public:
    struct DataPoint
    {
        float minimum = 0.0f, maximum = 0.0f;
        juce::Colour colour;
    };

    virtual ~DataViewSource() = default;

    /** Appends count points to the (empty) vector; point i covers the positions from
        start + i × positionsPerColumn to the next column. Appending fewer is allowed: the
        views draw what they were given. */
    virtual void getDataPoints (double start, double positionsPerColumn, std::vector<DataPoint>& points, int count) = 0;
    /** True selects the zoomed-in drawing (short segments per column) for the column width. */
    virtual bool isZoomedIn (double positionsPerColumn) = 0;
    /** Lets the source drop what it prepared for drawing; the views never call it. */
    virtual void releaseResources() {}
    /** Changes whenever the data changes; -1 for a source that never reports changes. */
    virtual int getChangeCount() = 0;
    /** The title of the vertical axis. */
    virtual juce::String getName() = 0;
    virtual double getMaximumValue() = 0;
    virtual double getMinimumValue() = 0;
};
} // namespace tkf
