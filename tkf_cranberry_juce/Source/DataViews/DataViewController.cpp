/*
 * Keeps the shown range inside the content's limits and tells listeners when it changes. Methods
 * that move the range or its limits open a CallbackOnChange scope, write the raw values and let
 * the scope's destructor clamp them and notify. The pixel conversions, zooming and scrolling all
 * work from the same start and end. Cursor following shifts the range when the tracked cursor
 * leaves it, and several of the explicit moves turn following off. Snapping only reads the range,
 * to decide how far a marker may pull.
 */
#include "DataViewController.h"

#include "DVSelectionController.h"
#include "DataViewCursors.h"

#include <algorithm>
#include <cmath>

namespace tkf
{
namespace
{
// One source shared by all controllers. While it is empty, currentModifiers reads the real
// keyboard.
std::function<juce::ModifierKeys()>& modifierKeysSource()
{
    static std::function<juce::ModifierKeys()> source;
    return source;
}

juce::ModifierKeys currentModifiers()
{
    auto& source = modifierKeysSource();
    return source ? source() : juce::ModifierKeys::getCurrentModifiersRealtime();
}

/** Clamps with the lower bound tested first, so that an inverted pair of bounds still gives
    a defined answer (the lower one). */
double clampLowerFirst (double value, double lower, double upper)
{
    if (value < lower)
        return lower;
    if (value > upper)
        return upper;
    return value;
}

// Small but not zero, so after a reset the maximum still lies above the minimum and
// applyWidthLimits does not return early.
constexpr double resetSpan = 0.0000001;
} // namespace

// Remembers the range on entry, so values written and then clamped back to where they were cause
// no callback. Scopes may nest: each compares with its own entry values, so an inner and an outer
// one can both notify for one operation.
DataViewController::CallbackOnChange::CallbackOnChange (DataViewController& c)
    : controller (c), startAtBeginning (c.shownStart), endAtBeginning (c.shownEnd)
{
}

DataViewController::CallbackOnChange::~CallbackOnChange()
{
    controller.applyLimits();
    if (controller.shownStart != startAtBeginning || controller.shownEnd != endAtBeginning)
        controller.listeners.call ([] (Listener& l) { l.dataViewEndPointsChanged(); });
}

void DataViewController::setModifierKeysSource (std::function<juce::ModifierKeys()> source)
{
    modifierKeysSource() = std::move (source);
}

DataViewController::DataViewController() : DataViewController (nullptr) {}

DataViewController::DataViewController (juce::UndoManager* um)
    : undoManager (um), selection (std::make_unique<DVSelectionController> (*this))
{
}

// Defined here because destroying the unique_ptr needs the complete DVSelectionController type.
DataViewController::~DataViewController() = default;

void DataViewController::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void DataViewController::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void DataViewController::notifySelectionChanged()
{
    listeners.call ([] (Listener& l) { l.selectionChanged(); });
}

// Entries whose provider is gone read as null and are dropped first, so a call with null only
// tidies the list. A provider already listed is not added twice, which is why removal can stop at
// the first match.
void DataViewController::addSnapProvider (DataViewSnapLocationProvider* provider)
{
    snapProviders.erase (
        std::remove_if (snapProviders.begin(), snapProviders.end(), [] (auto& ref) { return ref.get() == nullptr; }),
        snapProviders.end());
    if (provider == nullptr)
        return;
    for (auto& ref : snapProviders)
        if (ref.get() == provider)
            return;
    snapProviders.emplace_back (provider);
}

void DataViewController::removeSnapProvider (DataViewSnapLocationProvider* provider)
{
    auto found = std::find_if (snapProviders.begin(), snapProviders.end(),
                               [provider] (auto& ref) { return ref.get() == provider; });
    if (found != snapProviders.end())
        snapProviders.erase (found);
}

// Fractions of the minimum-to-maximum span, not of the shown width. No scope is opened, so the
// shown range meets the new margins at the next change.
void DataViewController::setMargins (double before, double after) noexcept
{
    marginBefore = before;
    marginAfter = after;
}

juce::Range<double> DataViewController::getRangeShown() const noexcept
{
    return {shownStart, shownEnd};
}

// With 10 to 20 shown across 200 px, pixel 50 is 10 + 0.05 × 50 = 12.5, and getExactXForPosition
// turns 12.5 back into 50.
double DataViewController::getPositionAtX (double x, int width) const noexcept
{
    return shownStart + (shownEnd - shownStart) / width * x;
}

double DataViewController::getExactXForPosition (double position, int width) const noexcept
{
    return (position - shownStart) / ((shownEnd - shownStart) / width);
}

int DataViewController::getXForPosition (double position, int width) const noexcept
{
    const double x = getExactXForPosition (position, width);
    // An empty range divides by zero and gives infinity or NaN, which cannot be rounded to an int,
    // so pixel 0 stands in.
    return std::isfinite (x) ? juce::roundToInt (x) : 0;
}

void DataViewController::setRangeShown (juce::Range<double> range)
{
    setRangeShown (range.getStart(), range.getEnd());
}

void DataViewController::setRangeShown (double start, double end)
{
    CallbackOnChange scope (*this);
    shownStart = start;
    shownEnd = end;
}

void DataViewController::setMinimumPosition (double position)
{
    CallbackOnChange scope (*this);
    minimumPosition = position;
}

void DataViewController::setMaximumPosition (double position)
{
    CallbackOnChange scope (*this);
    maximumPosition = position;
}

void DataViewController::setMaximumShownTimeRange (double range)
{
    CallbackOnChange scope (*this);
    maximumShownTimeRange = range;
}

// With limits 0 and 100 and a marginBefore of 0.1, the view may start at -10.
double DataViewController::lowerBound() const noexcept
{
    return minimumPosition - (maximumPosition - minimumPosition) * marginBefore;
}

double DataViewController::upperBound() const noexcept
{
    // Never below the lower bound, even if the maximum lies under the minimum, so the two bounds
    // never cross.
    return std::max (maximumPosition + (maximumPosition - minimumPosition) * marginAfter, lowerBound());
}

// Corrects the width by moving the end and keeping the start. Without a positive content span it
// leaves the range alone.
void DataViewController::applyWidthLimits() noexcept
{
    if (! (maximumPosition > minimumPosition))
        return;
    // Both tests read the width from before either change.
    const double width = shownEnd - shownStart;
    if (width < minimumZoomDelta)
        shownEnd = shownStart + minimumZoomDelta;
    if (width > maximumShownTimeRange)
        shownEnd = shownStart + maximumShownTimeRange;

    // The bounds have the last word, even over the minimum width: if that were 1 and the content
    // ran from 0 to 0.5 without margins, a shown 0 to 0.2 would first grow to 1 and then become 0
    // to 0.5.
    const double lower = lowerBound(), upper = upperBound();
    if (shownEnd - shownStart > upper - lower)
    {
        shownStart = lower;
        shownEnd = upper;
    }
}

void DataViewController::applyZoomLimits()
{
    applyWidthLimits();
}

// Once the width is settled, slides the range back inside instead of cutting it: within 0 to 100,
// a shown 95 to 105 becomes 90 to 100, and -5 to 5 becomes 0 to 10.
void DataViewController::applyLimits()
{
    applyWidthLimits();
    const double width = shownEnd - shownStart;
    const double lower = lowerBound(), upper = upperBound();
    if (shownEnd > upper)
    {
        shownEnd = upper;
        shownStart = upper - width;
    }
    // The start wins when the range cannot fit.
    if (shownStart < lower)
    {
        shownStart = lower;
        shownEnd = lower + width;
    }
}

void DataViewController::stopCursorFollowing()
{
    if (trackedCursorId == noCursor)
        return;
    trackedCursorId = noCursor;
    listeners.call ([] (Listener& l) { l.trackingModeChanged(); });
}

// Asks for everything including the margins; if that exceeds maximumShownTimeRange, the scope
// shortens it from the end.
void DataViewController::zoomAll()
{
    CallbackOnChange scope (*this);
    shownStart = lowerBound();
    shownEnd = upperBound();
}

void DataViewController::zoomIn()
{
    CallbackOnChange scope (*this);
    stopCursorFollowing();
    // Takes 15 % off each side, so 0 to 100 becomes 15 to 85. When the step is not above the
    // minimum width the range stays, though following has already stopped.
    const double delta = 0.15 * (shownEnd - shownStart);
    if (delta > minimumZoomDelta)
    {
        shownStart += delta;
        shownEnd -= delta;
    }
}

void DataViewController::zoomOut()
{
    CallbackOnChange scope (*this);
    // Adds 30 % on each side, so 0 to 100 asks for -30 to 130 and the scope trims or slides that
    // to fit. Following stays on.
    const double delta = 0.3 * (shownEnd - shownStart);
    if (delta < maximumShownTimeRange)
    {
        shownStart -= delta;
        shownEnd += delta;
    }
}

bool DataViewController::zoomToSelection()
{
    if (! selection->hasSelection())
        return false;
    CallbackOnChange scope (*this);
    const auto range = selection->getSelectedRange();
    // The padding comes from the width before the zoom, so it must be read before the ends change:
    // selecting 40 to 60 with 0 to 100 shown gives 35 to 65.
    const double delta = 0.05 * (shownEnd - shownStart);
    shownStart = range.getStart() - delta;
    shownEnd = range.getEnd() + delta;
    stopCursorFollowing();
    return true;
}

// A fraction, not a percentage: 25 shown out of 100 gives 0.25. An empty span counts as fully
// shown.
double DataViewController::getZoomAsPercentage() const
{
    const double span = maximumPosition - minimumPosition;
    return span == 0.0 ? 1.0 : (shownEnd - shownStart) / span;
}

void DataViewController::setZoomAsPercentage (double fraction)
{
    if (fraction == getZoomAsPercentage())
        return;
    CallbackOnChange scope (*this);
    // The top limit is the content plus both margins. The start stays put: at 0.25 of a 0 to 200
    // span, a view starting at 20 ends at 70, if the width limits allow 50.
    fraction = clampLowerFirst (fraction, 0.00001, 1.0 + marginBefore + marginAfter);
    const double width =
        clampLowerFirst ((maximumPosition - minimumPosition) * fraction, minimumZoomDelta, maximumShownTimeRange);
    shownEnd = shownStart + width;
}

void DataViewController::setCentrePos (double centre)
{
    setCentrePos (centre, shownEnd - shownStart);
}

// Near a bound the requested centre is not kept, because the scope slides the range: centre 5 and
// width 20 ask for -5 to 15 and end as 0 to 20 when the lower bound is 0.
void DataViewController::setCentrePos (double centre, double width)
{
    CallbackOnChange scope (*this);
    shownStart = centre - width / 2.0;
    shownEnd = centre + width / 2.0;
    stopCursorFollowing();
}

// Keeps the width and moves the range so that the position falls on pixel x: 12.5 at pixel 50 of
// 200, with a width of 10, gives a start of 10.
void DataViewController::setTimeAtX (int width, double x, double position)
{
    CallbackOnChange scope (*this);
    const double shownWidth = shownEnd - shownStart;
    shownStart = position - (shownWidth / width) * x;
    shownEnd = shownStart + shownWidth;
    stopCursorFollowing();
}

// Moves the leading edge first and then pulls the other one after it to restore the old width: 0
// to 10 scrolled right by 0.5 becomes 0 to 15, then 5 to 15. At a bound the leading edge stops, so
// the view moves less but keeps its width.
void DataViewController::scroll (ScrollDirection direction, double fraction, bool stretchOnly)
{
    const double width = shownEnd - shownStart;
    if (direction == ScrollDirection::right)
    {
        {
            // The inner block ends this scope before the second step, so the other edge is worked
            // out from limited values and listeners hear of the stretch by itself.
            CallbackOnChange scope (*this);
            // Skips the move when the minimum width would not fit, which would hand the clamp a
            // lower limit above its upper one.
            if (shownStart + minimumZoomDelta <= upperBound())
                shownEnd = clampLowerFirst (shownEnd + fraction * width, shownStart + minimumZoomDelta, upperBound());
        }
        if (stretchOnly)
            return;
        CallbackOnChange scope (*this);
        if (lowerBound() <= shownEnd - minimumZoomDelta)
            shownStart = clampLowerFirst (shownEnd - width, lowerBound(), shownEnd - minimumZoomDelta);
    }
    else
    {
        {
            CallbackOnChange scope (*this);
            if (lowerBound() <= shownEnd - minimumZoomDelta)
                shownStart = clampLowerFirst (shownStart - fraction * width, lowerBound(), shownEnd - minimumZoomDelta);
        }
        if (stretchOnly)
            return;
        CallbackOnChange scope (*this);
        if (shownStart + minimumZoomDelta <= upperBound())
            shownEnd = clampLowerFirst (shownStart + width, shownStart + minimumZoomDelta, upperBound());
    }
}

void DataViewController::reset()
{
    CallbackOnChange scope (*this);
    minimumPosition = 0.0;
    maximumPosition = resetSpan;
    shownStart = -marginBefore * resetSpan;
    shownEnd = std::max (resetSpan + marginAfter * resetSpan, shownStart);
}

double DataViewController::getMaxSnappingDistance() const
{
    // Tied to the shown width, so the reach stays the same number of pixels at any zoom.
    return (shownEnd - shownStart) * snapDistanceFraction;
}

bool DataViewController::isSnappingNow() const
{
    const bool modifierHeld = (currentModifiers().getRawFlags() & snapModifier.getRawFlags()) != 0;
    // The modifier inverts the setting: it suspends snapping that is on and switches on snapping
    // that is off.
    return globalSnapEnabled != modifierHeld;
}

// The nearest marker within reach wins and a tie goes to the provider listed first: with a reach
// of 2, position 10 goes to 9 rather than 11.5. If none qualifies, the position comes back
// unchanged.
double DataViewController::getSnappedPosition (double position, DataViewSnapLocationProvider::Direction direction) const
{
    if (! isSnappingNow())
        return position;
    const double reach = getMaxSnappingDistance();
    double best = position;
    double bestDistance = std::numeric_limits<double>::max();
    for (auto& ref : snapProviders)
    {
        auto* provider = ref.get();
        if (provider == nullptr || ! provider->snapEnabled)
            continue;
        const auto candidate = provider->getClosestMarkerTo (position, direction);
        if (! candidate)
            continue;
        const double distance = std::abs (*candidate - position);
        // A reach of zero or less means no distance limit, not that nothing snaps.
        if ((distance <= reach || reach <= 0.0) && distance < bestDistance)
        {
            best = *candidate;
            bestDistance = distance;
        }
    }
    return best;
}

void DataViewController::trackCursor (DataViewCursors* cursors, int cursorId)
{
    if (cursors == nullptr || cursorId == trackedCursorId)
        return;
    CallbackOnChange scope (*this);
    // Set before notifyCursorMoved, which ignores a cursor that is not the tracked one. The limits
    // are applied first so that the jump uses a valid width.
    trackedCursorId = cursorId;
    applyLimits();
    const double position = cursors->getOrCreateCursorWithId (cursorId).getPosition();
    notifyCursorMoved (cursorId, position);
    listeners.call ([] (Listener& l) { l.trackingModeChanged(); });
}

// Does nothing while the tracked cursor is inside; the end itself counts as outside. If
// trackingMargin were 0.9, a cursor at 100 in a shown 0 to 100 would give 90 to 190. The new start
// is held at the minimum position, without the margin. The scope may notify again after the
// limits, so listeners must accept two calls for one jump.
void DataViewController::notifyCursorMoved (int cursorId, double position)
{
    CallbackOnChange scope (*this);
    if (cursorId == noCursor || cursorId != trackedCursorId)
        return;
    const double end = std::max (shownEnd, shownStart);
    const double width = end - shownStart;
    if (position < shownStart || position >= end)
    {
        shownStart = std::max (position - (1.0 - trackingMargin) * width, minimumPosition);
        shownEnd = shownStart + width;
        // At once, before the limits: a follower redraws the jump without waiting for the scope.
        listeners.call ([] (Listener& l) { l.dataViewEndPointsChanged(); });
    }
}
} // namespace tkf
