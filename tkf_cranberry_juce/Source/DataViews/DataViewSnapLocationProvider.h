#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tkf
{
/** Anything that offers positions for the data views to snap to (rulers, ruler models, markers).

    The controller keeps weak references to its providers, so a provider may be destroyed while
    it is registered: snapping skips it from then on. Message thread only.
    @see DataViewController::getSnappedPosition
*/
class DataViewSnapLocationProvider
{
public:
    /** Where a snap location may lie. Implementations read any negative value as backwards and
        any positive value as forwards. */
    enum Direction : int
    {
        backwards = -1, ///< at or before the position
        nearest = 0,
        forwards = 1 ///< at or after the position
    };

    virtual ~DataViewSnapLocationProvider() { masterReference.clear(); }

    /** The location closest to the position in the given direction, or nothing when none qualifies. */
    virtual std::optional<double> getClosestMarkerTo (double position, Direction direction) = 0;

    /** A provider takes part in snapping only while this is true. */
    bool snapEnabled = true;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (DataViewSnapLocationProvider)
};
} // namespace tkf
