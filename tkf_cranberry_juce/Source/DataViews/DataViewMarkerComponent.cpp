/*
 * Draws a marker and turns mouse gestures into changes of it. A drag converts pixels to a snapped
 * position through the bar, while a double click asks the model to delete the marker. The marker
 * is held weakly, so each handler that needs it checks for null first.
 */
#include "DataViewMarkerComponent.h"

#include "DataViewController.h"
#include "DataViewMarkerBar.h"

namespace tkf
{
namespace
{
constexpr int dragThreshold = 4;
constexpr int squeezedWidth = 10;
} // namespace

DataViewMarkerComponent::DataViewMarkerComponent (DataViewMarkerBar* b, DataViewMarker* m) : marker (m), bar (b)
{
    // Clicks on such a marker fall through to the bar, so a double click does not reach this
    // component either.
    if (m != nullptr && ! m->isDraggable())
        setInterceptsMouseClicks (false, false);
}

DataViewMarkerComponent::IdealWidth DataViewMarkerComponent::getIdealWidth (int height)
{
    const juce::Font font ((float) (height - 1));
    const auto text = marker != nullptr ? marker->getText() : juce::String();
    // The 2 extra pixels match the text's left inset in paint(), which uses the same font height.
    return {font.getStringWidth (text) + 2, squeezedWidth};
}

void DataViewMarkerComponent::paint (juce::Graphics& g)
{
    auto* m = marker.get();
    if (m == nullptr)
        return;
    g.fillAll (colour.withAlpha (0.1f));
    g.setColour (colour);
    g.drawVerticalLine (0, 0.0f, (float) getHeight());
    g.setFont ((float) (getHeight() - 1));
    if (getWidth() >= 3)
        g.drawText (m->getText(), 2, 0, getWidth() - 2, getHeight(), juce::Justification::right, true);
}

void DataViewMarkerComponent::mouseDown (const juce::MouseEvent&)
{
    dragStartX = getX();
    dragging = false;
}

void DataViewMarkerComponent::mouseDrag (const juce::MouseEvent& e)
{
    auto* m = marker.get();
    if (m == nullptr || ! m->isDraggable() || bar == nullptr)
        return;
    const int dx = e.getDistanceFromDragStartX();
    // A move of 4 pixels is ignored and 5 starts the drag; after that small distances count too,
    // so the marker can be brought back.
    if (std::abs (dx) <= dragThreshold && ! dragging)
        return;
    dragging = true;
    // Measured from the x at mouse down, as the component itself may move meanwhile: start 200 and
    // distance 30 give pixel 230.
    const double position = bar->getPositionAtX (dragStartX + dx);
    m->setPosition (bar->getController().getSnappedPosition (position, DataViewSnapLocationProvider::nearest));
}

void DataViewMarkerComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* m = marker.get();
    // Deleting the marker makes the bar delete this component, so nothing may touch members after
    // this call.
    if (m != nullptr && e.mods.isLeftButtonDown() && m->isDeletable())
        m->getModel().deleteMarker (m);
}
} // namespace tkf
