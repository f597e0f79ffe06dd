/*
 * Maps between pixels and the span that holds both the controller's limits and its shown range,
 * draws the shown range as an outline, and moves it to follow the mouse. Painting and mouse
 * handling share this mapping, so the outline lands where the pointer asks for it.
 */
#include "DataViewThumbnail.h"

#include "DataViewColours.h"

namespace tkf
{
DataViewThumbnail::DataViewThumbnail (DataViewController& c) : controller (c)
{
    controller.addListener (this);
}

DataViewThumbnail::~DataViewThumbnail()
{
    controller.removeListener (this);
}

// The shown range may reach past the limits: shown -2 to 5 with limits 0 to 10 gives -2 to 10. On
// a 600 pixel strip the outline then runs from 0 to 350.
juce::Range<double> DataViewThumbnail::wholeRange() const
{
    const double lo = std::min (controller.getShownStart(), controller.getMinimumPosition());
    const double hi = std::max (controller.getShownEnd(), controller.getMaximumPosition());
    return {lo, std::max (hi, lo)};
}

double DataViewThumbnail::getXForPosition (double position) const
{
    const auto whole = wholeRange();
    if (whole.getLength() == 0.0)
        return 0.0;
    return (position - whole.getStart()) / whole.getLength() * getWidth();
}

double DataViewThumbnail::getPositionForX (double x) const
{
    const auto whole = wholeRange();
    if (getWidth() == 0 || whole.getLength() == 0.0)
        return 0.0;
    return whole.getStart() + x / getWidth() * whole.getLength();
}

void DataViewThumbnail::paint (juce::Graphics& g)
{
    paintThumbnail (g);
    const int x1 = juce::roundToInt (getXForPosition (controller.getShownStart()));
    const int x2 = juce::roundToInt (getXForPosition (controller.getShownEnd()));
    g.setColour (findDataViewColour (*this, dataViewForegroundColourId));
    g.drawRect (x1, 0, x2 - x1, getHeight(), 2);
}

// Keeps the shown length and moves only its centre: with a span of 0 to 100 on 200 pixels, x = 50
// means 25, so a length of 20 becomes 15 to 35.
void DataViewThumbnail::centreOn (int x)
{
    const double centre = getPositionForX (x);
    const double half = (controller.getShownEnd() - controller.getShownStart()) * 0.5;
    DataViewController::CallbackOnChange scope (controller);
    controller.setRangeShown (centre - half, centre + half);
    controller.stopCursorFollowing();
}

void DataViewThumbnail::mouseDown (const juce::MouseEvent& e)
{
    centreOn (e.x);
}

void DataViewThumbnail::mouseDrag (const juce::MouseEvent& e)
{
    centreOn (e.x);
}
} // namespace tkf
