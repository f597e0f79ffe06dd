/*
 * Draws the ticks of a stored grid and turns mouse gestures into range changes on the controller.
 * Data runs in a loop: a gesture sets the controller's shown range, the end-point callback or a
 * resize leads to update, which fetches a fresh grid from the model, and the repaint draws it.
 * Mouse down records the grabbed position, the zoom and the time, and both the drag and the
 * release calculate from those values, so they rely on a preceding mouse down.
 */
#include "DataViewRuler.h"

#include "DataViewColours.h"

#include <cmath>

namespace tkf
{
namespace
{
constexpr int zoomDeadZone = 40;
constexpr float zoomPerPixel = 1.04f;
constexpr double maximumZoomFraction = 1.1;
constexpr juce::uint32 clickMilliseconds = 300;
constexpr float minorTickTop = 0.66f;

juce::uint32 realClock()
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

DataViewRuler::UndoableMouseDragAction::UndoableMouseDragAction (DataViewController& c, juce::Range<double> b)
    : controller (c), before (b)
{
}

// Sets an absolute range, so performing it straight after the drag merely reapplies what is
// already shown, and a redo works the same way.
bool DataViewRuler::UndoableMouseDragAction::perform()
{
    controller.setRangeShown (after);
    return true;
}

bool DataViewRuler::UndoableMouseDragAction::undo()
{
    controller.setRangeShown (before);
    return true;
}

DataViewRuler::DataViewRuler (DataViewController& c, DataViewRulerModel& m)
    : controller (c), model (m), clock (realClock)
{
    controller.addListener (this);
}

DataViewRuler::~DataViewRuler()
{
    // Clears the active ruler only if it is this one, since another ruler may have taken over that
    // role in the meantime.
    if (controller.getActiveRuler() == this)
        controller.setActiveRuler (nullptr);
    controller.removeListener (this);
}

void DataViewRuler::update()
{
    // Without a width there is nothing to lay the grid out on, so the previous grid stays until
    // resized brings a usable width.
    if (getWidth() <= 0)
        return;
    grid =
        model.getGrid (getWidth(), controller.getShownStart(), controller.getShownEnd() - controller.getShownStart());
    repaint();
}

void DataViewRuler::setOverlayMode (bool shouldOverlay)
{
    overlayMode = shouldOverlay;
    repaint();
}

void DataViewRuler::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void DataViewRuler::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void DataViewRuler::setClock (Clock newClock)
{
    clock = newClock ? std::move (newClock) : Clock (realClock);
}

float DataViewRuler::xForPosition (double position) const
{
    return (float) controller.getExactXForPosition (position, getWidth());
}

double DataViewRuler::positionAtX (double x) const
{
    return controller.getPositionAtX (x, getWidth());
}

// Scales the zoom held at mouse down by 1.04 per pixel and clamps it to 0 to 1.1. From 0.25, 18
// pixels up give a factor of about 2.03 and so a zoom of about 0.51; 18 pixels down give about
// 0.12.
double DataViewRuler::getZoomForMouseMovement (int pixels) const
{
    const double zoom = (double) std::pow (zoomPerPixel, (float) pixels) * zoomAtMouseDown;
    return juce::jlimit (0.0, maximumZoomFraction, zoom);
}

void DataViewRuler::paintVerticalLine (juce::Graphics& g, float x, float y1, float y2)
{
    g.setColour (juce::Colours::lightgrey.withAlpha (0.2f));
    g.drawLine (x + 0.5f, y1, x + 0.5f, y2);
}

void DataViewRuler::paintBackground (juce::Graphics& g) const
{
    if (overlayMode)
        return;
    const auto background = findDataViewColour (*this, dataViewBackgroundColourId);
    if (! background.isTransparent())
        g.fillAll (background);
}

void DataViewRuler::paint (juce::Graphics& g)
{
    paintBackground (g);
    g.setColour (findDataViewColour (*this, dataViewForegroundColourId));

    const int count = grid.ticks.size();
    for (int i = 0; i < count; ++i)
    {
        auto& tick = grid.ticks.getReference (i);
        const float x = xForPosition (tick.position);
        float labelWidth = (float) getWidth() - x;
        // A label may run up to the next major tick, across the minor ones between, and the last
        // one up to the right edge. With major ticks at x = 0 and 80 on a 200 pixel ruler the
        // labels get 80 and 120 pixels.
        for (int j = i + 1; j < count; ++j)
            if (grid.ticks.getReference (j).major)
            {
                labelWidth = xForPosition (grid.ticks.getReference (j).position) - x;
                break;
            }
        const float spaceToNextTick =
            i + 1 < count ? xForPosition (grid.ticks.getReference (i + 1).position) - x : labelWidth;
        paintTick (g, x, tick, labelWidth, spaceToNextTick);
    }
}

void DataViewRuler::paintTick (juce::Graphics& g, float x, GridTick& tick, float labelWidth, float /*spaceToNextTick*/)
{
    const float height = (float) getHeight();
    if (! overlayMode)
    {
        // Centres the line on a whole pixel column so that it stays sharp: x = 12.3 becomes 12.5,
        // which fills column 12 alone.
        const float lineX = (float) juce::roundToInt (x) + 0.5f;
        g.setColour (juce::Colours::grey);
        g.drawLine (lineX, tick.major ? 0.0f : minorTickTop * height, lineX, height);
    }
    if (tick.major)
    {
        // In overlay mode the label box moves down to span 0.33 to 0.99 of the height; on a 30
        // pixel ruler that is 9.9 to 29.7.
        const float top = overlayMode ? 0.33f * height : 0.0f;
        paintLabel (g, tick.label, {x, top, labelWidth, minorTickTop * height});
    }
}

void DataViewRuler::paintLabel (juce::Graphics& g, const juce::String& text, const juce::Rectangle<float>& r)
{
    const juce::Font font;
    if (overlayMode)
    {
        // The backing covers the measured text width, not the whole space up to the next major
        // tick, so the content below stays visible between labels.
        g.setColour (findDataViewColour (*this, dataViewBackgroundColourId).withAlpha (0.7f));
        g.fillRect (juce::Rectangle<float> (r.getX(), r.getY(), std::max (0.0f, font.getStringWidthFloat (text)),
                                            r.getHeight()));
    }
    g.setColour (findDataViewColour (*this, dataViewForegroundColourId));
    g.setFont (font);
    // The insets can exceed a very narrow label box, hence the clamps that keep the width and
    // height from going negative.
    g.drawText (text,
                juce::Rectangle<float> (r.getX() + 3.0f, r.getY(), std::max (0.0f, r.getWidth() - 6.0f),
                                        std::max (0.0f, r.getHeight() - 4.0f)),
                juce::Justification::left, false);
}

std::optional<double> DataViewRuler::getClosestMarkerTo (double position, Direction direction)
{
    const double start = controller.getShownStart(), end = std::max (controller.getShownEnd(), start);
    const double width = controller.getShownEnd() - start;
    DataViewRulerModel::Grid around;
    const bool inView = start <= position && position < end;
    // The stored grid covers only the shown range, so a position outside it gets a temporary grid
    // of the same length centred on it. The stored grid is left alone because paint still draws
    // from it.
    if (! inView)
        around = model.getGrid (getWidth(), position - 0.5 * width, width);

    std::optional<double> best;
    double bestDistance = 0.0;
    for (auto& tick : (inView ? grid : around).ticks)
    {
        if ((direction < 0 && tick.position > position) || (direction > 0 && tick.position < position))
            continue;
        const double distance = std::abs (tick.position - position);
        // The strict comparison keeps the earlier tick on a tie: with ticks at 5 and 10, position
        // 7.5 yields 5. If the direction rules out every tick, the result stays empty.
        if (! best || distance < bestDistance)
        {
            best = tick.position;
            bestDistance = distance;
        }
    }
    return best;
}

void DataViewRuler::dataViewEndPointsChanged()
{
    update();
}

void DataViewRuler::resized()
{
    update();
}

void DataViewRuler::mouseDown (const juce::MouseEvent& e)
{
    // The action has to capture the range before the first drag event changes it. Without an undo
    // manager no action is made, and mouseUp skips the undo part.
    if (controller.getUndoManager() != nullptr)
    {
        const double start = controller.getShownStart();
        pendingAction = std::make_unique<UndoableMouseDragAction> (
            controller, juce::Range<double> (start, std::max (controller.getShownEnd(), start)));
    }
    timeAtMouseDown = positionAtX (e.getMouseDownX());
    zoomAtMouseDown = controller.getZoomAsPercentage();
    mouseDownTime = clock();
}

void DataViewRuler::mouseDrag (const juce::MouseEvent& e)
{
    const int up = -e.getDistanceFromDragStartY();
    const int right = e.getDistanceFromDragStartX();
    // Subtracting the dead zone lets the zoom start smoothly instead of jumping: 39 or 40 pixels
    // up give 0, 58 up give 18 and 58 down give -18.
    const int beyondDeadZone = std::abs (up) < zoomDeadZone ? 0 : (up > 0 ? 1 : -1) * (std::abs (up) - zoomDeadZone);
    // The factor applies to the zoom at mouse down, not to the current one, so repeated drag
    // events don't compound and moving back restores the zoom.
    controller.setZoomAsPercentage (getZoomForMouseMovement (beyondDeadZone));

    DataViewController::CallbackOnChange scope (controller);
    // Read after the zoom is set, because the pan below must use the new width.
    const double width = controller.getShownEnd() - controller.getShownStart();
    // Solves for the start that puts the grabbed position under the pointer. With 10 units over
    // 500 pixels, position 2 grabbed at x = 100 and dragged 50 right gives 2 - 0.02 * 150 = -1,
    // and x = 150 then shows 2 again.
    const double start = timeAtMouseDown - (width / getWidth()) * (right + e.getMouseDownX());
    controller.setRangeShown (start, start + width);
    controller.stopCursorFollowing();
}

void DataViewRuler::mouseUp (const juce::MouseEvent& e)
{
    if (pendingAction != nullptr)
    {
        const double start = controller.getShownStart();
        pendingAction->setAfter ({start, std::max (controller.getShownEnd(), start)});
        auto* undoManager = controller.getUndoManager();
        // A gesture that left the range as it was adds no undo step, and the action is also
        // dropped if the undo manager has gone since mouse down.
        if (pendingAction->getAfter() == pendingAction->getBefore() || undoManager == nullptr)
        {
            pendingAction.reset();
        }
        else
        {
            undoManager->beginNewTransaction ("Mouse move or zoom");
            // The undo manager takes ownership of the released action and calls its perform at
            // once.
            undoManager->perform (pendingAction.release());
        }
    }
    // The unsigned subtraction survives a wrap of the millisecond counter: down at 4294967200 and
    // up at 100 gives 196, still a click. Time alone decides, not the distance moved.
    if (clock() - mouseDownTime < clickMilliseconds)
    {
        const int width = getWidth(), x = e.x;
        listeners.call ([width, x] (Listener& l) { l.rulerClicked (width, x); });
    }
}
} // namespace tkf
