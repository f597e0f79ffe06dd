/*
 * Stores two ends and an active flag, and notifies the controller once a change is complete.
 * Single-end moves share setEndPoint(), which filters, then snaps, then stores; reading filters
 * the stored ends again.
 */
#include "DVSelectionController.h"

#include "DataViewController.h"

namespace tkf
{
DVSelectionController::DVSelectionController (DataViewController& c) : controller (c) {}

juce::Range<double> DVSelectionController::getSelectedRange() const
{
    const double a = filtered (start), b = filtered (end);
    // The stored ends decide the order; the maximum keeps the range valid if the filter reverses
    // them.
    if (start < end)
        return {a, std::max (b, a)};
    return {b, std::max (a, b)};
}

void DVSelectionController::setStart (double position)
{
    setEndPoint (position, start, end);
}

void DVSelectionController::setEnd (double position)
{
    setEndPoint (position, end, start);
}

void DVSelectionController::setEndPoint (double position, double& endPoint, double& otherEndPoint)
{
    const double wanted = filtered (position);
    if (active && wanted == endPoint)
        return;
    endPoint = controller.getSnappedPosition (wanted, DataViewSnapLocationProvider::nearest);
    // clearSelection() leaves old ends behind, so a new selection must collapse both onto the
    // snapped point.
    if (! active)
        otherEndPoint = endPoint;
    active = true;
    controller.notifySelectionChanged();
}

void DVSelectionController::setSelectedRange (juce::Range<double> range, bool hasSelection)
{
    const double s = filtered (range.getStart());
    const double e = std::max (filtered (range.getEnd()), s);
    const auto current = getSelectedRange();
    // Compares in ascending order: ends stored as 8 and 3 already match a range of 3 to 8 and stay
    // reversed.
    if (current.getStart() == s && current.getEnd() == e && active == hasSelection)
        return;
    start = s;
    end = e;
    active = hasSelection;
    controller.notifySelectionChanged();
}
void DVSelectionController::clearSelection()
{
    if (! active)
        return;
    active = false;
    controller.notifySelectionChanged();
}
} // namespace tkf
