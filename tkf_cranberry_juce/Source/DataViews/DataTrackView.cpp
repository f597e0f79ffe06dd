/*
 * Turns mouse gestures over the stacked channel views into selection edits, range stretches and
 * cursor moves, and draws the cursor lines on top. Pixels become positions through the controller
 * at the view's current width, so the pixels kept between events (the strips' bounds and the
 * painters' x) are worked out again when the range or the size changes. A drag creates its undo
 * action before the first edit, changes the selection live and files the action on release. Range
 * and selection changes come back as controller callbacks, which move the strips and repaint.
 */
#include "DataTrackView.h"

#include "DVSelectionController.h"

#include <cmath>

namespace tkf
{
namespace
{
// In a view 400 px wide, stretching starts at x <= 10 or x >= 390. A step adds 2 % of the width
// shown at that moment, so repeated steps grow with the range.
constexpr int stretchZone = 10;
constexpr double stretchFraction = 0.02;
constexpr int autoRepeatMs = 100;

bool anyModifierHeld (const juce::ModifierKeys& mods)
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
}
} // namespace

//==============================================================================
DataTrackView::EdgeComponent::EdgeComponent (DataTrackView& view, bool startEdge)
    : isStartEdge (startEdge), trackView (view), selection (view.selection),
      undoManager (view.controller.getUndoManager())
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

void DataTrackView::EdgeComponent::updatePosition()
{
    const double position = isStartEdge ? selection.getStart() : selection.getEnd();
    const int x = trackView.getXForPosition (position);
    // Tests the edge's own pixel, not the strip's bounds, so a strip centred on pixel 0 stays
    // visible with part of it cut off.
    if (trackView.getLocalBounds().contains (x, 0))
    {
        // Five pixels with the edge in the middle: mouseDrag gets x back as getX() + getWidth() /
        // 2, so the two must agree or the edge would shift when grabbed.
        setBounds (x - 2, 0, 5, trackView.getHeight());
        setVisible (true);
    }
    else
    {
        setVisible (false);
    }
}

void DataTrackView::EdgeComponent::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
    // Created before the drag changes anything, because finishAction compares the state before
    // with the state after. Without an undo manager it stays null and finishAction does nothing.
    if (undoManager != nullptr)
        pendingAction = std::make_unique<DataViewSelectionAction> (trackView.controller);
}

void DataTrackView::EdgeComponent::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, &constrainer);
    const int centre = getX() + getWidth() / 2;
    trackView.stretchNearSides (centre);
    // Read after the stretch, so the edge takes the position that the strip's pixel has in the new
    // range.
    const double position = trackView.getPositionAtX (centre);
    if (isStartEdge)
        selection.setStart (position);
    else
        selection.setEnd (position);
}

void DataTrackView::EdgeComponent::mouseUp (const juce::MouseEvent&)
{
    trackView.finishAction (pendingAction, "Drag selection edge");
}

void DataTrackView::EdgeComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    const float x = (float) (getWidth() / 2);
    g.drawLine (x, 0.0f, x, (float) getHeight());
}

//==============================================================================
DataTrackView::CursorPainter::Painter::Painter (DataViewCursors& c, DataViewCursors::Cursor& cur, juce::Component& comp)
    : cursors (c), cursor (&cur), component (comp)
{
    // Starts on its cursor, so a line rebuilt after a colour change is drawn where it was.
    if (component.getWidth() > 0)
        x = static_cast<DataTrackView&> (component).getXForPosition (cursor->getPosition());
    cursors.addListener (this);
}

DataTrackView::CursorPainter::Painter::~Painter()
{
    cursors.removeListener (this);
}

// The strip runs from the x last painted, not the x last set, so several moves between two paints
// still erase the line on screen. Painted at 100 and now at 130, it starts at 99 and is 50 px
// wide.
void DataTrackView::CursorPainter::Painter::cursorPositionChanged (DataViewCursors::Cursor& moved,
                                                                   DataViewCursors::CursorMoveCauses)
{
    if (moved.getId() != cursor->getId())
        return;
    // The cast requires the component to be a DataTrackView, which holds because CursorPainter
    // passes its own view.
    x = static_cast<DataTrackView&> (component).getXForPosition (cursor->getPosition());
    lastRepaintArea = {std::min (lastPaintedX, x) - 1, 0, std::abs (lastPaintedX - x) + 20, component.getHeight()};
    component.repaint (lastRepaintArea);
}

