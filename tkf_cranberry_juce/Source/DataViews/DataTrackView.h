#pragma once

#include "DataChannelView.h"
#include "DataViewController.h"
#include "DataViewCursors.h"
#include "DataViewSelectionAction.h"

#include <memory>

namespace tkf
{
/** The editing surface of the waveform and track editor: channel views stacked over the same
    shown range, a selection made by dragging across them (with draggable strips on its edges),
    the cursors drawn as vertical lines, and every selection gesture recorded as one undo
    transaction when the controller has an undo manager. Dragging near a side stretches the
    shown range, repeated while the button is held.

    Owns its channel views, strips and cursor painter; holds the controller and the cursors by
    reference (they outlive it). Message thread only.
*/
class DataTrackView : public juce::Component, public DataViewController::Listener
{
public:
    /** The strip on one edge of the selection: drag it to move that edge. */
    class EdgeComponent : public juce::Component
    {
    public:
        EdgeComponent (DataTrackView&, bool isStartEdge);
        /** Puts the strip on its edge, or hides it when the edge is outside the view. */
        void updatePosition();
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        std::unique_ptr<DataViewSelectionAction> pendingAction;
        const bool isStartEdge;
        juce::ComponentBoundsConstrainer constrainer;
        juce::ComponentDragger dragger;
        DataTrackView& trackView;
        DVSelectionController& selection;
        juce::UndoManager* undoManager;
    };

    /** Keeps one painter per cursor and moves their lines with the cursors and the range. */
    class CursorPainter : public DataViewCursors::Listener, public DataViewController::Listener
    {
    public:
        /** Draws one cursor's line; repaints only the strip the line left and entered. */
        class Painter : public DataViewCursors::Listener
        {
        public:
            Painter (DataViewCursors&, DataViewCursors::Cursor&, juce::Component&);
            ~Painter() override;
            void cursorPositionChanged (DataViewCursors::Cursor&, DataViewCursors::CursorMoveCauses) override;
            void cursorsChanged() override {}

            const DataViewCursors::Cursor& getCursor() const noexcept { return *cursor; }
            /** The area the last move asked to repaint. */
            juce::Rectangle<int> getLastRepaintArea() const noexcept { return lastRepaintArea; }

            int x = -1;
            int lastPaintedX = 0;

        private:
            DataViewCursors& cursors;
            DataViewCursors::Cursor* cursor;
            juce::Component& component;
            juce::Rectangle<int> lastRepaintArea;
        };

        CursorPainter (DataTrackView&, DataViewCursors&);
        ~CursorPainter() override;

        void cursorPositionChanged (DataViewCursors::Cursor&, DataViewCursors::CursorMoveCauses) override {}
        void cursorsChanged() override;
        void dataViewEndPointsChanged() override;

        juce::OwnedArray<Painter>& getPainters() noexcept { return painters; }

    private:
        juce::OwnedArray<Painter> painters;
        DataTrackView& component;
        DataViewCursors& cursors;
        DataViewController& controller;
    };

    /** cursors may be null: then no cursor lines are drawn and clicks move no cursor. */
    DataTrackView (DataViewController&, DataViewCursors* cursors);
    ~DataTrackView() override;

    /** Takes ownership of the view and appends it at the bottom. */
    void add (DataChannelView*);
    /** Deletes every channel view; no re-layout. */
    void clear();
    int getNumChannelViews() const noexcept { return channelViews.size(); }
    DataChannelView* getChannelView (int index) const noexcept { return channelViews[index]; }

    void setVerticalZoom (float zoom) noexcept { verticalZoom = zoom; }
    void updateEdgeComponents();
    EdgeComponent& getEdge (bool startEdge) noexcept { return *edges[startEdge ? 0 : 1]; }
    CursorPainter* getCursorPainter() noexcept { return cursorPainter.get(); }

    /** Position at pixel x of this view, and pixel of a position (rounded to the nearest). */
    double getPositionAtX (double x) const;
    int getXForPosition (double position) const;

    void selectionChanged() override;
    void dataViewEndPointsChanged() override;
    void newDataToPaint (double from, double to) override;
    /** After a plain click: moves cursor 0, when there is one, to the click. */
    virtual void mouseUpCursorMove (const juce::MouseEvent&);

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

private:
    /** One stretch step when x is within 10 px of a side. */
    void stretchNearSides (int x);
    /** Records the pending action as a transaction, or drops it when it changed nothing. */
    void finishAction (std::unique_ptr<DataViewSelectionAction>&, const juce::String& name);
    void repaintAll();

    DataViewController& controller;
    DVSelectionController& selection;
    float verticalZoom = 1.0f;
    std::unique_ptr<CursorPainter> cursorPainter;
    DataViewCursors* cursors;
    juce::OwnedArray<EdgeComponent> edges;
    bool draggingSelection = false;
    juce::OwnedArray<DataChannelView> channelViews;
    std::unique_ptr<DataViewSelectionAction> pendingAction;
};
} // namespace tkf
