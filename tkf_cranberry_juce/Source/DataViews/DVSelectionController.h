#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tkf
{
class DataViewController;

/** The selection of a data view controller, owned by it: two ends (the start may lie after the
    end) and whether there is a selection at all. setStart and setEnd snap like the views'
    gestures; setSelectedRange (used by undo) does not. Every change tells the controller's
    listeners selectionChanged. Message thread only.
*/
class DVSelectionController
{
public:
    using PositionFilter = std::function<double (double)>;

    explicit DVSelectionController (DataViewController&);

    /** Passed every position given to the selection and every position read from it;
        empty for none. */
    void setPositionFilter (PositionFilter filter) { positionFilter = std::move (filter); }

    bool hasSelection() const noexcept { return active; }
    /** The filtered ends in ascending order. */
    juce::Range<double> getSelectedRange() const;
    /** The filtered start and end as they were set (the start may lie after the end). */
    double getStart() const { return filtered (start); }
    double getEnd() const { return filtered (end); }

    /** Moves the start (snapped); on an empty selection it sets both ends. */
    void setStart (double position);
    /** Moves the end (snapped); on an empty selection it sets both ends. */
    void setEnd (double position);
    /** Sets both ends and the flag as given, without snapping; the end is kept at or after the start. */
    void setSelectedRange (juce::Range<double>, bool hasSelection);
    /** Drops the selection (the ends stay); nothing when there is none. */
    void clearSelection();

private:
    double filtered (double position) const { return positionFilter ? positionFilter (position) : position; }
    void setEndPoint (double position, double& endPoint, double& otherEndPoint);

    PositionFilter positionFilter;
    bool active = false;
    DataViewController& controller;
    double start = 0.0, end = 0.0;

    JUCE_DECLARE_NON_COPYABLE (DVSelectionController)
};
} // namespace tkf