DataTrackView::CursorPainter::CursorPainter (DataTrackView& view, DataViewCursors& c)
    : component (view), cursors (c), controller (c.getController())
{
    controller.addListener (this);
    cursors.addListener (this);
    // Builds the first painters; later rebuilds come from the cursors' callback.
    cursorsChanged();
}

DataTrackView::CursorPainter::~CursorPainter()
{
    cursors.removeListener (this);
    controller.removeListener (this);
}

void DataTrackView::CursorPainter::cursorsChanged()
{
    painters.clear();
    // The cursors' list is stable until the next cursor is made, which calls this again.
    for (auto& cursor : cursors.getCursors())
        painters.add (new Painter (cursors, cursor, component));
    component.repaint();
}

// A range change can move every line at once, so the whole view is repainted instead of one strip
// per cursor.
void DataTrackView::CursorPainter::dataViewEndPointsChanged()
{
    component.repaint();
    for (auto* painter : painters)
        painter->x = component.getXForPosition (painter->getCursor().getPosition());
}

//==============================================================================
DataTrackView::DataTrackView (DataViewController& c, DataViewCursors* cursorList)
    : controller (c), selection (c.getSelection()), cursors (cursorList)
{
    if (cursors != nullptr)
        cursorPainter = std::make_unique<CursorPainter> (*this, *cursors);
    controller.addListener (this);
    // The order matters: getEdge expects the start edge at index 0 and the end edge at index 1.
    for (bool startEdge : {true, false})
        addAndMakeVisible (edges.add (new EdgeComponent (*this, startEdge)));
}

DataTrackView::~DataTrackView()
{
    controller.removeListener (this);
}

void DataTrackView::add (DataChannelView* view)
{
    channelViews.add (view);
    view->getRenderer().setVerticalZoom (verticalZoom);
    view->repaint();
    addAndMakeVisible (view);
    // A newly added child lies on top of the older ones, so the strips are raised again; otherwise
    // the channel view would cover them and take their mouse events. Passing false leaves the
    // keyboard focus alone.
    edges[0]->toFront (false);
    edges[1]->toFront (false);
    resized();
}

void DataTrackView::clear()
{
    channelViews.clear();
    channelViews.minimiseStorageOverheads();
}

double DataTrackView::getPositionAtX (double x) const
{
    return controller.getPositionAtX (x, getWidth());
}

int DataTrackView::getXForPosition (double position) const
{
    return controller.getXForPosition (position, getWidth());
}

void DataTrackView::updateEdgeComponents()
{
    for (auto* edge : edges)
    {
        if (selection.hasSelection())
            edge->updatePosition();
        else
            edge->setVisible (false);
    }
}

void DataTrackView::repaintAll()
{
    updateEdgeComponents();
    for (auto* view : channelViews)
        view->repaint();
    repaint();
}

void DataTrackView::selectionChanged()
{
    repaintAll();
}

void DataTrackView::dataViewEndPointsChanged()
{
    repaintAll();
}

void DataTrackView::newDataToPaint (double from, double to)
{
    const int xa = getXForPosition (from), xb = getXForPosition (to);
    // Accepts the two positions in either order and pads by 2 px a side: pixels 40 and 60 repaint
    // 24 px from 38.
    repaint (std::min (xa, xb) - 2, 0, std::abs (xb - xa) + 4, getHeight());
}

void DataTrackView::mouseUpCursorMove (const juce::MouseEvent& e)
{
    // The check comes first because getOrCreateCursorWithId would otherwise make cursor 0 on a
    // plain click.
    if (cursors != nullptr && cursors->hasCursor (0))
        cursors->getOrCreateCursorWithId (0).setPos (getPositionAtX (e.x), 0);
}

