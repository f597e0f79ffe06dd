/*
 * Paints a channel in layers over the controller's shown range. paint() fills the background and
 * passes the whole component to drawWithin(), which adds grid lines, waveform and selection. Grid
 * lines and selection get their x from the controller with this view's width, so they share one
 * scale, while the renderer receives the range itself.
 */
#include "DataChannelView.h"

#include "DVSelectionController.h"
#include "DataChannelVerticalAxis.h"
#include "DataViewColours.h"
#include "DataViewRuler.h"
#include "LookAndFeel/Theme.h"

namespace tkf
{
DataChannelView::DataChannelView (DataViewController& c, int channel, DataViewSource* source)
    : controller (c), selection (c.getSelection()), renderer (source, channel)
{
    setName ("DataChannelView chan " + juce::String (channel));
    // The destructor unregisters this view, so the controller must outlive it.
    controller.addListener (this);
    // An opaque juce::Component promises to cover its whole area, which paint() can do only with a
    // fully opaque background. The choice is made once, here.
    setOpaque (findDataViewColour (*this, dataViewBackgroundColourId).isOpaque());
    setInterceptsMouseClicks (false, false);
}

DataChannelView::~DataChannelView()
{
    controller.removeListener (this);
}

juce::Range<double> DataChannelView::shownRange() const
{
    const double start = controller.getShownStart();
    // An end before the start gives an empty range instead of a reversed one.
    return {start, std::max (controller.getShownEnd(), start)};
}

double DataChannelView::xForPosition (double position) const
{
    return controller.getExactXForPosition (position, getWidth());
}

void DataChannelView::paint (juce::Graphics& g)
{
    const auto background = findDataViewColour (*this, dataViewBackgroundColourId);
    if (! background.isTransparent())
        g.fillAll (background);
    drawWithin (g, getLocalBounds());
}

void DataChannelView::drawWithin (juce::Graphics& g, const juce::Rectangle<int>& r)
{
    // The order matters: the waveform covers the grid, and the translucent selection layers tint
    // both.
    paintGridLines (g, r);
    renderer.paintWaveform (g, r, shownRange());
    paintSelection (g, r);
}

void DataChannelView::paintWaveform (juce::Graphics& g, const juce::Rectangle<int>& r)
{
    renderer.paintWaveform (g, r, shownRange());
}

juce::Rectangle<float> DataChannelView::getRectangleForRange (const juce::Range<double>& range) const
{
    const auto x = (float) xForPosition (range.getStart());
    return {x, 0.0f, (float) xForPosition (range.getEnd()) - x, (float) getHeight()};
}

void DataChannelView::highlight (DataChannelVerticalAxis* axis)
{
    // The pointer is not owned and is read at every paint with an active ruler, so
    // removeHighlight() must run before the axis goes away.
    highlightedAxis = axis;
    highlightOn = true;
    repaint();
}

void DataChannelView::removeHighlight()
{
    highlightOn = false;
    highlightedAxis = nullptr;
    repaint();
}

void DataChannelView::paintGridLine (juce::Graphics& g, const DataViewRulerModel::GridTick&, float y1, float y2,
                                     double x)
{
    // An x of 12.3 becomes 12.5, the centre of a pixel column, so the line doesn't smear over two.
    const float lineX = (float) juce::roundToInt (x) + 0.5f;
    g.setColour (juce::Colours::grey);
    g.drawLine (lineX, y1, lineX, y2);
}

void DataChannelView::paintGridLines (juce::Graphics& g, const juce::Rectangle<int>& r)
{
    // Without an active ruler nothing is drawn here, including the highlighted axis' lines.
    auto* ruler = controller.getActiveRuler();
    if (ruler == nullptr)
        return;
    for (auto& tick : ruler->getGrid().ticks)
        paintGridLine (g, tick, (float) r.getY(), (float) r.getBottom(), xForPosition (tick.position));
    if (highlightOn && highlightedAxis != nullptr)
    {
        g.setColour (Theme::bg.contrasting (0.2f));
        for (auto& tick : highlightedAxis->getTicks())
        {
            // Tick rows already exclude the axis' top margin, so only the top of r is added.
            const float y = (float) (r.getY() + tick.y) + 0.5f;
            g.drawLine (0.0f, y, (float) getWidth(), y, 1.0f);
        }
    }
}

void DataChannelView::paintSelection (juce::Graphics& g, const juce::Rectangle<int>& r) const
{
    if (! selection.hasSelection())
        return;
    const auto range = selection.getSelectedRange();
    const auto x0 = (float) xForPosition (range.getStart());
    const auto w = (float) xForPosition (range.getEnd()) - x0;
    // The band is rounded once and used for both layers, so the light and dimmed parts meet
    // without a gap or overlap.
    const juce::Rectangle<int> band (juce::roundToInt (x0), 0, juce::roundToInt (w), getHeight());
    if (w > 0.0f && getHeight() > 0)
    {
        g.setColour (juce::Colours::white.withAlpha (0.2f));
        g.fillRect (band);
    }
    // Removing the band leaves the parts of r to dim. A selection of zero width gets no light
    // band, and all of r is dimmed.
    juce::RectangleList<int> outside (r);
    outside.subtract (band);
    g.setColour (juce::Colours::black.withAlpha (0.15f));
    g.fillRectList (outside);
}
} // namespace tkf
