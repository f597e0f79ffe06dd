#pragma once

#include "DataViewController.h"
#include "DataViewRulerModel.h"

#include <functional>
#include <memory>

namespace tkf
{
/** The ruler strip of the data views: ticks and labels from its model for the controller's
    shown range. A vertical drag zooms (up widens the view) beyond a 40 px dead zone and a
    horizontal drag pans, keeping the grabbed position under the pointer; each drag is one undo
    transaction "Mouse move or zoom" when the controller has an undo manager. Short clicks
    reach the ruler's listeners, and the ticks are offered as snap locations (register the
    ruler with the controller's addSnapProvider to use them).

    Holds the controller and the model by reference; neither is owned. Message thread only.
*/
class DataViewRuler : public juce::Component, public DataViewController::Listener, public DataViewSnapLocationProvider
{
public:
    using GridTick = DataViewRulerModel::GridTick;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A click shorter than 300 ms at mouseX on a ruler that is width pixels wide. */
        virtual void rulerClicked (int width, int mouseX) = 0;
    };

    /** The shown range before and after one drag. */
    class UndoableMouseDragAction : public juce::UndoableAction
    {
    public:
        UndoableMouseDragAction (DataViewController&, juce::Range<double> before);
        void setAfter (juce::Range<double> range) noexcept { after = range; }
        juce::Range<double> getBefore() const noexcept { return before; }
        juce::Range<double> getAfter() const noexcept { return after; }
        bool perform() override;
        bool undo() override;

    private:
        DataViewController& controller;
        juce::Range<double> before, after;
    };

    /** Milliseconds from some fixed point (the click rule measures with it). */
    using Clock = std::function<juce::uint32()>;

    DataViewRuler (DataViewController&, DataViewRulerModel&);
    ~DataViewRuler() override;

    /** Fetches a new grid for the shown range (kept as it is while the width is 0) and repaints. */
    void update();
    const DataViewRulerModel::Grid& getGrid() const noexcept { return grid; }

    /** Over other content: no background, no tick lines, labels low on a translucent backing. */
    void setOverlayMode (bool shouldOverlay);
    bool isOverlayMode() const noexcept { return overlayMode; }

    void addListener (Listener*);
    void removeListener (Listener*);
    /** Replaces the clock of the click rule (tests); empty restores the real one. */
    void setClock (Clock);

    /** The zoom fraction after a vertical movement of pixels beyond the dead zone. */
    double getZoomForMouseMovement (int pixels) const;
    void paintVerticalLine (juce::Graphics&, float x, float y1, float y2);

    virtual void paintLabel (juce::Graphics&, const juce::String&, const juce::Rectangle<float>&);
    /** The closest tick (major or minor) in the direction; outside the shown range, of a grid
        made for the same zoom around the position. */
    std::optional<double> getClosestMarkerTo (double position, Direction) override;
    virtual void paintBackground (juce::Graphics&) const;
    virtual void paintTick (juce::Graphics&, float x, GridTick&, float labelWidth, float spaceToNextTick);
    void dataViewEndPointsChanged() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    float xForPosition (double position) const;
    double positionAtX (double x) const;

    DataViewController& controller;
    std::unique_ptr<UndoableMouseDragAction> pendingAction;
    double timeAtMouseDown = 0.0, zoomAtMouseDown = 1.0;
    juce::uint32 mouseDownTime = 0;
    DataViewRulerModel::Grid grid;
    DataViewRulerModel& model;
    bool overlayMode = false;
    juce::ListenerList<Listener> listeners;
    Clock clock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DataViewRuler)
    JUCE_DECLARE_NON_COPYABLE (DataViewRuler)
};
} // namespace tkf
