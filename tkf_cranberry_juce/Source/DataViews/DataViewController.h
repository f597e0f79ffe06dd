#pragma once

#include "DataViewSnapLocationProvider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace tkf
{
class DataViewCursors;
class DataViewRuler;
class DVSelectionController;

/** The model that every data view of the waveform and track editor shares: the shown stretch
    [start, end) of a position axis, the limits it keeps to, zoom and scroll operations, snapping
    to the locations of registered providers, following a cursor, the selection and an optional
    undo manager.

    Changes run inside a change scope (CallbackOnChange); when the outermost work of a scope is
    done the limits are applied and the listeners hear dataViewEndPointsChanged, but only when
    the range really moved. The views hold the controller by reference, so it outlives them.
    Message thread only.
*/
class DataViewController
{
public:
    static constexpr int noCursor = std::numeric_limits<int>::min();

    enum class ScrollDirection
    {
        right = 0,
        left = 1
    };

    /** Told about changes of the controller; called the most recently added first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The shown range or the limits moved. */
        virtual void dataViewEndPointsChanged() = 0;
        /** The data between two positions changed. The controller itself never sends this: an
            application that changes its data calls the listeners through getListeners(). */
        virtual void newDataToPaint (double /*from*/, double /*to*/) {}
        virtual void selectionChanged() {}
        /** Cursor following started or stopped. */
        virtual void trackingModeChanged() {}
    };

    /** A change scope on the stack. When it ends it applies the limits and tells the listeners
        dataViewEndPointsChanged if the range differs from the one at its start. Scopes nest;
        each compares against what it recorded. */
    class CallbackOnChange
    {
    public:
        explicit CallbackOnChange (DataViewController&);
        ~CallbackOnChange();

    private:
        DataViewController& controller;
        const double startAtBeginning, endAtBeginning;
        JUCE_DECLARE_NON_COPYABLE (CallbackOnChange)
    };

    /** Reads the modifier keys held now. The real source needs a desktop, so tests replace it;
        an empty function restores the real one. */
    static void setModifierKeysSource (std::function<juce::ModifierKeys()>);

    DataViewController();
    /** The undo manager is not owned; it records the views' gestures. Null records nothing. */
    explicit DataViewController (juce::UndoManager*);
    virtual ~DataViewController();

    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }
    DVSelectionController& getSelection() noexcept { return *selection; }
    const DVSelectionController& getSelection() const noexcept { return *selection; }

    void addListener (Listener*);
    void removeListener (Listener*);
    juce::ListenerList<Listener>& getListeners() noexcept { return listeners; }
    void notifySelectionChanged();

    /** Drops providers that no longer exist, then adds this one unless it is already there. */
    void addSnapProvider (DataViewSnapLocationProvider*);
    void removeSnapProvider (DataViewSnapLocationProvider*);

    /** The ruler whose grid the channel views draw; not owned, null for none. */
    void setActiveRuler (DataViewRuler* ruler) noexcept { activeRuler = ruler; }
    DataViewRuler* getActiveRuler() const noexcept { return activeRuler; }

    // The following setters store the value only: the next change applies the limits.
    void setMinimumZoomDelta (double delta) noexcept { minimumZoomDelta = delta; }
    void setGlobalSnapEnabled (bool enabled) noexcept { globalSnapEnabled = enabled; }
    void setMargins (double before, double after) noexcept;
    void setSnapModifier (juce::ModifierKeys keys) noexcept { snapModifier = keys; }

    double getMinimumZoomDelta() const noexcept { return minimumZoomDelta; }
    double getMaximumShownTimeRange() const noexcept { return maximumShownTimeRange; }
    double getMinimumPosition() const noexcept { return minimumPosition; }
    double getMaximumPosition() const noexcept { return maximumPosition; }
    bool isGlobalSnapEnabled() const noexcept { return globalSnapEnabled; }
    int getTrackedCursorId() const noexcept { return trackedCursorId; }

    /** The shown range; its end is never below its start. */
    juce::Range<double> getRangeShown() const noexcept;
    double getShownStart() const noexcept { return shownStart; }
    double getShownEnd() const noexcept { return shownEnd; }

    /** The position at pixel x of a view that is width pixels wide. */
    double getPositionAtX (double x, int width) const noexcept;
    /** The pixel of a position in a view that is width pixels wide, unrounded. */
    double getExactXForPosition (double position, int width) const noexcept;
    /** The same rounded to the nearest pixel (halves to even); 0 for a view of no width or an
        empty range, which map to no number. */
    int getXForPosition (double position, int width) const noexcept;

    void setRangeShown (juce::Range<double>);
    void setRangeShown (double start, double end);
    void setMinimumPosition (double);
    void setMaximumPosition (double);
    void setMaximumShownTimeRange (double);

    /** Shows everything the limits allow. */
    void zoomAll();
    /** Narrows by 15% of the width on each side and stops cursor following. */
    void zoomIn();
    /** Widens by 30% of the width on each side; cursor following goes on. */
    void zoomOut();
    /** Shows the selection with 5% of the shown width around it; false when there is none. */
    bool zoomToSelection();
    /** The shown width as a fraction of the positions' span (1 for an empty span). */
    double getZoomAsPercentage() const;
    /** Sets the shown width as a fraction of the span; the start stays. */
    void setZoomAsPercentage (double);
    void setCentrePos (double centre);
    void setCentrePos (double centre, double width);
    /** Puts the position at pixel x of a component that is width pixels wide. */
    void setTimeAtX (int width, double x, double position);
    /** Stretches the range by a fraction of its width towards the direction, then (unless
        stretchOnly) moves the other end so that the width is kept. */
    void scroll (ScrollDirection, double fraction, bool stretchOnly);
    /** Back to an (almost) empty span at 0. */
    void reset();

    /** Clamps the width, then shifts the range into the bounds. No scope, no notification. */
    void applyLimits();
    /** The width part of applyLimits alone. */
    void applyZoomLimits();
    void testInvariants() {}

    /** How far a position may be pulled by snapping: 5% of the shown width. */
    virtual double getMaxSnappingDistance() const;
    /** The global setting, inverted while one of the snap modifier keys is held. */
    bool isSnappingNow() const;
    /** The closest snap location within reach, or the position itself. */
    double getSnappedPosition (double position, DataViewSnapLocationProvider::Direction) const;

    /** Follows the cursor: the range moves to keep it in view. */
    void trackCursor (DataViewCursors*, int cursorId);
    /** The follow rule: when the followed cursor leaves the view the range jumps so that it
        lands at 90% of the width. */
    void notifyCursorMoved (int cursorId, double position);
    /** Stops following (gestures that move the view call this). */
    void stopCursorFollowing();

private:
    double lowerBound() const noexcept;
    double upperBound() const noexcept;
    void applyWidthLimits() noexcept;

    juce::ModifierKeys snapModifier{juce::ModifierKeys::shiftModifier};
    juce::UndoManager* undoManager = nullptr;
    bool globalSnapEnabled = true;
    double snapDistanceFraction = 0.05;
    DataViewRuler* activeRuler = nullptr;
    std::vector<juce::WeakReference<DataViewSnapLocationProvider>> snapProviders;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<DVSelectionController> selection;
    double marginBefore = 0.0, marginAfter = 0.0;
    double trackingMargin = 0.1;
    double minimumZoomDelta = 1.0;
    double maximumShownTimeRange = std::numeric_limits<double>::infinity();
    double shownStart = 0.0, shownEnd = 1.0;
    double minimumPosition = 0.0, maximumPosition = 1.0;
    int trackedCursorId = noCursor;

    JUCE_DECLARE_NON_COPYABLE (DataViewController)
};
} // namespace tkf