// The right side is tested first, so it wins in a view too narrow to keep the zones apart.
// Stretching moves the near end of the range and leaves the far end where it is.
void DataTrackView::stretchNearSides (int x)
{
    if (x >= getWidth() - stretchZone)
        controller.scroll (DataViewController::ScrollDirection::right, stretchFraction, true);
    else if (x <= stretchZone)
        controller.scroll (DataViewController::ScrollDirection::left, stretchFraction, true);
    else
        return;
    // Keeps drag events coming while the mouse is still, so holding it near a side goes on
    // stretching until release.
    beginDragAutoRepeat (autoRepeatMs);
}

// Leaves the caller's pointer empty on every path, so the next gesture starts without an old
// action. A drag that ends where it began adds no transaction.
void DataTrackView::finishAction (std::unique_ptr<DataViewSelectionAction>& action, const juce::String& name)
{
    if (action == nullptr)
        return;
    action->takeAfterState();
    auto* undoManager = controller.getUndoManager();
    if (action->getAfter() == action->getBefore() || undoManager == nullptr)
    {
        action.reset();
        return;
    }
    undoManager->beginNewTransaction (name);
    // The undo manager takes ownership, hence the release.
    undoManager->perform (action.release());
}

// The first real drag event only anchors both edges at the point of the press, not where the mouse
// has got to by then. Later events move the end edge alone, which may pass to the left of the
// anchor.
void DataTrackView::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mouseWasDraggedSinceMouseDown())
        return;
    if (! draggingSelection)
    {
        if (controller.getUndoManager() != nullptr)
            pendingAction = std::make_unique<DataViewSelectionAction> (controller);
        const double position = getPositionAtX (e.getMouseDownX());
        selection.setStart (position);
        selection.setEnd (position);
        controller.stopCursorFollowing();
        draggingSelection = true;
        return;
    }
    selection.setEnd (getPositionAtX (e.x));
    stretchNearSides (e.x);
}

// After a drag this sets the end once more, under the range as last stretched, before the after
// state is taken. A plain click deselects and moves the cursor; a click with a modifier held does
// neither.
void DataTrackView::mouseUp (const juce::MouseEvent& e)
{
    if (draggingSelection)
    {
        selection.setEnd (getPositionAtX (e.x));
        finishAction (pendingAction, "Change selection");
    }
    else if (! anyModifierHeld (e.mods))
    {
        if (auto* undoManager = controller.getUndoManager())
        {
            auto* action = new DataViewSelectionAction (controller, [this] { selection.clearSelection(); });
            undoManager->beginNewTransaction ("Deselect all");
            undoManager->perform (action);
        }
        else
        {
            selection.clearSelection();
        }
        mouseUpCursorMove (e);
    }
    draggingSelection = false;
}

void DataTrackView::paintOverChildren (juce::Graphics& g)
{
    if (cursorPainter == nullptr)
        return;
    const auto bounds = getLocalBounds().toFloat();
    for (auto* painter : cursorPainter->getPainters())
    {
        // A hidden cursor draws no line (its painter still follows it).
        if (painter->getCursor().isVisible())
        {
            g.setColour (painter->getCursor().getColour());
            g.drawLine ((float) painter->x, bounds.getY(), (float) painter->x, bounds.getBottom(), 1.0f);
        }
        // Recorded for hidden cursors too, so the next repaint strip starts from the current
        // place.
        painter->lastPaintedX = painter->x;
    }
}

// The last view takes what the division leaves over: 100 px for three views gives 33, 33 and 34.
// Returning early when there are none also avoids dividing by zero.
void DataTrackView::resized()
{
    if (channelViews.isEmpty())
        return;
    auto area = getLocalBounds();
    const int rowHeight = area.getHeight() / channelViews.size();
    for (int i = 0; i < channelViews.size() - 1; ++i)
        channelViews[i]->setBounds (area.removeFromTop (std::min (area.getHeight(), rowHeight)));
    channelViews.getLast()->setBounds (area);
    // Strips and cursor lines depend on the width, so both are placed again although the range has
    // not changed.
    updateEdgeComponents();
    if (cursorPainter != nullptr)
        cursorPainter->dataViewEndPointsChanged();
}
} // namespace tkf
